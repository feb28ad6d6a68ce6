/*
 * Tests two spectral helpers. split_arcs cuts a sample-time series into half-open index ranges
 * wherever a forward step is too long. detrend_arc fits polynomials of several degrees to one arc
 * and returns the residual and the degree it chose. The inputs come from ramp_times and the seeded
 * noisy generator, so every run sees the same numbers. qr_reference fits each degree independently
 * with Eigen's Householder QR and serves as the yardstick for detrend_arc. Other tests cover short
 * arcs, an exact cubic, a rank-one design, NaN values, overflowing powers and the two error texts.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/spectral/arcs.hpp"
#include "analysis/spectral/detrend.hpp"

namespace {

using kestrune::spectral::Arc;

// The rows put the cut at 5 times dt: with dt 30, a step of 150 stays in one arc and 150.5 splits.
// Arcs are {begin, end} index pairs, so a jump from 60 to 300 gives {0,3} and {3,5}. Empty input
// gives no arcs, and a NaN dt gives a single arc.
TEST(SplitArcs, CutsOnlyAboveTheThreshold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        std::vector<double> times;
        double dt;
        std::vector<Arc> arcs;
    };
    const std::vector<Row> rows = {
        {{}, 30.0, {}},
        {{5.0}, 30.0, {{0, 1}}},
        {{0, 150}, 30.0, {{0, 2}}},  // exactly the threshold: no cut
        {{0, 150.5}, 30.0, {{0, 1}, {1, 2}}},
        {{0, 30, 60, 300, 330}, 30.0, {{0, 3}, {3, 5}}},
        {{300, 200, 100, 0}, 30.0, {{0, 4}}},            // decreasing never cuts
        {{0, nan, 1000, 2000}, 30.0, {{0, 3}, {3, 4}}},  // NaN steps never cut
        {{0, 1000, 2000}, nan, {{0, 3}}},
    };
    for (const auto& r : rows) EXPECT_EQ(kestrune::spectral::split_arcs(r.times, r.dt, 5.0), r.arcs);
}

// Evenly spaced times that start at 1.7e9, so the times are huge next to their spacing. For
// example, n = 3 with step 30 gives 1.7e9, 1.7e9+30 and 1.7e9+60.
std::vector<double> ramp_times(std::size_t n, double step) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = 1.7e9 + step * static_cast<double>(i);
    return t;
}

// A smooth curve in x = (t - t0) / span, which runs from 0 to 1, plus noise in [-0.5, 0.5) from a
// 64-bit linear congruential step. The same seed always gives the same values. It needs at least
// two distinct times, because it divides by t.back() - t[0].
std::vector<double> noisy(const std::vector<double>& t, std::uint64_t seed) {
    std::vector<double> v(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double x = (t[i] - t[0]) / (t.back() - t[0]);
        // seed >> 11 keeps 53 bits; scaling them by 2^-53 gives a uniform value in [0, 1).
        v[i] = 300.0 + 40.0 * x - 90.0 * x * x + 30.0 * std::sin(7.0 * x) +
               (static_cast<double>(seed >> 11) * 0x1.0p-53 - 0.5);
    }
    return v;
}

// For arcs of 11 and 1 samples, and for max_order 0 or 1, the result must be degree 0. The
// residual must be exactly each value minus the plain mean, bit for bit.
TEST(Detrend, ShortArcsAndLowOrdersRemoveTheMeanOnly) {
    struct Row {
        std::size_t n, max_order;
    };
    for (const Row r : {Row{11, 9}, Row{1, 9}, Row{40, 0}, Row{40, 1}}) {
        const auto t = ramp_times(r.n, 30.0);
        // For n = 1, noisy would divide by zero, so it is given a two-point ramp and only the
        // first value is kept.
        const auto v = noisy(t.size() > 1 ? t : ramp_times(2, 30.0), 1);
        const std::vector<double> values(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(r.n));
        const auto got = kestrune::spectral::detrend_arc(t, values, r.max_order);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->order, 0u);
        double mean = 0.0;
        for (double x : values) mean += x;
        mean /= static_cast<double>(r.n);
        for (std::size_t i = 0; i < r.n; ++i) EXPECT_EQ(got->residual[i], values[i] - mean);
    }
    // An empty arc is not an error: it gives an empty residual and order 0.
    const auto empty = kestrune::spectral::detrend_arc({}, {}, 9);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->residual.empty());
    EXPECT_EQ(empty->order, 0u);
}

// Each degree fitted independently by Householder QR; the lowest RMS wins, ties to the lower.
std::pair<std::vector<double>, std::size_t> qr_reference(const std::vector<double>& t,
                                                         const std::vector<double>& v,
                                                         std::size_t max_order) {
    const std::size_t n = t.size();
    // The span is clamped to at least 1 s, so sub-second arcs are not stretched. For 30 samples at
    // 0.01 s, x only reaches 0.29.
    const double span = std::max(t.back() - t.front(), 1.0);
    std::vector<double> best;
    std::size_t order = 0;
    double best_rms = 0.0;
    // Degrees start at 2 and need more than three samples per degree. With n = 20, degree 6 is
    // tried (20 > 18) but degree 7 is not (20 > 21 fails). If no degree qualifies, the result is
    // an empty residual with order 0.
    for (std::size_t k = 2; k <= max_order && n > 3 * k; ++k) {
        Eigen::MatrixXd a(n, k + 1);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= k; ++j) a(i, j) = std::pow((t[i] - t[0]) / span, double(j));
        const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(v.data(), Eigen::Index(n));
        const Eigen::VectorXd r = y - a * a.householderQr().solve(y);
        const double rms = std::sqrt(r.squaredNorm() / double(n));
        // order == 0 accepts the first degree tried. The strict < then keeps the lower degree when
        // two RMS values tie.
        if (order == 0 || rms < best_rms) {
            best_rms = rms;
            order = k;
            best.assign(r.data(), r.data() + n);
        }
    }
    return {best, order};
}

// The chosen degree must match exactly, and each residual must agree within 1e-7. The seed is n,
// so each row gets its own noise.
TEST(Detrend, MatchesIndependentLeastSquaresFits) {
    struct Row {
        std::size_t n, max_order;
        double step;
    };
    // n = 20 tries degrees 2..6 only; n = 12 tries 2 and 3; sub-second arcs are not stretched.
    for (const Row r : {Row{20, 9, 30.0}, Row{12, 9, 1.0}, Row{200, 9, 1.0}, Row{200, 4, 15.0},
                        Row{30, 9, 0.01}, Row{3000, 9, 1.0}}) {
        const auto t = ramp_times(r.n, r.step);
        const auto v = noisy(t, r.n);
        const auto got = kestrune::spectral::detrend_arc(t, v, r.max_order);
        ASSERT_TRUE(got);
        const auto [residual, order] = qr_reference(t, v, r.max_order);
        EXPECT_EQ(got->order, order) << "n = " << r.n;
        for (std::size_t i = 0; i < r.n; ++i)
            ASSERT_NEAR(got->residual[i], residual[i], 1e-7) << "n = " << r.n;
    }
}

TEST(Detrend, RecoversAnExactCubic) {
    const auto t = ramp_times(12, 10.0);
    std::vector<double> v(12);
    for (std::size_t i = 0; i < 12; ++i) {
        // 12 samples 10 s apart span 110 s, so x runs from 0 to 1. Twelve samples allow degree 3
        // (12 > 9), which reproduces the cubic exactly, so every residual must vanish.
        const double x = (t[i] - t[0]) / 110.0;
        v[i] = 5.0 - 2.0 * x + 7.0 * x * x - 4.0 * x * x * x;
    }
    const auto got = kestrune::spectral::detrend_arc(t, v, 9);
    ASSERT_TRUE(got);
    for (double r : got->residual) EXPECT_NEAR(r, 0.0, 1e-12);
}

// All times equal: the design has rank one; the truncated pseudo-inverse still solves it
// and leaves the mean-removed values, under the first degree tried.
TEST(Detrend, RankDeficientDesignIsSolved) {
    // Equal times make every x equal to 0, since the span is clamped to 1. Only the constant
    // column is non-zero, so the design has rank one.
    const std::vector<double> t(30, 100.0);
    std::vector<double> v(30);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<double>(i));
    double mean = 0.0;
    for (double x : v) mean += x;
    mean /= 30.0;
    const auto got = kestrune::spectral::detrend_arc(t, v, 9);
    ASSERT_TRUE(got);
    // Degree 2 is the first degree tried; with no lower RMS from any higher degree, it stays.
    EXPECT_EQ(got->order, 2u);
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(got->residual[i], v[i] - mean, 1e-12);
}

TEST(Detrend, NonFiniteValuesPropagateUnderDegreeTwo) {
    const auto t = ramp_times(40, 1.0);
    auto v = noisy(t, 2);
    // A single NaN value must not stop the fit. It spreads to other residuals, so index 0, far
    // from index 7, comes out NaN as well.
    v[7] = std::numeric_limits<double>::quiet_NaN();
    const auto got = kestrune::spectral::detrend_arc(t, v, 9);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->order, 2u);
    EXPECT_TRUE(std::isnan(got->residual[0]));
}

// Finite but wild times whose scaled powers overflow: a degree whose design is not finite is
// skipped, the others are fitted as usual.
TEST(Detrend, DegreesWithOverflowingPowersAreSkipped) {
    struct Row {
        std::vector<double> t;
        std::size_t same_as_max_order;  // the result equals that of this max_order
    };
    // Each series is fitted twice: with max_order 9, and with the max_order in same_as_max_order,
    // which must give an identical result.
    std::vector<double> all_overflow(13), high_overflow(14);
    for (std::size_t i = 0; i < 13; ++i) all_overflow[i] = static_cast<double>(i);
    all_overflow[11] = 1e200;  // x = 1e200 / 12: even x^2 overflows
    for (std::size_t i = 0; i < 14; ++i) high_overflow[i] = static_cast<double>(i);
    high_overflow[12] = 1e80;  // x^4 overflows, x^2 and x^3 do not
    // all_overflow must equal the max_order 1 result, which is the mean removal alone.
    // high_overflow has 14 samples, so degrees 2 to 4 qualify (14 > 12). Degree 4 is skipped,
    // leaving the same outcome as max_order 3.
    for (const Row& r : {Row{all_overflow, 1}, Row{high_overflow, 3}}) {
        std::vector<double> v(r.t.size());
        // Values repeat 0, 1, 2, so the series has a pattern to fit.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 3);
        const auto got = kestrune::spectral::detrend_arc(r.t, v, 9);
        const auto want = kestrune::spectral::detrend_arc(r.t, v, r.same_as_max_order);
        ASSERT_TRUE(got && want);
        EXPECT_EQ(got->order, want->order);
        EXPECT_EQ(got->residual, want->residual);
    }
}

// The error texts are checked exactly. The non-finite-time message names both the value and its
// index.
TEST(Detrend, RefusesMismatchedLengthsAndNonFiniteTimes) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto mismatch = kestrune::spectral::detrend_arc(ramp_times(5, 1.0), std::vector<double>(6, 1.0), 9);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().text(), "t and values must have the same length");
    auto t = ramp_times(20, 1.0);
    t[3] = inf;
    const auto bad = kestrune::spectral::detrend_arc(t, std::vector<double>(20, 1.0), 9);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "sample times must be finite, got inf at index 3");
}

}  // namespace
