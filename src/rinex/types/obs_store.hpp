#pragma once
// The observation store: a parsed RINEX observation file held in flat arrays. Records point
// at a range of satellite entries, entries at a range of observations; observations are kept
// column-wise (value, packed code, packed indicators: 11 bytes each). Immutable once built
// and shared as std::shared_ptr<const ObsStore>.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "error/gnss_error.hpp"
#include "rinex/types/gnss_types.hpp"
#include "rinex/types/obs_header.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::rinex {

// An observation code in 16 bits: kind (3 bits), band (4 bits), attribute byte (8 bits).
using PackedCode = std::uint16_t;

[[nodiscard]] constexpr PackedCode pack_code(const ObservationCode& c) noexcept {
    return static_cast<PackedCode>((static_cast<unsigned>(c.kind) << 12) |
                                   ((static_cast<unsigned>(c.band) & 0xFu) << 8) |
                                   static_cast<unsigned char>(c.attribute));
}

[[nodiscard]] constexpr ObservationCode unpack_code(PackedCode p) noexcept {
    return ObservationCode{static_cast<ObservationKind>(p >> 12), static_cast<std::uint8_t>((p >> 8) & 0xFu),
                           static_cast<char>(p & 0xFFu)};
}

[[nodiscard]] constexpr ObservationKind packed_kind(PackedCode p) noexcept {
    return static_cast<ObservationKind>(p >> 12);
}

// Loss-of-lock indicator in the low nibble, signal-strength indicator in the high nibble;
// a nibble of 0xF means the indicator was blank (or not a digit).
inline constexpr std::uint8_t kNoIndicator = 0xF;

[[nodiscard]] constexpr std::uint8_t pack_indicators(std::optional<std::uint8_t> lli,
                                                     std::optional<std::uint8_t> ssi) noexcept {
    const unsigned lo = lli ? (*lli & 0xFu) : kNoIndicator;
    const unsigned hi = ssi ? (*ssi & 0xFu) : kNoIndicator;
    return static_cast<std::uint8_t>(lo | (hi << 4));
}

struct Observation {
    double value = 0.0;  // as written: m, cycles, Hz or dB-Hz
    std::optional<std::uint8_t> lli;
    std::optional<std::uint8_t> ssi;

    friend bool operator==(const Observation&, const Observation&) = default;
};

struct EpochRecord {
    Epoch epoch;                         // as written, in the file's time scale
    std::optional<double> clock_offset;  // s; only from RINEX 3/4 epoch lines
    std::uint32_t entry_begin = 0;       // range into the satellite entries
    std::uint32_t entry_end = 0;
    std::uint8_t flag = 0;  // 0, 1 or 6: event records are never stored
};

struct SatEntry {
    Satellite satellite;
    std::uint32_t obs_begin = 0;  // range into the observation columns
    std::uint32_t obs_end = 0;
};

// One appearance of a satellite: the record it is in and its entry there.
struct TrackEntry {
    std::uint32_t record = 0;
    std::uint32_t entry = 0;
};

// The observations of one satellite in one record: a view into the store's columns.
class SatObservations {
public:
    SatObservations() = default;
    SatObservations(const double* values, const PackedCode* codes, const std::uint8_t* indicators,
                    std::size_t n) noexcept
        : values_(values), codes_(codes), indicators_(indicators), n_(n) {}

