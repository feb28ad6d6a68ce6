// Orbit interpolation: the nine-record window against a plain sort-per-call form (ties
// included), Neville's arithmetic, the span limit, positions and elevations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "navigation/sp3/interpolation.hpp"
#include "shared_data.hpp"

namespace kestrune::orbits {
namespace {

using namespace geometry;

// Epoch `seconds` after 2021-01-01 00:00:00 (whole days carried, for grids of a few days).
Epoch at(double seconds) {
    const int day = static_cast<int>(std::floor(seconds / 86400.0));
    double rest = seconds - day * 86400.0;
    const auto hour = static_cast<std::uint32_t>(rest / 3600.0);
    rest -= hour * 3600.0;
    const auto minute = static_cast<std::uint32_t>(rest / 60.0);
    rest -= minute * 60.0;
    return Epoch{2021, 1, static_cast<std::uint32_t>(1 + day), hour, minute, rest};
}

// A smooth made-up orbit, km-scale like a real one, sampled at the given times (file order).
std::vector<Sp3Record> records_at(const std::vector<double>& seconds) {
    std::vector<Sp3Record> out;
    for (double s : seconds) {
        const double w = s * 1.4544e-4;  // about two revolutions a day
        out.push_back(Sp3Record{
            at(s), Ecef{26.56e6 * std::cos(w), 26.56e6 * std::sin(w) * 0.6, 15e6 * std::sin(w)}, 0.0});
    }
    return out;
}

std::vector<double> grid(double start, double step, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) out.push_back(start + step * i);
    return out;
}

struct Reference {
    std::vector<std::uint32_t> window;  // file indices, in evaluation order
    Ecef position;
};

// The plain form: stable sort of the file's records by distance in time, the first nine,
// stable sort of those by time key, Neville's scheme.
Reference sort_per_call(const std::vector<Sp3Record>& file_records, const Epoch& target) {
    const double jt = julian_date(target);
    std::vector<std::uint32_t> idx(file_records.size());
    std::iota(idx.begin(), idx.end(), 0U);
    auto jd = [&](std::uint32_t i) { return julian_date(file_records[i].epoch); };
    std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
        return 86400.0 * std::fabs(jt - jd(a)) < 86400.0 * std::fabs(jt - jd(b));
    });
    idx.resize(9);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return jd(a) * 86400.0 < jd(b) * 86400.0; });
    const double t = jt * 86400.0;
    double tau[9], d[9], p[3][9];
    for (int i = 0; i < 9; ++i) {
        tau[i] = jd(idx[i]) * 86400.0;
        d[i] = tau[i] - t;
        const Ecef& q = file_records[idx[i]].position;
        p[0][i] = q.x;
        p[1][i] = q.y;
        p[2][i] = q.z;
    }
    for (auto& c : p)
        for (int m = 1; m < 9; ++m)
            for (int i = 0; i + m < 9; ++i)
                c[i] = (d[i + m] * c[i] - d[i] * c[i + 1]) / (tau[i + m] - tau[i]);
    return Reference{idx, Ecef{p[0][0], p[1][0], p[2][0]}};
}

// Window of the fast form as file indices.
std::vector<std::uint32_t> window_in_file_order(const Sp3Orbit& orbit, const Epoch& target) {
    auto w = interpolation_window(orbit, julian_date(target));
    if (!w) return {};
    std::vector<std::uint32_t> out;
    for (auto k : *w) out.push_back(orbit.file_order[k]);
    return out;
}

void expect_same_as_reference(const std::vector<Sp3Record>& file_records, double interval,
                              const std::vector<double>& targets, bool compare_positions = true) {
    const Sp3Orbit orbit = make_orbit(Satellite{GnssSystem::GPS, 1}, file_records);
    for (double s : targets) {
        const Epoch target = at(s);
        const Reference ref = sort_per_call(file_records, target);
        EXPECT_EQ(window_in_file_order(orbit, target), ref.window) << "target +" << s << " s";
        if (!compare_positions) continue;
        const auto pos = interpolate_orbit(orbit, interval, target);
        ASSERT_TRUE(pos.has_value()) << "target +" << s << " s";
        // Same records in the same order through the same arithmetic: bit for bit.
        EXPECT_EQ(pos->x, ref.position.x) << "target +" << s << " s";
        EXPECT_EQ(pos->y, ref.position.y) << "target +" << s << " s";
        EXPECT_EQ(pos->z, ref.position.z) << "target +" << s << " s";
    }
}

