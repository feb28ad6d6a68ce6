#include "analysis/reflection/height.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/spectral/lomb_scargle.hpp"
#include "geometry/coordinates.hpp"
#include "signals/snr.hpp"

namespace kestrune::reflection {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr std::size_t kMinHeightSamples = 4;
constexpr double kGoldenSection = 0.3819660112501051;  // (3 - sqrt 5) / 2
constexpr int kBrentIterations = 100;

// The slope of y against t by least squares; 0 when t does not vary.
double slope(std::span<const double> t, std::span<const double> y) noexcept {
    const double n = static_cast<double>(t.size());
    double mt = 0.0, my = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        mt += t[i];
        my += y[i];
    }
    mt /= n;
    my /= n;
    double stt = 0.0, sty = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        stt += (t[i] - mt) * (t[i] - mt);
        sty += (t[i] - mt) * (y[i] - my);
    }
    return stt > 0.0 ? sty / stt : 0.0;
}

// The least-squares fit of the linear SNR by a polynomial in elevation and a sinusoid in x
// together, as a function of the sinusoid's height. The plain periodogram fits the sinusoid to
// the residual of the polynomial alone; over the two or three ripple cycles of a low antenna
// the polynomial has already taken part of the ripple, and its peak moves by centimetres. Here
// the sinusoid's cosine and sine lose their own polynomial part too (the projection the
// residual had), so the fit is that of the whole model and its peak the least-squares height.
class JointFit {
public:
    JointFit(std::span<const double> e, std::span<const double> x, std::span<const double> residual,
             std::size_t degree)
        : x_(x), r_(residual), c_(x.size()), s_(x.size()) {
        const auto n = static_cast<Eigen::Index>(x.size());
        const auto [lo, hi] = std::minmax_element(e.begin(), e.end());
        const double mid = 0.5 * (*lo + *hi), half = std::max(0.5 * (*hi - *lo), 1e-9);
        Eigen::MatrixXd v(n, static_cast<Eigen::Index>(degree + 1));
        for (Eigen::Index i = 0; i < n; ++i) {
            const double u = (e[static_cast<std::size_t>(i)] - mid) / half;
            double p = 1.0;
            for (Eigen::Index k = 0; k < v.cols(); ++k) {
                v(i, k) = p;
                p *= u;
            }
        }
        const Eigen::HouseholderQR<Eigen::MatrixXd> qr(v);
        q_ = qr.householderQ() * Eigen::MatrixXd::Identity(n, v.cols());
    }

    // The sum of squares the sinusoid of height h explains beyond the polynomial, and its amplitude.
    [[nodiscard]] spectral::SpectralPoint at(double h) {
        const std::size_t n = x_.size();
        for (std::size_t i = 0; i < n; ++i) {
            c_[static_cast<Eigen::Index>(i)] = std::cos(kTwoPi * h * x_[i]);
            s_[static_cast<Eigen::Index>(i)] = std::sin(kTwoPi * h * x_[i]);
        }
        c_ -= q_ * (q_.transpose() * c_);
        s_ -= q_ * (q_.transpose() * s_);
        const Eigen::Map<const Eigen::VectorXd> r(r_.data(), static_cast<Eigen::Index>(n));
        const double cc = c_.squaredNorm(), ss = s_.squaredNorm(), cs = c_.dot(s_);
        const double rc = r.dot(c_), rs = r.dot(s_);
        const double det = cc * ss - cs * cs;
        if (!(det > 0.0)) return {};
        const double a = (ss * rc - cs * rs) / det, b = (cc * rs - cs * rc) / det;
        return {a * rc + b * rs, std::hypot(a, b)};
    }

private:
    std::span<const double> x_, r_;
    Eigen::MatrixXd q_;
    Eigen::VectorXd c_, s_;
};

// The maximum of f between lo and hi (f a single smooth hump there) by Brent's method:
// parabolas through the last three points where they behave, golden sections where they do
// not; the peak is found to within tol in a handful of evaluations near a smooth top.
// A height tried and what f gave there.
struct Probe {
    double at = 0.0;
    double value = 0.0;
};

