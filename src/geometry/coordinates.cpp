#include "geometry/coordinates.hpp"

#include <cmath>

namespace kestrune::geometry {

namespace {

// Below this cos(lat) (within about 6.4 m of the polar axis) the height p / cos(lat) - N
// loses more than a millimetre to rounding, and on the axis itself it gives -N; the
// height is then measured along z instead, which is well conditioned there.
constexpr double kPolarCosLat = 1e-6;

struct LatLon {
    double lat;  // rad
    double lon;  // rad
    double p;    // m, distance from the polar axis
};

// Bowring's closed form: one pass, no iteration.
LatLon bowring(const Ecef& r) noexcept {
    const double p = std::sqrt(r.x * r.x + r.y * r.y);
    const double lon = std::atan2(r.y, r.x);
    const double theta = std::atan2(r.z * wgs84::a, p * wgs84::b);
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    const double lat = std::atan2(r.z + wgs84::ep2_b * (s * s * s), p - wgs84::e2_a * (c * c * c));
    return {lat, lon, p};
}

}  // namespace

Geodetic ecef_to_geodetic(const Ecef& r) noexcept {
    const LatLon g = bowring(r);
    const double sin_lat = std::sin(g.lat);
    const double cos_lat = std::cos(g.lat);
    const double n = wgs84::a / std::sqrt(1.0 - wgs84::e2 * (sin_lat * sin_lat));
    const double height = std::abs(cos_lat) < kPolarCosLat
                              ? std::abs(r.z) / std::abs(sin_lat) - n * wgs84::one_minus_e2
                              : g.p / cos_lat - n;
    return {g.lat * wgs84::deg_per_rad, g.lon * wgs84::deg_per_rad, height};
}

Ecef geodetic_to_ecef(const Geodetic& g) noexcept {
    const double phi = g.lat * wgs84::rad_per_deg;
    const double lambda = g.lon * wgs84::rad_per_deg;
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double n = wgs84::a / std::sqrt(1.0 - wgs84::e2 * (sin_phi * sin_phi));
    return {(n + g.height) * cos_phi * std::cos(lambda), (n + g.height) * cos_phi * std::sin(lambda),
            (n * wgs84::one_minus_e2 + g.height) * sin_phi};
}

LocalFrame local_frame(const Ecef& receiver) noexcept {
    const LatLon g = bowring(receiver);
    // The receiver's angles pass through degrees, as they would when stored as geodetic.
    const double phi = g.lat * wgs84::deg_per_rad * wgs84::rad_per_deg;
    const double lambda = g.lon * wgs84::deg_per_rad * wgs84::rad_per_deg;
    return LocalFrame{receiver, std::sin(phi), std::cos(phi), std::sin(lambda), std::cos(lambda)};
}

AzEl azimuth_elevation(const Ecef& receiver, const Ecef& satellite) noexcept {
    return azimuth_elevation(local_frame(receiver), satellite);
}

AzEl azimuth_elevation(const LocalFrame& frame, const Ecef& satellite) noexcept {
    const double sin_phi = frame.sin_phi, cos_phi = frame.cos_phi;
    const double sin_lam = frame.sin_lam, cos_lam = frame.cos_lam;
    const double dx = satellite.x - frame.origin.x;
    const double dy = satellite.y - frame.origin.y;
    const double dz = satellite.z - frame.origin.z;
    const double east = -sin_lam * dx + cos_lam * dy;
    const double north = -sin_phi * cos_lam * dx - sin_phi * sin_lam * dy + cos_phi * dz;
    const double up = cos_phi * cos_lam * dx + cos_phi * sin_lam * dy + sin_phi * dz;

    double azimuth = std::atan2(east, north) * wgs84::deg_per_rad;
    if (azimuth < 0.0) azimuth += 360.0;
    // A tiny negative angle rounds to 360 exactly; it is north.
    if (azimuth >= 360.0) azimuth -= 360.0;
    const double rho2 = east * east + north * north + up * up;
    const double elevation = rho2 > 0.0 ? std::asin(up / std::sqrt(rho2)) * wgs84::deg_per_rad : 0.0;
    return {azimuth, elevation};
}

double distance(const Ecef& a, const Ecef& b) noexcept {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double magnitude(const Ecef& a) noexcept {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

}  // namespace kestrune::geometry
