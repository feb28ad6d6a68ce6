#include "analysis/spectral/lomb_scargle.hpp"

#include <algorithm>
#include <cmath>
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
SpectralPoint finish(const Sums& s, double n) noexcept {
    // The sums are at most N in size: no overflow for hypot to guard against.
    const double r = std::sqrt(s.c2 * s.c2 + s.s2 * s.s2);
    double cos_t = 1.0, sin_t = 0.0;  // of w tau, from the half angle of (c2, s2)
    if (r > 0.0) {
        const double cos_2t = s.c2 / r;
        cos_t = std::sqrt(std::max(0.0, 0.5 * (1.0 + cos_2t)));
        sin_t = std::copysign(std::sqrt(std::max(0.0, 0.5 * (1.0 - cos_2t))), s.s2);
    }
    const double yc = s.yc * cos_t + s.ys * sin_t;
    const double ys = s.ys * cos_t - s.yc * sin_t;
    const double cc = 0.5 * (n + r), ss = 0.5 * (n - r);
    // A sine term with (numerically) no support carries no signal.
    const double tiny = 1e-12 * n;
    double power = 0.0, a2 = 0.0;
    if (cc > tiny) {
        power += yc * yc / cc;
        a2 += (yc / cc) * (yc / cc);
    }
    if (ss > tiny) {
        power += ys * ys / ss;
        a2 += (ys / ss) * (ys / ss);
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

void lomb_scargle_grid(std::span<const double> x, std::span<const double> y, double omega0, double step,
                       std::span<double> power, std::span<double> amplitude) {
    const std::size_t n = std::min(x.size(), y.size());
    const std::size_t m = std::min(power.size(), amplitude.size());
    std::vector<double> c(n), s(n), dc(n), ds(n);
    for (std::size_t i = 0; i < n; ++i) {
        dc[i] = std::cos(step * x[i]);
        ds[i] = std::sin(step * x[i]);
    }
    for (std::size_t k = 0; k < m; ++k) {
        if (k % kReseed == 0) {
            const double w = omega0 + static_cast<double>(k) * step;
            for (std::size_t i = 0; i < n; ++i) {
                c[i] = std::cos(w * x[i]);
                s[i] = std::sin(w * x[i]);
            }
        }
        // Four interleaved partial sums: the additions of one frequency need not wait on each
        // other, and the compiler may pack the lanes.
        double yc[kLanes] = {}, ys[kLanes] = {}, c2[kLanes] = {}, s2[kLanes] = {};
        std::size_t i = 0;
        for (; i + kLanes <= n; i += kLanes)
            for (std::size_t l = 0; l < kLanes; ++l) {
                const double ci = c[i + l], si = s[i + l], yi = y[i + l];
                yc[l] += yi * ci;
                ys[l] += yi * si;
                c2[l] += ci * ci - si * si;
                s2[l] += 2.0 * ci * si;
                c[i + l] = ci * dc[i + l] - si * ds[i + l];
                s[i + l] = si * dc[i + l] + ci * ds[i + l];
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
        const Sums sums{(yc[0] + yc[1]) + (yc[2] + yc[3]), (ys[0] + ys[1]) + (ys[2] + ys[3]),
                        (c2[0] + c2[1]) + (c2[2] + c2[3]), (s2[0] + s2[1]) + (s2[2] + s2[3])};
        const SpectralPoint p = finish(sums, static_cast<double>(n));
        power[k] = p.power;
        amplitude[k] = p.amplitude;
    }
}

}  // namespace kestrune::spectral