    [[nodiscard]] std::size_t size() const noexcept { return n_; }
    [[nodiscard]] bool empty() const noexcept { return n_ == 0; }
    [[nodiscard]] PackedCode packed_code(std::size_t i) const noexcept { return codes_[i]; }
    [[nodiscard]] ObservationCode code(std::size_t i) const noexcept { return unpack_code(codes_[i]); }
    [[nodiscard]] double value(std::size_t i) const noexcept { return values_[i]; }
    [[nodiscard]] std::optional<std::uint8_t> lli(std::size_t i) const noexcept {
        return nibble(indicators_[i] & 0xFu);
    }
    [[nodiscard]] std::optional<std::uint8_t> ssi(std::size_t i) const noexcept {
        return nibble(indicators_[i] >> 4);
    }
    [[nodiscard]] Observation observation(std::size_t i) const noexcept {
        return Observation{values_[i], lli(i), ssi(i)};
    }
    // Index of the observation of this code, if the satellite has one in this record.
    [[nodiscard]] std::optional<std::size_t> find(PackedCode code) const noexcept {
        for (std::size_t i = 0; i < n_; ++i)
            if (codes_[i] == code) return i;
        return std::nullopt;
    }
    [[nodiscard]] std::optional<std::size_t> find(const ObservationCode& code) const noexcept {
        return find(pack_code(code));
    }

private:
    static std::optional<std::uint8_t> nibble(unsigned v) noexcept {
        if (v == kNoIndicator) return std::nullopt;
        return static_cast<std::uint8_t>(v);
    }

    const double* values_ = nullptr;
    const PackedCode* codes_ = nullptr;
    const std::uint8_t* indicators_ = nullptr;
    std::size_t n_ = 0;
};

class ObsStore {
public:
    [[nodiscard]] const ObsHeader& header() const noexcept { return header_; }
    // In file order; duplicates kept, never sorted.
    [[nodiscard]] std::span<const EpochRecord> records() const noexcept { return records_; }
    [[nodiscard]] std::span<const SatEntry> entries(const EpochRecord& r) const noexcept {
        return std::span<const SatEntry>(entries_).subspan(r.entry_begin, r.entry_end - r.entry_begin);
    }
    [[nodiscard]] const SatEntry& entry(std::size_t i) const noexcept { return entries_[i]; }
    [[nodiscard]] SatObservations observations(const SatEntry& e) const noexcept {
        return SatObservations(values_.data() + e.obs_begin, codes_.data() + e.obs_begin,
                               indicators_.data() + e.obs_begin, e.obs_end - e.obs_begin);
    }
    // Every satellite of every record once, by system letter then PRN.
    [[nodiscard]] std::span<const Satellite> satellites() const noexcept { return satellites_; }
    [[nodiscard]] std::optional<std::size_t> satellite_index(const Satellite& s) const noexcept;
    // Every appearance of satellites()[i], in record (file) order.
    [[nodiscard]] std::span<const TrackEntry> track(std::size_t satellite_index) const noexcept {
        const std::uint32_t b = track_begin_[satellite_index];
        return std::span<const TrackEntry>(tracks_).subspan(b, track_begin_[satellite_index + 1] - b);
    }
    [[nodiscard]] std::size_t num_observations() const noexcept { return values_.size(); }
    [[nodiscard]] std::size_t num_entries() const noexcept { return entries_.size(); }

private:
    friend class ObsStoreBuilder;

    ObsHeader header_;
    std::vector<EpochRecord> records_;
    std::vector<SatEntry> entries_;
    std::vector<double> values_;
    std::vector<PackedCode> codes_;
    std::vector<std::uint8_t> indicators_;
    std::vector<Satellite> satellites_;
    std::vector<std::uint32_t> track_begin_;  // satellites_.size() + 1 offsets into tracks_
    std::vector<TrackEntry> tracks_;
};

using ObsStorePtr = std::shared_ptr<const ObsStore>;

// What a reader keeps of the observations: all of them, or only the SNR values (all that the
// reflectometry tables take from a file, and a quarter of its fields). Either way the records,
// their epochs and flags, the satellites of each and the errors of a damaged file are the same;
// an SnrOnly store simply holds no values of the other kinds.
enum class ObsKinds : std::uint8_t { All, SnrOnly };

