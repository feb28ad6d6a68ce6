#pragma once
// One satellite's appearances in the analysed records, gathered into contiguous columns.
// A satellite's entries lie one per record, scattered through the store; one gathering pass
// lets the loads overlap, and every later pass (slip tests, series) reads from cache. Each
// code the satellite carries gets a small slot number so that per-record look-ups are array
// reads. All buffers are sized once and reused from satellite to satellite.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rinex/types/obs_store.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::detail {

inline constexpr std::uint16_t kNoSlot = 0xFFFF;

// Times of the analysed records (every step-th record of the store), worked out once.
struct RecordTimes {
    std::vector<Epoch> epochs;
    std::vector<std::int64_t> ms;  // unix_millis
    std::vector<double> gap;       // s, exact, since the previous analysed record (0 for the first)

    RecordTimes(const ObsStore& store, std::size_t step) {
        const auto records = store.records();
        const std::size_t n = records.empty() ? 0 : (records.size() - 1) / step + 1;
        epochs.reserve(n);
        ms.reserve(n);
        gap.reserve(n);
        for (std::size_t r = 0; r < records.size(); r += step) {
            const Epoch& e = records[r].epoch;
            gap.push_back(epochs.empty() ? 0.0 : seconds_between(epochs.back(), e));
            epochs.push_back(e);
            ms.push_back(unix_millis(e));
        }
    }
};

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

class SatelliteTrack {
public:
    struct Entry {
        std::uint32_t record = 0;  // index among the analysed records
        std::uint32_t begin = 0;   // range into the columns
        std::uint32_t end = 0;
    };

    // Copies the satellite's analysed entries (every step-th record), giving each code a slot
    // and counting per slot the records that hold it (the code census).
    void gather(const ObsStore& store, std::size_t satellite_index, std::size_t step, CodeSlots& slots,
                std::vector<std::uint64_t>& counts) {
        entries_.clear();
        slots.reset();
        counts.clear();
        std::size_t n = 0;
        for (const TrackEntry& t : store.track(satellite_index)) {
            if (step != 1 && t.record % step != 0) continue;
            const SatObservations obs = store.observations(store.entry(t.entry));
            if (n + obs.size() > slot_.size()) grow(n + obs.size());
            const auto begin = static_cast<std::uint32_t>(n);
            for (std::size_t i = 0; i < obs.size(); ++i, ++n) {
                slot_[n] = slots.add(obs.packed_code(i));
                value_[n] = obs.value(i);
                lli_[n] = obs.lli(i);
            }
            entries_.push_back({static_cast<std::uint32_t>(t.record / step), begin, static_cast<std::uint32_t>(n)});
        }
        // A code occurs at most once per entry: its occurrences count the records holding it.
        counts.assign(slots.size(), 0);
        for (std::size_t i = 0; i < n; ++i) ++counts[slot_[i]];
    }

    [[nodiscard]] std::span<const Entry> entries() const noexcept { return entries_; }
    [[nodiscard]] std::uint16_t slot(std::size_t i) const noexcept { return slot_[i]; }
    [[nodiscard]] double value(std::size_t i) const noexcept { return value_[i]; }
    [[nodiscard]] std::optional<std::uint8_t> lli(std::size_t i) const noexcept { return lli_[i]; }

private:
    void grow(std::size_t need) {
        const std::size_t size = std::max(need, 2 * slot_.size());
        slot_.resize(size);
        value_.resize(size);
        lli_.resize(size);
    }

    std::vector<Entry> entries_;
    std::vector<std::uint16_t> slot_;
    std::vector<double> value_;
    std::vector<std::optional<std::uint8_t>> lli_;
};

// Where each slot's observation sits for the current entry; a stamp per entry makes
// clearing free.
class EntryPositions {
public:
    void load(const SatelliteTrack& track, const SatelliteTrack::Entry& e, std::size_t num_slots) {
        if (stamp_.size() < num_slots) {
            stamp_.resize(num_slots, 0);
            pos_.resize(num_slots, 0);
        }
        ++generation_;
        for (std::uint32_t i = e.begin; i < e.end; ++i) {
            const std::uint16_t s = track.slot(i);
            stamp_[s] = generation_;
            pos_[s] = i;
        }
    }
    [[nodiscard]] bool has(std::uint16_t slot) const noexcept {
        return slot != kNoSlot && stamp_[slot] == generation_;
    }
    // Index into the track's columns.
    [[nodiscard]] std::uint32_t at(std::uint16_t slot) const noexcept { return pos_[slot]; }

private:
    std::vector<std::uint64_t> stamp_;
    std::vector<std::uint32_t> pos_;
    std::uint64_t generation_ = 0;
};

}  // namespace kestrune::detail
