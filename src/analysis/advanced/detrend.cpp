#include "analysis/advanced/detrend.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include <Eigen/Dense>
#include <Eigen/SVD>

namespace kestrune {

namespace {

constexpr double kMachineEpsilon = 2.220446049250313e-16;
constexpr std::size_t kMinFitSamples = 12;

double integer_power(double x, std::size_t e) noexcept {
    double result = 1.0;
    while (e != 0) {
        if (e & 1u) result *= x;
        x *= x;
        e >>= 1;
    }
    return result;
}

// Least-squares residual of a degree-k fit through the truncated pseudo-inverse of a thin
// singular value decomposition, so that nearly singular designs are solved, not refused.
std::optional<std::vector<double>> fit_residual(const std::vector<double>& x, std::span<const double> y,
                                                std::size_t k) {
    const auto n = static_cast<Eigen::Index>(x.size());
    const auto cols = static_cast<Eigen::Index>(k + 1);
    Eigen::MatrixXd a(n, cols);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < cols; ++j)
            a(i, j) = integer_power(x[static_cast<std::size_t>(i)], static_cast<std::size_t>(j));
    const Eigen::Map<const Eigen::VectorXd> rhs(y.data(), n);

    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& sigma = svd.singularValues();
    const double sigma_max = sigma.size() > 0 ? sigma.maxCoeff() : 0.0;
    const double eps = sigma_max * static_cast<double>(n) * kMachineEpsilon;
    if (eps < 0.0) return std::nullopt;
    Eigen::VectorXd uty = svd.matrixU().transpose() * rhs;
    for (Eigen::Index i = 0; i < sigma.size(); ++i) uty(i) = sigma(i) > eps ? uty(i) / sigma(i) : 0.0;
    const Eigen::VectorXd coef = svd.matrixV() * uty;
    const Eigen::VectorXd fitted = a * coef;

    std::vector<double> r(x.size());
    for (Eigen::Index i = 0; i < n; ++i) r[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(i)] - fitted(i);
    return r;
}

std::string time_text(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

Result<DetrendResult> detrend_arc(std::span<const double> t, std::span<const double> values, std::size_t max_order) {
    if (t.size() != values.size())
        return make_error(ErrorKind::Other, "t and values must have the same length");
    // The decomposition is only defined for a finite design matrix.
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!std::isfinite(t[i]))
            return make_error(ErrorKind::Other, "sample times must be finite, got " + time_text(t[i]) +
                                                    " at index " + std::to_string(i));

    const std::size_t n = values.size();
    DetrendResult out;
    if (n == 0) return out;
    double sum = 0.0;
    for (double v : values) sum += v;
    const double mean = sum / static_cast<double>(n);
    auto mean_removed = [&] {
        out.residual.resize(n);
        for (std::size_t i = 0; i < n; ++i) out.residual[i] = values[i] - mean;
        out.order = 0;
        return out;
    };
    if (n < kMinFitSamples || max_order < 2) return mean_removed();

    // Time scaled by the arc's first-to-last span, but never stretched beyond one second.
    const double t0 = t[0];
    double span = t[n - 1] - t0;
    if (!(span >= 1.0)) span = 1.0;
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = (t[i] - t0) / span;

    std::optional<double> best_rms;
    for (std::size_t k = 2; k <= max_order && n > 3 * k; ++k) {
        auto r = fit_residual(x, values, k);
        if (!r) continue;
        double ss = 0.0;
        for (double v : *r) ss += v * v;
        const double rms = std::sqrt(ss / static_cast<double>(n));
        // Plain RMS, no penalty for more coefficients; NaN never wins, ties keep the lower degree.
        if (!best_rms || rms < *best_rms) {
            best_rms = rms;
            out.residual = std::move(*r);
            out.order = k;
        }
    }
    if (!best_rms) return mean_removed();
    return out;
}

}  // namespace kestrune
