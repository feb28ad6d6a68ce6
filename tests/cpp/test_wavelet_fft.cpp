#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/spectral/fft.hpp"
#include "test_wavelet_reference.hpp"

namespace {

using reference::C;

std::vector<C> noise(std::size_t n, std::uint64_t seed) {
    std::vector<C> v(n);
    for (auto& x : v) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double a = static_cast<double>(seed >> 11) * 0x1.0p-53 - 0.5;
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double b = static_cast<double>(seed >> 11) * 0x1.0p-53 - 0.5;
        x = C(a * 10.0, b);
    }
    return v;
}

double max_abs(const std::vector<C>& v) {
    double m = 0.0;
    for (const auto& x : v) m = std::max(m, std::abs(x));
    return m;
}

void expect_close(const std::vector<C>& got, const std::vector<C>& want, double rel) {
    ASSERT_EQ(got.size(), want.size());
    const double tol = rel * std::max(max_abs(want), 1e-300);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - want[i]), tol) << "index " << i;
}

struct FftCase {
    std::size_t n;
    bool inverse;
};

class FftAgainstReferences : public ::testing::TestWithParam<FftCase> {};

TEST_P(FftAgainstReferences, MatchesDirectDftAndTextbookLoop) {
    const auto [n, inverse] = GetParam();
    const auto x = noise(n, 7 + n);
    auto fast = x;
    ASSERT_TRUE(kestrune::spectral::fft_in_place(fast, inverse));

    // The direct sum carries its own O(N) rounding; the textbook loop is held to 1e-12.
    expect_close(fast, reference::direct_dft(x, inverse),
                 1e-12 * std::max<double>(1.0, std::log2(double(n))));
    auto literal = x;
    reference::literal_fft(literal, inverse);
    expect_close(fast, literal, 1e-12);
}

// Lengths cover the unblocked path, the cache-blocked short stages and an odd stage count.
INSTANTIATE_TEST_SUITE_P(Lengths, FftAgainstReferences,
                         ::testing::Values(FftCase{1, false}, FftCase{2, false}, FftCase{2, true},
                                           FftCase{4, false}, FftCase{8, true}, FftCase{64, false},
                                           FftCase{512, true}, FftCase{2048, false}, FftCase{4096, true},
                                           FftCase{8192, false}));

TEST(Fft, LargeLengthMatchesTextbookLoopBothWays) {
    for (bool inverse : {false, true}) {
        const auto x = noise(1 << 17, 99);
        auto fast = x;
        ASSERT_TRUE(kestrune::spectral::fft_in_place(fast, inverse));
        auto literal = x;
        reference::literal_fft(literal, inverse);
        expect_close(fast, literal, 1e-12);
    }
}

TEST(Fft, ForwardThenInverseRestoresTheInput) {
    const auto x = noise(1024, 3);
    auto v = x;
    ASSERT_TRUE(kestrune::spectral::fft_in_place(v, false));
    ASSERT_TRUE(kestrune::spectral::fft_in_place(v, true));
    expect_close(v, x, 1e-14);
}

