// Placing estimates with orbits, and the weighted RMS refreshed from the placed elevations.

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/multipath/analyzer.hpp"
#include "analysis/multipath/elevations.hpp"
#include "navigation/sp3/interpolation.hpp"
#include "test_multipath_store.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using namespace kestrune::orbits;
using namespace kestrune::multipath;
using namespace kestrune::geometry;
using namespace mp_fixture;

const Ecef kReceiver{6378137.0, 0.0, 0.0};  // on the equator at longitude 0

// Ten 15-minute records from 2021-01-01 00:00 of a satellite whose position is f(seconds).
template <class F>
Sp3Orbit orbit(const char* satellite, std::size_t n, F&& f) {
    std::vector<Sp3Record> records;
    for (std::size_t i = 0; i < n; ++i)
        records.push_back({at(900.0 * double(i)), f(900.0 * double(i)), std::nullopt});
    return make_orbit(sat(satellite), std::move(records));
}

// Rising in the plane of the equator: from below the horizon to the zenith over two hours.
Ecef rising(double t) {
    const double a = -1.6 + 1.6 * t / 7200.0;
    return Ecef{26560e3 * std::cos(a), 26560e3 * std::sin(a), 0.0};
}

Sp3Data orbits(std::vector<Sp3Orbit> list) {
    Sp3Data d;
    d.num_epochs = 10;
    d.interval = 900.0;
    d.orbits = std::move(list);
    std::sort(d.orbits.begin(), d.orbits.end(),
              [](const Sp3Orbit& a, const Sp3Orbit& b) { return a.satellite < b.satellite; });
    return d;
}

// G01 and G02 carry C1C/L1C/L2W every 30 s for 2 hours; G03 for the first hour only.
AnalysisResults analysed() {
    std::vector<Rec> recs;
    for (int i = 0; i < 240; ++i) {
        Rec r{at(30.0 * i), {}};
        for (const char* s : {"G01", "G02", "G03"}) {
            if (std::string(s) == "G03" && i >= 120) continue;
            r.sats.push_back({s, gps_mp(0.3 * std::sin(0.1 * i + sat(s).prn))});
        }
        recs.push_back(std::move(r));
    }
    return *analyze(*build(recs), {});
}

TEST(MultipathElevations, PlacesEstimatesAboveTheHorizonAndRefreshesTheWeightedRms) {
    AnalysisResults r = analysed();
    ASSERT_EQ(r.estimates.size(), 600u);
    ASSERT_EQ(r.statistics.size(), 1u);
    const double rms = r.statistics[0].rms;
    // G01 rises; G02 stays overhead; G03 has no orbit.
    const Sp3Data sp3 = orbits({orbit("G01", 10, rising), orbit("G02", 10, [](double) {
                                    return Ecef{26560e3, 0, 0};
                                })});
    const PlacementCounts c = compute_elevations(r, sp3, kReceiver);
    std::size_t below = 0, g03 = 0;
    double w_sum = 0.0, s_sum = 0.0;
    for (const MultipathEstimate& e : r.estimates) {
        const std::string id = to_string(e.satellite);
        const auto pos = interpolate_position(sp3, e.satellite, r.epochs[e.epoch_index]);
        if (id == "G03") {
            ++g03;
            EXPECT_EQ(e.elevation, 45.0);
        } else if (id == "G02") {
            EXPECT_NEAR(e.elevation, 90.0, 1e-6);
        } else {
            ASSERT_TRUE(pos);
            const AzEl azel = azimuth_elevation(kReceiver, *pos);
            if (azel.elevation > 0.0) {
                EXPECT_EQ(e.elevation, azel.elevation);
                EXPECT_EQ(e.azimuth, azel.azimuth);
            } else {
                ++below;
                EXPECT_EQ(e.elevation, 45.0);
                EXPECT_EQ(e.azimuth, 0.0);
            }
        }
        const double w = elevation_weight(e.elevation);
        w_sum += w;
        s_sum += w * (e.mp_value * e.mp_value);
    }
    EXPECT_GT(below, 0u);
    EXPECT_EQ(g03, 120u);
    EXPECT_EQ(c.failed, below + g03);
    EXPECT_EQ(c.computed + c.failed, r.estimates.size());
    // Failed estimates count with their placeholder elevation (weight 1).
    EXPECT_EQ(r.statistics[0].weighted_rms, std::sqrt(s_sum / w_sum));
    EXPECT_NE(r.statistics[0].weighted_rms, rms);
    EXPECT_EQ(r.statistics[0].rms, rms);

    // A second call with other orbits overwrites what it places and keeps the rest.
    const Sp3Data overhead = orbits({orbit("G01", 10, [](double) { return Ecef{26560e3, 0, 0}; })});
    const PlacementCounts again = compute_elevations(r, overhead, kReceiver);
    EXPECT_EQ(again.computed, 240u);
    EXPECT_NEAR(r.estimates[0].elevation, 90.0, 1e-6);
    EXPECT_NEAR(r.estimates[240].elevation, 90.0, 1e-6);  // G02 keeps the earlier placement
}

TEST(MultipathElevations, NothingPlacedChangesNothing) {
    const AnalysisResults fresh = analysed();
    struct Row {
        const char* what;
        Sp3Data sp3;
    };
    const Ecef below{-26560e3, 0, 0};
    const Row rows[] = {
        {"no orbits", orbits({})},
        {"other satellites", orbits({orbit("G09", 10, rising)})},
        {"eight records",
         orbits({orbit("G01", 8, rising), orbit("G02", 8, rising), orbit("G03", 8, rising)})},
        {"below the horizon", orbits({orbit("G01", 10, [&](double) { return below; }),
                                      orbit("G02", 10, [&](double) { return below; }),
                                      orbit("G03", 10, [&](double) { return below; })})},
    };
    for (const Row& row : rows) {
        AnalysisResults r = fresh;
        const PlacementCounts c = compute_elevations(r, row.sp3, kReceiver);
        EXPECT_EQ(c.computed, 0u) << row.what;
        EXPECT_EQ(c.failed, r.estimates.size()) << row.what;
        EXPECT_EQ(r.statistics[0].weighted_rms, fresh.statistics[0].weighted_rms) << row.what;
        for (const MultipathEstimate& e : r.estimates) EXPECT_EQ(e.elevation, 45.0) << row.what;
    }
    AnalysisResults empty;
    const PlacementCounts none = compute_elevations(empty, orbits({orbit("G01", 10, rising)}), kReceiver);
    EXPECT_EQ(none.computed + none.failed, 0u);
}

}  // namespace
