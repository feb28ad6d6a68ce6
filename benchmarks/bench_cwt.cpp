// Core Morlet transform of a one-day 1 Hz series (n = 86,400, dt = 1 s, 124 scales) on one
// thread and on every thread of the pool; prints the best of a few runs and the speed-up.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "analysis/advanced/morlet_cwt.hpp"

namespace {

double best_seconds(const std::vector<double>& y, int repeats) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        auto res = kestrune::morlet_cwt(y, 1.0, 0.125, std::nullopt);
        const auto t1 = std::chrono::steady_clock::now();
        if (!res || res->scales.size() != 124) std::abort();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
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
        y[i] = 45.0 + 3.0 * std::sin(kestrune::kTwoPi * static_cast<double>(i) / 300.0) + noise;
    }
    double one, all;
    {
        oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, 1);
        one = best_seconds(y, repeats);
    }
    all = best_seconds(y, repeats);
    std::printf("core morlet_cwt n=86400 dt=1 (124 scales): 1 thread %.4f s, 2 threads %.4f s, speed-up %.2fx\n",
                one, all, one / all);
    return 0;
}
