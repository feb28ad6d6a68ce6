#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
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

}  // namespace
