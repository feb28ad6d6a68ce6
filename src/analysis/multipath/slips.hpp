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

// Second band for the geometry-free test of a phase on `band`: the first band of the
// constellation's preference list that differs, is far enough in frequency and carries a
// phase in this record (bit b of phase_bands set for band b). The partner phase is the one
// with the smallest attribute on that band.
[[nodiscard]] std::optional<std::uint8_t> slip_partner_band(GnssSystem system, const SatelliteFrequencies& freq,
                                                            std::uint8_t band, std::uint16_t phase_bands) noexcept;
// Geometry-free phase combination scaled to the ionospheric delay on band b (m): phases in
// cycles, frequencies in Hz.
[[nodiscard]] double iono_value(double lp, double lq, double fb, double fc) noexcept;

[[nodiscard]] SlipReport find_cycle_slips(const ObsStore& store, std::size_t step, const MultipathConfig& config);

namespace detail {

class CodeSlots;
class EntryPositions;

// Tests one satellite record by record; its state is replaced at every record it appears in.
class SlipDetector {
public:
    explicit SlipDetector(const MultipathConfig& config) : config_(config) {}

    // After the satellite's census walk: every code it carries has a slot.
    void begin(const Satellite& sat, const SatelliteFrequencies& freq, const CodeSlots& slots);
    void step(const Epoch& epoch, const SatObservations& obs, const EntryPositions& pos,
              std::vector<DetectedSlip>& out);

private:
    struct Iono {
        std::uint16_t partner = 0;
        bool valid = false;
        double value = 0.0;
    };
    struct CodePhase {
        bool valid = false;
        double value = 0.0;
    };

    const MultipathConfig& config_;
    Satellite sat_;
    SatelliteFrequencies freq_;
    const CodeSlots* slots_ = nullptr;
    std::vector<std::uint16_t> phases_;      // phase slots by (band, attribute)
    std::vector<std::uint16_t> codes_;       // pseudorange slots by (band, attribute)
    std::vector<std::uint16_t> code_phase_;  // per pseudorange slot: same band+attribute phase
    std::vector<Iono> iono_, last_iono_;
    std::vector<CodePhase> cp_, last_cp_;
    std::optional<Epoch> last_epoch_;
};

// Sorts the detected slips into report order and derives the counts and times.
[[nodiscard]] SlipReport finish_report(std::vector<DetectedSlip> slips);

}  // namespace detail

}  // namespace kestrune