TEST(Fft, LengthThatIsNotAPowerOfTwoIsRefusedUntouched) {
    const auto x = noise(12, 5);
    auto v = x;
    const auto r = kestrune::spectral::fft_in_place(v, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Computation error: FFT length must be a power of two, got 12");
    EXPECT_EQ(v, x);
}

// The inverse of a leading band written straight into a row is the in-place inverse times
// 1/n, bit for bit, for the first `count` samples (all of them, a padded series' share, one),
// and the power row is the squared modulus of that row; every band width from one bin to n.
struct LeadingCase {
    std::size_t n, p, count;
};

class LeadingBandRows : public ::testing::TestWithParam<LeadingCase> {};

TEST_P(LeadingBandRows, AreTheScaledInverseAndItsSquaredModulus) {
    const auto c = GetParam();
    const kestrune::spectral::FftPlan plan(c.n);
    const auto bins = noise(c.p, c.n + c.p);
    std::vector<double> vr(c.p), vi(c.p);
    for (std::size_t m = 0; m < c.p; ++m) vr[m] = bins[m].real(), vi[m] = bins[m].imag();
    std::vector<double> re(c.n), im(c.n);
    plan.inverse_of_leading(vr.data(), vi.data(), c.p, re.data(), im.data());
    const double inv = 1.0 / static_cast<double>(c.n);

    // Scratch and rows start as NaN, so a sample left unwritten or read before written shows.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> sr(c.n, nan), si(c.n, nan);
    std::vector<C> row(c.count, C(nan, nan));
    plan.inverse_of_leading(vr.data(), vi.data(), c.p, sr.data(), si.data(), row);
    std::vector<double> power(c.count, nan);
    plan.inverse_power_of_leading(vr.data(), vi.data(), c.p, sr.data(), si.data(), power);
    for (std::size_t i = 0; i < c.count; ++i) {
        const double wr = re[i] * inv, wi = im[i] * inv;
        ASSERT_EQ(row[i], C(wr, wi)) << "sample " << i;
        ASSERT_EQ(power[i], std::norm(row[i])) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, LeadingBandRows,
                         ::testing::Values(LeadingCase{1, 1, 1}, LeadingCase{2, 1, 2}, LeadingCase{2, 2, 1},
                                           LeadingCase{4, 2, 3}, LeadingCase{4, 4, 4}, LeadingCase{8, 4, 5},
                                           LeadingCase{16, 8, 16}, LeadingCase{64, 2, 64},
                                           LeadingCase{64, 16, 33}, LeadingCase{4096, 2048, 3000},
                                           LeadingCase{4096, 64, 4096}, LeadingCase{4096, 4, 2049},
                                           LeadingCase{131072, 65536, 86400}, LeadingCase{131072, 32, 86400},
                                           LeadingCase{131072, 8192, 1}));

// The shortcuts for a leading band (stages that only copy skipped, the rest block by block in
// the caches, the last two fused with the writing of the row) give the stage-by-stage inverse of
// the whole spectrum, zeros included, bit for bit.
class LeadingBandShortcuts : public ::testing::TestWithParam<LeadingCase> {};

TEST_P(LeadingBandShortcuts, EqualTheWholeInverseTransform) {
    const auto c = GetParam();
    const kestrune::spectral::FftPlan plan(c.n);
    const auto bins = noise(c.p, 3 * c.n + c.p);
    std::vector<double> vr(c.p), vi(c.p);
    for (std::size_t m = 0; m < c.p; ++m) vr[m] = bins[m].real(), vi[m] = bins[m].imag();
    // In bit-reversed order, entry m of the band sits at position m n / p; all else is zero.
    std::vector<double> wr(c.n, 0.0), wi(c.n, 0.0);
    for (std::size_t m = 0; m < c.p; ++m) wr[m * (c.n / c.p)] = vr[m], wi[m * (c.n / c.p)] = vi[m];
    plan.run_stages(wr.data(), wi.data(), true);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> re(c.n, nan), im(c.n, nan);
    plan.inverse_of_leading(vr.data(), vi.data(), c.p, re.data(), im.data());
    std::vector<double> sr(c.n, nan), si(c.n, nan);
    std::vector<C> row(c.count, C(nan, nan));
    plan.inverse_of_leading(vr.data(), vi.data(), c.p, sr.data(), si.data(), row);
    const double inv = 1.0 / static_cast<double>(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
        ASSERT_EQ(re[i], wr[i]) << "sample " << i;
        ASSERT_EQ(im[i], wi[i]) << "sample " << i;
        if (i < c.count) {
            ASSERT_EQ(row[i], C(wr[i] * inv, wi[i] * inv)) << "sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, LeadingBandShortcuts,
                         ::testing::Values(LeadingCase{4096, 4, 4096}, LeadingCase{4096, 128, 3001},
                                           LeadingCase{4096, 256, 4096}, LeadingCase{4096, 2048, 2047},
                                           LeadingCase{8192, 8, 5000}, LeadingCase{131072, 16, 86400},
                                           LeadingCase{131072, 128, 86401}, LeadingCase{131072, 256, 86400},
                                           LeadingCase{131072, 65536, 86403},
                                           LeadingCase{524288, 256, 400000},
                                           LeadingCase{524288, 1024, 262145},
                                           LeadingCase{524288, 262144, 524288}, LeadingCase{16, 8, 13},
                                           LeadingCase{4096, 512, 1001}, LeadingCase{4096, 64, 3500}));

}  // namespace
