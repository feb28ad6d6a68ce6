#pragma once
// Walking one satellite through the analysed records. Each code the satellite carries gets a
// small slot number, so that per-record look-ups are array reads instead of searches or
// hash probes; the tables are sized once and reused from satellite to satellite.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rinex/types/obs_store.hpp"

namespace kestrune::detail {

inline constexpr std::uint16_t kNoSlot = 0xFFFF;

class CodeSlots {
public:
    CodeSlots() : table_(std::size_t{1} << 16, kNoSlot) {}

    // Forgets the codes of the previous satellite.
    void reset() noexcept {
        for (PackedCode c : codes_) table_[c] = kNoSlot;
        codes_.clear();
    }
    [[nodiscard]] std::uint16_t find(PackedCode c) const noexcept { return table_[c]; }
    std::uint16_t add(PackedCode c) {
        std::uint16_t& s = table_[c];
        if (s == kNoSlot) {
            s = static_cast<std::uint16_t>(codes_.size());
            codes_.push_back(c);
        }
        return s;
    }
    [[nodiscard]] std::size_t size() const noexcept { return codes_.size(); }
    [[nodiscard]] PackedCode code(std::uint16_t slot) const noexcept { return codes_[slot]; }

private:
    std::vector<std::uint16_t> table_;  // packed code -> slot
    std::vector<PackedCode> codes_;     // slot -> packed code
};

// Where each slot's observation sits in one record's entry; a stamp per record makes
// clearing free.
class EntryPositions {
public:
    void resize(std::size_t slots) {
        if (stamp_.size() < slots) {
            stamp_.resize(slots, 0);
            pos_.resize(slots, 0);
        }
    }
    void load(const SatObservations& obs, const CodeSlots& slots) noexcept {
        ++generation_;
        for (std::size_t i = 0; i < obs.size(); ++i) {
            const std::uint16_t s = slots.find(obs.packed_code(i));
            stamp_[s] = generation_;
            pos_[s] = static_cast<std::uint32_t>(i);
        }
    }
    [[nodiscard]] bool has(std::uint16_t slot) const noexcept {
        return slot != kNoSlot && stamp_[slot] == generation_;
    }
    [[nodiscard]] std::uint32_t at(std::uint16_t slot) const noexcept { return pos_[slot]; }

private:
    std::vector<std::uint64_t> stamp_;
    std::vector<std::uint32_t> pos_;
    std::uint64_t generation_ = 0;
};

// The analysed appearances of satellite i: every step-th record of the store.
template <class F>
void for_each_analysed(const ObsStore& store, std::size_t satellite_index, std::size_t step, F&& f) {
    for (const TrackEntry& t : store.track(satellite_index)) {
        if (step != 1 && t.record % step != 0) continue;
        f(t.record / step, store.observations(store.entry(t.entry)));
    }
}

// Registers every code of the satellite's analysed records and counts, per slot, the
// records that hold it.
inline void census_walk(const ObsStore& store, std::size_t satellite_index, std::size_t step,
                        CodeSlots& slots, std::vector<std::uint64_t>& counts) {
    slots.reset();
    counts.clear();
    for_each_analysed(store, satellite_index, step, [&](std::size_t, const SatObservations& obs) {
        for (std::size_t i = 0; i < obs.size(); ++i) {
            const std::uint16_t s = slots.add(obs.packed_code(i));
            if (s >= counts.size()) counts.resize(s + 1, 0);
            ++counts[s];
        }
    });
}

}  // namespace kestrune::detail
