#pragma once
// Continuous wavelet transform with the Morlet wavelet (omega0 = 6), computed in Fourier
// space after Torrence & Compo (1998): one forward transform of the mean-removed, zero-padded
// series, then for each scale the product with the wavelet's spectrum and an inverse
// transform. Scales run in parallel on the shared pool.

#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "analysis/spectral/fft.hpp"
#include "error/gnss_error.hpp"
#include "utils/parallel/bulk_allocator.hpp"

namespace kestrune::spectral {

// The Morlet wavelet's non-dimensional frequency, large enough for it to be admissible
// (Torrence & Compo, section 3b).
inline constexpr double kMorletOmega0 = 6.0;
inline constexpr double kMorletNorm = 0.7511255444649425;           // pi^(-1/4)
inline constexpr double kMorletFourierFactor = 1.0330436477492537;  // period / scale
inline constexpr double kDefaultDj = 0.125;
// exp(-0.5 a^2) is exactly zero in double precision once a exceeds about 38.6: beyond this reach
// of the wavelet's spectrum the double rows' bins are zero and are not evaluated.
inline constexpr double kGaussianReachOfDouble = 38.7;  // octaves between scales where the caller names none

struct CwtResult {
    std::size_t samples = 0;  // n, values per row
    // (J+1) rows of n values, row j for scales[j]
    std::vector<std::complex<double>, parallel::BulkAllocator<std::complex<double>>> wave;
    std::vector<double> scales;   // s, J + 1 values
    std::vector<double> periods;  // s, equivalent Fourier period of each scale
    std::vector<double> coi;      // s, e-folding period of the cone of influence, n values
    double dj = 0.0;              // octaves between scales
    double dt = 0.0;              // s, sampling interval

    [[nodiscard]] std::span<const std::complex<double>> row(std::size_t j) const noexcept {
        return {wave.data() + j * samples, samples};
    }
};

// dt, dj and s0 (when given) must be positive and finite, and the scale count must fit in
// 32 bits; the transform itself never fails.
[[nodiscard]] Result<void> validate_cwt_params(std::size_t n, double dt, double dj, std::optional<double> s0);

// J + 1, the number of scales of a transform with parameters that passed
// validate_cwt_params: for sizing a request before any work.
[[nodiscard]] std::size_t cwt_scale_count(std::size_t n, double dt, double dj,
                                          std::optional<double> s0) noexcept;

// The state one transform shares between its scales: the series' spectrum and the scales.
// Read-only once built; transform_scale may run concurrently for different scales.
class MorletTransform {
public:
    // Parameters must have passed validate_cwt_params. `single` readies the single-precision
    // power rows (power_into with a float row) besides the double ones.
    MorletTransform(std::span<const double> y, double dt, double dj, std::optional<double> s0,
                    bool single = false);
    // Moved, never copied (the spectrum's views follow its allocation).
    MorletTransform(MorletTransform&&) noexcept = default;
    MorletTransform& operator=(MorletTransform&&) noexcept = default;
    MorletTransform(const MorletTransform&) = delete;
    MorletTransform& operator=(const MorletTransform&) = delete;

    // Scratch of one worker: the transform at one scale (real and imaginary parts, padded
    // length) and the wavelet-weighted bins it comes from (at most half of them non-zero).
    // The real and imaginary rows share one allocation, placed by place_rows apart from each
    // other and from the plan's twiddles. Moved, never copied (the views follow the allocation).
    struct Workspace {
        Workspace() = default;
        Workspace(Workspace&&) noexcept = default;
        Workspace& operator=(Workspace&&) noexcept = default;
        Workspace(const Workspace&) = delete;
        Workspace& operator=(const Workspace&) = delete;

        std::vector<double> rows;
        std::span<double> re, im;
        std::vector<double> bins_re, bins_im;
        // The same transform in single precision (empty unless the transform is `single`).
        std::vector<float> rows32;
        std::span<float> re32, im32;
        std::vector<float> bins_re32, bins_im32;
    };

    [[nodiscard]] std::size_t samples() const noexcept { return n_; }
    [[nodiscard]] std::size_t padded() const noexcept { return plan_.size(); }
    [[nodiscard]] double dt() const noexcept { return dt_; }
    [[nodiscard]] double dj() const noexcept { return dj_; }
    [[nodiscard]] std::span<const double> scales() const noexcept { return scales_; }
    [[nodiscard]] std::vector<double> periods() const;
    [[nodiscard]] std::vector<double> coi() const;

