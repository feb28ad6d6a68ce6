#include "navigation/orbit_source.hpp"

#include "navigation/sp3/interpolation.hpp"

namespace kestrune::orbits {

namespace {

class PreciseTrack final : public SatelliteTrack {
public:
    PreciseTrack(const Sp3Orbit& orbit, double interval) noexcept : orbit_(&orbit), interval_(interval) {}
    std::optional<geometry::Ecef> position(const Epoch& epoch) noexcept override {
        return interpolate_orbit(*orbit_, interval_, epoch);
    }

private:
    const Sp3Orbit* orbit_;
    double interval_;
};

}  // namespace

std::unique_ptr<SatelliteTrack> PreciseOrbits::track(const Satellite& sat) const {
    const Sp3Orbit* orbit = find_orbit(*data_, sat);
    if (orbit == nullptr) return nullptr;
    return std::make_unique<PreciseTrack>(*orbit, data_->interval);
}

std::optional<double> compute_elevation(const OrbitSource& source, const geometry::Ecef& receiver,
                                        std::string_view satellite, const Epoch& epoch) {
    const auto sat = parse_satellite(satellite);
    if (!sat) return std::nullopt;
    const std::unique_ptr<SatelliteTrack> track = source.track(*sat);
    if (track == nullptr) return std::nullopt;
    const auto position = track->position(epoch);
    if (!position) return std::nullopt;
    return geometry::azimuth_elevation(receiver, *position).elevation;
}

}  // namespace kestrune::orbits
