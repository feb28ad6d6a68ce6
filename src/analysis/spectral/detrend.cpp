#include "analysis/spectral/detrend.hpp"

#include <Eigen/Dense>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace kestrune::spectral {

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

// Least-squares fits of every degree 2 .. kmax through the truncated pseudo-inverse of the
// thin singular value decomposition of each degree's design matrix A_k (columns x^0 .. x^k),
// so that nearly singular designs are solved, not refused.
//
// One Householder factorisation of the largest design serves every degree: without
// pivoting, the reflectors of the first k + 1 columns depend on those columns only, so
// A_k = Q_k R_k with R_k the leading block of R and Q_k^T y the leading entries of Q^T y.
// The thin decomposition of A_k is then Q_k (U S V^T) from the small R_k = U S V^T: the same
// singular values, and the pseudo-inverse solution c = V S+ U^T (Q_k^T y).
class PolynomialFits {
public:
    PolynomialFits(const std::vector<double>& x, std::span<const double> y, std::size_t kmax)
        : n_(static_cast<Eigen::Index>(x.size())), a_(n_, static_cast<Eigen::Index>(kmax + 1)), y_(y) {
        for (Eigen::Index j = 0; j < a_.cols(); ++j)
            for (Eigen::Index i = 0; i < n_; ++i)
                a_(i, j) = integer_power(x[static_cast<std::size_t>(i)], static_cast<std::size_t>(j));
        qr_.compute(a_);
        qty_ = Eigen::Map<const Eigen::VectorXd>(y.data(), n_);
        qty_.applyOnTheLeft(qr_.householderQ().adjoint());
    }

    // Residual y - A_k c of the degree-k fit into r; false when the solve fails.
    bool residual(std::size_t k, std::vector<double>& r) const {
        const auto m = static_cast<Eigen::Index>(k + 1);
        const Eigen::MatrixXd rk = qr_.matrixQR().topLeftCorner(m, m).triangularView<Eigen::Upper>();
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(rk, Eigen::ComputeFullU | Eigen::ComputeFullV);
        // Finite times can still overflow in the higher powers; such a design has no
        // decomposition (nothing of it is filled in), so the degree is skipped.
        if (svd.info() != Eigen::Success) return false;
        const Eigen::VectorXd& sigma = svd.singularValues();
        const double sigma_max = sigma.size() > 0 ? sigma.maxCoeff() : 0.0;
        // Singular values at or below this are treated as zero.
        const double eps = sigma_max * static_cast<double>(n_) * kMachineEpsilon;
        if (eps < 0.0) return false;
        Eigen::VectorXd w = svd.matrixU().transpose() * qty_.head(m);
        for (Eigen::Index i = 0; i < m; ++i) w(i) = sigma(i) > eps ? w(i) / sigma(i) : 0.0;
        const Eigen::VectorXd coef = svd.matrixV() * w;
        const Eigen::VectorXd fitted = a_.leftCols(m) * coef;
        r.resize(static_cast<std::size_t>(n_));
        for (Eigen::Index i = 0; i < n_; ++i)
            r[static_cast<std::size_t>(i)] = y_[static_cast<std::size_t>(i)] - fitted(i);
        return true;
    }

private:
    Eigen::Index n_;
    Eigen::MatrixXd a_;
    std::span<const double> y_;
    Eigen::HouseholderQR<Eigen::MatrixXd> qr_;
    Eigen::VectorXd qty_;
};

std::string time_text(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

Result<DetrendResult> detrend_arc(std::span<const double> t, std::span<const double> values,
                                  std::size_t max_order) {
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

    // Degree k needs more than 3k samples.
    const std::size_t kmax = std::min(max_order, (n - 1) / 3);
    std::optional<double> best_rms;
    if (kmax >= 2) {
        const PolynomialFits fits(x, values, kmax);
        std::vector<double> r;
        for (std::size_t k = 2; k <= kmax; ++k) {
            if (!fits.residual(k, r)) continue;
            double ss = 0.0;
            for (double v : r) ss += v * v;
            const double rms = std::sqrt(ss / static_cast<double>(n));
            // Plain RMS, no penalty for more coefficients; NaN never wins, ties keep the lower degree.
            if (!best_rms || rms < *best_rms) {
                best_rms = rms;
                std::swap(out.residual, r);
                out.order = k;
            }
        }
    }
    if (!best_rms) return mean_removed();
    return out;
}

}  // namespace kestrune::spectral
