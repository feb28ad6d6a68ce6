// First Fresnel zone and footprint maps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry/fresnel.hpp"

namespace kestrune::geometry {
namespace {

// Inputs are elevation, antenna height and wavelength; the expected values are the semi-axes a and
// b and the distance.
struct ZoneCase {
    double elevation, height, wavelength;  // degrees, m, m
    double a, b, distance;                 // m
};

// The expected distances match height divided by the tangent of the elevation. For example, 2 /
// tan 45° gives 2.0000000000000004, and at 90° the cosine rounding leaves 1.2e-16 instead of zero.
// Height 0 gives distance 0 while a and b stay positive.
TEST(FresnelZone, KnownZones) {
    const double l1 = 0.19029367279836487;
    const std::vector<ZoneCase> cases = {
        {90.0, 2.0, l1, 0.62421171574514889, 0.62421171574514889, 1.2246467991473532e-16},
        {45.0, 2.0, l1, 1.05483423035472, 0.74588043731151521, 2.0000000000000004},
        {10.0, 2.0, 0.2, 9.3482825053226382, 1.623312221364922, 11.342563639235419},
        {5.0, 1.5, l1, 24.249589624549039, 2.1134909950534766, 17.145078454142013},
        {0.5, 2.0, l1, 1460.7423087561378, 12.747219611337135, 229.17730025861923},
        {30.0, 10.0, 0.2548, 4.5435330041719748, 2.271766502085987, 17.320508075688775},
        {60.0, 0.0, l1, 0.12686244853224327, 0.10986610321521853, 0.0},
    };
    for (const auto& c : cases) {
        const FresnelZone z = fresnel_zone(c.elevation, c.height, c.wavelength);
        EXPECT_NEAR(z.a, c.a, 1e-12 * c.a) << c.elevation;
        EXPECT_NEAR(z.b, c.b, 1e-12 * c.b) << c.elevation;
        // The 1e-30 term gives the zero-distance case a tiny absolute slack, because the relative
        // term alone is zero there.
        EXPECT_NEAR(z.distance, c.distance, 1e-12 * c.distance + 1e-30) << c.elevation;
    }
    // Leaving out the wavelength must give the same b, bit for bit, as passing the GPS L1
    // wavelength.
    EXPECT_EQ(fresnel_zone(45.0, 2.0).b, fresnel_zone(45.0, 2.0, l1).b);
}

// Zero, negative, below-half-degree and NaN elevations must all yield exactly the zone computed at
// 0.5 degrees.
TEST(FresnelZone, LowAndMissingElevationsTakeHalfADegree) {
    const FresnelZone at_half = fresnel_zone(0.5, 2.0);
    for (double e : {0.0, -10.0, 0.25, std::numeric_limits<double>::quiet_NaN()}) {
        const FresnelZone z = fresnel_zone(e, 2.0);
        EXPECT_EQ(z.a, at_half.a) << e;
        EXPECT_EQ(z.b, at_half.b) << e;
        EXPECT_EQ(z.distance, at_half.distance) << e;
    }
}

// Expected azimuth and elevation of one footprint.
struct Sample {
    double az, el;
};

// One track's angle lists, its elevation cutoff and the expected footprints in output order.
struct MapCase {
    const char* name;
    std::vector<double> azimuths, elevations;
    double min_elevation;
    std::vector<Sample> expected;
};

class FresnelMap : public ::testing::TestWithParam<MapCase> {};

// With a single track every footprint's track index must be 0. Each zone must equal the one
// fresnel_zone gives for that footprint's own elevation at height 2.
TEST_P(FresnelMap, OneFootprintPerCell) {
    const auto& c = GetParam();
    const FresnelTrack track{"G05", c.azimuths, c.elevations};
    const auto fp = fresnel_map(std::span(&track, 1), 2.0, c.min_elevation);
    ASSERT_EQ(fp.size(), c.expected.size());
    for (std::size_t i = 0; i < fp.size(); ++i) {
        EXPECT_EQ(fp[i].track, 0U);
        // NaN compares unequal to itself: compare bit-level identity through isnan.
        if (std::isnan(c.expected[i].el)) {
            EXPECT_TRUE(std::isnan(fp[i].elevation));
        } else {
            EXPECT_EQ(fp[i].elevation, c.expected[i].el) << i;
        }
        if (std::isnan(c.expected[i].az)) {
            EXPECT_TRUE(std::isnan(fp[i].azimuth));
        } else {
            EXPECT_EQ(fp[i].azimuth, c.expected[i].az) << i;
        }
        EXPECT_EQ(fp[i].zone.a, fresnel_zone(fp[i].elevation, 2.0).a) << i;
    }
}

// Inclusive at the upper end and built by repeated addition. From 5 to 35 with step 1 it gives the
// 31 whole numbers 5 through 35.
std::vector<double> range(double from, double to, double step) {
    std::vector<double> out;
    for (double v = from; v <= to; v += step) out.push_back(v);
    return out;
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// The rising track keeps 5, 10, 20 and 30, the first sample in each ten-degree elevation cell. A
// 12-degree cutoff drops 5 through 11. -5 and 355 keep separate footprints while -0.5 and 359 add
// none, and only pairs up to the shorter list length are used. The last lambda names each instance
// after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, FresnelMap,
    ::testing::Values(MapCase{"rising_track",
                              std::vector<double>(31, 100.0),
                              range(5, 35, 1),
                              5.0,
                              {{100, 5}, {100, 10}, {100, 20}, {100, 30}}},
                      MapCase{"min_elevation",
                              std::vector<double>(31, 100.0),
                              range(5, 35, 1),
                              12.0,
                              {{100, 12}, {100, 20}, {100, 30}}},
                      MapCase{"negative_azimuth_own_cell",
                              {-5.0, 355.0, -0.5, 359.0},
                              {20, 20, 20, 20},
                              5.0,
                              {{-5.0, 20}, {355.0, 20}}},
                      MapCase{"shorter_azimuth_list", {10, 50}, {20, 20, 20, 20}, 5.0, {{10, 20}, {50, 20}}},
                      // A NaN elevation is not below the minimum and falls into cell 0, like 0..10 degrees.
                      MapCase{
                          "nan_angles", {nan, 3.0, 15.0}, {nan, 7.0, nan}, 5.0, {{nan, nan}, {15.0, nan}}},
                      MapCase{"empty", {}, {}, 5.0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two identical "G01" tracks each keep their own footprint, so cells are kept apart by track
// index, not by name. The empty third track adds nothing. The fourth argument acts as the
// wavelength, since the zone must match fresnel_zone(20.0, 1.5, 0.25).
TEST(FresnelMapTracks, CellsAreNotSharedBetweenTracks) {
    const std::vector<double> az = {100, 101, 102}, el = {20, 21, 22};
    const std::vector<FresnelTrack> tracks = {{"G01", az, el}, {"G01", az, el}, {"E11", {}, {}}};
    const auto fp = fresnel_map(tracks, 1.5, 5.0, 0.25);
    ASSERT_EQ(fp.size(), 2U);
    EXPECT_EQ(fp[0].track, 0U);
    EXPECT_EQ(fp[1].track, 1U);
    EXPECT_EQ(fp[1].zone.b, fresnel_zone(20.0, 1.5, 0.25).b);
}

}  // namespace
}  // namespace kestrune::geometry
