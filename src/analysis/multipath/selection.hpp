#pragma once
// Preparing a store for the multipath analysis: epoch thinning, the sampling interval, the
// census of observed codes and the choice of one signal combination per satellite and
// pseudorange.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/multipath/config.hpp"
#include "rinex/types/gnss_types.hpp"
#include "rinex/types/obs_header.hpp"
#include "rinex/types/obs_store.hpp"

namespace kestrune::multipath {

// One selected combination: the pseudorange whose multipath is measured, the carrier phase
// on its band and a carrier phase on a second band that removes the ionosphere.
struct SignalPair {
    ObservationCode code;                // pseudorange
    ObservationCode phase1;              // phase on the code's band
    ObservationCode phase2;              // phase on the second band
    std::optional<ObservationCode> snr;  // signal strength attached to each estimate
    Satellite satellite;
    double lambda1 = 0.0;  // m, wavelength of the code's band
    double lambda2 = 0.0;  // m, wavelength of the second band
    double alpha = 0.0;    // f1^2 / f2^2
};

// Bands tried as the second band, in order of preference.
[[nodiscard]] std::span<const std::uint8_t> band_preference(GnssSystem system) noexcept;

// GLONASS frequency channel of a satellite: the header's slot table, else the built-in one.
// Absent for other constellations.
[[nodiscard]] std::optional<std::int8_t> frequency_channel(const rinex::ObsHeader& header,
                                                           const Satellite& sat) noexcept;

// Carrier frequencies (Hz) of one satellite by band digit.
struct SatelliteFrequencies {
    std::optional<double> hz[kBandCount];

    [[nodiscard]] std::optional<double> operator[](std::uint8_t band) const noexcept {
        return band < kBandCount ? hz[band] : std::nullopt;
    }
};
[[nodiscard]] SatelliteFrequencies satellite_frequencies(const rinex::ObsHeader& header,
                                                         const Satellite& sat) noexcept;

// True when two bands are far enough apart in frequency to separate the ionosphere:
// |f1^2/f2^2 - 1| >= 0.1.
[[nodiscard]] bool separable(double f1, double f2) noexcept;

// The analysed records are those at indices 0, step, 2 step, ...: thinning to about
// max_epochs when that is given, nonzero and below the record count; step 1 otherwise.
[[nodiscard]] std::size_t thin_step(std::size_t num_records,
                                    std::optional<std::uint64_t> max_epochs) noexcept;
[[nodiscard]] std::size_t thinned_count(std::size_t num_records, std::size_t step) noexcept;

// Median spacing (s) of the first 101 analysed records, ignoring repeated epochs; else the
// header interval; else 30 s. Never below 1 ms.
[[nodiscard]] double estimate_interval(const rinex::ObsStore& store, std::size_t step);

// Observed pseudorange, phase and signal-strength codes of one satellite with the number of
// analysed records holding each (Doppler plays no part in the selection).
struct CodeCount {
    ObservationCode code;
    std::uint64_t count = 0;
};
struct SatelliteCensus {
    Satellite satellite;
    std::vector<CodeCount> codes;  // ascending by code text
};
// Satellites in store order (system letter, then PRN); satellites without codes are absent.
[[nodiscard]] std::vector<SatelliteCensus> code_census(const rinex::ObsStore& store, std::size_t step);

// Appends the pairs of one satellite, pseudoranges ascending by (band, attribute).
void select_satellite_signals(const Satellite& sat, std::span<const CodeCount> census,
                              const SatelliteFrequencies& freq, const MultipathConfig& config,
                              std::vector<SignalPair>& out);
// Every pair of the analysed records, in satellite order.
[[nodiscard]] std::vector<SignalPair> select_signals(const rinex::ObsStore& store, std::size_t step,
                                                     const MultipathConfig& config);

}  // namespace kestrune::multipath
