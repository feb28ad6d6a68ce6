#include "analysis/reflection/arcs.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry/coordinates.hpp"

namespace kestrune::reflection {

namespace {
constexpr double kFullCircle = 360.0;
constexpr std::size_t kMinArcSamples = 2;
}  // namespace

double mean_azimuth(std::span<const double> azimuths) noexcept {
    double s = 0.0, c = 0.0;
    for (const double a : azimuths) {
        s += std::sin(a * geometry::wgs84::rad_per_deg);
        c += std::cos(a * geometry::wgs84::rad_per_deg);
    }
    const double m = std::atan2(s, c) * geometry::wgs84::deg_per_rad;
    // A mean a hair west of north is taken up to 360 by the addition: north is 0.
    const double wrapped = m < 0.0 ? m + kFullCircle : m;
    return wrapped >= kFullCircle ? 0.0 : wrapped;
}

bool in_sector(double azimuth, const AzimuthSector& sector) noexcept {
    if (sector.end - sector.start >= kFullCircle) return true;
    const double a = std::fmod(std::fmod(azimuth, kFullCircle) + kFullCircle, kFullCircle);
    const double s = std::fmod(std::fmod(sector.start, kFullCircle) + kFullCircle, kFullCircle);
    const double e = std::fmod(std::fmod(sector.end, kFullCircle) + kFullCircle, kFullCircle);
    if (s <= e) return a >= s && a < e;
    return a >= s || a < e;
}

std::vector<ArcSpan> cut_arcs(std::span<const double> time, std::span<const double> elevation,
                              std::span<const double> azimuth, const ReflectionConfig& config) {
    std::vector<ArcSpan> out;
    const std::size_t n = time.size();
    const auto emit = [&](std::size_t begin, std::size_t end, bool rising) {
        for (std::size_t w = 0; w < config.elevations.size(); ++w) {
            const ElevationWindow& win = config.elevations[w];
            // The piece is monotonic in elevation: its samples inside the window are a run.
            const auto run = [&](const ElevationWindow& range) {
                std::size_t a = end, b = begin;
                for (std::size_t i = begin; i < end; ++i)
                    if (elevation[i] >= range.min && elevation[i] <= range.max) {
                        if (a == end) a = i;
                        b = i + 1;
                    }
                return std::pair{a, b};
            };
            const auto [a, b] = run(win);
            if (a == end || b - a < kMinArcSamples) continue;
            std::size_t fa = a, fb = b;
            if (config.detrend_range) {
                const auto [ra, rb] = run(*config.detrend_range);
                if (ra != end) {
                    fa = std::min(fa, ra);
                    fb = std::max(fb, rb);
                }
            }
            const double az = mean_azimuth(azimuth.subspan(a, b - a));
            for (std::size_t s = 0; s < config.azimuths.size(); ++s)
                if (in_sector(az, config.azimuths[s])) {
                    out.push_back({a, b, fa, fb, rising, w, s});
                    break;
                }
        }
    };
    std::size_t start = 0;
    int direction = 0;  // +1 rising, -1 setting, 0 not known yet
    for (std::size_t i = 1; i <= n; ++i) {
        bool cut = i == n;
        int step = 0;
        if (!cut) {
            const double de = elevation[i] - elevation[i - 1];
            step = de > 0.0 ? 1 : (de < 0.0 ? -1 : 0);
            cut =
                time[i] - time[i - 1] > config.max_gap || (direction != 0 && step != 0 && step != direction);
        }
        if (cut) {
            emit(start, i, direction >= 0);
            start = i;
            direction = 0;
            continue;
        }
        if (step != 0) direction = step;
    }
    return out;
}

}  // namespace kestrune::reflection
