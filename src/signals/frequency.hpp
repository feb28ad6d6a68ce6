#pragma once
// Carrier frequencies by system letter and band digit, and the GLONASS channel rule.

#include <cstdint>
#include <optional>

namespace kestrune {

inline constexpr double kSpeedOfLight = 299792458.0;                 // m/s
inline constexpr double kGmWgs84 = 3.986005e14;                      // m^3/s^2
inline constexpr double kEarthRadius = 6378137.0;                    // m, WGS84 semi-major axis
inline constexpr double kGpsL1Wavelength = 299792458.0 / 1575.42e6;  // m

// Hz; the letter is case-sensitive. GLONASS bands 1 and 2 use channel k (0 when absent).
[[nodiscard]] std::optional<double> signal_frequency(char32_t letter, std::uint8_t band,
                                                     std::optional<std::int8_t> fcn) noexcept;

// Built-in GLONASS channel by slot 1..24; 0 outside.
[[nodiscard]] std::int8_t default_glonass_fcn(std::uint32_t slot) noexcept;

}  // namespace kestrune
