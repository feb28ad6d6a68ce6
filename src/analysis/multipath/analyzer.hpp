#pragma once
// The code-multipath analysis of a whole observation store.

#include "analysis/multipath/config.hpp"
#include "analysis/multipath/results.hpp"
#include "error/gnss_error.hpp"
#include "rinex/types/obs_store.hpp"

namespace kestrune::multipath {

// Thins the epochs, estimates the interval, detects cycle slips, selects one combination per
// satellite and pseudorange, forms the multipath series, cuts arcs, removes biases, applies
// the elevation cutoff and summarises each signal. Reads the store only, so any number of
// threads may analyse one store at once.
[[nodiscard]] Result<AnalysisResults> analyze(const rinex::ObsStore& store, const MultipathConfig& config);

}  // namespace kestrune::multipath
