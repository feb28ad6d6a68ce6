/*
 * Checks scalogram and median_interval by exact results and exact error messages. A series is
 * split into arcs at gaps, and the first of the longest arcs is transformed at its own median
 * step. Power is the squared modulus of each wavelet row, and columns are thinned by whole steps.
 * arcs_of supplies every input series.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "analysis/spectral/band_power.hpp"
#include "analysis/spectral/morlet_cwt.hpp"
#include "analysis/spectral/scalogram.hpp"

namespace {

TEST(MedianInterval, MiddleOfSortedStepsWithNaNLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        std::vector<double> times;
        std::optional<double> median;
    };
    // Steps are sorted with NaN last and the middle is taken, averaging the two middle ones for an
    // even count: {0, 1, 3} has steps 1 and 2, hence 1.5; fewer than two times give no median.
    const std::vector<Row> rows = {
        {{}, std::nullopt},      {{4.0}, std::nullopt},   {{0, 1}, 1.0}, {{0, 1, 3}, 1.5},
        {{0, 1, 3, 4}, 1.0},     {{0, 5, 6, 7, 17}, 3.0},  // steps 5 1 1 10 -> 1 1 5 10
        {{0, 1, 2, nan}, 1.0},                             // steps 1 1 NaN
        {{10, 0, 10, 0}, -10.0},                           // steps -10 10 -10
    };
    for (const auto& r : rows)
        EXPECT_EQ(kestrune::spectral::median_interval(r.times), r.median) << r.times.size();
    // Steps 1, NaN, NaN sort to 1, NaN, NaN, so the middle is NaN rather than no value.
    EXPECT_TRUE(std::isnan(*kestrune::spectral::median_interval(std::vector<double>{0, 1, nan, 3})));
}

struct Series {
    std::vector<double> t, v;
};

// Arcs of the given lengths, 1 s sampling, separated by 100 s gaps.
Series arcs_of(std::initializer_list<std::size_t> lengths) {
    Series s;
    double t = 1000.0;
    for (std::size_t len : lengths) {
        for (std::size_t i = 0; i < len; ++i) {
            s.t.push_back(t);
            s.v.push_back(40.0 + std::sin(t / 7.0) + 0.1 * std::cos(t * 1.3));
            t += 1.0;
        }
        // Time has already advanced one step, so consecutive arcs are 101 s apart.
        t += 100.0;
    }
    return s;
}

TEST(Scalogram, NeedsFortySamplesInTheLongestArc) {
    // 59 samples in all, but the longest arc holds only 39, so it is refused; one arc of exactly
    // 40 passes.
    const auto short_one = arcs_of({39, 20});
    const auto r = kestrune::spectral::scalogram(short_one.t, short_one.v, 1.0, 600);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Insufficient data: series too short for a scalogram (< 40 samples)");
    EXPECT_FALSE(kestrune::spectral::scalogram({}, {}, 1.0, 600));
    const auto forty = arcs_of({40});
    EXPECT_TRUE(kestrune::spectral::scalogram(forty.t, forty.v, 1.0, 600));
}

TEST(Scalogram, ColumnsAreThinnedByWholeSteps) {
    struct Row {
        std::size_t length, max_columns, columns;
    };
    // The step is length / max_columns in integer arithmetic and every step-th sample is kept.
    // 1300 / 600 gives step 2 and 650 columns, 1000 / 600 gives step 1 and all 1000, and 100 / 30
    // gives step 3 and 34 columns. A limit of 0 or 1 leaves a single column.
    for (const Row r :
         {Row{1000, 600, 1000}, Row{1300, 600, 650}, Row{100, 0, 1}, Row{100, 1, 1}, Row{100, 30, 34}}) {
        const auto s = arcs_of({r.length});
        const auto got = kestrune::spectral::scalogram(s.t, s.v, 1.0, r.max_columns);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->t.size(), r.columns) << r.length << "/" << r.max_columns;
        EXPECT_EQ(got->coi.size(), r.columns);
        for (const auto& row : got->power) EXPECT_EQ(row.size(), r.columns);
        EXPECT_EQ(got->power.size(), got->periods.size());
        EXPECT_EQ(got->significance.size(), got->periods.size());
    }
}

// The first of two equally long arcs is taken; its median step is the interval, whatever the
// argument says; power, cone and significance are those of the arc's own transform.
TEST(Scalogram, TransformsTheFirstLongestArc) {
    auto s = arcs_of({30, 50, 50});
    // The second and third arcs get 2 s steps, the third starting 500 s after the second ends, so
    // two 50-sample arcs tie for longest.
    for (std::size_t i = 30; i < 80; ++i) s.t[i] = s.t[30] + 2.0 * static_cast<double>(i - 30);  // 2 s steps
    for (std::size_t i = 80; i < 130; ++i) s.t[i] = s.t[79] + 500.0 + 2.0 * static_cast<double>(i - 80);
    const auto got = kestrune::spectral::scalogram(s.t, s.v, 3.0, 600);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->interval, 2.0);
    EXPECT_EQ(got->t.front(), s.t[30]);
    EXPECT_EQ(got->t.back(), s.t[79]);

    const std::vector<double> arc(s.v.begin() + 30, s.v.begin() + 80);
    // The reference transform uses the arc's own 2 s step, dj = 0.125 and the default smallest
    // scale.
    const auto cwt = kestrune::spectral::morlet_cwt(arc, 2.0, 0.125, std::nullopt);
    ASSERT_TRUE(cwt);
    EXPECT_EQ(got->periods, cwt->periods);
    EXPECT_EQ(got->coi, cwt->coi);
    EXPECT_EQ(got->significance, kestrune::spectral::red_noise_significance(arc, 2.0, cwt->periods, 0.95));
    for (std::size_t j = 0; j < cwt->periods.size(); ++j)
        for (std::size_t i = 0; i < arc.size(); ++i) EXPECT_EQ(got->power[j][i], std::norm(cwt->row(j)[i]));
}

TEST(Scalogram, RefusesMismatchedLengthsAndADegenerateStep) {
    const auto s = arcs_of({60});
    const auto mismatch = kestrune::spectral::scalogram(s.t, std::vector<double>(59, 1.0), 1.0, 600);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().text(), "t and values must have the same length");
    const std::vector<double> same_time(60, 5.0);
    // Identical times make every step, and so the median, zero, which is refused.
    const auto flat = kestrune::spectral::scalogram(same_time, s.v, 1.0, 600);
    ASSERT_FALSE(flat);
    EXPECT_EQ(flat.error().text(),
              "the median sample interval of the longest arc must be a positive finite number, got 0");
}

}  // namespace
