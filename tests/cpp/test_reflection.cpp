#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/reflection/arcs.hpp"
#include "analysis/reflection/reflector.hpp"
#include "analysis/reflection/refraction.hpp"
#include "analysis/reflection/signals.hpp"
#include "analysis/spectral/lomb_scargle.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::reflection;

TEST(LombScargle, GridByRotationEqualsEveryFrequencyTakenAfresh) {
    std::vector<double> x, y;
    for (int i = 0; i < 97; ++i) {
        x.push_back(0.3 * i + 0.05 * std::sin(1.7 * i));
        y.push_back(std::cos(2.0 * x.back() + 0.3) + 0.2 * std::sin(7.1 * i));
    }
    const std::size_t m = 1000;  // several reseeds of the rotation
    std::vector<double> power(m), amplitude(m);
    spectral::lomb_scargle_grid(x, y, 0.01, 0.013, power, amplitude);
    for (std::size_t k = 0; k < m; ++k) {
        const auto p = spectral::lomb_scargle_at(x, y, 0.01 + 0.013 * static_cast<double>(k));
        EXPECT_NEAR(power[k], p.power, 1e-9 * (1.0 + p.power)) << k;
        EXPECT_NEAR(amplitude[k], p.amplitude, 1e-10) << k;
    }
    // A clean sinusoid: its amplitude at its own frequency, power A^2 N / 4 nearby.
    std::vector<double> clean;
    for (const double xi : x) clean.push_back(2.5 * std::sin(3.0 * xi + 1.0));
    const auto at = spectral::lomb_scargle_at(x, clean, 3.0);
    EXPECT_NEAR(at.amplitude, 2.5, 1e-12);
    EXPECT_NEAR(at.power, 2.5 * 2.5 * 97 / 4.0, 0.05 * 2.5 * 2.5 * 97 / 4.0);
    // No frequency: the cosine term alone, no division by a vanishing sum.
    EXPECT_TRUE(std::isfinite(spectral::lomb_scargle_at(x, y, 0.0).power));
}