// Spacing of the first two records in seconds, exact for whole-second epochs; the header
// interval when there are fewer than two records.
[[nodiscard]] std::optional<double> epoch_interval(const ObsStore& store) noexcept;
[[nodiscard]] inline std::span<const Satellite> unique_satellites(const ObsStore& store) noexcept {
    return store.satellites();
}

// A new store with the same header and the given records (indices into records(), in the
// order given), for analyses that thin a long file.
[[nodiscard]] Result<ObsStorePtr> select_records(const ObsStore& store,
                                                 std::span<const std::size_t> record_indices);

// Whether every record is later than the one before it (to the nanosecond): what the
// analyses, which walk a satellite's track as a time series, take for granted.
[[nodiscard]] bool runs_forward(const ObsStore& store) noexcept;

// The records in time order (stable), each epoch once: records of the same epoch become one,
// each satellite keeping its first entry in file order, so that a repeated epoch is not
// counted twice and an epoch written out of place is read where its time puts it. For the
// analyses of a store that does not run forward; the store itself keeps its file order.
[[nodiscard]] Result<ObsStorePtr> time_ordered(const ObsStore& store);

// Builds a store record by record. Replacement rules of the file format live here: a
// satellite given twice in one record keeps its later entry, and put_observation replaces
// an earlier value of the same code.
class ObsStoreBuilder {
public:
    explicit ObsStoreBuilder(ObsHeader header);
    ObsStoreBuilder(const ObsStoreBuilder&) = delete;
    ObsStoreBuilder& operator=(const ObsStoreBuilder&) = delete;

    [[nodiscard]] const ObsHeader& header() const noexcept { return store_->header_; }
    // A capacity hint; pages that are never written cost no memory.
    void reserve_observations(std::size_t n);

    void begin_record(const Epoch& epoch, std::uint8_t flag, std::optional<double> clock_offset);
    void begin_satellite(const Satellite& sat);
    // Appends; the caller knows the code is new for this satellite.
    void add_observation(PackedCode code, double value, std::uint8_t indicators) {
        values_.push_back(value);
        codes_.push_back(code);
        indicators_.push_back(indicators);
    }
    void add_observation(const ObservationCode& code, const Observation& obs) {
        add_observation(pack_code(code), obs.value, pack_indicators(obs.lli, obs.ssi));
    }
    // Replaces the value of the same code if the current satellite already has one.
    void put_observation(PackedCode code, double value, std::uint8_t indicators);
    [[nodiscard]] std::size_t current_satellite_size() const noexcept {
        return values_.size() - sat_obs_begin_;
    }
    // Ends the satellite. An empty one is dropped unless keep_if_empty; a kept one replaces
    // an earlier entry of the same satellite in this record.
    void end_satellite(bool keep_if_empty);
    void end_record();

    // The records of the parts, in order, after those already built: as if each part's
    // records had been built here. The parts are left empty.
    void append(std::span<ObsStoreBuilder* const> parts);

    // Builds the per-satellite index. Fails only past 2^32 - 1 observations or entries.
    [[nodiscard]] Result<ObsStorePtr> finish() &&;

private:
    void erase_entry(std::uint32_t entry_index);
    std::optional<std::uint32_t> find_in_record(const Satellite& sat);
    void remember_in_record(const Satellite& sat, std::uint32_t entry_index);

    std::unique_ptr<ObsStore> store_;
    // The columns live here while reading (moved into the store by finish).
    std::vector<double>& values_;
    std::vector<PackedCode>& codes_;
    std::vector<std::uint8_t>& indicators_;
    std::size_t sat_obs_begin_ = 0;
    Satellite current_sat_;
    bool overflow_ = false;
    // Satellites seen in the current record: generation-tagged slot per (system, PRN < 256);
    // larger PRNs are found by a scan of the record's entries.
    struct Seen {
        std::uint32_t generation = 0;
        std::uint32_t entry = 0;
    };
    std::vector<Seen> seen_;
    std::uint32_t generation_ = 0;
};

}  // namespace kestrune::rinex