// Started from the best of three probes already made (the grid's peak and its neighbours,
// which bracket the hump), the first step is a parabola through them.
template <class F>
double brent_max(F&& f, Probe best, Probe left, Probe right, double tol) {
    double a = left.at, b = right.at;
    double x = best.at, w = left.at, v = right.at;
    double fx = -best.value, fw = -left.value, fv = -right.value;  // minimised: -f
    double d = 0.0, e = b - a;
    for (int iteration = 0; iteration < kBrentIterations; ++iteration) {
        const double m = 0.5 * (a + b);
        const double tol1 = 0.25 * tol, tol2 = 2.0 * tol1;
        if (std::abs(x - m) <= tol2 - 0.5 * (b - a)) break;
        bool golden = true;
        if (std::abs(e) > tol1) {
            const double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0)
                p = -p;
            else
                q = -q;
            const double before = e;
            e = d;
            if (std::abs(p) < std::abs(0.5 * q * before) && p > q * (a - x) && p < q * (b - x)) {
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2) d = std::copysign(tol1, m - x);
                golden = false;
            }
        }
        if (golden) {
            e = x >= m ? a - x : b - x;
            d = kGoldenSection * e;
        }
        const double u = std::abs(d) >= tol1 ? x + d : x + std::copysign(tol1, d);
        const double fu = -f(u);
        if (fu <= fx) {
            (u >= x ? a : b) = x;
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            (u < x ? a : b) = u;
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    return x;
}

// Half-width (m) searched around the periodogram's peak for the joint fit's.
constexpr double kJointReach = 0.15;

}  // namespace

std::vector<double> remove_polynomial(std::span<const double> e, std::span<const double> y,
                                      std::size_t degree) {
    const std::size_t n = y.size();
    std::vector<double> out(y.begin(), y.end());
    if (n == 0) return out;
    degree = std::min(degree, n >= 2 ? n - 2 : 0);
    const auto [lo_it, hi_it] = std::minmax_element(e.begin(), e.end());
    const double mid = 0.5 * (*lo_it + *hi_it);
    const double half = std::max(0.5 * (*hi_it - *lo_it), 1e-9);
    Eigen::MatrixXd a(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(degree + 1));
    Eigen::VectorXd b(static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double u = (e[i] - mid) / half;
        double p = 1.0;
        for (std::size_t k = 0; k <= degree; ++k) {
            a(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k)) = p;
            p *= u;
        }
        b(static_cast<Eigen::Index>(i)) = y[i];
    }
    const Eigen::VectorXd fit = a * a.colPivHouseholderQr().solve(b);
    for (std::size_t i = 0; i < n; ++i) out[i] -= fit(static_cast<Eigen::Index>(i));
    return out;
}

void height_periodogram(std::span<const double> x, std::span<const double> residual, double h0, double step,
                        std::span<double> power, std::span<double> amplitude) {
    spectral::lomb_scargle_grid(x, residual, kTwoPi * h0, kTwoPi * step, power, amplitude);
}

