#pragma once
// First Fresnel zone of a ground reflection below an antenna, and footprints of it along
// satellite tracks.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "signals/frequency.hpp"

namespace kestrune::geometry {

struct FresnelZone {
    double a = 0.0;         // m, semi-major axis of the ellipse
    double b = 0.0;         // m, semi-minor axis
    double distance = 0.0;  // m, antenna foot to reflection point, horizontal
};

// For a horizontal reflector `antenna_height` (m) below the antenna; elevation in degrees.
// Elevations below 0.5 degree (and NaN) are taken as 0.5 degree.
[[nodiscard]] FresnelZone fresnel_zone(double elevation, double antenna_height,
                                       double wavelength = kGpsL1Wavelength) noexcept;

// One satellite track; views of the caller's data.
struct FresnelTrack {
    std::string_view satellite;          // as given, never parsed
    std::span<const double> azimuths;    // degrees
    std::span<const double> elevations;  // degrees
};

struct FresnelFootprint {
    std::size_t track = 0;   // index of the track in the input
    double azimuth = 0.0;    // degrees, the sample's own
    double elevation = 0.0;  // degrees, the sample's own
    FresnelZone zone;
};

inline constexpr double kFresnelMinElevation = 5.0;  // degrees, fresnel_map's default

// One footprint per 10 x 10 degree azimuth/elevation cell of each track (cells are not shared
// between tracks), at the first sample that enters the cell; samples below min_elevation
// (degrees) are passed over. Tracks in input order, samples in track order.
[[nodiscard]] std::vector<FresnelFootprint> fresnel_map(std::span<const FresnelTrack> tracks,
                                                        double antenna_height,
                                                        double min_elevation = kFresnelMinElevation,
                                                        double wavelength = kGpsL1Wavelength);

}  // namespace kestrune::geometry
