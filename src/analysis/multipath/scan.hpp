#pragma once
// Walking the observation store for the multipath analysis. The store is taken in blocks of
// records; within a block every satellite's appearances are gathered into one column per
// code. A block is small enough to stay in cache while all satellites visit it, so the store
// is read from memory once, in order, however many satellites it holds; each satellite's
// track is still walked once, block piece by block piece. Codes get small numbers (ids)
// shared by all satellites, so that look-ups are array reads; all buffers are sized once and
// reused.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "rinex/types/obs_store.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::detail {

inline constexpr std::uint16_t kNoCode = 0xFFFF;

// Doppler and receiver channel numbers play no part in the analysis.
[[nodiscard]] constexpr bool analysed_kind(PackedCode code) noexcept {
    const ObservationKind k = packed_kind(code);
    return k != ObservationKind::Doppler && k != ObservationKind::Channel;
}

// Times of the analysed records (every step-th record of the store), worked out once.
struct RecordTimes {
    std::vector<Epoch> epochs;
    std::vector<std::int64_t> ms;  // unix_millis
    std::vector<double> gap;       // s, exact, since the previous analysed record (0 for the first)

    RecordTimes(const ObsStore& store, std::size_t step);

    // Exact seconds from analysed record a to b.
    [[nodiscard]] double seconds(std::uint32_t a, std::uint32_t b) const noexcept {
        return a + 1 == b ? gap[b] : seconds_between(epochs[a], epochs[b]);
    }
};

// Ids of the codes met so far.
class CodeIds {
public:
    CodeIds() : table_(std::size_t{1} << 16, kNoCode) {}

    [[nodiscard]] std::uint16_t find(PackedCode c) const noexcept { return table_[c]; }
    [[nodiscard]] std::uint16_t find(const ObservationCode& c) const noexcept { return table_[pack_code(c)]; }
    std::uint16_t add(PackedCode c) {
        std::uint16_t& id = table_[c];
        if (id == kNoCode) {
            id = static_cast<std::uint16_t>(codes_.size());
            codes_.push_back(c);
        }
        return id;
    }
    [[nodiscard]] std::size_t size() const noexcept { return codes_.size(); }
    [[nodiscard]] ObservationCode code(std::uint16_t id) const noexcept { return unpack_code(codes_[id]); }

private:
    std::vector<std::uint16_t> table_;  // packed code -> id
    std::vector<PackedCode> codes_;     // id -> packed code
};

// Calls f(satellite index, its track entries in the block) for every block of records and
// every satellite appearing in it, block by block.
template <class F>
void for_each_block(const ObsStore& store, F&& f) {
    constexpr std::size_t kBlockRecords = 512;
    const std::size_t num_records = store.records().size();
    const std::size_t num_sats = store.satellites().size();
    std::vector<std::size_t> cursor(num_sats, 0);
    for (std::size_t r0 = 0; r0 < num_records; r0 += kBlockRecords) {
        const std::size_t r1 = std::min(r0 + kBlockRecords, num_records);
        for (std::size_t i = 0; i < num_sats; ++i) {
            const auto track = store.track(i);
            const std::size_t b = cursor[i];
            std::size_t e = b;
            while (e < track.size() && track[e].record < r1) ++e;
            cursor[i] = e;
            if (e > b) f(i, track.subspan(b, e - b));
        }
    }
}

// Per satellite, the number of analysed records holding each code id: the code census.
[[nodiscard]] std::vector<std::vector<std::uint64_t>> census_counts(const ObsStore& store, std::size_t step,
                                                                    CodeIds& ids);

// One satellite's appearances in one block, one column per code id.
class BlockColumns {
public:
    // Gathers the analysed entries (every step-th record) among `entries`; every code of
    // them must have an id already.
    void gather(const ObsStore& store, std::span<const TrackEntry> entries, std::size_t step, const CodeIds& ids);

    // Appearances in this block, in store order.
    [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
    [[nodiscard]] std::uint32_t record(std::size_t e) const noexcept { return records_[e]; }
    [[nodiscard]] std::size_t words() const noexcept { return (records_.size() + 63) / 64; }
    // Code ids met in this block.
    [[nodiscard]] std::span<const std::uint16_t> ids() const noexcept { return open_; }

    // Presence bits of a code, 64 appearances per word; an id without data has none.
    [[nodiscard]] std::uint64_t present_word(std::uint16_t id, std::size_t w) const noexcept {
        return id < stamp_.size() && stamp_[id] == generation_ ? columns_[id].present[w] : 0;
    }
    [[nodiscard]] bool has(std::uint16_t id, std::size_t e) const noexcept {
        return (present_word(id, e >> 6) >> (e & 63)) & 1u;
    }
    [[nodiscard]] double value(std::uint16_t id, std::size_t e) const noexcept { return columns_[id].value[e]; }
    [[nodiscard]] std::optional<std::uint8_t> lli(std::uint16_t id, std::size_t e) const noexcept {
        return columns_[id].lli[e];
    }

private:
    struct Column {
        std::vector<std::uint64_t> present;
        std::vector<double> value;
        std::vector<std::optional<std::uint8_t>> lli;
    };
    void open(std::uint16_t id, std::size_t capacity);

    std::vector<Column> columns_;         // by code id, reused
    std::vector<std::uint64_t> stamp_;    // by code id: the gather that opened it
    std::uint64_t generation_ = 0;
    std::vector<std::uint16_t> open_;     // ids opened by this gather
    std::vector<std::uint32_t> records_;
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
