#include "analysis/spectral/morlet_cwt.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <type_traits>

#include "utils/parallel/pool.hpp"

namespace kestrune::spectral {

namespace {

constexpr double kGaussianReach = kGaussianReachOfDouble;
// The single-precision rows leave out the bins where the wavelet's Gaussian is below
// exp(-kSingleReach^2 / 2) = 2e-11, which a float row would hardly see; each row's error from
// them is bounded, and a row whose bound is not below kSingleTolerance of its peak power is
// computed again over the whole band.
constexpr double kSingleReach = 7.0;
constexpr double kSingleTolerance = 1e-6;
// Bins between fresh evaluations of the Gaussian's recurrence in fill_bins.
constexpr std::size_t kGaussianRestart = 32;

// Bins are put in bit-reversed order through tiles of kTile x kTile values.
constexpr int kTileBits = 4;
constexpr std::size_t kTile = std::size_t{1} << kTileBits;

// dst[rev_p(k)] = src[k] for the 2^p values of src (p >= 2 kTileBits), rev the plan's
// reversal table of log_n bits. Bin k = (a, mid, c) in bit fields of kTileBits, p - 2 kTileBits
// and kTileBits goes to (rev c, rev mid, rev a): for each mid, kTile runs of kTile bins are
// read whole and written whole, so every cache line on either side is touched once.
template <class R>
void bit_reverse_tiles(const R* src, R* dst, int p, std::span<const std::uint32_t> rev, int log_n) noexcept {
    static constexpr std::uint8_t small[kTile] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    const int mid_bits = p - 2 * kTileBits;
    const int top = p - kTileBits;
    R tile[kTile][kTile];
    for (std::size_t mid = 0; mid < (std::size_t{1} << mid_bits); ++mid) {
        const std::size_t rmid = mid_bits > 0 ? rev[mid] >> (log_n - mid_bits) : 0;
        for (std::size_t a = 0; a < kTile; ++a) {
            const R* from = src + (a << top) + (mid << kTileBits);
            for (std::size_t c = 0; c < kTile; ++c) tile[a][c] = from[c];
        }
        for (std::size_t c = 0; c < kTile; ++c) {
            R* to = dst + (std::size_t{small[c]} << top) + (rmid << kTileBits);
            for (std::size_t a = 0; a < kTile; ++a) to[small[a]] = tile[a][c];
        }
    }
}

std::string number_text(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

Result<void> require_positive(const char* name, double v) {
    if (std::isfinite(v) && v > 0.0) return {};
    return make_error(ErrorKind::Other,
                      std::string(name) + " must be a positive finite number, got " + number_text(v));
}

// J of the transform: log2(n dt / s0) / dj truncated toward zero, at least 1.
double scale_quotient(std::size_t n, double dt, double dj, double s0) {
    return std::log2(static_cast<double>(n) * dt / s0) / dj;
}

std::size_t scale_count_minus_one(std::size_t n, double dt, double dj, double s0) {
    const double q = scale_quotient(n, dt, dj, s0);
    std::int64_t j = 0;
    if (std::isnan(q))
        j = 0;
    else if (q >= 9.2e18)
        j = std::numeric_limits<std::int64_t>::max();
    else if (q <= -9.2e18)
        j = std::numeric_limits<std::int64_t>::min();
    else
        j = static_cast<std::int64_t>(q);
    return static_cast<std::size_t>(std::max<std::int64_t>(j, 1));
}

}  // namespace

Result<void> validate_cwt_params(std::size_t n, double dt, double dj, std::optional<double> s0) {
    if (auto r = require_positive("dt", dt); !r) return r;
    if (auto r = require_positive("dj", dj); !r) return r;
    if (s0)
        if (auto r = require_positive("s0", *s0); !r) return r;
    const double q = scale_quotient(n, dt, dj, s0.value_or(2.0 * dt));
    if (q >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return make_error(ErrorKind::Other,
                          "dj " + number_text(dj) + " is too small: the number of scales does not fit");
    return {};
}

std::size_t cwt_scale_count(std::size_t n, double dt, double dj, std::optional<double> s0) noexcept {
    return scale_count_minus_one(n, dt, dj, s0.value_or(2.0 * dt)) + 1;
}

MorletTransform::MorletTransform(std::span<const double> y, double dt, double dj, std::optional<double> s0,
                                 bool single)
    : n_(y.size()),
      dt_(dt),
      dj_(dj),
      plan_(std::bit_ceil(std::max<std::size_t>(y.size(), 1)), single),
      single_(single) {
    const double s0v = s0.value_or(2.0 * dt);
    const std::size_t jmax = scale_count_minus_one(n_, dt, dj, s0v);
    scales_.resize(jmax + 1);
    for (std::size_t j = 0; j <= jmax; ++j) scales_[j] = s0v * std::exp2(static_cast<double>(j) * dj);

    double sum = 0.0;
    for (double v : y) sum += v;
    const double mean = sum / static_cast<double>(std::max<std::size_t>(n_, 1));

    // Forward transform of the mean-removed series, zero-padded after the data.
    const std::size_t N = plan_.size();
    std::span<double> xr, xi;
    place_rows(spectrum_, N, xr, xi);
    const auto rev = plan_.reverse();
    for (std::size_t i = 0; i < n_; ++i) xr[rev[i]] = y[i] - mean;
    plan_.run_stages(xr.data(), xi.data(), false);

    // The spectrum is kept in frequency order: the scales read its positive frequencies
    // front to back and place each bin where the inverse transform consumes it. Bins of the
    // upper half stand for negative frequencies (the Nyquist bin of an even length among them).
    const std::size_t positive_end = N - N / 2;
    for (std::size_t k = 0; k < N; ++k) {
        if (!std::isfinite(xr[k]) || !std::isfinite(xi[k])) finite_spectrum_ = false;
        if (k > 0 && k < positive_end)
            spectrum_peak_ = std::max(spectrum_peak_, std::sqrt(xr[k] * xr[k] + xi[k] * xi[k]));
    }
    xr_ = xr;
    xi_ = xi;
}

std::vector<double> MorletTransform::periods() const {
    std::vector<double> p(scales_.size());
    for (std::size_t j = 0; j < p.size(); ++j) p[j] = kMorletFourierFactor * scales_[j];
    return p;
}

std::vector<double> MorletTransform::coi() const {
    std::vector<double> c(n_);
    for (std::size_t i = 0; i < n_; ++i) {
        const std::size_t edge = std::min(i, n_ - 1 - i);
        c[i] = dt_ * static_cast<double>(edge) * kMorletFourierFactor / std::numbers::sqrt2;
    }
    return c;
}

MorletTransform::Workspace MorletTransform::make_workspace() const {
    const std::size_t N = plan_.size();
    Workspace ws;
    // A single-precision transform's rows need no double scratch; a double row asked of it
    // sizes that scratch on first need (double_scratch).
    if (!single_) {
        double_scratch(ws);
    } else {
        place_rows(ws.rows32, N, ws.re32, ws.im32);
        ws.bins_re32.resize(N / 2 + 1);
        ws.bins_im32.resize(N / 2 + 1);
    }
    return ws;
}

std::size_t MorletTransform::fill_bins(std::size_t j, Workspace& ws, double cut, double* tail,
                                       bool single) const {
    const std::size_t N = plan_.size();
    const double s = scales_[j];
    const double factor = kMorletNorm * std::sqrt(kTwoPi * s / dt_);
    if (tail != nullptr) *tail = 0.0;

    // Only bins 1 .. kmax can be non-zero: negative and zero frequencies get no wavelet, and
    // beyond the Gaussian's reach the product is an exact zero (unless the spectrum holds
    // infinities or NaNs, which must then propagate as they would).
    const std::size_t positive_last = N - N / 2 - 1;
    std::size_t kmax = positive_last;
    double reach = std::numeric_limits<double>::infinity();
    if (finite_spectrum_) {
        reach = cut;
        const double k_reach = (kMorletOmega0 + cut) / s * static_cast<double>(N) * dt_ / kTwoPi + 1.0;
        if (k_reach < static_cast<double>(positive_last)) kmax = static_cast<std::size_t>(k_reach);
    }

    // Bins from P on are zero. The plan takes the first P in bit-reversed order: bin k < P goes
    // to entry rev_P(k), which is rev_N(k) / (N / P). Bins are read in frequency order and
    // placed there, so the spectrum streams through once per scale.
    const std::size_t P = std::bit_ceil(kmax + 1);
    const int shift = std::countr_zero(N / P);
    const auto rev = plan_.reverse();
    // omega_k (rad/s) as the forward transform's bin k; k < P never reaches the negative ones
    auto omega = [&](std::size_t k) {
        return kTwoPi * static_cast<double>(k) / (static_cast<double>(N) * dt_);
    };
    if (!finite_spectrum_) {
        auto place = [&]<class R>(R* vr, R* vi) {
            for (std::size_t k = 0; k < P; ++k) {
                const std::size_t m = rev[k] >> shift;
                const double w = omega(k);
                const double a = s * w - kMorletOmega0;
                if (w > 0.0 && a <= reach) {
                    const double g = std::exp(-0.5 * a * a);
                    vr[m] = static_cast<R>(xr_[k] * factor * g);
                    vi[m] = static_cast<R>(xi_[k] * factor * g);
                } else {
                    vr[m] = 0;
                    vi[m] = 0;
                }
            }
        };
        if (single)
            place(ws.bins_re32.data(), ws.bins_im32.data());
        else
            place(ws.bins_re.data(), ws.bins_im.data());
        return P;
    }
    // The Gaussian of bins k = 0 .. P-1 in frequency order. On this uniform grid
    // a_k = s omega_k - omega0 grows by d = s domega per bin, so g_k = exp(-a_k^2 / 2) follows
    // g_{k+1} = g_k r_k and r_{k+1} = r_k exp(-d^2), with r_k = exp(-a_k d - d^2 / 2) (the
    // Morlet wavelet in Fourier space, Torrence & Compo table 1). It is evaluated afresh every
    // kGaussianRestart bins, which bounds the products' drift near 1e-14 relative; bins below
    // 1 and beyond the reach get zero, as their exact values are. This takes two exponentials
    // per kGaussianRestart bins instead of one per bin. Each bin is X_k factor g_k, rounded
    // once to the precision of its row.
    const double d = s * kTwoPi / (static_cast<double>(N) * dt_);
    const double q = std::exp(-d * d);
    auto a_of = [&](std::size_t k) { return s * omega(k) - kMorletOmega0; };
    // Bins go to their entries a tile at a time once the band is wide enough for tiles (a value
    // at a time, each to a cache line of its own, cost more than the rest of the scale's bins).
    // On their way they wait in frequency order in the transform's rows, which the inverse
    // transform overwrites only after it has read the bins.
    const bool tiled = P >= kTile * kTile;
    auto place = [&]<class R>(R* vr, R* vi, R* fr, R* fi) {
        R* out_re = tiled ? fr : vr;
        R* out_im = tiled ? fi : vi;
        auto put = [&](std::size_t k, double g) {
            const std::size_t m = tiled ? k : rev[k] >> shift;
            out_re[m] = static_cast<R>(xr_[k] * factor * g);
            out_im[m] = static_cast<R>(xi_[k] * factor * g);
        };
        put(0, 0.0);
        // The first bin beyond the reach (kmax + 1 when there is none), by bisection: a_k
        // never decreases with k, rounding included.
        std::size_t lo = 1, hi = kmax + 1;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (a_of(mid) > reach)
                hi = mid;
            else
                lo = mid + 1;
        }
        const std::size_t reached = lo;
        std::size_t k = 1;
        while (k < reached) {
            const double a = a_of(k);
            double g = std::exp(-0.5 * a * a);
            double r = std::exp(-a * d - 0.5 * d * d);
            put(k, g);
            const std::size_t end = std::min(k + kGaussianRestart, reached);
            for (++k; k < end; ++k) {
                g *= r;
                r *= q;
                put(k, g);
            }
        }
        if constexpr (std::is_same_v<R, float>) {
            for (; k < P; ++k) {  // a float row has no use for the sign of a zero
                const std::size_t m = tiled ? k : rev[k] >> shift;
                out_re[m] = 0.0f;
                out_im[m] = 0.0f;
            }
        } else {
            for (; k < P; ++k) put(k, 0.0);
        }
        if (tiled) {
            const int log_n = std::countr_zero(N);
            bit_reverse_tiles(fr, vr, std::countr_zero(P), rev, log_n);
            bit_reverse_tiles(fi, vi, std::countr_zero(P), rev, log_n);
        }
        return reached;
    };
    const std::size_t reached =
        single ? place(ws.bins_re32.data(), ws.bins_im32.data(), ws.re32.data(), ws.im32.data())
               : place(ws.bins_re.data(), ws.bins_im.data(), ws.re.data(), ws.im.data());
    // Bins left out have a > cut: on this grid their Gaussian sums to at most
    // g(cut) / (1 - exp(-cut d)), so they move no sample of W by more than that times
    // factor max|X| / N.
    if (tail != nullptr && (reached <= kmax || kmax < positive_last))
        *tail = factor * spectrum_peak_ / static_cast<double>(N) * std::exp(-0.5 * cut * cut) /
                -std::expm1(-cut * d);
    return P;
}

void MorletTransform::double_scratch(Workspace& ws) const {
    const std::size_t N = plan_.size();
    if (ws.re.size() == N) return;
    place_rows(ws.rows, N, ws.re, ws.im);
    ws.bins_re.resize(N / 2 + 1);
    ws.bins_im.resize(N / 2 + 1);
}

void MorletTransform::transform_scale(std::size_t j, Workspace& ws) const {
    double_scratch(ws);
    const std::size_t P = fill_bins(j, ws);
    plan_.inverse_of_leading(ws.bins_re.data(), ws.bins_im.data(), P, ws.re.data(), ws.im.data());
}

void MorletTransform::wave_into(std::size_t j, Workspace& ws, std::span<std::complex<double>> out) const {
    double_scratch(ws);
    const std::size_t P = fill_bins(j, ws);
    plan_.inverse_of_leading(ws.bins_re.data(), ws.bins_im.data(), P, ws.re.data(), ws.im.data(),
                             out.first(std::min(out.size(), n_)));
}

void MorletTransform::power_into(std::size_t j, Workspace& ws, std::span<double> out) const {
    double_scratch(ws);
    const std::size_t P = fill_bins(j, ws);
    plan_.inverse_power_of_leading(ws.bins_re.data(), ws.bins_im.data(), P, ws.re.data(), ws.im.data(),
                                   out.first(std::min(out.size(), n_)));
}

void MorletTransform::power_into(std::size_t j, Workspace& ws, std::span<float> out) const {
    auto run = [&](double cut, double* tail) {
        const std::size_t P = fill_bins(j, ws, cut, tail, true);
        return plan_.inverse_power_of_leading(ws.bins_re32.data(), ws.bins_im32.data(), P, ws.re32.data(),
                                              ws.im32.data(), out.first(std::min(out.size(), n_)));
    };
    double tail = 0.0;
    const double peak = run(kSingleReach, &tail);
    // |W + e|^2 - |W|^2 <= 2 |W| |e| + |e|^2 at every sample, against the row's peak power.
    if (tail > 0.0 && !(2.0 * tail * std::sqrt(peak) + tail * tail <= kSingleTolerance * peak))
        run(kGaussianReach, nullptr);
}

void MorletTransform::wave_row(const Workspace& ws, std::span<std::complex<double>> out) const noexcept {
    const double inv = 1.0 / static_cast<double>(plan_.size());
    for (std::size_t i = 0; i < n_; ++i) out[i] = {ws.re[i] * inv, ws.im[i] * inv};
}

void MorletTransform::power_row(const Workspace& ws, double divisor, std::span<double> out) const noexcept {
    const double inv = 1.0 / static_cast<double>(plan_.size());
    const double* __restrict re = ws.re.data();
    const double* __restrict im = ws.im.data();
    double* __restrict o = out.data();
    for (std::size_t i = 0; i < n_; ++i) {
        const double wr = re[i] * inv, wi = im[i] * inv;
        o[i] = (wr * wr + wi * wi) / divisor;
    }
}

void MorletTransform::run_scales(std::size_t first, std::size_t last, void* ctx,
                                 void (*call)(void*, std::size_t, const Workspace&)) const {
    if (last <= first) return;
    parallel::parallel_for_with_scratch(
        last - first, [this] { return make_workspace(); },
        [&](std::size_t i, Workspace& ws) {
            transform_scale(first + i, ws);
            call(ctx, first + i, ws);
        });
}

Result<CwtResult> morlet_cwt(std::span<const double> y, double dt, double dj, std::optional<double> s0) {
    if (auto ok = validate_cwt_params(y.size(), dt, dj, s0); !ok) return std::unexpected(ok.error());
    const MorletTransform tr(y, dt, dj, s0);
    CwtResult out;
    out.samples = tr.samples();
    out.scales.assign(tr.scales().begin(), tr.scales().end());
    out.periods = tr.periods();
    out.coi = tr.coi();
    out.dj = dj;
    out.dt = dt;
    out.wave.resize(out.scales.size() * out.samples);
    // Each row comes straight out of its transform's last stage.
    parallel::parallel_for_with_scratch(
        out.scales.size(), [&tr] { return tr.make_workspace(); },
        [&](std::size_t j, MorletTransform::Workspace& ws) {
            tr.wave_into(j, ws, {out.wave.data() + j * out.samples, out.samples});
        });
    return out;
}

namespace {

// The transform's power rows into `power` (already sized), in parallel; the rest of the result
// without its rows.
template <class R>
Result<CwtPower> power_rows(std::span<const double> y, double dt, double dj, std::optional<double> s0,
                            std::span<R> power) {
    if (auto ok = validate_cwt_params(y.size(), dt, dj, s0); !ok) return std::unexpected(ok.error());
    const MorletTransform tr(y, dt, dj, s0, std::is_same_v<R, float>);
    CwtPower out;
    out.samples = tr.samples();
    out.scales.assign(tr.scales().begin(), tr.scales().end());
    out.periods = tr.periods();
    out.coi = tr.coi();
    if (power.size() != out.scales.size() * out.samples)
        return make_error(ErrorKind::Other, "the power buffer holds " + std::to_string(power.size()) +
                                                " values, the transform " +
                                                std::to_string(out.scales.size()) + " rows of " +
                                                std::to_string(out.samples));
    parallel::parallel_for_with_scratch(
        out.scales.size(), [&tr] { return tr.make_workspace(); },
        [&](std::size_t j, MorletTransform::Workspace& ws) {
            tr.power_into(j, ws, power.subspan(j * out.samples, out.samples));
        });
    return out;
}

}  // namespace

Result<CwtPower> morlet_power(std::span<const double> y, double dt, double dj, std::optional<double> s0) {
    if (auto ok = validate_cwt_params(y.size(), dt, dj, s0); !ok) return std::unexpected(ok.error());
    std::vector<double, parallel::BulkAllocator<double>> rows(cwt_scale_count(y.size(), dt, dj, s0) *
                                                              y.size());
    auto out = power_rows<double>(y, dt, dj, s0, rows);
    if (out) out->power = std::move(rows);
    return out;
}

Result<CwtPower> morlet_power_into(std::span<const double> y, double dt, double dj, std::optional<double> s0,
                                   std::span<double> power) {
    return power_rows(y, dt, dj, s0, power);
}

Result<CwtPower> morlet_power_into(std::span<const double> y, double dt, double dj, std::optional<double> s0,
                                   std::span<float> power) {
    return power_rows(y, dt, dj, s0, power);
}

}  // namespace kestrune::spectral
