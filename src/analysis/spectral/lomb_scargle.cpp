#include "analysis/spectral/lomb_scargle.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kestrune::spectral {

namespace {

// Sums over the samples at one frequency: of y cos(wx), y sin(wx), cos(2wx), sin(2wx).
struct Sums {
    double yc = 0.0, ys = 0.0, c2 = 0.0, s2 = 0.0;
};

// Scargle's time shift tau makes the shifted cosine and sine terms orthogonal:
// tan(2 w tau) = sum sin(2wx) / sum cos(2wx) (Scargle 1982, eq. 10). With R the length of
// (sum cos 2wx, sum sin 2wx), the shifted sums of squares are (N + R) / 2 and (N - R) / 2.
//
// The shifted sums of y are never formed: with C, S the sums of y cos and y sin and
// (cos 2wtau, sin 2wtau) = (c2, s2) / R, their squares are (C^2 + S^2) / 2 plus and minus
// ((C^2 - S^2) cos 2wtau + 2 C S sin 2wtau) / 2, which needs no half angle.
SpectralPoint finish(const Sums& s, double n) noexcept {
    // The sums are at most N in size: no overflow for hypot to guard against.
    const double r = std::sqrt(s.c2 * s.c2 + s.s2 * s.s2);
    const double cc2 = s.yc * s.yc, ss2 = s.ys * s.ys, cs = s.yc * s.ys;
    const double mean = 0.5 * (cc2 + ss2);
    const double half = r > 0.0 ? 0.5 * ((cc2 - ss2) * s.c2 + 2.0 * cs * s.s2) / r : 0.5 * (cc2 - ss2);
    const double yc2 = std::max(0.0, mean + half), ys2 = std::max(0.0, mean - half);
    const double cc = 0.5 * (n + r), ss = 0.5 * (n - r);
    // A sine term with (numerically) no support carries no signal.
    const double tiny = 1e-12 * n;
    double power = 0.0, a2 = 0.0;
    if (cc > tiny) {
        power += yc2 / cc;
        a2 += yc2 / (cc * cc);
    }
    if (ss > tiny) {
        power += ys2 / ss;
        a2 += ys2 / (ss * ss);
    }
    return {0.5 * power, std::sqrt(a2)};
}

// Rotations carried this many frequencies before the angles are taken afresh.
constexpr std::size_t kReseed = 256;
constexpr std::size_t kLanes = 4;

}  // namespace

SpectralPoint lomb_scargle_at(std::span<const double> x, std::span<const double> y, double omega) noexcept {
    Sums s;
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double a = omega * x[i];
        const double c = std::cos(a), sn = std::sin(a);
        s.yc += y[i] * c;
        s.ys += y[i] * sn;
        s.c2 += c * c - sn * sn;
        s.s2 += 2.0 * c * sn;
    }
    return finish(s, static_cast<double>(n));
}

namespace {

// The lanes pass only between inlined functions of this file: no ABI is crossed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Four lanes of doubles; without AVX2 the compiler carries each as two SSE2 halves, with the
// same operations in the same order, so both give the same numbers.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));

[[gnu::always_inline]] inline Lanes load(const double* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store(double* p, Lanes v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// One frequency's sums over the samples, rotating each sample's (cos, sin) on to the next
// frequency as it goes.
[[gnu::always_inline]] inline Sums sweep(const double* y, double* c, double* s, const double* dc,
                                         const double* ds, std::size_t n) noexcept {
    Lanes yc{}, ys{}, c2{}, s2{};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const Lanes ci = load(c + i), si = load(s + i), yi = load(y + i);
        const Lanes d = load(dc + i), e = load(ds + i);
        yc += yi * ci;
        ys += yi * si;
        c2 += ci * ci - si * si;
        s2 += 2.0 * ci * si;
        store(c + i, ci * d - si * e);
        store(s + i, si * d + ci * e);
    }
    for (std::size_t l = 0; i < n; ++i, ++l) {
        const double ci = c[i], si = s[i];
        yc[l] += y[i] * ci;
        ys[l] += y[i] * si;
        c2[l] += ci * ci - si * si;
        s2[l] += 2.0 * ci * si;
        c[i] = ci * dc[i] - si * ds[i];
        s[i] = si * dc[i] + ci * ds[i];
    }
    return {(yc[0] + yc[1]) + (yc[2] + yc[3]), (ys[0] + ys[1]) + (ys[2] + ys[3]),
            (c2[0] + c2[1]) + (c2[2] + c2[3]), (s2[0] + s2[1]) + (s2[2] + s2[3])};
}

#pragma GCC diagnostic pop

Sums sweep_generic(const double* y, double* c, double* s, const double* dc, const double* ds,
                   std::size_t n) noexcept {
    return sweep(y, c, s, dc, ds, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
// AVX2 without FMA: a fused multiply-add would round differently from the generic path.
[[gnu::target("avx2")]] Sums sweep_avx2(const double* y, double* c, double* s, const double* dc,
                                        const double* ds, std::size_t n) noexcept {
    return sweep(y, c, s, dc, ds, n);
}

bool have_avx2() noexcept {
    return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

void lomb_scargle_grid(std::span<const double> x, std::span<const double> y, double omega0, double step,
                       std::span<double> power, std::span<double> amplitude) {
    const std::size_t n = std::min(x.size(), y.size());
    const std::size_t m = std::min(power.size(), amplitude.size());
    std::vector<double> c(n), s(n), dc(n), ds(n);
    for (std::size_t i = 0; i < n; ++i) {
        dc[i] = std::cos(step * x[i]);
        ds[i] = std::sin(step * x[i]);
    }
    auto* run = &sweep_generic;
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_avx2()) run = &sweep_avx2;
#endif
    for (std::size_t k = 0; k < m; ++k) {
        if (k % kReseed == 0) {
            const double w = omega0 + static_cast<double>(k) * step;
            for (std::size_t i = 0; i < n; ++i) {
                c[i] = std::cos(w * x[i]);
                s[i] = std::sin(w * x[i]);
            }
        }
        const SpectralPoint p =
            finish(run(y.data(), c.data(), s.data(), dc.data(), ds.data(), n), static_cast<double>(n));
        power[k] = p.power;
        amplitude[k] = p.amplitude;
    }
}

}  // namespace kestrune::spectral