// Record epochs, half-way points (ties), quarter points, and up to one interval past the ends.
std::vector<double> probe_targets(double first, double step, int count) {
    std::vector<double> out;
    for (double s = first - step; s <= first + step * count; s += step / 4.0) out.push_back(s);
    return out;
}

TEST(Sp3Window, MatchesSortPerCallOnRegularGrid) {
    expect_same_as_reference(records_at(grid(0.0, 900.0, 20)), 900.0, probe_targets(0.0, 900.0, 20));
}

TEST(Sp3Window, MatchesSortPerCallWhenFileOrderIsNotTimeOrder) {
    // Reversed file order makes the later record win every half-way tie.
    auto seconds = grid(0.0, 900.0, 20);
    std::reverse(seconds.begin(), seconds.end());
    expect_same_as_reference(records_at(seconds), 900.0, probe_targets(0.0, 900.0, 20));
    // Blocks swapped and interleaved.
    std::mt19937 rng(7);
    seconds = grid(0.0, 900.0, 30);
    std::shuffle(seconds.begin(), seconds.end(), rng);
    expect_same_as_reference(records_at(seconds), 900.0, probe_targets(0.0, 900.0, 30));
}

TEST(Sp3Window, MatchesSortPerCallOnIrregularAndShortGrids) {
    // Gaps make ties between records at unequal index distances.
    expect_same_as_reference(records_at({0, 300, 600, 1500, 1800, 2100, 3000, 3300, 3600, 3900, 4800, 5100}),
                             900.0, probe_targets(0.0, 150.0, 34));
    expect_same_as_reference(records_at(grid(0.0, 900.0, 9)), 900.0, probe_targets(0.0, 900.0, 9));
    expect_same_as_reference(records_at(grid(0.0, 30.0, 400)), 30.0, probe_targets(5400.0, 30.0, 40));
}

TEST(Sp3Window, DuplicateEpochsTakeFileOrder) {
    // Equal epochs tie at every target; the sort keeps the earlier record in the file.
    auto seconds = grid(0.0, 900.0, 12);
    seconds.insert(seconds.begin() + 3, 4 * 900.0);
    seconds.push_back(5 * 900.0);
    seconds.push_back(5 * 900.0);
    expect_same_as_reference(records_at(seconds), 900.0, probe_targets(0.0, 900.0, 12), false);
}

