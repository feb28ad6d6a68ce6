#pragma once
// WGS84 Earth-centred coordinates, geodetic coordinates and topocentric geometry.

namespace kestrune::geometry {

struct Ecef {
    double x = 0.0;  // m
    double y = 0.0;  // m
    double z = 0.0;  // m
};

struct Geodetic {
    double lat = 0.0;     // degrees, positive north
    double lon = 0.0;     // degrees, positive east
    double height = 0.0;  // m above the ellipsoid
};

struct AzEl {
    double azimuth = 0.0;    // degrees clockwise from north, [0, 360)
    double elevation = 0.0;  // degrees
};

namespace wgs84 {
inline constexpr double a = 6378137.0;
inline constexpr double b = 6356752.314245179;
inline constexpr double e2 = 0.0066943799901413165;
inline constexpr double one_minus_e2 = 0.9933056200098587;
inline constexpr double e2_a = 42697.67270717997;
inline constexpr double ep2_b = 42841.31151331357;
inline constexpr double deg_per_rad = 57.29577951308232;
inline constexpr double rad_per_deg = 0.017453292519943295;
}  // namespace wgs84

[[nodiscard]] Geodetic ecef_to_geodetic(const Ecef& p) noexcept;
[[nodiscard]] Ecef geodetic_to_ecef(const Geodetic& g) noexcept;
[[nodiscard]] AzEl azimuth_elevation(const Ecef& receiver, const Ecef& satellite) noexcept;

// The receiver's local east-north-up frame, worked out once for many satellites; the same
// numbers as azimuth_elevation(receiver, satellite) gives.
struct LocalFrame {
    Ecef origin;  // m
    double sin_phi = 0.0, cos_phi = 1.0, sin_lam = 0.0, cos_lam = 1.0;
};
[[nodiscard]] LocalFrame local_frame(const Ecef& receiver) noexcept;
[[nodiscard]] AzEl azimuth_elevation(const LocalFrame& frame, const Ecef& satellite) noexcept;
[[nodiscard]] double distance(const Ecef& a, const Ecef& b) noexcept;
[[nodiscard]] double magnitude(const Ecef& a) noexcept;

}  // namespace kestrune::geometry
