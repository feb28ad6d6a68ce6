/*
 * Computes the first Fresnel zone of a ground reflection and samples it along satellite tracks.
 * fresnel_map bins each sample into a 10-degree azimuth/elevation cell with cell_index and calls
 * fresnel_zone only for the first sample to reach a new cell of its track.
 */
#include "geometry/fresnel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kestrune::geometry {

namespace {

constexpr double kRadPerDeg = 0.017453292519943295;

// floor(angle / 10) as a cell index, saturating; a NaN angle falls into cell 0.
std::int64_t cell_index(double angle) noexcept {
    // For example, angle 37.5 gives cell 3 and -0.1 gives cell -1.
    const double c = std::floor(angle / 10.0);
    if (std::isnan(c)) return 0;
    // Casting a double outside the int64 range is undefined, so huge values and infinities
    // saturate instead.
    if (c >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (c <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(c);
}

}  // namespace

FresnelZone fresnel_zone(double elevation, double antenna_height, double wavelength) noexcept {
    // fmax returns the non-NaN argument, so a NaN elevation becomes 0.5 and the sine and tangent
    // divisors below are never zero.
    const double e = std::fmax(elevation, 0.5);
    const double s = std::sin(e * kRadPerDeg);
    const double t = std::tan(e * kRadPerDeg);
    const double half = wavelength / (2.0 * s);
    const double b = std::sqrt(antenna_height * wavelength / s + half * half);
    // The semi-major axis is b / sin(e); the horizontal distance is height / tan(e).
    return FresnelZone{b / s, b, antenna_height / t};
}

std::vector<FresnelFootprint> fresnel_map(std::span<const FresnelTrack> tracks, double antenna_height,
                                          double min_elevation, double wavelength) {
    std::vector<FresnelFootprint> out;
    // Kept sorted, so lower_bound both finds a repeated cell and gives the insert position; it is
    // cleared per track.
    std::vector<std::pair<std::int64_t, std::int64_t>> visited;  // sorted cells of one track
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const FresnelTrack& track = tracks[k];
        visited.clear();
        const std::size_t n = std::min(track.azimuths.size(), track.elevations.size());
        for (std::size_t i = 0; i < n; ++i) {
            const double az = track.azimuths[i];
            const double el = track.elevations[i];
            // A NaN elevation fails this test, so it is kept and falls into elevation cell 0.
            if (el < min_elevation) continue;
            const std::pair cell{cell_index(az), cell_index(el)};
            auto it = std::lower_bound(visited.begin(), visited.end(), cell);
            if (it != visited.end() && *it == cell) continue;
            visited.insert(it, cell);
            out.push_back(FresnelFootprint{k, az, el, fresnel_zone(el, antenna_height, wavelength)});
        }
    }
    return out;
}

}  // namespace kestrune::geometry
