#pragma once
// The SNR pipeline over many satellites of one observation file: per satellite one
// signal-strength code, dB-Hz to linear amplitude, arcs, polynomial detrending (the residual
// is the delta SNR carrying the ground-reflection oscillation), band power of each long arc,
// condensed into a bounded number of time bins. Satellites run in parallel on the shared
// pool; each arc's transform spreads its scales over the same pool.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/spectral/band_power.hpp"
#include "rinex/types/gnss_types.hpp"
#include "rinex/types/obs_store.hpp"

namespace kestrune::spectral {

// Fixed settings shared read-only by every satellite of one call.
struct SnrWaveletConfig {
    std::vector<PeriodBand> bands;    // empty: the default bands of the call's interval
    std::size_t max_samples = 20000;  // samples analysed per satellite, thinned evenly beyond
    std::size_t max_bins = 96;        // time bins of a satellite's band power
    double gap_factor = 5.0;          // arcs split at steps above gap_factor * median step
    std::size_t max_order = 9;        // highest detrending degree
};

struct SatelliteSnrResult {
    std::string satellite;                      // "G05"
    std::string code;                           // "S1C"
    double t0 = 0.0;                            // s, unix time of the first analysed sample
    std::vector<double> t;                      // s, analysed sample times minus t0
    std::vector<double> v;                      // detrended linear-amplitude residual per sample
    std::vector<std::size_t> orders;            // detrending degree of each arc, in arc order
    std::vector<double> bp_t;                   // s, band-power bin times minus t0
    std::vector<std::vector<double>> bp_power;  // per band used, one mean per bin
};

inline constexpr std::size_t kMinWaveletArcSamples = 40;

// Nothing when the satellite is not in the store, has no signal-strength code, or fewer than
// 40 positive values of the chosen one.
[[nodiscard]] std::optional<SatelliteSnrResult> analyze_satellite(const rinex::ObsStore& store,
                                                                  const Satellite& sat, double interval,
                                                                  const SnrWaveletConfig& config);

// Every satellite's result that is present, sorted by satellite text (bytewise, stable).
[[nodiscard]] std::vector<SatelliteSnrResult> analyze_snr_wavelets(const rinex::ObsStore& store,
                                                                   std::span<const Satellite> satellites,
                                                                   double interval,
                                                                   const SnrWaveletConfig& config);

}  // namespace kestrune::spectral
