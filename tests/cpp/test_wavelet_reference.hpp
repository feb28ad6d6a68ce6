/*
 * Both transforms use sign -1 forward and +1 inverse and divide the inverse by n. literal_cwt
 * removes the mean, zero-pads to a power of two and transforms forward once. For each scale it
 * then weights the spectrum by a Gaussian kept only at positive frequencies, inverts with the same
 * loop and keeps the first n samples. wave and periods follow the order of scales, and coi has one
 * value per input sample.
 */
#pragma once
// Slow, obviously-correct transcriptions used as references by the wavelet tests: the
// textbook radix-2 loop, a direct DFT, and the transform steps written out one by one.

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

namespace reference {

using C = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

// The textbook iterative radix-2 loop, twiddle table built per call.
inline void literal_fft(std::vector<C>& a, bool inverse) {
    const std::size_t n = a.size();
    if (n < 2) return;
    // countr_zero equals log2(n) only when n is a power of two, which callers must supply.
    const int bits = std::countr_zero(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        // Reverses the low bits of i: for n = 8, i = 1 (001) gives r = 4 (100); swapping only when
        // r > i moves each pair once.
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        if (r > i) std::swap(a[i], a[r]);
    }
    const double sigma = inverse ? 1.0 : -1.0;
    std::vector<C> w(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        const double theta = sigma * kTwoPi * static_cast<double>(k) / static_cast<double>(n);
        w[k] = C(std::cos(theta), std::sin(theta));
    }
    for (std::size_t len = 2; len <= n; len *= 2) {
        // A stage of length len needs exp(sigma 2πi j / len), which is w[j * n / len]: for n = 8
        // and len = 4, j = 1 reads w[2].
        const std::size_t half = len / 2, stride = n / len;
        for (std::size_t b = 0; b < n; b += len)
            for (std::size_t j = 0; j < half; ++j) {
                const C t = w[j * stride] * a[b + j + half];
                const C u = a[b + j];
                a[b + j] = u + t;
                a[b + j + half] = u - t;
            }
    }
    if (inverse)
        for (auto& v : a) v *= 1.0 / static_cast<double>(n);
}

// sum_n x[n] exp(-+2 pi i k n / N), (1/N) for the inverse; the phase is reduced exactly.
inline std::vector<C> direct_dft(const std::vector<C>& x, bool inverse) {
    const std::size_t n = x.size();
    std::vector<C> out(n);
    const double sigma = inverse ? 1.0 : -1.0;
    for (std::size_t k = 0; k < n; ++k) {
        C acc = 0.0;
        for (std::size_t m = 0; m < n; ++m) {
            // Reducing k m modulo n in integers keeps theta below 2π in magnitude, so cos and sin
            // get small arguments for any k and m.
            const double theta = sigma * kTwoPi * static_cast<double>((k * m) % n) / static_cast<double>(n);
            acc += x[m] * C(std::cos(theta), std::sin(theta));
        }
        out[k] = inverse ? acc / static_cast<double>(n) : acc;
    }
    return out;
}

struct Cwt {
    std::vector<std::vector<C>> wave;
    std::vector<double> scales, periods, coi;
};

// The transform's steps, one after the other, on the textbook loop.
inline Cwt literal_cwt(const std::vector<double>& y, double dt, double dj, std::optional<double> s0_arg) {
    const std::size_t n = y.size();
    const double s0 = s0_arg.value_or(2.0 * dt);
    const double q = std::log2(static_cast<double>(n) * dt / s0) / dj;
    std::int64_t J =
        std::isnan(q) ? 0 : (std::isinf(q) ? (q > 0 ? INT64_MAX : INT64_MIN) : static_cast<std::int64_t>(q));
    J = std::max<std::int64_t>(J, 1);
    Cwt out;
    for (std::int64_t j = 0; j <= J; ++j) out.scales.push_back(s0 * std::exp2(static_cast<double>(j) * dj));
    double sum = 0.0;
    for (double v : y) sum += v;
    const double mean = sum / static_cast<double>(std::max<std::size_t>(n, 1));
    // Smallest power of two not below n; 50 samples pad to 64.
    std::size_t N = 1;
    while (N < std::max<std::size_t>(n, 1)) N *= 2;
    std::vector<C> x(N, C(0.0, 0.0));
    for (std::size_t i = 0; i < n; ++i) x[i] = C(y[i] - mean, 0.0);
    literal_fft(x, false);
    std::vector<double> omega(N);
    for (std::size_t k = 0; k < N; ++k) {
        // Bins below N - N/2 are non-negative frequencies and the rest wrap to negative ones: for
        // N = 8, k = 4..7 stand for -4..-1.
        const double kp =
            k < N - N / 2 ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(N);
        omega[k] = kTwoPi * kp / (static_cast<double>(N) * dt);
    }
    for (double s : out.scales) {
        const double factor = 0.7511255444649425 * std::sqrt(kTwoPi * s / dt);
        std::vector<C> w(N);
        for (std::size_t k = 0; k < N; ++k)
            w[k] = omega[k] > 0.0
                       ? x[k] * factor * std::exp(-0.5 * (s * omega[k] - 6.0) * (s * omega[k] - 6.0))
                       : C(0.0, 0.0);
        literal_fft(w, true);
        w.resize(n);
        out.wave.push_back(std::move(w));
        out.periods.push_back(1.0330436477492537 * s);
    }
    for (std::size_t i = 0; i < n; ++i)
        out.coi.push_back(dt * static_cast<double>(std::min(i, n - 1 - i)) * 1.0330436477492537 /
                          1.4142135623730951);
    return out;
}

}  // namespace reference
