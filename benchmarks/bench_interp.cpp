// Core orbit interpolation throughput on one core: every satellite of a day's orbit file at
// every 30 s epoch, against the plain form that sorts all of a satellite's records per call.
//
//   build/core/bench_interp [orbit.sp3]   (default: ../shared/data/igs21385.sp3)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <vector>

#include "navigation/sp3/interpolation.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::orbits;
using namespace kestrune::geometry;

// Processor time of this thread: the machine may be shared, and time spent waiting for a
// core is not the code's.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The plain form: stable sort of every record by distance in time, the nearest nine, Neville.
std::optional<Ecef> sort_per_call(const Sp3Orbit& orbit, const Epoch& target,
                                  std::vector<std::uint32_t>& idx) {
    const double jt = julian_date(target);
    idx.resize(orbit.records.size());
    std::iota(idx.begin(), idx.end(), 0U);
    std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
        return 86400.0 * std::fabs(jt - orbit.jd[a]) < 86400.0 * std::fabs(jt - orbit.jd[b]);
    });
    std::stable_sort(idx.begin(), idx.begin() + 9,
                     [&](std::uint32_t a, std::uint32_t b) { return orbit.tau[a] < orbit.tau[b]; });
    const double t = jt * 86400.0;
    double tau[9], d[9], p[3][9];
    for (int i = 0; i < 9; ++i) {
        tau[i] = orbit.tau[idx[i]];
        d[i] = tau[i] - t;
        const Ecef& q = orbit.records[idx[i]].position;
        p[0][i] = q.x;
        p[1][i] = q.y;
        p[2][i] = q.z;
    }
    for (auto& c : p)
        for (int m = 1; m < 9; ++m)
            for (int i = 0; i + m < 9; ++i)
                c[i] = (d[i + m] * c[i] - d[i] * c[i + 1]) / (tau[i + m] - tau[i]);
    return Ecef{p[0][0], p[1][0], p[2][0]};
}

struct Run {
    double calls_per_second;
    double checksum;
    std::size_t calls;
};

template <class F>
Run time_passes(const Sp3Data& data, const std::vector<Epoch>& epochs, F&& interpolate) {
    Run best{0.0, 0.0, 0};
    for (int rep = 0; rep < 5; ++rep) {
        double sum = 0.0;
        std::size_t calls = 0;
        const double start = thread_seconds();
        for (const auto& orbit : data.orbits) {
            for (const auto& e : epochs) {
                if (auto p = interpolate(orbit, e)) sum += p->x;
                ++calls;
            }
        }
        const double s = thread_seconds() - start;
        const double rate = static_cast<double>(calls) / s;
        if (rate > best.calls_per_second) best = Run{rate, sum, calls};
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path path =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "shared" /
                       "data" / "igs21385.sp3";
    auto data = read_sp3(path.string());
    if (!data) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), data.error().text().c_str());
        return 1;
    }
    // Every 30 s of the day of the first record.
    const Epoch first = data->orbits.front().records.front().epoch;
    std::vector<Epoch> epochs;
    for (int k = 0; k < 2880; ++k) {
        const int s = k * 30;
        epochs.push_back(Epoch{first.year, first.month, first.day, static_cast<std::uint32_t>(s / 3600),
                               static_cast<std::uint32_t>(s / 60 % 60), static_cast<double>(s % 60)});
    }

    // Every call of both forms compared bit for bit; ties at the window's edge counted.
    std::size_t mismatches = 0, ties = 0, compared = 0;
    std::vector<std::uint32_t> scratch;
    for (const auto& orbit : data->orbits) {
        for (const auto& e : epochs) {
            const auto a = interpolate_orbit(orbit, data->interval, e);
            const auto b = sort_per_call(orbit, e, scratch);
            const double jt = julian_date(e);
            std::vector<double> dist;
            for (double jd : orbit.jd) dist.push_back(86400.0 * std::fabs(jt - jd));
            std::sort(dist.begin(), dist.end());
            ties += dist.size() > 9 && dist[8] == dist[9];
            ++compared;
            mismatches += !a || !b || a->x != b->x || a->y != b->y || a->z != b->z;
        }
    }

    const Run fast = time_passes(*data, epochs, [&](const Sp3Orbit& o, const Epoch& e) {
        return interpolate_orbit(o, data->interval, e);
    });
    const Run plain = time_passes(
        *data, epochs, [&](const Sp3Orbit& o, const Epoch& e) { return sort_per_call(o, e, scratch); });
    std::printf("orbit file: %s (%zu satellites, %zu epochs of 30 s)\n", path.filename().c_str(),
                data->orbits.size(), epochs.size());
    std::printf("binary-search window: %12.0f interpolations/s  (%zu calls, checksum %.6e)\n",
                fast.calls_per_second, fast.calls, fast.checksum);
    std::printf("sort per call:        %12.0f interpolations/s  (checksum %.6e)\n", plain.calls_per_second,
                plain.checksum);
    std::printf("ratio: %.1fx\n", fast.calls_per_second / plain.calls_per_second);
    std::printf("compared %zu calls (%zu with a tie at the window's edge): %zu differ\n", compared, ties,
                mismatches);
    return 0;
}