TEST(Sp3Window, HalfWayTieGoesToTheEarlierRecordInTheFile) {
    const auto seconds = grid(0.0, 900.0, 10);
    const Sp3Orbit forward = make_orbit(Satellite{}, records_at(seconds));
    const Epoch half = at(4.5 * 900.0);
    EXPECT_EQ(window_in_file_order(forward, half), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    auto reversed = seconds;
    std::reverse(reversed.begin(), reversed.end());
    const Sp3Orbit backward = make_orbit(Satellite{}, records_at(reversed));
    // File index 0 is the record at 8100 s: the latest nine, in time order.
    EXPECT_EQ(window_in_file_order(backward, half), (std::vector<std::uint32_t>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(Sp3Window, RealOrbitsMatchSortPerCall) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    auto data = read_sp3((shared_data_dir() / "igs21385.sp3").string());
    ASSERT_TRUE(data.has_value());
    for (const auto& orbit : data->orbits) {
        // The file is in time order, so the stored records are in file order too.
        std::vector<double> targets;
        for (double s = -900.0; s <= 96 * 900.0; s += 450.0) targets.push_back(s);
        targets.push_back(12345.678);
        expect_same_as_reference(orbit.records, data->interval, targets);
    }
}

TEST(Sp3Interpolation, ReproducesRecordsAndLowDegreePolynomials) {
    // A cubic in time is reproduced exactly by a degree-8 fit, up to rounding.
    auto cubic = [](double s) {
        const double u = s / 900.0;
        return Ecef{2e7 + 1e5 * u - 300 * u * u + 2 * u * u * u, -1.5e7 + 4e4 * u + 50 * u * u,
                    5e6 - 2e5 * u};
    };
    std::vector<Sp3Record> records;
    for (double s : grid(0.0, 900.0, 24)) records.push_back(Sp3Record{at(s), cubic(s), std::nullopt});
    const Sp3Orbit orbit = make_orbit(Satellite{}, records);
    for (double s : {0.0, 900.0, 1234.5, 10000.0, 20700.0, -900.0, 20700.0 + 900.0}) {
        const auto pos = interpolate_orbit(orbit, 900.0, at(s));
        ASSERT_TRUE(pos.has_value()) << s;
        const Ecef want = cubic(s);
        EXPECT_NEAR(pos->x, want.x, 1e-4) << s;
        EXPECT_NEAR(pos->y, want.y, 1e-4) << s;
        EXPECT_NEAR(pos->z, want.z, 1e-4) << s;
    }
}

struct LimitCase {
    const char* name;
    int records;
    double interval;  // s, of the file
    double target;    // s after the first record
    bool present;
};

class Sp3Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Sp3Limits, InterpolatesOnlyNearTheRecords) {
    const auto& c = GetParam();
    Sp3Data data;
    data.interval = c.interval;
    data.orbits.push_back(make_orbit(Satellite{GnssSystem::GPS, 5}, records_at(grid(0.0, 900.0, c.records))));
    EXPECT_EQ(interpolate_position(data, Satellite{GnssSystem::GPS, 5}, at(c.target)).has_value(), c.present);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sp3Limits,
    ::testing::Values(LimitCase{"eight_records", 8, 900.0, 1800.0, false},
                      LimitCase{"nine_records_inside", 9, 900.0, 1800.0, true},
                      LimitCase{"one_interval_before", 9, 900.0, -900.0, true},
                      LimitCase{"past_one_interval_before", 9, 900.0, -900.5, false},
                      LimitCase{"one_interval_after", 9, 900.0, 8 * 900.0 + 900.0, true},
                      LimitCase{"past_one_interval_after", 9, 900.0, 8 * 900.0 + 900.001, false},
                      LimitCase{"next_day", 96, 900.0, 86400.0 + 3600.0, false},
                      LimitCase{"file_interval_counts", 9, 300.0, 8 * 900.0 + 600.0, false},
                      LimitCase{"non_numeric_interval_inside", 9, std::nan(""), 4000.0, true},
                      LimitCase{"non_numeric_interval_outside", 9, std::nan(""), -1.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sp3Interpolation, NoPositionWithoutUsableInput) {
    Sp3Data data;
    data.orbits.push_back(make_orbit(Satellite{GnssSystem::GPS, 5}, records_at(grid(0.0, 900.0, 12))));
    EXPECT_FALSE(get_position(data, "X99", at(1000.0)).has_value());
    EXPECT_FALSE(get_position(data, "G06", at(1000.0)).has_value());
    EXPECT_TRUE(get_position(data, " g5 ", at(1000.0)).has_value());
    EXPECT_FALSE(get_position(data, "G05", Epoch{2021, 1, 1, 0, 10, std::nan("")}).has_value());
    // Two records of one epoch inside the window make a zero divisor.
    auto seconds = grid(0.0, 900.0, 12);
    seconds.push_back(900.0);
    data.orbits[0] = make_orbit(Satellite{GnssSystem::GPS, 5}, records_at(seconds));
    EXPECT_FALSE(get_position(data, "G05", at(1000.0)).has_value());
}

TEST(Sp3Interpolation, ElevationAboveAndBelowTheHorizon) {
    const Ecef receiver{6378137.0, 0.0, 0.0};
    auto orbit_over = [](double sign) {
        std::vector<Sp3Record> r;
        for (double s : grid(0.0, 900.0, 12))
            r.push_back(Sp3Record{
                at(s), Ecef{sign * 26.0e6, 1e6 * std::sin(s / 9000.0), 1e6 * std::cos(s / 9000.0)}, 0.0});
        return r;
    };
    Sp3Data data;
    data.orbits.push_back(make_orbit(Satellite{GnssSystem::GPS, 1}, orbit_over(1.0)));
    data.orbits.push_back(make_orbit(Satellite{GnssSystem::GPS, 2}, orbit_over(-1.0)));
    const auto high = compute_elevation(data, receiver, "G01", at(4000.0));
    const auto low = compute_elevation(data, receiver, "G02", at(4000.0));
    ASSERT_TRUE(high && low);
    EXPECT_GT(*high, 85.0);
    EXPECT_LT(*low, -60.0);
    EXPECT_FALSE(compute_elevation(data, receiver, "G03", at(4000.0)).has_value());
}

}  // namespace
}  // namespace kestrune::orbits
