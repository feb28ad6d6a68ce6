#pragma once
// Cycle-slip detection over a whole observation store: loss-of-lock flags, jumps of the
// geometry-free (ionosphere) combination and jumps of code minus phase.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/multipath/config.hpp"
#include "analysis/multipath/selection.hpp"
#include "rinex/types/obs_store.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune {

enum class SlipMethod : std::uint8_t { GeometryFree, CodePhase, LossOfLock };

// "gf", "code_phase", "lli".
[[nodiscard]] std::string_view method_text(SlipMethod m) noexcept;

struct DetectedSlip {
    // The first is always a phase: "lli" that phase; "gf" the phase and its partner phase;
    // "code_phase" the phase, then the pseudorange.
    std::array<ObservationCode, 2> codes{};
    std::uint8_t code_count = 0;
    Satellite satellite;
    Epoch epoch;             // the later of the two compared epochs
    double magnitude = 0.0;  // m; 1 for "lli"
    double threshold = 0.0;  // m; 0 for "lli"
    SlipMethod method = SlipMethod::LossOfLock;

    [[nodiscard]] std::span<const ObservationCode> code_list() const noexcept { return {codes.data(), code_count}; }
};

// Times (ms since 1970) at which a satellite's phase slipped.
class SlipTimes {
public:
    struct Key {
        Satellite satellite;
        PackedCode phase = 0;
        std::int64_t time_ms = 0;
    };
    SlipTimes() = default;
    explicit SlipTimes(std::span<const DetectedSlip> slips);

    [[nodiscard]] bool contains(const Satellite& sat, const ObservationCode& phase, std::int64_t time_ms) const noexcept;
    // The sorted slip times of one satellite's phase.
    [[nodiscard]] std::span<const Key> of(const Satellite& sat, const ObservationCode& phase) const noexcept;
    [[nodiscard]] bool empty() const noexcept { return keys_.empty(); }

private:
    std::vector<Key> keys_;  // by satellite, phase, time
};

struct SlipCount {
    GnssSystem system = GnssSystem::GPS;
    ObservationCode phase;
    std::uint64_t count = 0;
};

struct SlipReport {
    std::vector<DetectedSlip> slips;  // by time, satellite text, first code text; stable
    std::vector<SlipCount> counts;    // per system and first code, by key text ("GPSL1C")
    SlipTimes times;
};

// "GPSL1C": the constellation's short name and the phase code.
[[nodiscard]] std::string slip_count_key(GnssSystem system, const ObservationCode& phase);

// Runs the three tests over every satellite of the analysed records. The geometry-free test
// pairs each phase with the first band of the constellation's preference list that differs,
// is far enough in frequency and is observed in the same record (its phase with the smallest
// attribute), and compares the ionospheric delay ((L_p c/f_b) - (L_q c/f_c)) / (f_b^2/f_c^2 - 1)
// with the previous record's; the code-minus-phase test compares L lambda - P.
[[nodiscard]] SlipReport find_cycle_slips(const ObsStore& store, std::size_t step, const MultipathConfig& config);

namespace detail {

class CodeSlots;
class EntryPositions;
class SatelliteTrack;
struct RecordTimes;

// Tests one satellite record by record; its state is replaced at every record it appears in.
class SlipDetector {
public:
    explicit SlipDetector(const MultipathConfig& config) : config_(config) {}

    // After the satellite's track is gathered: every code it carries has a slot.
    void begin(const Satellite& sat, const SatelliteFrequencies& freq, const CodeSlots& slots);
    // The satellite's entry at analysed record k; `pos` locates its observations in the track.
    // Slips go to `out` loss-of-lock first, then geometry-free, then code-minus-phase.
    void step(std::uint32_t k, const RecordTimes& times, const SatelliteTrack& track,
              std::uint32_t begin, std::uint32_t end, const EntryPositions& pos, std::vector<DetectedSlip>& out);

private:
    // The value each slot had at the appearance numbered `seen` (never: 0).
    struct Iono {
        std::uint64_t seen = 0;
        std::uint16_t partner = 0;
        double value = 0.0;  // m
    };
    struct CodePhase {
        std::uint64_t seen = 0;
        double value = 0.0;  // m
    };
    // A second band that may serve the geometry-free test, and f_b^2/f_c^2 - 1.
    struct Candidate {
        std::uint8_t band;
        double denominator;
    };
    struct SlotInfo {
        ObservationKind kind;
        std::uint8_t band;
        unsigned char attribute;
        std::uint16_t phase;  // pseudorange slots: the phase of the same band and attribute
    };

    const MultipathConfig& config_;
    Satellite sat_;
    SatelliteFrequencies freq_;
    const CodeSlots* slots_ = nullptr;
    std::vector<SlotInfo> info_;
    std::array<std::vector<Candidate>, 10> candidates_;  // per band, in preference order
    std::array<double, 10> wavelength_{};  // m, read only for bands with a frequency
    std::vector<Iono> iono_;
    std::vector<CodePhase> cp_;
    std::uint64_t appearance_ = 0;   // appearances so far
    std::uint32_t last_record_ = 0;  // analysed record of the previous appearance
    // Scratch of one step.
    std::vector<std::uint32_t> phases_, codes_;  // column indices
};

// Sorts the detected slips into report order and derives the counts and times.
[[nodiscard]] SlipReport finish_report(std::vector<DetectedSlip> slips);

}  // namespace detail

}  // namespace kestrune
