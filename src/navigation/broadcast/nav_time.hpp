#pragma once
// Continuous GPS seconds for broadcast orbits: ephemeris reference times and target epochs are
// compared in one scale, the one SP3 files and the analyses use.

#include "utils/time/epoch.hpp"

namespace kestrune::broadcast {

// Seconds since 1980-01-06 00:00:00 of the epoch's calendar fields, in the epoch's own scale.
[[nodiscard]] double gps_seconds(const Epoch& e) noexcept;

}  // namespace kestrune::broadcast
