#pragma once
// Placing multipath estimates in azimuth and elevation from orbits (precise or broadcast), and refreshing
// the elevation-weighted RMS of each signal afterwards.

#include <cstdint>

#include "analysis/multipath/results.hpp"
#include "geometry/coordinates.hpp"
#include "navigation/orbit_source.hpp"
#include "navigation/sp3/sp3_data.hpp"

namespace kestrune::multipath {

struct PlacementCounts {
    std::uint64_t computed = 0;  // estimates given an elevation above the horizon
    std::uint64_t failed = 0;    // no orbit, no position, or at or below the horizon
};

// Gives every estimate whose satellite the orbits place above the receiver's horizon its
// azimuth and elevation; the others keep theirs. The epoch used is the estimate's epoch as
// its text shows it (millisecond precision). When any estimate was placed, the weighted RMS
// of every signal is recomputed from all its estimates. The elevation cutoff is not applied
// again.
PlacementCounts compute_elevations(AnalysisResults& results, const orbits::OrbitSource& source,
                                   const geometry::Ecef& receiver);
PlacementCounts compute_elevations(AnalysisResults& results, const orbits::Sp3Data& sp3,
                                   const geometry::Ecef& receiver);

}  // namespace kestrune::multipath
