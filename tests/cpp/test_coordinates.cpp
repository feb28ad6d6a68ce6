#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geometry/coordinates.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::geometry;

constexpr double kRad = std::numbers::pi / 180.0;

struct ToGeodeticRow {
    Ecef in;
    Geodetic want;
};

TEST(EcefToGeodetic, KnownPointsIncludingThePoles) {
    const double a = wgs84::a, b = wgs84::b;
    const ToGeodeticRow rows[] = {
        {{a, 0, 0}, {0, 0, 0}},
        {{0, a, 0}, {0, 90, 0}},
        {{-a, 0, 0}, {0, 180, 0}},
        {{0, -a - 250, 0}, {0, -90, 250}},
        // On the polar axis the height is measured along z (not -N).
        {{0, 0, b}, {90, 0, 0}},
        {{0, 0, -b}, {-90, 0, 0}},
        {{0, 0, b + 1234.5}, {90, 0, 1234.5}},
        {{0, 0, -b + 10}, {-90, 0, -10}},
        {{0, 0, b + 20200e3}, {90, 0, 20200e3}},
        // A millimetre and a metre off the axis: the normal leans by p / (a^2/b + h).
        {{1e-3, 0, b + 10}, {90 - 1e-3 / (a * a / b + 10) / kRad, 0, 10}},
        {{0, -1.0, -b - 10}, {-90 + 1.0 / (a * a / b + 10) / kRad, -90, 10}},
    };
    for (const auto& r : rows) {
        const Geodetic g = ecef_to_geodetic(r.in);
        EXPECT_NEAR(g.lat, r.want.lat, 1e-12) << r.in.x << ' ' << r.in.y << ' ' << r.in.z;
        EXPECT_NEAR(g.lon, r.want.lon, 1e-12) << r.in.x << ' ' << r.in.y << ' ' << r.in.z;
        EXPECT_NEAR(g.height, r.want.height, 1e-6) << r.in.x << ' ' << r.in.y << ' ' << r.in.z;
    }
}

// Geodetic -> ECEF -> geodetic reproduces a terrestrial point everywhere, including close
// to and on the polar axis, on both sides of the switch of height formula. (One Bowring
// pass is exact only near the surface; at orbit heights it is off by decimetres.)
TEST(EcefToGeodetic, RoundTripEverywhere) {
    const double lats[] = {-90.0,       -89.99999,   -60.0,       -45.0,       -1e-7,       0.0,
                           30.0,        45.0,        89.0,        90.0 - 1e-3, 90.0 - 6e-5, 90.0 - 5.8e-5,
                           90.0 - 5e-5, 90.0 - 1e-6, 90.0 - 1e-9, 90.0};
    const double lons[] = {-180.0, -120.0, -0.5, 0.0, 45.0, 179.999};
    const double heights[] = {-400.0, 0.0, 100.0, 8848.0, 30000.0};
    for (double lat : lats)
        for (double lon : lons)
            for (double h : heights) {
                const Geodetic g = ecef_to_geodetic(geodetic_to_ecef({lat, lon, h}));
                EXPECT_NEAR(g.lat, lat, 1e-9) << lat << ' ' << lon << ' ' << h;
                EXPECT_NEAR(g.height, h, 1e-3) << lat << ' ' << lon << ' ' << h;
                if (std::abs(lat) < 90.0 - 1e-6) {  // longitude is meaningless on the axis
                    EXPECT_NEAR(g.lon, lon, 1e-9) << lat << ' ' << lon << ' ' << h;
                }
            }
}

TEST(GeodeticToEcef, KnownPoints) {
    const std::pair<Geodetic, Ecef> rows[] = {
        {{0, 0, 0}, {wgs84::a, 0, 0}},    {{0, 90, 100}, {0, wgs84::a + 100, 0}},
        {{90, 0, 0}, {0, 0, wgs84::b}},   {{-90, 33, 5}, {0, 0, -wgs84::b - 5}},
        {{0, 180, 0}, {-wgs84::a, 0, 0}},
    };
    for (const auto& [g, want] : rows) {
        const Ecef e = geodetic_to_ecef(g);
        EXPECT_NEAR(e.x, want.x, 1e-6) << g.lat << ' ' << g.lon;
        EXPECT_NEAR(e.y, want.y, 1e-6) << g.lat << ' ' << g.lon;
        EXPECT_NEAR(e.z, want.z, 1e-6) << g.lat << ' ' << g.lon;
    }
}

