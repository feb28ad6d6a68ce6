#include "navigation/sp3/interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {

namespace {

constexpr std::size_t N = kInterpolationPoints;

}  // namespace

std::optional<std::array<std::uint32_t, N>> interpolation_window(const Sp3Orbit& orbit,
                                                                  double target_jd) noexcept {
    const std::size_t n = orbit.jd.size();
    if (n < N || !std::isfinite(target_jd)) return std::nullopt;
    const double* jd = orbit.jd.data();
    // Distance as the difference of Julian dates scaled afterwards; it is monotone on either
    // side of the target, so the nearest records grow outward from the insertion point.
    auto dist = [&](std::ptrdiff_t i) { return 86400.0 * std::fabs(target_jd - jd[i]); };
    constexpr double none = std::numeric_limits<double>::infinity();

    std::array<std::uint32_t, N> pick{};
    std::size_t got = 0;
    auto right = static_cast<std::ptrdiff_t>(std::lower_bound(jd, jd + n, target_jd) - jd);
    std::ptrdiff_t left = right - 1;
    const auto end = static_cast<std::ptrdiff_t>(n);
    while (got < N) {
        const double dl = left >= 0 ? dist(left) : none;
        const double dr = right < end ? dist(right) : none;
        const double d = std::min(dl, dr);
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
        // More records at this distance than places left: the earliest in the file win.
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
    return pick;
}

std::optional<Ecef> interpolate_orbit(const Sp3Orbit& orbit, double interval,
                                      const Epoch& target) noexcept {
    if (orbit.records.size() < N) return std::nullopt;
    const double after_first = seconds_between(orbit.records.front().epoch, target);
    const double after_last = seconds_between(orbit.records.back().epoch, target);
    const bool inside = after_first >= 0.0 && after_last <= 0.0;
    if (!inside && !(after_first >= -interval && after_last <= interval)) return std::nullopt;

    const double target_jd = julian_date(target);
    const auto window = interpolation_window(orbit, target_jd);
    if (!window) return std::nullopt;

    // Neville's scheme on the three coordinates at once.
    const double t = target_jd * 86400.0;
    double tau[N], d[N], px[N], py[N], pz[N];
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint32_t k = (*window)[i];
        tau[i] = orbit.tau[k];
        d[i] = tau[i] - t;
        const Ecef& p = orbit.records[k].position;
        px[i] = p.x;
        py[i] = p.y;
        pz[i] = p.z;
    }
    for (std::size_t m = 1; m < N; ++m) {
        for (std::size_t i = 0; i + m < N; ++i) {
            const double span = tau[i + m] - tau[i];
            px[i] = (d[i + m] * px[i] - d[i] * px[i + 1]) / span;
            py[i] = (d[i + m] * py[i] - d[i] * py[i + 1]) / span;
            pz[i] = (d[i + m] * pz[i] - d[i] * pz[i + 1]) / span;
        }
    }
    // Two records at one epoch make a divisor zero: no position rather than a non-number.
    if (!std::isfinite(px[0]) || !std::isfinite(py[0]) || !std::isfinite(pz[0])) return std::nullopt;
    return Ecef{px[0], py[0], pz[0]};
}

std::optional<Ecef> interpolate_position(const Sp3Data& data, const Satellite& sat,
                                         const Epoch& target) noexcept {
    const Sp3Orbit* orbit = find_orbit(data, sat);
    if (orbit == nullptr) return std::nullopt;
    return interpolate_orbit(*orbit, data.interval, target);
}

std::optional<Ecef> get_position(const Sp3Data& data, std::string_view satellite,
                                 const Epoch& target) noexcept {
    const auto sat = parse_satellite(satellite);
    if (!sat) return std::nullopt;
    return interpolate_position(data, *sat, target);
}

std::optional<double> compute_elevation(const Sp3Data& data, const Ecef& receiver,
                                        std::string_view satellite, const Epoch& target) noexcept {
    const auto position = get_position(data, satellite, target);
    if (!position) return std::nullopt;
    return azimuth_elevation(receiver, *position).elevation;
}

}  // namespace kestrune