    [[nodiscard]] Workspace make_workspace() const;
    // Leaves N times the transform at scale j in ws (natural order, padded length); the
    // helpers below drop the padding and apply the 1/N of the inverse transform.
    void transform_scale(std::size_t j, Workspace& ws) const;
    void wave_row(const Workspace& ws, std::span<std::complex<double>> out) const noexcept;
    // The row at scale j written straight into out (n values) by the transform's last stage:
    // W itself, or |W|^2. The same values as transform_scale followed by wave_row or by
    // power_row with divisor 1.
    void wave_into(std::size_t j, Workspace& ws, std::span<std::complex<double>> out) const;
    void power_into(std::size_t j, Workspace& ws, std::span<double> out) const;
    // |W|^2 in single precision: the wavelet-weighted bins as in double, rounded to float, then
    // the inverse transform in float. Needs a `single` transform.
    void power_into(std::size_t j, Workspace& ws, std::span<float> out) const;
    // |W|^2 / divisor for every sample (divisor 1 gives the power itself).
    void power_row(const Workspace& ws, double divisor, std::span<double> out) const noexcept;

    // Calls f(j, ws) for every scale in [first, last), in parallel; each call owns its ws
    // until it returns, with transform_scale(j, ws) already run.
    template <class F>
    void for_each_scale(std::size_t first, std::size_t last, F&& f) const;

private:
    // The wavelet-weighted bins of scale j into ws (bit-reversed order); returns how many
    // lead the spectrum (a power of two), beyond which every bin is zero.
    // Bins whose Gaussian factor lies beyond `cut` (in units of the Gaussian's width) are left
    // zero; `tail`, when given, receives a bound on what they would add to any sample of W (0
    // when none is left out). `single` puts the bins, rounded to float, into the float bins.
    // The transform's rows in ws are scratch meanwhile.
    std::size_t fill_bins(std::size_t j, Workspace& ws, double cut = kGaussianReachOfDouble,
                          double* tail = nullptr, bool single = false) const;
    void double_scratch(Workspace& ws) const;
    void run_scales(std::size_t first, std::size_t last, void* ctx,
                    void (*call)(void*, std::size_t, const Workspace&)) const;

    std::size_t n_;
    double dt_, dj_;
    FftPlan plan_;
    std::vector<double> scales_;
    std::vector<double> spectrum_;     // the storage of xr_ and xi_, placed by place_rows
    std::span<const double> xr_, xi_;  // spectrum of the series, frequency order
    bool finite_spectrum_ = true;      // whether bins beyond the Gaussian's reach are exact zeros
    bool single_ = false;
    double spectrum_peak_ = 0.0;  // largest |X_k| of the positive frequencies
};

template <class F>
void MorletTransform::for_each_scale(std::size_t first, std::size_t last, F&& f) const {
    run_scales(first, last, static_cast<void*>(&f), [](void* o, std::size_t j, const Workspace& ws) {
        (*static_cast<std::remove_reference_t<F>*>(o))(j, ws);
    });
}

// The whole transform: every row of W, with scales, periods and cone of influence.
[[nodiscard]] Result<CwtResult> morlet_cwt(std::span<const double> y, double dt, double dj,
                                           std::optional<double> s0);

// The transform reduced to its power |W|^2 (not normalised by the variance), row by row.
struct CwtPower {
    std::size_t samples = 0;                                     // n, values per row
    std::vector<double, parallel::BulkAllocator<double>> power;  // (J+1) rows of n values
    std::vector<double> scales;                                  // s
    std::vector<double> periods;                                 // s
    std::vector<double> coi;                                     // s

    [[nodiscard]] std::span<const double> row(std::size_t j) const noexcept {
        return {power.data() + j * samples, samples};
    }
};

[[nodiscard]] Result<CwtPower> morlet_power(std::span<const double> y, double dt, double dj,
                                            std::optional<double> s0);

// The same power rows written into a buffer the caller holds, (J+1) rows of n values in row
// order (J+1 from cwt_scale_count), so that one allocation serves many transforms. The
// result's `power` stays empty. The double rows are those of morlet_power bit for bit; the
// float rows come from the single-precision transform (within about 1e-6 of each row's peak).
// Fails on parameters outside the domain or a buffer of another size.
[[nodiscard]] Result<CwtPower> morlet_power_into(std::span<const double> y, double dt, double dj,
                                                 std::optional<double> s0, std::span<double> power);
[[nodiscard]] Result<CwtPower> morlet_power_into(std::span<const double> y, double dt, double dj,
                                                 std::optional<double> s0, std::span<float> power);

}  // namespace kestrune::spectral