struct AzElRow {
    Ecef receiver, satellite;
    double azimuth, elevation;
};

TEST(AzimuthElevation, CardinalDirectionsFromTheEquator) {
    const double a = wgs84::a;
    const AzElRow rows[] = {
        {{a, 0, 0}, {2 * a, 0, 0}, 0.0, 90.0},
        {{a, 0, 0}, {a, 0, 1000}, 0.0, 0.0},
        {{a, 0, 0}, {a, 1000, 0}, 90.0, 0.0},
        {{a, 0, 0}, {a, 0, -1000}, 180.0, 0.0},
        {{a, 0, 0}, {a, -1000, 0}, 270.0, 0.0},
        {{a, 0, 0}, {a + 1000, 0, 1000}, 0.0, 45.0},
        {{a, 0, 0}, {a - 1000, -1000, 0}, 270.0, -45.0},
        {{a, 0, 0}, {a, 0, 0}, 0.0, 0.0},  // same point
        {{0, a, 0}, {0, a, 1000}, 0.0, 0.0},
        {{0, a, 0}, {1000, a, 0}, 270.0, 0.0},
    };
    for (const auto& r : rows) {
        const AzEl ae = azimuth_elevation(r.receiver, r.satellite);
        EXPECT_NEAR(ae.azimuth, r.azimuth, 1e-9) << r.satellite.x << ' ' << r.satellite.y;
        EXPECT_NEAR(ae.elevation, r.elevation, 1e-9) << r.satellite.x << ' ' << r.satellite.y;
        EXPECT_GE(ae.azimuth, 0.0);
        EXPECT_LT(ae.azimuth, 360.0);
    }
}

// A satellite placed along a known local direction is seen in that direction, from
// receivers at several latitudes (the local frame built here independently).
TEST(AzimuthElevation, RecoversConstructedDirections) {
    for (const Geodetic site :
         {Geodetic{45, -120, 100}, Geodetic{-33.9, 18.4, 20}, Geodetic{78.2, 15.6, 500}}) {
        const Ecef r = geodetic_to_ecef(site);
        const double phi = site.lat * kRad, lam = site.lon * kRad;
        const double east[] = {-std::sin(lam), std::cos(lam), 0};
        const double north[] = {-std::sin(phi) * std::cos(lam), -std::sin(phi) * std::sin(lam),
                                std::cos(phi)};
        const double up[] = {std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
        for (double az = 0; az < 360; az += 15)
            for (double el : {-10.0, 0.0, 5.0, 30.0, 60.0, 89.5}) {
                const double range = 20200e3;
                const double ce = std::cos(el * kRad), se = std::sin(el * kRad);
                const double sa = std::sin(az * kRad), ca = std::cos(az * kRad);
                double d[3];
                for (int k = 0; k < 3; ++k)
                    d[k] = range * (ce * sa * east[k] + ce * ca * north[k] + se * up[k]);
                const AzEl ae = azimuth_elevation(r, {r.x + d[0], r.y + d[1], r.z + d[2]});
                EXPECT_NEAR(ae.elevation, el, 1e-7) << site.lat << ' ' << az << ' ' << el;
                const double daz = std::remainder(ae.azimuth - az, 360.0);
                EXPECT_NEAR(daz, 0.0, 1e-7) << site.lat << ' ' << az << ' ' << el;
                EXPECT_GE(ae.azimuth, 0.0);
                EXPECT_LT(ae.azimuth, 360.0);
            }
        // Straight up along the ellipsoid normal.
        const Ecef above = geodetic_to_ecef({site.lat, site.lon, site.height + 20200e3});
        EXPECT_NEAR(azimuth_elevation(r, above).elevation, 90.0, 1e-6);
    }
}

TEST(EcefMetrics, DistanceAndMagnitude) {
    EXPECT_EQ(magnitude({3, 4, 12}), 13.0);
    EXPECT_EQ(magnitude({0, 0, 0}), 0.0);
    EXPECT_EQ(distance({1, 2, 3}, {4, 6, 3}), 5.0);
    EXPECT_EQ(distance({4, 6, 3}, {1, 2, 3}), 5.0);
    const Ecef p{-2694892.46, -4297557.47, 3854813.42};
    EXPECT_EQ(distance(p, p), 0.0);
}

}  // namespace
