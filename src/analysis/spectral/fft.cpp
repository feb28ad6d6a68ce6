#include "analysis/spectral/fft.hpp"

// The vector helpers below are always inlined, so the calling convention for vector values
// never applies to them.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace kestrune::spectral {

namespace {

// Stages whose blocks are at most this long run block by block, so a block passes through
// all of them while it sits in the first-level cache (data and twiddles together).
constexpr std::size_t kCacheBlock = 1024;
// The same one level out: stages whose blocks are at most this long run block by block in the
// second-level cache (a block's data and the twiddles of its stages, 1 MB together).
constexpr std::size_t kOuterBlock = 32768;
// Single-precision values take half the bytes: twice as many of them make a first-level block.
// Their second-level block holds as many values as a double one (half the bytes): with rows
// and twiddles placed apart within the page, that beat a block of half the length by a few
// per cent on the day's transform, as it leaves one stage fewer over the whole row.
template <class R>
inline constexpr std::size_t kCacheBlockOf = std::is_same_v<R, float> ? 2 * kCacheBlock : kCacheBlock;

// 32 bytes of values (four doubles or eight floats), loaded and stored without alignment
// requirements: one AVX2 register.
template <class R>
struct VecOf;
template <>
struct VecOf<double> {
    typedef double type __attribute__((vector_size(32)));
};
template <>
struct VecOf<float> {
    typedef float type __attribute__((vector_size(32)));
};
template <class R>
using vec = typename VecOf<R>::type;
template <class R>
inline constexpr std::size_t kLanes = 32 / sizeof(R);
typedef vec<double> v4;

// Every lane x (one broadcast instruction).
template <class V, class R>
[[gnu::always_inline]] inline V splat(R x) noexcept {
    if constexpr (sizeof(V) / sizeof(R) == 4)
        return V{x, x, x, x};
    else
        return V{x, x, x, x, x, x, x, x};
}

// One butterfly's product, written out so that it is the textbook complex product. For the
// inverse the twiddle is the conjugate: (c, -s) * (xr, xi), with the same roundings.
template <bool Inverse, class T>
[[gnu::always_inline]] inline void twiddle_mul(T c, T s, T xr, T xi, T& tr, T& ti) noexcept {
    if constexpr (Inverse) {
        tr = c * xr + s * xi;  // c*xr - (-s)*xi
        ti = c * xi - s * xr;  // c*xi + (-s)*xr
    } else {
        tr = c * xr - s * xi;
        ti = c * xi + s * xr;
    }
}

template <class T, class R>
[[gnu::always_inline]] inline T load(const R* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);  // an unaligned load
    return v;
}
template <class R, class T>
[[gnu::always_inline]] inline void store(R* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// Butterflies j .. j + width of stage `len` for the pair of half-blocks at r0/i0 and r1/i1.
template <bool Inverse, class T, class R>
[[gnu::always_inline]] inline void butterfly(R* r0, R* i0, R* r1, R* i1, const R* wc, const R* ws,
                                             std::size_t j) noexcept {
    T tr, ti;
    twiddle_mul<Inverse>(load<T>(wc + j), load<T>(ws + j), load<T>(r1 + j), load<T>(i1 + j), tr, ti);
    const T ur = load<T>(r0 + j), ui = load<T>(i0 + j);
    store(r0 + j, ur + tr);
    store(i0 + j, ui + ti);
    store(r1 + j, ur - tr);
    store(i1 + j, ui - ti);
}

// Stage `len` over [0, count) of the data.
template <bool Inverse, class R>
[[gnu::always_inline]] inline void radix2_pass(R* re, R* im, std::size_t count, std::size_t len, const R* wc,
                                               const R* ws) noexcept {
    constexpr std::size_t L = kLanes<R>;
    const std::size_t half = len / 2;
    for (std::size_t b = 0; b < count; b += len) {
        std::size_t j = 0;
        for (; j + L <= half; j += L)
            butterfly<Inverse, vec<R>>(re + b, im + b, re + b + half, im + b + half, wc, ws, j);
        for (; j < half; ++j) butterfly<Inverse, R>(re + b, im + b, re + b + half, im + b + half, wc, ws, j);
    }
}

// The four quarters a, b, c, d of a block after stages `len` and `2 len`, for values
// j .. j + width: each value is loaded once and goes through both butterflies in registers,
// with exactly the operations of two separate passes. r[k] and i[k] belong at quarter k.
template <class T>
struct Quarters {
    T r[4], i[4];
};

template <bool Inverse, class T, class R>
[[gnu::always_inline]] inline Quarters<T> two_stages(const R* re, const R* im, std::size_t q, const R* wc1,
                                                     const R* ws1, const R* wc2, const R* ws2,
                                                     std::size_t j) noexcept {
    const T c1 = load<T>(wc1 + j), s1 = load<T>(ws1 + j);
    T tr, ti;
    // stage len: (a, b) and (c, d), both with twiddle j of that stage
    twiddle_mul<Inverse>(c1, s1, load<T>(re + q + j), load<T>(im + q + j), tr, ti);
    const T ar0 = load<T>(re + j), ai0 = load<T>(im + j);
    const T ar = ar0 + tr, ai = ai0 + ti, br = ar0 - tr, bi = ai0 - ti;
    twiddle_mul<Inverse>(c1, s1, load<T>(re + 3 * q + j), load<T>(im + 3 * q + j), tr, ti);
    const T cr0 = load<T>(re + 2 * q + j), ci0 = load<T>(im + 2 * q + j);
    const T cr = cr0 + tr, ci = ci0 + ti, dr = cr0 - tr, di = ci0 - ti;
    // stage 2 len: (a, c) with twiddle j, (b, d) with twiddle j + q
    Quarters<T> out;
    twiddle_mul<Inverse>(load<T>(wc2 + j), load<T>(ws2 + j), cr, ci, tr, ti);
    out.r[0] = ar + tr, out.i[0] = ai + ti, out.r[2] = ar - tr, out.i[2] = ai - ti;
    twiddle_mul<Inverse>(load<T>(wc2 + q + j), load<T>(ws2 + q + j), dr, di, tr, ti);
    out.r[1] = br + tr, out.i[1] = bi + ti, out.r[3] = br - tr, out.i[3] = bi - ti;
    return out;
}

template <bool Inverse, class T, class R>
[[gnu::always_inline]] inline void butterfly4(R* re, R* im, std::size_t q, const R* wc1, const R* ws1,
                                              const R* wc2, const R* ws2, std::size_t j) noexcept {
    const Quarters<T> v = two_stages<Inverse, T>(re, im, q, wc1, ws1, wc2, ws2, j);
    for (std::size_t k = 0; k < 4; ++k) {
        store(re + k * q + j, v.r[k]);
        store(im + k * q + j, v.i[k]);
    }
}

template <bool Inverse, class R>
[[gnu::always_inline]] inline void radix4_pass(R* re, R* im, std::size_t count, std::size_t len, const R* wc1,
                                               const R* ws1, const R* wc2, const R* ws2) noexcept {
    constexpr std::size_t L = kLanes<R>;
    const std::size_t q = len / 2;
    for (std::size_t b = 0; b < count; b += 2 * len) {
        std::size_t j = 0;
        for (; j + L <= q; j += L) butterfly4<Inverse, vec<R>>(re + b, im + b, q, wc1, ws1, wc2, ws2, j);
        for (; j < q; ++j) butterfly4<Inverse, R>(re + b, im + b, q, wc1, ws1, wc2, ws2, j);
    }
}

// Stages first_len ... last_len (powers of two) over [0, count), two at a time.
template <bool Inverse, class R>
[[gnu::always_inline]] inline void run_range(R* re, R* im, std::size_t count, std::size_t first_len,
                                             std::size_t last_len, const R* cs, const R* sn) noexcept {
    std::size_t len = first_len;
    while (len <= last_len) {
        const std::size_t o1 = len / 2 - 1;
        if (2 * len <= last_len) {
            const std::size_t o2 = len - 1;
            radix4_pass<Inverse>(re, im, count, len, cs + o1, sn + o1, cs + o2, sn + o2);
            len *= 4;
        } else {
            radix2_pass<Inverse>(re, im, count, len, cs + o1, sn + o1);
            len *= 2;
        }
    }
}

template <bool Inverse>
[[gnu::always_inline]] inline void run_all(double* re, double* im, std::size_t n, std::size_t first_len,
                                           const double* cs, const double* sn) noexcept {
    if (first_len > n) return;
    std::size_t len = first_len;
    if (n > kCacheBlock && first_len <= kCacheBlock) {
        // Short stages never mix blocks of kCacheBlock values: finish each block in cache.
        for (std::size_t b = 0; b < n; b += kCacheBlock)
            run_range<Inverse>(re + b, im + b, kCacheBlock, first_len, kCacheBlock, cs, sn);
        len = 2 * kCacheBlock;
    }
    run_range<Inverse>(re, im, n, len, n, cs, sn);
}

// First arithmetic stage of an inverse transform whose input blocks of h values are
// constant, over positions [begin, end): the block pair at b (length 2h, pair index
// q = b / 2h) holds bin rev_p(2q) in its lower half and bin rev_p(2q + 1) in its upper half,
// which are entries 2q and 2q + 1 of the bins in bit-reversed order.
template <bool Inverse, class R>
[[gnu::always_inline]] inline void constant_halves_stage(const R* vr, const R* vi, std::size_t h,
                                                         std::size_t begin, std::size_t end, R* re, R* im,
                                                         const R* wc, const R* ws) noexcept {
    using V = vec<R>;
    constexpr std::size_t L = kLanes<R>;
    for (std::size_t b = begin; b < end; b += 2 * h) {
        const std::size_t m = b / h;
        R* r0 = re + b;
        R* i0 = im + b;
        R* r1 = re + b + h;
        R* i1 = im + b + h;
        const R ur = vr[m], ui = vi[m], xr = vr[m + 1], xi = vi[m + 1];
        std::size_t j = 0;
        if (h >= L) {
            const V urv = splat<V>(ur), uiv = splat<V>(ui);
            const V xrv = splat<V>(xr), xiv = splat<V>(xi);
            for (; j + L <= h; j += L) {
                V tr, ti;
                twiddle_mul<Inverse>(load<V>(wc + j), load<V>(ws + j), xrv, xiv, tr, ti);
                store(r0 + j, urv + tr);
                store(i0 + j, uiv + ti);
                store(r1 + j, urv - tr);
                store(i1 + j, uiv - ti);
            }
        }
        for (; j < h; ++j) {
            R tr, ti;
            twiddle_mul<Inverse>(wc[j], ws[j], xr, xi, tr, ti);
            r0[j] = ur + tr;
            i0[j] = ui + ti;
            r1[j] = ur - tr;
            i1[j] = ui - ti;
        }
    }
}

// The same stage for h = 2 or 4 in single precision, where a vector of eight spans 8 / 2h
// block pairs: lane l is position l mod 2h of its pair, the lower half u + t and the upper
// u - t, written u + (-1) t, which rounds as u - t does. [begin, end) spans whole vectors.
template <bool Inverse, std::size_t H>
[[gnu::always_inline]] inline void constant_halves_narrow(const float* vr, const float* vi, std::size_t begin,
                                                          std::size_t end, float* re, float* im,
                                                          const float* wc, const float* ws) noexcept {
    using V = vec<float>;
    constexpr std::size_t L = kLanes<float>;
    V c, sn, sign;
    for (std::size_t l = 0; l < L; ++l) {
        constexpr std::size_t pair = 2 * H;
        c[l] = wc[l % pair % H];
        sn[l] = ws[l % pair % H];
        sign[l] = l % pair < H ? 1.0f : -1.0f;
    }
    for (std::size_t b = begin; b < end; b += L) {
        const float* pr = vr + b / H;  // the first pair's bins; pair k's are pr[2k], pr[2k + 1]
        const float* pi = vi + b / H;
        V ur, ui, xr, xi;
        for (std::size_t l = 0; l < L; ++l) {
            const std::size_t m = l / (2 * H) * 2;
            ur[l] = pr[m];
            ui[l] = pi[m];
            xr[l] = pr[m + 1];
            xi[l] = pi[m + 1];
        }
        V tr, ti;
        twiddle_mul<Inverse>(c, sn, xr, xi, tr, ti);
        store(re + b, ur + sign * tr);
        store(im + b, ui + sign * ti);
    }
}

// The stage of length 8 in single precision, each block of eight one vector: values j and
// j + 4 of a block are its lanes j and j + 4, brought together by shuffles.
template <bool Inverse>
[[gnu::always_inline]] inline void half_vector_stage(float* re, float* im, std::size_t count, const float* wc,
                                                     const float* ws) noexcept {
    using V = vec<float>;
    const V c = {wc[0], wc[1], wc[2], wc[3], wc[0], wc[1], wc[2], wc[3]};
    const V sn = {ws[0], ws[1], ws[2], ws[3], ws[0], ws[1], ws[2], ws[3]};
    const V sign = {1, 1, 1, 1, -1, -1, -1, -1};
    for (std::size_t b = 0; b < count; b += 8) {
        const V r = load<V>(re + b), i = load<V>(im + b);
        const V ur = __builtin_shufflevector(r, r, 0, 1, 2, 3, 0, 1, 2, 3);
        const V ui = __builtin_shufflevector(i, i, 0, 1, 2, 3, 0, 1, 2, 3);
        const V xr = __builtin_shufflevector(r, r, 4, 5, 6, 7, 4, 5, 6, 7);
        const V xi = __builtin_shufflevector(i, i, 4, 5, 6, 7, 4, 5, 6, 7);
        V tr, ti;
        twiddle_mul<Inverse>(c, sn, xr, xi, tr, ti);
        store(re + b, ur + sign * tr);
        store(im + b, ui + sign * ti);
    }
}

// Inverse transform of a spectrum whose bins from p on are zero (vr, vi: bins 0 .. p-1 in
// bit-reversed order over log2 p bits).
// In bit-reversed order bin k < p sits at the start of a block of h = n/p values whose other
// entries are zero, and the stages up to length h only copy that value across its block
// (u + w*0 = u - w*0 = u). So the first stage that does arithmetic, of length 2h, sees two
// constant halves; it is computed straight from the bins, which the bit-reversed order puts
// in memory order, and each cache block then goes on through the short stages before the next
// is started.
// Stages run up to length `top` (n for the whole transform; n/2 leaves the last stage to the
// caller, which needs 2h <= n/2).
template <bool Inverse, class R>
[[gnu::always_inline]] inline void inverse_leading(const R* vr, const R* vi, std::size_t p, R* re, R* im,
                                                   std::size_t n, const R* cs, const R* sn,
                                                   std::size_t top) noexcept {
    const std::size_t h = n / p;
    if (p == 1) {
        for (std::size_t i = 0; i < n; ++i) re[i] = vr[0], im[i] = vi[0];
        return;
    }
    const R* wc = cs + h - 1;  // twiddles of the stage of length 2h
    const R* ws = sn + h - 1;
    const std::size_t outer = std::min(top, kOuterBlock);
    const std::size_t block = std::min(outer, kCacheBlockOf<R>);
    if (2 * h > outer) {
        constant_halves_stage<Inverse>(vr, vi, h, 0, n, re, im, wc, ws);
        run_range<Inverse>(re, im, n, 4 * h, top, cs, sn);
        return;
    }
    for (std::size_t ob = 0; ob < n; ob += outer) {
        if (2 * h > block) {
            constant_halves_stage<Inverse>(vr, vi, h, ob, ob + outer, re, im, wc, ws);
            run_range<Inverse>(re + ob, im + ob, outer, 4 * h, outer, cs, sn);
            continue;
        }
        for (std::size_t b = ob; b < ob + outer; b += block) {
            if constexpr (std::is_same_v<R, float>) {
                if ((h == 2 || h == 4) && block % kLanes<R> == 0) {  // pairs narrower than a vector
                    if (h == 2)
                        constant_halves_narrow<Inverse, 2>(vr, vi, b, b + block, re, im, wc, ws);
                    else
                        constant_halves_narrow<Inverse, 4>(vr, vi, b, b + block, re, im, wc, ws);
                    std::size_t next = 4 * h;
                    if (h == 2) {
                        half_vector_stage<Inverse>(re + b, im + b, block, cs + 3, sn + 3);
                        next = 16;
                    }
                    run_range<Inverse>(re + b, im + b, block, next, block, cs, sn);
                    continue;
                }
            }
            constant_halves_stage<Inverse>(vr, vi, h, b, b + block, re, im, wc, ws);
            run_range<Inverse>(re + b, im + b, block, 4 * h, block, cs, sn);
        }
        run_range<Inverse>(re + ob, im + ob, outer, 2 * block, outer, cs, sn);
    }
    run_range<Inverse>(re, im, n, 2 * outer, top, cs, sn);
}

// Where the last stage puts sample i of the inverse transform, given its unscaled real and
// imaginary parts (scalars or vectors of consecutive samples): scaled by 1/n into a row of
// complex values, or as the squared modulus of the scaled value into a row of power (of the
// transform's own precision).
struct WaveSink {
    using Real = double;
    std::complex<double>* out;
    double scale;
    template <class T>
    [[gnu::always_inline]] void put(std::size_t i, T re, T im) const noexcept {
        // std::complex<double> is laid out as double[2] (array-oriented access).
        double* o = reinterpret_cast<double*>(out) + 2 * i;
        const T wr = re * scale, wi = im * scale;
        if constexpr (std::is_same_v<T, double>) {
            o[0] = wr;
            o[1] = wi;
        } else {
            store(o, __builtin_shufflevector(wr, wi, 0, 4, 1, 5));
            store(o + 4, __builtin_shufflevector(wr, wi, 2, 6, 3, 7));
        }
    }
};

template <class R>
struct PowerSink {
    using Real = R;
    R* out;
    R scale;
    template <class T>
    [[gnu::always_inline]] void put(std::size_t i, T re, T im) const noexcept {
        const T wr = re * scale, wi = im * scale;
        store(out + i, wr * wr + wi * wi);
    }
};

// A power row that also keeps its largest value (NaNs aside), lane by lane for vectors.
template <class R>
struct PeakPowerSink {
    using Real = R;
    R* out;
    R scale;
    mutable vec<R> top = {};  // powers are never negative: zero is a floor
    mutable R top1 = 0;
    template <class T>
    [[gnu::always_inline]] void put(std::size_t i, T re, T im) const noexcept {
        const T wr = re * scale, wi = im * scale;
        const T v = wr * wr + wi * wi;
        store(out + i, v);
        if constexpr (std::is_same_v<T, R>)
            top1 = v > top1 ? v : top1;
        else
            top = v > top ? v : top;
    }
    [[nodiscard]] R peak() const noexcept {
        R m = top1;
        for (std::size_t l = 0; l < kLanes<R>; ++l) m = top[l] > m ? top[l] : m;
        return m;
    }
};

// The last stage (length n) of an inverse transform whose earlier stages are done in re and
// im, handing samples 0 .. count-1 to the sink instead of storing them back: sample j and
// sample j + n/2 come from the butterfly j, and those from count on are not computed.
template <class R, class Sink>
[[gnu::always_inline]] inline void last_stage_into(const R* re, const R* im, std::size_t n, std::size_t count,
                                                   const R* cs, const R* sn, const Sink& sink) noexcept {
    constexpr std::size_t L = kLanes<R>;
    const std::size_t half = n / 2;
    const R* wc = cs + half - 1;
    const R* ws = sn + half - 1;
    const std::size_t both = count > half ? std::min(count - half, half) : 0;
    const std::size_t lower = std::min(count, half);
    auto pass = [&]<bool Upper>(std::size_t begin, std::size_t end) {
        auto one = [&]<class T>(std::size_t j) {
            T tr, ti;
            twiddle_mul<true>(load<T>(wc + j), load<T>(ws + j), load<T>(re + half + j),
                              load<T>(im + half + j), tr, ti);
            const T ur = load<T>(re + j), ui = load<T>(im + j);
            sink.template put<T>(j, ur + tr, ui + ti);
            if constexpr (Upper) sink.template put<T>(j + half, ur - tr, ui - ti);
        };
        std::size_t j = begin;
        for (; j + L <= end; j += L) one.template operator()<vec<R>>(j);
        for (; j < end; ++j) one.template operator()<R>(j);
    };
    pass.template operator()<true>(0, both);
    pass.template operator()<false>(both, lower);
}

// Hands the lanes of a vector of samples from position i on to the sink, those below count.
template <class R, class Sink>
[[gnu::always_inline]] inline void put_below(const Sink& sink, std::size_t i, std::size_t count, vec<R> r,
                                             vec<R> m) noexcept {
    constexpr std::size_t L = kLanes<R>;
    if (i + L <= count) {
        sink.template put<vec<R>>(i, r, m);
        return;
    }
    for (std::size_t l = 0; l < L && i + l < count; ++l) sink.template put<R>(i + l, r[l], m[l]);
}

// The last two stages (lengths n/2 and n, n/4 a multiple of the vector width) in one pass, as
// two_stages computes them, handing samples 0 .. count-1 to the sink: quarter values j,
// j + n/4, j + n/2 and j + 3n/4 become samples j, j + n/4, j + n/2 and j + 3n/4.
template <class R, class Sink>
[[gnu::always_inline]] inline void last_two_stages_into(const R* re, const R* im, std::size_t n,
                                                        std::size_t count, const R* cs, const R* sn,
                                                        const Sink& sink) noexcept {
    constexpr std::size_t L = kLanes<R>;
    const std::size_t q = n / 4;
    const R* wc1 = cs + q - 1;  // stage n/2
    const R* ws1 = sn + q - 1;
    const R* wc2 = cs + 2 * q - 1;  // stage n
    const R* ws2 = sn + 2 * q - 1;
    const std::size_t end = std::min(q, count);  // beyond it no quarter holds a wanted sample
    for (std::size_t j = 0; j < end; j += L) {
        const Quarters<vec<R>> v = two_stages<true, vec<R>>(re, im, q, wc1, ws1, wc2, ws2, j);
        for (std::size_t k = 0; k < 4 && j + k * q < count; ++k)
            put_below<R>(sink, j + k * q, count, v.r[k], v.i[k]);
    }
}

// The inverse of a leading band (bins from p on zero) scaled by 1/n, samples 0 .. count-1
// handed to the sink; re and im are scratch of n values.
template <class R, class Sink>
[[gnu::always_inline]] inline void inverse_leading_into(const R* vr, const R* vi, std::size_t p, R* re, R* im,
                                                        std::size_t n, const R* cs, const R* sn,
                                                        std::size_t count, const Sink& sink) noexcept {
    if (p < 4) {  // the last stage is the first with arithmetic: no stage to fuse with
        inverse_leading<true>(vr, vi, p, re, im, n, cs, sn, n);
        for (std::size_t i = 0; i < count; ++i) sink.template put<R>(i, re[i], im[i]);
        return;
    }
    if (p >= 8 && n >= 4 * kLanes<R>) {  // the stage of length n/2 has arithmetic: fuse the last two
        inverse_leading<true>(vr, vi, p, re, im, n, cs, sn, n / 4);
        last_two_stages_into(re, im, n, count, cs, sn, sink);
        return;
    }
    inverse_leading<true>(vr, vi, p, re, im, n, cs, sn, n / 2);
    last_stage_into(re, im, n, count, cs, sn, sink);
}

// The kernels built for the baseline instruction set and for AVX2 (wider registers, no
// fused multiply-add, so the roundings stay those of the textbook loop).
template <bool Inverse>
void run_all_baseline(double* re, double* im, std::size_t n, std::size_t first_len, const double* cs,
                      const double* sn) noexcept {
    run_all<Inverse>(re, im, n, first_len, cs, sn);
}
void inverse_leading_baseline(const double* vr, const double* vi, std::size_t p, double* re, double* im,
                              std::size_t n, const double* cs, const double* sn) noexcept {
    inverse_leading<true>(vr, vi, p, re, im, n, cs, sn, n);
}
template <class R, class Sink>
void inverse_leading_into_baseline(const R* vr, const R* vi, std::size_t p, R* re, R* im, std::size_t n,
                                   const R* cs, const R* sn, std::size_t count, const Sink& sink) noexcept {
    inverse_leading_into(vr, vi, p, re, im, n, cs, sn, count, sink);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KESTRUNE_FFT_AVX2 1
template <bool Inverse>
[[gnu::target("avx2")]] void run_all_avx2(double* re, double* im, std::size_t n, std::size_t first_len,
                                          const double* cs, const double* sn) noexcept {
    run_all<Inverse>(re, im, n, first_len, cs, sn);
}
[[gnu::target("avx2")]] void inverse_leading_avx2(const double* vr, const double* vi, std::size_t p,
                                                  double* re, double* im, std::size_t n, const double* cs,
                                                  const double* sn) noexcept {
    inverse_leading<true>(vr, vi, p, re, im, n, cs, sn, n);
}
template <class R, class Sink>
[[gnu::target("avx2")]] void inverse_leading_into_avx2(const R* vr, const R* vi, std::size_t p, R* re, R* im,
                                                       std::size_t n, const R* cs, const R* sn,
                                                       std::size_t count, const Sink& sink) noexcept {
    inverse_leading_into(vr, vi, p, re, im, n, cs, sn, count, sink);
}
#endif

bool have_avx2() noexcept {
#ifdef KESTRUNE_FFT_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

template <class R>
void FftPlan::Twiddles<R>::place(std::size_t count) {
    constexpr std::size_t page = kPageBytes / sizeof(R);
    storage.resize(2 * count + 3 * page);
    // Entry len/2 - 1 opens stage len: one value before a quarter boundary.
    cos_at = detail::index_past_page(storage, sizeof(R));
    sin_at = cos_at + detail::run_stride<R>(count + 1, 1);
}

FftPlan::FftPlan(std::size_t n, bool single) : n_(n), avx2_(have_avx2()), rev_(n) {
    // i's reversal is that of i / 2 shifted down one bit, with i's lowest bit on top.
    const int bits = n > 1 ? std::countr_zero(n) : 0;
    for (std::size_t i = 1; i < n; ++i)
        rev_[i] = (rev_[i >> 1] >> 1) | (static_cast<std::uint32_t>(i & 1) << (bits - 1));
    const std::size_t count = n > 1 ? n - 1 : 0;
    tw_.place(count);
    double* cs = tw_.cos();
    double* sn = tw_.sin();
    // The last stage's table is that of the whole length, w[k] = exp(-2 pi i k / n); every
    // shorter stage takes every (n/len)-th of its entries, copied out so that each stage reads
    // its twiddles contiguously.
    const std::size_t half = n / 2;
    double* wc = cs + (half > 0 ? half - 1 : 0);
    double* ws = sn + (half > 0 ? half - 1 : 0);
    for (std::size_t k = 0; k < half; ++k) {
        const double theta = -1.0 * kTwoPi * static_cast<double>(k) / static_cast<double>(n);
        wc[k] = std::cos(theta);
        ws[k] = std::sin(theta);
    }
    for (std::size_t len = 2; len < n; len *= 2) {
        const std::size_t h = len / 2, stride = n / len, off = h - 1;
        for (std::size_t j = 0; j < h; ++j) {
            cs[off + j] = wc[j * stride];
            sn[off + j] = ws[j * stride];
        }
    }
    // Single-precision twiddles are the double ones rounded once, so they stay within half an
    // ulp of the exact values however long the transform.
    if (single) {
        tw32_.place(count);
        std::copy(cs, cs + count, tw32_.cos());
        std::copy(sn, sn + count, tw32_.sin());
    }
}

void FftPlan::run_stages(double* re, double* im, bool inverse, std::size_t first_len) const noexcept {
    if (n_ < 2) return;
    if (first_len < 2) first_len = 2;
#ifdef KESTRUNE_FFT_AVX2
    if (avx2_) {
        if (inverse)
            run_all_avx2<true>(re, im, n_, first_len, tw_.cos(), tw_.sin());
        else
            run_all_avx2<false>(re, im, n_, first_len, tw_.cos(), tw_.sin());
        return;
    }
#endif
    if (inverse)
        run_all_baseline<true>(re, im, n_, first_len, tw_.cos(), tw_.sin());
    else
        run_all_baseline<false>(re, im, n_, first_len, tw_.cos(), tw_.sin());
}

void FftPlan::inverse_of_leading(const double* vr, const double* vi, std::size_t p, double* re,
                                 double* im) const noexcept {
    if (n_ == 0) return;
#ifdef KESTRUNE_FFT_AVX2
    if (avx2_) {
        inverse_leading_avx2(vr, vi, p, re, im, n_, tw_.cos(), tw_.sin());
        return;
    }
#endif
    inverse_leading_baseline(vr, vi, p, re, im, n_, tw_.cos(), tw_.sin());
}

template <class Sink>
void FftPlan::inverse_into(const typename Sink::Real* vr, const typename Sink::Real* vi, std::size_t p,
                           typename Sink::Real* re, typename Sink::Real* im, std::size_t count,
                           const Sink& sink) const noexcept {
    using R = typename Sink::Real;
    if (n_ == 0 || count == 0) return;
    const R* cs = nullptr;
    const R* sn = nullptr;
    if constexpr (std::is_same_v<R, float>) {
        cs = tw32_.cos();
        sn = tw32_.sin();
    } else {
        cs = tw_.cos();
        sn = tw_.sin();
    }
#ifdef KESTRUNE_FFT_AVX2
    if (avx2_) {
        inverse_leading_into_avx2(vr, vi, p, re, im, n_, cs, sn, count, sink);
        return;
    }
#endif
    inverse_leading_into_baseline(vr, vi, p, re, im, n_, cs, sn, count, sink);
}

void FftPlan::inverse_of_leading(const double* vr, const double* vi, std::size_t p, double* re, double* im,
                                 std::span<std::complex<double>> out) const noexcept {
    inverse_into(vr, vi, p, re, im, std::min(out.size(), n_),
                 WaveSink{out.data(), 1.0 / static_cast<double>(n_)});
}

void FftPlan::inverse_power_of_leading(const double* vr, const double* vi, std::size_t p, double* re,
                                       double* im, std::span<double> out) const noexcept {
    inverse_into(vr, vi, p, re, im, std::min(out.size(), n_),
                 PowerSink<double>{out.data(), 1.0 / static_cast<double>(n_)});
}

float FftPlan::inverse_power_of_leading(const float* vr, const float* vi, std::size_t p, float* re, float* im,
                                        std::span<float> out) const noexcept {
    if (tw32_.empty()) return 0.0f;  // a plan built without single precision
    const PeakPowerSink<float> sink{out.data(), 1.0f / static_cast<float>(n_)};
    inverse_into(vr, vi, p, re, im, std::min(out.size(), n_), sink);
    return sink.peak();
}

Result<void> fft_in_place(std::span<std::complex<double>> buffer, bool inverse) {
    const std::size_t n = buffer.size();
    if (n < 2) return {};
    if (!std::has_single_bit(n) || n > (std::size_t{1} << 32))
        return make_error(ErrorKind::Computation,
                          "FFT length must be a power of two, got " + std::to_string(n));
    const FftPlan plan(n);
    std::vector<double> rows;
    std::span<double> re, im;
    place_rows(rows, n, re, im);
    const auto rev = plan.reverse();
    for (std::size_t i = 0; i < n; ++i) {
        re[rev[i]] = buffer[i].real();
        im[rev[i]] = buffer[i].imag();
    }
    plan.run_stages(re.data(), im.data(), inverse);
    const double scale = inverse ? 1.0 / static_cast<double>(n) : 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (inverse)
            buffer[i] = {re[i] * scale, im[i] * scale};
        else
            buffer[i] = {re[i], im[i]};
    }
    return {};
}

}  // namespace kestrune::spectral
