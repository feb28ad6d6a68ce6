// Core Morlet transform of a one-day 1 Hz series (n = 86,400, dt = 1 s, 124 scales) on one
// thread and on every thread of the pool; prints the best of a few runs and the speed-up, for
// the complex rows, the power rows and the arithmetic alone; then the inverse transform of one
// scale by the width of its band (the leading bins that can be non-zero), which is where the
// time of a row goes.
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <vector>

#include "analysis/spectral/fft.hpp"
#include "analysis/spectral/morlet_cwt.hpp"
#include "utils/parallel/pool.hpp"

namespace {

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Timing {
    double wall = 1e300;  // s, best of the runs
    double cpu = 1e300;   // s of processor time, all threads, in the best run
};

// The whole transform, result rows included.
void full(const std::vector<double>& y) {
    auto res = kestrune::spectral::morlet_cwt(y, 1.0, 0.125, std::nullopt);
    if (!res || res->scales.size() != 124) std::abort();
}

// The power path: |W|^2 rows, half the output memory of the complex rows.
void power(const std::vector<double>& y) {
    auto res = kestrune::spectral::morlet_power(y, 1.0, 0.125, std::nullopt);
    if (!res || res->scales.size() != 124) std::abort();
}

// The single-precision power rows, into a fresh buffer on each call (as morlet_cwt_array with
// dtype="float32" allocates its result) and into one buffer reused from call to call (its
// `out`): half the bytes of the double rows.
void power_single(const std::vector<double>& y) {
    std::vector<float, kestrune::parallel::BulkAllocator<float>> rows(124 * y.size());
    auto res = kestrune::spectral::morlet_power_into(y, 1.0, 0.125, std::nullopt, rows);
    if (!res || res->scales.size() != 124) std::abort();
}

std::vector<float> g_reused;

void power_single_reused(const std::vector<double>& y) {
    g_reused.resize(124 * y.size());
    auto res = kestrune::spectral::morlet_power_into(y, 1.0, 0.125, std::nullopt, g_reused);
    if (!res || res->scales.size() != 124) std::abort();
}

// The same arithmetic with each row dropped once computed: what the numerics cost without
// the 171 MB of output memory.
void rows_dropped(const std::vector<double>& y) {
    const kestrune::spectral::MorletTransform tr(y, 1.0, 0.125, std::nullopt);
    std::vector<double> sink(tr.scales().size());
    tr.for_each_scale(
        0, tr.scales().size(),
        [&](std::size_t j, const kestrune::spectral::MorletTransform::Workspace& ws) { sink[j] = ws.re[j]; });
}

template <class F>
Timing best_of(const std::vector<double>& y, int repeats, F f) {
    Timing best;
    for (int r = 0; r < repeats; ++r) {
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        f(y);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = cpu_seconds();
        const double wall = std::chrono::duration<double>(t1 - t0).count();
        if (wall < best.wall) best = {wall, c1 - c0};
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<double> y(86400);
    std::uint64_t state = 12345;
    for (std::size_t i = 0; i < y.size(); ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double noise = static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
        y[i] = 45.0 + 3.0 * std::sin(kestrune::spectral::kTwoPi * static_cast<double>(i) / 300.0) + noise;
    }
    const std::size_t threads = kestrune::parallel::concurrency();
    auto report = [&](const char* what, auto f) {
        Timing one, all;
        {
            oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, 1);
            one = best_of(y, repeats, f);
        }
        all = best_of(y, repeats, f);
        std::printf("%s, best of %d:\n", what, repeats);
        std::printf("  1 thread : %.4f s (cpu %.4f s)\n", one.wall, one.cpu);
        std::printf("  %zu threads: %.4f s (cpu %.4f s)  speed-up %.2fx\n", threads, all.wall, all.cpu,
                    one.wall / all.wall);
    };
    report("core morlet_cwt n=86400 dt=1 (124 scales)", full);
    report("core morlet_power n=86400 dt=1 (124 scales)", power);
    report("  same, rows dropped once computed", rows_dropped);
    report("core morlet_power float32 n=86400 dt=1 (124 scales)", power_single);
    report("  same, into a reused buffer", power_single_reused);

    // One row's inverse transform (N = 131,072, the day's padded length) straight into its
    // 86,400 complex samples, by band width p: log2(p) butterfly stages.
    const std::size_t N = 131072;
    // The rows are placed as the transform's workspaces place them (apart within the page).
    const kestrune::spectral::FftPlan plan(N);
    std::vector<double> vr(N / 2), vi(N / 2), rows;
    std::span<double> re, im;
    kestrune::spectral::place_rows(rows, N, re, im);
    for (std::size_t i = 0; i < vr.size(); ++i) {
        vr[i] = std::sin(0.37 * static_cast<double>(i));
        vi[i] = std::cos(0.91 * static_cast<double>(i));
    }
    std::vector<std::complex<double>> row(y.size());
    std::printf("one row's inverse transform by band width (N = %zu, %zu samples out), best of %d:\n", N,
                row.size(), 5 * repeats);
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    for (std::size_t p = 4; p <= N / 2; p *= 4) {
        double best = 1e300;
        for (int r = 0; r < 5 * repeats; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            plan.inverse_of_leading(vr.data(), vi.data(), p, re.data(), im.data(), row);
            best =
                std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::printf("  p = %6zu (%2d stages): %7.1f us\n", p, std::countr_zero(p), 1e6 * best);
    }
    // The same in single precision, into the 86,400 values of a float32 power row.
    const kestrune::spectral::FftPlan plan32(N, true);
    std::vector<float> vr32(vr.begin(), vr.end()), vi32(vi.begin(), vi.end()), rows32, row32(y.size());
    std::span<float> re32, im32;
    kestrune::spectral::place_rows(rows32, N, re32, im32);
    std::printf("the same, single-precision power row:\n");
    for (std::size_t p = 4; p <= N / 2; p *= 4) {
        double best = 1e300;
        for (int r = 0; r < 5 * repeats; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            plan32.inverse_power_of_leading(vr32.data(), vi32.data(), p, re32.data(), im32.data(), row32);
            best =
                std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::printf("  p = %6zu (%2d stages): %7.1f us\n", p, std::countr_zero(p), 1e6 * best);
    }
    return 0;
}
