#pragma once
// One satellite's appearances in the analysed records, gathered into one column per code.
// A satellite's entries lie one per record, scattered through the store; one gathering pass
// lets those loads overlap, and the slip tests and series then run down cached columns.
// Each code the satellite carries gets a small slot number; a column holds a presence bit,
// the value and the loss-of-lock indicator of its code for every appearance. All buffers are
// sized once and reused from satellite to satellite.

#include <algorithm>
#include <bit>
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

    // Exact seconds from analysed record a to b.
    [[nodiscard]] double seconds(std::uint32_t a, std::uint32_t b) const noexcept {
        return a + 1 == b ? gap[b] : seconds_between(epochs[a], epochs[b]);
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
    // The slot of a code, and whether it is new.
    std::pair<std::uint16_t, bool> add(PackedCode c) {
        std::uint16_t& s = table_[c];
        if (s != kNoSlot) return {s, false};
        s = static_cast<std::uint16_t>(codes_.size());
        codes_.push_back(c);
        return {s, true};
    }
    [[nodiscard]] std::size_t size() const noexcept { return codes_.size(); }
    [[nodiscard]] PackedCode code(std::uint16_t slot) const noexcept { return codes_[slot]; }

private:
    std::vector<std::uint16_t> table_;  // packed code -> slot
    std::vector<PackedCode> codes_;     // slot -> packed code
};

class SatelliteColumns {
public:
    // Gathers the satellite's analysed entries (every step-th record). Doppler and channel
    // numbers play no part in the analysis and are left out.
    void gather(const ObsStore& store, std::size_t satellite_index, std::size_t step, CodeSlots& slots) {
        slots.reset();
        records_.clear();
        const auto track = store.track(satellite_index);
        capacity_ = track.size();
        words_ = (capacity_ + 63) / 64;

        // First a plain copy of the scattered entries: its iterations are independent, so the
        // processor overlaps their cache misses. Then the columns are filled from the copy.
        stage_end_.clear();
        std::size_t n = 0;
        for (const TrackEntry& t : track) {
            if (step != 1 && t.record % step != 0) continue;
            records_.push_back(static_cast<std::uint32_t>(t.record / step));
            const SatObservations obs = store.observations(store.entry(t.entry));
            if (n + obs.size() > stage_code_.size()) {
                const std::size_t size = std::max(n + obs.size(), 2 * stage_code_.size());
                stage_code_.resize(size);
                stage_value_.resize(size);
                stage_lli_.resize(size);
            }
            for (std::size_t i = 0; i < obs.size(); ++i, ++n) {
                stage_code_[n] = obs.packed_code(i);
                stage_value_[n] = obs.value(i);
                stage_lli_[n] = obs.lli(i);
            }
            stage_end_.push_back(static_cast<std::uint32_t>(n));
        }

        Ref* refs = refs_.data();
        std::size_t i = 0;
        for (std::size_t e = 0; e < stage_end_.size(); ++e) {
            const std::uint64_t bit = std::uint64_t{1} << (e & 63);
            const std::size_t word = e >> 6;
            for (; i < stage_end_[e]; ++i) {
                const PackedCode code = stage_code_[i];
                const ObservationKind kind = packed_kind(code);
                if (kind == ObservationKind::Doppler || kind == ObservationKind::Channel) continue;
                std::uint16_t s = slots.find(code);
                if (s == kNoSlot) {
                    s = slots.add(code).first;
                    open_column(s);
                    refs = refs_.data();
                }
                const Ref& c = refs[s];
                c.present[word] |= bit;
                c.value[e] = stage_value_[i];
                c.lli[e] = stage_lli_[i];
            }
        }
    }

    // Appearances, in store order.
    [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
    [[nodiscard]] std::uint32_t record(std::size_t e) const noexcept { return records_[e]; }
    [[nodiscard]] std::size_t words() const noexcept { return (records_.size() + 63) / 64; }

    // Presence bits of a slot, 64 appearances per word; an absent slot has none.
    [[nodiscard]] std::uint64_t present_word(std::uint16_t slot, std::size_t w) const noexcept {
        return slot == kNoSlot ? 0 : columns_[slot].present[w];
    }
    [[nodiscard]] bool has(std::uint16_t slot, std::size_t e) const noexcept {
        return (present_word(slot, e >> 6) >> (e & 63)) & 1u;
    }
    [[nodiscard]] double value(std::uint16_t slot, std::size_t e) const noexcept { return columns_[slot].value[e]; }
    [[nodiscard]] std::optional<std::uint8_t> lli(std::uint16_t slot, std::size_t e) const noexcept {
        return columns_[slot].lli[e];
    }
    // Appearances holding the slot's code: the code census.
    [[nodiscard]] std::uint64_t count(std::uint16_t slot) const noexcept {
        std::uint64_t n = 0;
        for (std::size_t w = 0; w < words(); ++w) n += static_cast<std::uint64_t>(std::popcount(columns_[slot].present[w]));
        return n;
    }

private:
    struct Column {
        std::vector<std::uint64_t> present;
        std::vector<double> value;
        std::vector<std::optional<std::uint8_t>> lli;
    };

    // Raw access to a column's buffers while gathering.
    struct Ref {
        std::uint64_t* present;
        double* value;
        std::optional<std::uint8_t>* lli;
    };

    void open_column(std::uint16_t s) {
        if (columns_.size() <= s) {
            columns_.resize(s + 1);
            refs_.resize(s + 1);
        }
        Column& c = columns_[s];
        if (c.value.size() < capacity_) {
            c.value.resize(capacity_);
            c.lli.resize(capacity_);
        }
        if (c.present.size() < words_) c.present.resize(words_);
        std::fill(c.present.begin(), c.present.begin() + static_cast<std::ptrdiff_t>(words_), 0);
        refs_[s] = Ref{c.present.data(), c.value.data(), c.lli.data()};
    }

    // The satellite's observations in store order, and where each appearance's end.
    std::vector<PackedCode> stage_code_;
    std::vector<double> stage_value_;
    std::vector<std::optional<std::uint8_t>> stage_lli_;
    std::vector<std::uint32_t> stage_end_;
    std::vector<Column> columns_;  // reused; the slots of the current satellite come first
    std::vector<Ref> refs_;
    std::vector<std::uint32_t> records_;
    std::size_t capacity_ = 0;
    std::size_t words_ = 0;
};

// Calls f(e) for every appearance whose bit is set in all given presence words.
template <class Words, class F>
void for_each_set(std::size_t num_words, Words&& word, F&& f) {
    for (std::size_t w = 0; w < num_words; ++w) {
        std::uint64_t bits = word(w);
        while (bits != 0) {
            f(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
            bits &= bits - 1;
        }
    }
}

}  // namespace kestrune::detail
