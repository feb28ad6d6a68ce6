#pragma once
// Satellite positions at any epoch from the SP3 grid: degree-8 polynomial through the nine
// records nearest in time, and the elevation seen from a receiver.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "navigation/sp3/sp3_data.hpp"

namespace kestrune::orbits {

inline constexpr std::size_t kInterpolationPoints = 9;

// Positions in orbit.records of the nine records nearest in time to the target Julian date,
// in record order; ties in distance go to the record earlier in the file. Absent with fewer
// than nine records or a target that is no finite number.
[[nodiscard]] std::optional<std::array<std::uint32_t, kInterpolationPoints>> interpolation_window(
    const Sp3Orbit& orbit, double target_jd) noexcept;

// Position at the target epoch (taken in the orbit file's time scale). Absent with fewer than
// nine records, or for a target more than one `interval` (s) before the first or after the
// last record: a polynomial that far out drifts by kilometres.
[[nodiscard]] std::optional<geometry::Ecef> interpolate_orbit(const Sp3Orbit& orbit, double interval,
                                                              const Epoch& target) noexcept;
[[nodiscard]] std::optional<geometry::Ecef> interpolate_position(const Sp3Data& data, const Satellite& sat,
                                                                 const Epoch& target) noexcept;

// The same for a satellite given as text ("G05"); absent when the text names no satellite.
[[nodiscard]] std::optional<geometry::Ecef> get_position(const Sp3Data& data, std::string_view satellite,
                                                         const Epoch& target) noexcept;
// Elevation in degrees (negative below the horizon) of the satellite seen from the receiver.
[[nodiscard]] std::optional<double> compute_elevation(const Sp3Data& data, const geometry::Ecef& receiver,
                                                      std::string_view satellite,
                                                      const Epoch& target) noexcept;

}  // namespace kestrune::orbits