TEST(Signals, FrequencyNumbersOfTheSnrTables) {
    struct Row {
        GnssSystem system;
        const char* code;
        std::int32_t number;
    };
    const Row rows[] = {
        {GnssSystem::GPS, "S1C", 1},       {GnssSystem::GPS, "S2W", 2},
        {GnssSystem::GPS, "S2P", 2},       {GnssSystem::GPS, "S2L", 20},
        {GnssSystem::GPS, "S2X", 20},      {GnssSystem::GPS, "S5Q", 5},
        {GnssSystem::GLONASS, "S1C", 101}, {GnssSystem::GLONASS, "S2P", 102},
        {GnssSystem::GLONASS, "S3Q", 0},   {GnssSystem::Galileo, "S1C", 201},
        {GnssSystem::Galileo, "S5Q", 205}, {GnssSystem::Galileo, "S6C", 206},
        {GnssSystem::Galileo, "S7Q", 207}, {GnssSystem::Galileo, "S8Q", 208},
        {GnssSystem::BeiDou, "S2I", 302},  {GnssSystem::BeiDou, "S1P", 301},
        {GnssSystem::BeiDou, "S6I", 306},  {GnssSystem::BeiDou, "S7I", 307},
        {GnssSystem::QZSS, "S1C", 0},      {GnssSystem::SBAS, "S1C", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(frequency_number(r.system, *parse_observation_code(r.code)), r.number) << r.code;
    EXPECT_EQ(default_min_amplitude(2), 5.0);
    EXPECT_EQ(default_min_amplitude(1), 6.0);
}

TEST(Refraction, BennettAtTheStandardAtmosphere) {
    const Atmosphere sea = standard_atmosphere(0.0);
    EXPECT_DOUBLE_EQ(sea.pressure, 1013.25);
    EXPECT_DOUBLE_EQ(sea.temperature, 15.0);
    const Atmosphere high = standard_atmosphere(1000.0);
    EXPECT_NEAR(high.pressure, 898.7, 0.1);  // ICAO table
    EXPECT_NEAR(high.temperature, 8.5, 1e-12);
    // Bennett at 1010 hPa and 10 C: 34.5' at the horizon, 9.9' at 5 degrees, 2.1' at 25 degrees;
    // the standard sea-level atmosphere is a little thinner (0.28 P / T = 0.985).
    const double scale = 0.28 * 1013.25 / 288.15;
    EXPECT_NEAR((refracted_elevation(0.0, sea) - 0.0) * 60.0, 34.5 * scale, 0.1);
    EXPECT_NEAR((refracted_elevation(5.0, sea) - 5.0) * 60.0, 9.9 * scale, 0.05);
    EXPECT_NEAR((refracted_elevation(25.0, sea) - 25.0) * 60.0, 2.1 * scale, 0.05);
    EXPECT_LT(refracted_elevation(5.0, high) - 5.0, refracted_elevation(5.0, sea) - 5.0);
    EXPECT_EQ(refracted_elevation(-3.0, sea), -3.0);
}

TEST(Arcs, SectorsWrapThroughNorth) {
    EXPECT_TRUE(in_sector(350.0, {300.0, 60.0}));
    EXPECT_TRUE(in_sector(10.0, {300.0, 60.0}));
    EXPECT_FALSE(in_sector(100.0, {300.0, 60.0}));
    EXPECT_TRUE(in_sector(60.0, {60.0, 300.0}));
    EXPECT_FALSE(in_sector(300.0, {60.0, 300.0}));
    EXPECT_TRUE(in_sector(-10.0, {340.0, 360.0}));
    EXPECT_TRUE(in_sector(123.0, {0.0, 360.0}));
    EXPECT_NEAR(mean_azimuth(std::vector<double>{350.0, 10.0}), 0.0, 1e-9);
}

TEST(Arcs, CutAtGapsAndWhereTheSatelliteTurns) {
    // Rises from 2 to 30 degrees, culminates, sets to 2; then a gap of 20 min and rises again.
    std::vector<double> t, e, az;
    for (int i = 0; i <= 56; ++i) {
        t.push_back(30.0 * i);
        e.push_back(2.0 + (i <= 28 ? i : 56 - i));
        az.push_back(i <= 28 ? 90.0 : 270.0);
    }
    for (int i = 0; i < 20; ++i) {
        t.push_back(30.0 * 56 + 1200.0 + 30.0 * i);
        e.push_back(3.0 + i);
        az.push_back(180.0);
    }
    ReflectionConfig config;
    config.azimuths = {{0.0, 180.0}, {180.0, 360.0}};
    const auto arcs = cut_arcs(t, e, az, config);
    ASSERT_EQ(arcs.size(), 3u);
    EXPECT_TRUE(arcs[0].rising);
    EXPECT_EQ(arcs[0].sector, 0u);
    EXPECT_DOUBLE_EQ(e[arcs[0].start], 5.0);
    EXPECT_DOUBLE_EQ(e[arcs[0].stop - 1], 25.0);
    EXPECT_FALSE(arcs[1].rising);
    EXPECT_EQ(arcs[1].sector, 1u);
    EXPECT_DOUBLE_EQ(e[arcs[1].start], 25.0);
    EXPECT_DOUBLE_EQ(e[arcs[1].stop - 1], 5.0);
    EXPECT_TRUE(arcs[2].rising);
    EXPECT_EQ(arcs[2].sector, 1u);  // 180 belongs to the sector that starts there
    EXPECT_DOUBLE_EQ(e[arcs[2].start], 5.0);
    EXPECT_DOUBLE_EQ(e[arcs[2].stop - 1], 22.0);
    EXPECT_EQ(arcs[0].fit_start, arcs[0].start);  // no detrend range: the window's samples
    EXPECT_EQ(arcs[0].fit_stop, arcs[0].stop);

    // A detrend range past the window takes the pass's samples there, never the other pass's
    // or those beyond the gap.
    config.detrend_range = ElevationWindow{3.0, 28.0};
    const auto wide = cut_arcs(t, e, az, config);
    ASSERT_EQ(wide.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(wide[k].start, arcs[k].start);
        EXPECT_EQ(wide[k].stop, arcs[k].stop);
    }
    EXPECT_DOUBLE_EQ(e[wide[0].fit_start], 3.0);
    EXPECT_DOUBLE_EQ(e[wide[0].fit_stop - 1], 28.0);
    EXPECT_DOUBLE_EQ(e[wide[1].fit_start], 28.0);
    EXPECT_DOUBLE_EQ(e[wide[1].fit_stop - 1], 3.0);
    EXPECT_DOUBLE_EQ(e[wide[2].fit_start], 3.0);
    EXPECT_DOUBLE_EQ(e[wide[2].fit_stop - 1], 22.0);
}

// A placed series with a clean ripple of the given height over a rising pass.
PlacedSeries ripple(double height, double e0, double rate_deg_per_s) {
    PlacedSeries s;
    s.satellite = {GnssSystem::GPS, 5};
    s.code = *parse_observation_code("S1C");
    s.wavelength = 0.19029367;
    for (int i = 0; i < 2880; ++i) {
        const double e = e0 + rate_deg_per_s * 30.0 * i;
        if (e > 40.0) break;
        const double x = std::sin(e * std::numbers::pi / 180.0) / (s.wavelength / 2.0);
        s.time.push_back(1.7e9 + 30.0 * i);
        s.elevation.push_back(e);
        s.azimuth.push_back(120.0);
        const double linear = 100.0 + 3.0 * e + 15.0 * std::cos(2.0 * std::numbers::pi * height * x + 0.4);
        s.snr.push_back(20.0 * std::log10(linear));
    }
    return s;
}

TEST(Reflector, MeasuresAPlacedSeriesAndLeavesGeostationarySatellitesOut) {
    ReflectionConfig config;
    config.refraction = false;
    std::vector<PlacedSeries> series{ripple(3.21, 2.0, 0.008)};
    PlacedSeries geo = ripple(3.21, 10.0, 0.00001);
    geo.satellite = {GnssSystem::BeiDou, 3};
    series.push_back(geo);
    const auto r = reflector_heights(series, geometry::Ecef{4331307.7, 567536.0, 4633126.6}, config);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->arcs.size(), 1u);
    const ArcResult& a = r->arcs[0];
    EXPECT_TRUE(a.accepted()) << rejection_text(a.rejection);
    EXPECT_NEAR(*a.height, 3.21, 2e-4);
    EXPECT_NEAR(*a.amplitude, 15.0, 1.0);
    EXPECT_EQ(a.frequency, 1);
    ASSERT_EQ(r->notes.size(), 1u);
    EXPECT_EQ(r->notes[0], "geostationary, no ripple to measure: C03");

    // The direct signal fitted over a wider stretch of the pass first: the residual's own
    // periodogram peak is the height.
    ReflectionConfig wide = config;
    wide.detrend_range = ElevationWindow{3.0, 35.0};
    wide.detrend_degree = 4;
    const auto w = reflector_heights(series, geometry::Ecef{4331307.7, 567536.0, 4633126.6}, wide);
    ASSERT_TRUE(w.has_value());
    ASSERT_EQ(w->arcs.size(), 1u);
    EXPECT_TRUE(w->arcs[0].accepted()) << rejection_text(w->arcs[0].rejection);
    EXPECT_NEAR(*w->arcs[0].height, 3.21, 2e-3);
    EXPECT_EQ(w->arcs[0].points, a.points);
    EXPECT_EQ(w->arcs[0].series.residual.size(), a.points);
    wide.min_window_points = a.points + 1;
    EXPECT_EQ(
        reflector_heights(series, geometry::Ecef{4331307.7, 567536.0, 4633126.6}, wide)->arcs[0].rejection,
        Rejection::Points);

    config.elevations = {{20.0, 10.0}};
    const auto bad = reflector_heights(series, geometry::Ecef{4331307.7, 567536.0, 4633126.6}, config);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, ErrorKind::Configuration);
}

}  // namespace
