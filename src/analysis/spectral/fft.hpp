#pragma once
// Iterative radix-2 Cooley-Tukey transform. The forward transform is
// sum_n x[n] exp(-2 pi i k n / N); the inverse is (1/N) sum_k X[k] exp(+2 pi i k n / N).
//
// The arithmetic is that of the textbook loop (bit reversal, then stages of length 2, 4, ...
// N, butterfly t = w * a[hi], a[lo] = u + t, a[hi] = u - t); the plan only reorganises
// memory traffic: tables are computed once per length, data are held as separate real and
// imaginary arrays, and the short stages run block by block while a block is in cache.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "error/gnss_error.hpp"

namespace kestrune::spectral {

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Where a transform's rows and tables sit matters as much as its arithmetic: two streams that
// start at the same offset within a 4 kB page make the processor hold loads from one behind
// stores to the other (it matches addresses by their low 12 bits first), which slowed the
// butterflies by up to half. Each lives in a quarter of the page of its own: cosines, sines,
// real parts, imaginary parts (of the stages long enough for it to matter).
inline constexpr std::size_t kPageBytes = 4096;

namespace detail {

// The index in `storage` of the value `bytes` past the first page boundary at or after its
// start; storage must hold a page of values more than what is placed there.
template <class R>
[[nodiscard]] std::size_t index_past_page(const std::vector<R>& storage, std::size_t bytes) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
    const std::uintptr_t boundary = (at + kPageBytes - 1) / kPageBytes * kPageBytes;
    return (boundary + bytes - at) / sizeof(R);
}

// Values past the end of a run of `count`, so that the next run starts `quarter` quarters of a
// page further on than a page-aligned run would.
template <class R>
[[nodiscard]] constexpr std::size_t run_stride(std::size_t count, std::size_t quarter) noexcept {
    constexpr std::size_t page = kPageBytes / sizeof(R);
    return (count + page - 1) / page * page + quarter * page / 4;
}

}  // namespace detail

// Two rows of n values in one allocation, as the butterflies want them: the real row at the
// third quarter of a page, the imaginary row at the fourth. Resizes storage.
template <class R>
void place_rows(std::vector<R>& storage, std::size_t n, std::span<R>& re, std::span<R>& im) {
    constexpr std::size_t page = kPageBytes / sizeof(R);
    storage.resize(2 * n + 3 * page);
    const std::size_t r = detail::index_past_page(storage, kPageBytes / 2);
    const std::size_t i = r + detail::run_stride<R>(n, 1);
    re = std::span<R>(storage).subspan(r, n);
    im = std::span<R>(storage).subspan(i, n);
}

// Transforms `buffer` in place; lengths below 2 are left untouched. The inverse divides by
// the length. A length that is not a power of two is refused, leaving the buffer as it was.
[[nodiscard]] Result<void> fft_in_place(std::span<std::complex<double>> buffer, bool inverse);

// Bit reversal and twiddles of one power-of-two length, read-only once built, so one plan
// serves any number of transforms on any number of threads.
class FftPlan {
public:
    // n: a power of two, at least 1; `single` also readies the single-precision transform.
    explicit FftPlan(std::size_t n, bool single = false);

    [[nodiscard]] std::size_t size() const noexcept { return n_; }
    // reverse()[i]: i with its log2(n) low bits reversed.
    [[nodiscard]] std::span<const std::uint32_t> reverse() const noexcept { return rev_; }

    // Runs the butterfly stages of length first_len, 2 first_len, ... n on split data already
    // in bit-reversed order. A caller whose data make the shorter stages trivial starts later.
    // No 1/n scaling is applied.
    void run_stages(double* re, double* im, bool inverse, std::size_t first_len = 2) const noexcept;

    // Inverse transform (no 1/n scaling) of a spectrum whose bins from p on are all zero
    // (p a power of two, 1 <= p <= n): vr[m] and vi[m] hold bin m with its log2(p) low bits
    // reversed, which is the order the transform consumes them in. The result goes to re and
    // im (n values each, natural order). Skips the work the zero bins would cost.
    void inverse_of_leading(const double* vr, const double* vi, std::size_t p, double* re,
                            double* im) const noexcept;
    // The same transform scaled by 1/n, its first out.size() samples (at most n) written by
    // the last stage straight into out, as complex values or as their squared modulus; re and
    // im are scratch of n values. The values are those of the call above times 1/n, bit for
    // bit; samples beyond out.size() are not computed.
    void inverse_of_leading(const double* vr, const double* vi, std::size_t p, double* re, double* im,
                            std::span<std::complex<double>> out) const noexcept;
    void inverse_power_of_leading(const double* vr, const double* vi, std::size_t p, double* re, double* im,
                                  std::span<double> out) const noexcept;
    // The squared modulus of the same transform in single precision: twiddles rounded from
    // the double ones, eight lanes per AVX2 vector. Needs a plan built with `single`; bins and
    // scratch are floats. Each value has the relative error of float arithmetic over log2(p)
    // stages, about 1e-7 of the row's magnitude. Returns the largest value written (NaNs aside).
    float inverse_power_of_leading(const float* vr, const float* vi, std::size_t p, float* re, float* im,
                                   std::span<float> out) const noexcept;

private:
    template <class Sink>
    void inverse_into(const typename Sink::Real* vr, const typename Sink::Real* vi, std::size_t p,
                      typename Sink::Real* re, typename Sink::Real* im, std::size_t count,
                      const Sink& sink) const noexcept;

    // Twiddles of stage `len`, stored contiguously from offset len/2 - 1: entry j is the
    // forward twiddle exp(-2 pi i j (n/len) / n); the inverse uses its conjugate. The cosines
    // and the sines share one allocation, each long stage's entries starting at the first and
    // second quarter of a page.
    template <class R>
    struct Twiddles {
        std::vector<R> storage;
        std::size_t cos_at = 0, sin_at = 0;
        void place(std::size_t count);  // sizes the storage for `count` of each
        [[nodiscard]] bool empty() const noexcept { return storage.empty(); }
        [[nodiscard]] R* cos() noexcept { return storage.data() + cos_at; }
        [[nodiscard]] R* sin() noexcept { return storage.data() + sin_at; }
        [[nodiscard]] const R* cos() const noexcept { return storage.data() + cos_at; }
        [[nodiscard]] const R* sin() const noexcept { return storage.data() + sin_at; }
    };

    std::size_t n_;
    bool avx2_;
    std::vector<std::uint32_t> rev_;
    Twiddles<double> tw_;
    Twiddles<float> tw32_;  // the same rounded to float; empty unless `single`
};

}  // namespace kestrune::spectral