void measure_arc(const ArcSamples& s, const ArcSpan& span, const ReflectionConfig& config, ArcResult& out) {
    const std::size_t n = span.size();
    // With a detrend range the polynomial's own samples hold the window's (and may reach past
    // it): the fit over them is evaluated on the window.
    const bool wider = config.detrend_range.has_value();
    const std::size_t fit_n = wider ? span.fit_size() : n;
    const auto t = s.time.subspan(span.start, n);
    const auto e = s.elevation.subspan(span.start, n);
    const auto az = s.azimuth.subspan(span.start, n);
    out.wavelength = s.wavelength;
    out.window = span.window;
    out.sector = span.sector;
    out.rising = span.rising;
    out.points = n;
    out.time = 0.5 * (t.front() + t.back());
    out.duration = t.back() - t.front();
    const auto [lo, hi] = std::minmax_element(e.begin(), e.end());
    out.elevation_min = *lo;
    out.elevation_max = *hi;
    out.azimuth_low = az[static_cast<std::size_t>(lo - e.begin())];
    out.azimuth = mean_azimuth(az);

    ArcSeries& series = out.series;
    series.time.assign(t.begin(), t.end());
    series.elevation.assign(e.begin(), e.end());
    series.azimuth.assign(az.begin(), az.end());
    series.x.resize(n);
    std::vector<double> e_rad(n);
    double mean_tan = 0.0, mean_e = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        e_rad[i] = e[i] * geometry::wgs84::rad_per_deg;
        series.x[i] = std::sin(e_rad[i]) / (0.5 * s.wavelength);
        mean_tan += std::tan(e_rad[i]);
        mean_e += e[i];
    }
    mean_tan /= static_cast<double>(n);
    mean_e /= static_cast<double>(n);
    const double rate = slope(t, e_rad);  // rad/s
    out.edot_factor = rate != 0.0 ? mean_tan / rate : 0.0;
    out.degree = std::min(config.detrend_degree, fit_n >= 2 ? fit_n - 2 : 0);
    // The linear SNR over the samples the polynomial is fitted to; the residual kept is the window's.
    const std::size_t fit_start = wider ? span.fit_start : span.start;
    const std::size_t at = span.start - fit_start;
    std::vector<double> y(fit_n);
    for (std::size_t i = 0; i < fit_n; ++i) y[i] = snr_amplitude(s.snr[fit_start + i]);
    series.residual = remove_polynomial(s.elevation.subspan(fit_start, fit_n), y, config.detrend_degree);
    if (wider) {
        series.residual.erase(series.residual.begin() + static_cast<std::ptrdiff_t>(at + n),
                              series.residual.end());
        series.residual.erase(series.residual.begin(),
                              series.residual.begin() + static_cast<std::ptrdiff_t>(at));
    }

    if (n >= kMinHeightSamples) {
        const double step = config.grid_step;
        const auto m =
            static_cast<std::size_t>(std::floor((config.max_height - config.min_height) / step)) + 1;
        std::vector<double> power(m), amplitude(m);
        height_periodogram(series.x, series.residual, config.min_height, step, power, amplitude);
        const auto k = static_cast<std::size_t>(std::max_element(power.begin(), power.end()) - power.begin());
        const double h0 = config.min_height + static_cast<double>(k) * step;
        double mean_amp = 0.0;
        for (const double a : amplitude) mean_amp += a;
        mean_amp /= static_cast<double>(m);
        double h = h0;
        if (wider) {
            // The polynomial was settled over the wider stretch first, the reference tool's two
            // steps: the residual's own periodogram peak, refined, is the height.
            const auto at = [&](double v) {
                return spectral::lomb_scargle_at(series.x, series.residual, kTwoPi * v).power;
            };
            const Probe left = k > 0 ? Probe{h0 - step, power[k - 1]} : Probe{h0, power[k]};
            const Probe right = k + 1 < m ? Probe{h0 + step, power[k + 1]} : Probe{h0, power[k]};
            h = brent_max(at, {h0, power[k]}, left, right, config.tolerance);
        } else {
            // The joint fit's peak, on the grid within reach of the periodogram's and then
            // refined; the amplitude and the peak-to-noise stay the periodogram's.
            JointFit joint(e, series.x, series.residual, out.degree);
            const auto at = [&](double v) { return joint.at(v).power; };
            const double reach_lo = std::max(config.min_height, h0 - kJointReach);
            const double reach_hi = std::min(config.max_height, h0 + kJointReach);
            std::vector<Probe> probes;
            for (double v = reach_lo; v <= reach_hi; v += step) probes.push_back({v, at(v)});
            const auto j = static_cast<std::size_t>(
                std::max_element(probes.begin(), probes.end(),
                                 [](const Probe& p1, const Probe& p2) { return p1.value < p2.value; }) -
                probes.begin());
            h = brent_max(at, probes[j], j > 0 ? probes[j - 1] : probes[j],
                          j + 1 < probes.size() ? probes[j + 1] : probes[j], config.tolerance);
        }
        out.height = h;
        // The peak's amplitude is the periodogram's at the refined height (at the grid's peak if
        // that is higher, as it can be beside the joint fit's height): off the grid's points a
        // peak loses up to a percent of its amplitude.
        const double peak_amplitude = std::max(
            amplitude[k], spectral::lomb_scargle_at(series.x, series.residual, kTwoPi * h).amplitude);
        out.amplitude = peak_amplitude;
        out.peak_to_noise = mean_amp > 0.0 ? peak_amplitude / mean_amp : 0.0;
        out.fresnel = geometry::fresnel_zone(mean_e, h, s.wavelength);
    }

    const ElevationWindow& win = config.elevations[span.window];
    if (fit_n < config.min_points || n < config.min_window_points || !out.height) {
        out.rejection = Rejection::Points;
    } else if (out.elevation_min > win.min + config.edge_tolerance ||
               out.elevation_max < win.max - config.edge_tolerance) {
        out.rejection = Rejection::Edges;
    } else if (out.duration > config.max_duration) {
        out.rejection = Rejection::Duration;
    } else if (*out.height < config.min_height + config.edge_margin ||
               *out.height > config.max_height - config.edge_margin) {
        out.rejection = Rejection::HeightEdge;
    } else if (*out.amplitude < s.min_amplitude) {
        out.rejection = Rejection::Amplitude;
    } else if (*out.peak_to_noise < config.min_peak_to_noise) {
        out.rejection = Rejection::PeakToNoise;
    }
}

std::string_view rejection_text(Rejection r) noexcept {
    switch (r) {
        case Rejection::None:
            return "";
        case Rejection::Points:
            return "points";
        case Rejection::Edges:
            return "elevation_edges";
        case Rejection::Duration:
            return "duration";
        case Rejection::HeightEdge:
            return "height_window_edge";
        case Rejection::Amplitude:
            return "amplitude";
        case Rejection::PeakToNoise:
            return "peak_to_noise";
    }
    return "";
}

}  // namespace kestrune::reflection
