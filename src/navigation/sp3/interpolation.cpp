#include "navigation/sp3/interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune::orbits {

namespace {

constexpr std::size_t N = kInterpolationPoints;
using Window = std::array<std::uint32_t, N>;

// Distance in time as the difference of Julian dates, scaled afterwards. It is monotone on
// either side of the target, so the nearest records lie around the target's place.
inline double distance(double target_jd, double jd) noexcept {
    return 86400.0 * std::fabs(target_jd - jd);
}

// The common case: nine neighbours [s, s+9) whose farthest member is strictly nearer than
// both records just outside. Then they are all records within that distance, whatever order
// the file gave them in. The start is found by binary search: moving the window one record
// later pays while its first record is farther from the target than the one it would take in.
bool contiguous_window(const double* jd, std::size_t n, double target_jd, Window& pick) noexcept {
    const std::size_t last_start = n - N;
    std::size_t s = 0;
    std::size_t count = last_start;
    while (count > 0) {
        const std::size_t half = count / 2;
        const std::size_t mid = s + half;
        if (target_jd - jd[mid] > jd[mid + N] - target_jd) {
            s = mid + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }

    const double farthest = std::max(distance(target_jd, jd[s]), distance(target_jd, jd[s + N - 1]));
    if (s > 0 && !(distance(target_jd, jd[s - 1]) > farthest)) return false;
    if (s < last_start && !(distance(target_jd, jd[s + N]) > farthest)) return false;
    for (std::size_t i = 0; i < N; ++i) pick[i] = static_cast<std::uint32_t>(s + i);
    return true;
}

// Ties at the edge of the window: grow outward from the target, and where more records lie
// at one distance than places are left, the earliest in the file win, as a stable sort by
// distance would have it.
void window_with_ties(const Sp3Orbit& orbit, double target_jd, Window& pick) noexcept {
    const double* jd = orbit.jd.data();
    const auto end = static_cast<std::ptrdiff_t>(orbit.jd.size());
    auto dist = [&](std::ptrdiff_t i) { return distance(target_jd, jd[i]); };
    constexpr double none = std::numeric_limits<double>::infinity();

    std::size_t got = 0;
    auto right = static_cast<std::ptrdiff_t>(std::lower_bound(jd, jd + end, target_jd) - jd);
    std::ptrdiff_t left = right - 1;
    while (got < N) {
        const double d = std::min(left >= 0 ? dist(left) : none, right < end ? dist(right) : none);
        // Every record at this distance, on both sides: (left_end, left] and [right, right_end).
        std::ptrdiff_t left_end = left;
        while (left_end >= 0 && dist(left_end) == d) --left_end;
        std::ptrdiff_t right_end = right;
        while (right_end < end && dist(right_end) == d) ++right_end;
        const auto ties = static_cast<std::size_t>((left - left_end) + (right_end - right));
        if (got + ties <= N) {
            for (std::ptrdiff_t i = left; i > left_end; --i) pick[got++] = static_cast<std::uint32_t>(i);
            for (std::ptrdiff_t i = right; i < right_end; ++i) pick[got++] = static_cast<std::uint32_t>(i);
            left = left_end;
            right = right_end;
            continue;
        }
        std::int64_t last_taken = -1;
        while (got < N) {
            std::ptrdiff_t best = -1;
            std::uint32_t best_order = std::numeric_limits<std::uint32_t>::max();
            auto consider = [&](std::ptrdiff_t i) {
                const std::uint32_t o = orbit.file_order[static_cast<std::size_t>(i)];
                if (static_cast<std::int64_t>(o) > last_taken && o <= best_order) {
                    best = i;
                    best_order = o;
                }
            };
            for (std::ptrdiff_t i = left; i > left_end; --i) consider(i);
            for (std::ptrdiff_t i = right; i < right_end; ++i) consider(i);
            pick[got++] = static_cast<std::uint32_t>(best);
            last_taken = best_order;
        }
    }
    // Records are stored by time key, then file order: the window's evaluation order.
    std::sort(pick.begin(), pick.end());
}

// Two lanes of plain IEEE arithmetic: x and y of one point, or z of two neighbouring points.
using Vec2 = double __attribute__((vector_size(16)));

}  // namespace

std::optional<Window> interpolation_window(const Sp3Orbit& orbit, double target_jd) noexcept {
    const std::size_t n = orbit.jd.size();
    if (n < N || !std::isfinite(target_jd)) return std::nullopt;
    Window pick;
    if (!contiguous_window(orbit.jd.data(), n, target_jd, pick)) window_with_ties(orbit, target_jd, pick);
    return pick;
}

std::optional<geometry::Ecef> interpolate_orbit(const Sp3Orbit& orbit, double interval,
                                                const Epoch& target) noexcept {
    if (orbit.records.size() < N) return std::nullopt;
    const double target_jd = julian_date(target);
    const double t = target_jd * 86400.0;
    if (!std::isfinite(t)) return std::nullopt;
    // Past either end, the distance in exact seconds decides.
    if (t < orbit.tau.front()) {
        if (!(seconds_between(orbit.records.front().epoch, target) >= -interval)) return std::nullopt;
    } else if (t > orbit.tau.back()) {
        if (!(seconds_between(orbit.records.back().epoch, target) <= interval)) return std::nullopt;
    }
    const auto window = interpolation_window(orbit, target_jd);
    if (!window) return std::nullopt;

    // Neville's scheme: p_i = (d_{i+m} p_i - d_i p_{i+1}) / (tau_{i+m} - tau_i), x and y
    // side by side, z for two points at a time.
    double tau[N], d[N], z[N];
    Vec2 xy[N];
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint32_t k = (*window)[i];
        tau[i] = orbit.tau[k];
        d[i] = tau[i] - t;
        const geometry::Ecef& r = orbit.records[k].position;
        xy[i] = Vec2{r.x, r.y};
        z[i] = r.z;
    }
    for (std::size_t m = 1; m < N; ++m) {
        for (std::size_t i = 0; i + m < N; ++i) {
            xy[i] = (d[i + m] * xy[i] - d[i] * xy[i + 1]) / (tau[i + m] - tau[i]);
        }
        const std::size_t count = N - m;
        std::size_t i = 0;
        for (; i + 1 < count; i += 2) {
            const Vec2 num = Vec2{d[i + m], d[i + 1 + m]} * Vec2{z[i], z[i + 1]} -
                             Vec2{d[i], d[i + 1]} * Vec2{z[i + 1], z[i + 2]};
            const Vec2 r = num / Vec2{tau[i + m] - tau[i], tau[i + 1 + m] - tau[i + 1]};
            z[i] = r[0];
            z[i + 1] = r[1];
        }
        if (i < count) z[i] = (d[i + m] * z[i] - d[i] * z[i + 1]) / (tau[i + m] - tau[i]);
    }
    const geometry::Ecef out{xy[0][0], xy[0][1], z[0]};
    // Two records at one epoch make a divisor zero: no position rather than a non-number.
    if (!std::isfinite(out.x) || !std::isfinite(out.y) || !std::isfinite(out.z)) return std::nullopt;
    return out;
}

std::optional<geometry::Ecef> interpolate_position(const Sp3Data& data, const Satellite& sat,
                                                   const Epoch& target) noexcept {
    const Sp3Orbit* orbit = find_orbit(data, sat);
    if (orbit == nullptr) return std::nullopt;
    return interpolate_orbit(*orbit, data.interval, target);
}

std::optional<geometry::Ecef> get_position(const Sp3Data& data, std::string_view satellite,
                                           const Epoch& target) noexcept {
    const auto sat = parse_satellite(satellite);
    if (!sat) return std::nullopt;
    return interpolate_position(data, *sat, target);
}

std::optional<double> compute_elevation(const Sp3Data& data, const geometry::Ecef& receiver,
                                        std::string_view satellite, const Epoch& target) noexcept {
    const auto position = get_position(data, satellite, target);
    if (!position) return std::nullopt;
    return geometry::azimuth_elevation(receiver, *position).elevation;
}

}  // namespace kestrune::orbits
