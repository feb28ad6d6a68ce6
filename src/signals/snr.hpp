#pragma once
// Signal strength in the units the analyses add: a C/N0 in dB-Hz as the linear amplitude ratio,
// 10^(S/20), to which a reflected ripple adds.

#include <cmath>

namespace kestrune {

[[nodiscard]] inline double snr_amplitude(double db_hz) noexcept {
#if defined(__GLIBC__)
    return ::exp10(db_hz / 20.0);
#else
    return std::pow(10.0, db_hz / 20.0);
#endif
}

}  // namespace kestrune
