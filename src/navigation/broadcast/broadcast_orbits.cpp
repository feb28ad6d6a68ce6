#include "navigation/broadcast/broadcast_orbits.hpp"

#include <algorithm>
#include <cmath>

#include "navigation/broadcast/nav_time.hpp"
#include "navigation/broadcast/orbit_models.hpp"

namespace kestrune::broadcast {

namespace {

constexpr double kTwoHours = 7200.0;
constexpr double kOneHour = 3600.0;
constexpr double kQuarterHour = 900.0;

struct Choice {
    const Ephemeris* eph = nullptr;
    // The span of times over which the same choice holds; empty when it may not be reused.
    double lo = 0.0;
    double hi = -1.0;
};

// Nearest reference time in one stream (the earlier one on a tie), within the window.
Choice nearest(const MessageStream& s, double t, double window) noexcept {
    const auto& ref = s.ref;
    const auto it = std::lower_bound(ref.begin(), ref.end(), t);
    auto i = static_cast<std::size_t>(it - ref.begin());
    if (i == ref.size() || (i > 0 && t - ref[i - 1] <= ref[i] - t)) --i;
    if (ref.empty() || !(std::fabs(t - ref[i]) <= window)) return {};
    // Nearest between the midpoints to the neighbours, and inside the window.
    const double lo = std::max(i > 0 ? 0.5 * (ref[i - 1] + ref[i]) : ref[i] - window, ref[i] - window);
    const double hi = std::min(i + 1 < ref.size() ? 0.5 * (ref[i] + ref[i + 1]) : ref[i] + window, ref[i] + window);
    return {&s.ephemerides[i], lo, hi};
}

Choice choose(const SatelliteEphemerides& sat, double t) noexcept {
    const double window = validity(sat.satellite.system);
    for (std::size_t k = 0; k < sat.streams.size(); ++k) {
        Choice c = nearest(sat.streams[k], t, window);
        if (c.eph == nullptr) continue;
        // A fallback message holds only until a preferred one becomes valid: not cached.
        if (k > 0) c.hi = c.lo - 1.0;
        return c;
    }
    return {};
}

class BroadcastTrack final : public orbits::SatelliteTrack {
public:
    explicit BroadcastTrack(const SatelliteEphemerides& sat) noexcept : sat_(&sat) {}

    std::optional<geometry::Ecef> position(const Epoch& epoch) noexcept override {
        const double t = gps_seconds(epoch);
        if (!std::isfinite(t)) return std::nullopt;
        // Strictly inside the cached span: at a midpoint the earlier ephemeris wins, which
        // the search decides.
        if (!(cached_.eph != nullptr && t > cached_.lo && t < cached_.hi)) cached_ = choose(*sat_, t);
        if (cached_.eph == nullptr) return std::nullopt;
        return ephemeris_position(*cached_.eph, sat_->satellite.system, t);
    }

private:
    const SatelliteEphemerides* sat_;
    Choice cached_;
};

std::optional<std::pair<const SatelliteEphemerides*, const Ephemeris*>> lookup(const NavData& data,
                                                                              std::string_view satellite,
                                                                              double t) noexcept {
    const auto sat = parse_satellite(satellite);
    if (!sat || !std::isfinite(t)) return std::nullopt;
    const SatelliteEphemerides* s = find_satellite(data, *sat);
    if (s == nullptr) return std::nullopt;
    const Ephemeris* eph = select_ephemeris(*s, t);
    if (eph == nullptr) return std::nullopt;
    return std::pair{s, eph};
}

bool is_state_vector(NavMessage m) noexcept {
    return m == NavMessage::FDMA || m == NavMessage::SBAS;
}

}  // namespace

double validity(GnssSystem s) noexcept {
    switch (s) {
        case GnssSystem::BeiDou:
            return kOneHour;
        case GnssSystem::GLONASS:
        case GnssSystem::SBAS:
            return kQuarterHour;
        default:
            return kTwoHours;
    }
}

const Ephemeris* select_ephemeris(const SatelliteEphemerides& sat, double t) noexcept {
    return choose(sat, t).eph;
}

geometry::Ecef ephemeris_position(const Ephemeris& eph, GnssSystem s, double t) noexcept {
    if (is_state_vector(eph.message)) return state_vector_position(eph.state, t);
    return keplerian_position(eph.kepler, s, t);
}

double ephemeris_clock(const Ephemeris& eph, GnssSystem s, double t) noexcept {
    if (is_state_vector(eph.message)) return state_vector_clock(eph.state, t);
    return keplerian_clock(eph.kepler, s, t);
}

std::optional<geometry::Ecef> get_position(const NavData& data, std::string_view satellite,
                                           const Epoch& epoch) noexcept {
    const double t = gps_seconds(epoch);
    const auto found = lookup(data, satellite, t);
    if (!found) return std::nullopt;
    return ephemeris_position(*found->second, found->first->satellite.system, t);
}

std::optional<double> get_clock(const NavData& data, std::string_view satellite, const Epoch& epoch) noexcept {
    const double t = gps_seconds(epoch);
    const auto found = lookup(data, satellite, t);
    if (!found) return std::nullopt;
    return ephemeris_clock(*found->second, found->first->satellite.system, t);
}

std::unique_ptr<orbits::SatelliteTrack> BroadcastOrbits::track(const Satellite& sat) const {
    const SatelliteEphemerides* s = find_satellite(*data_, sat);
    if (s == nullptr) return nullptr;
    return std::make_unique<BroadcastTrack>(*s);
}

}  // namespace kestrune::broadcast
