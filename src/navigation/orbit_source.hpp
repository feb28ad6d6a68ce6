#pragma once
// Where satellite positions come from: precise orbits (SP3) or, beside them, broadcast
// ephemerides. The analyses walk one satellite at a time, so a source hands out one track per
// satellite, and a track may keep what it worked out for the previous epoch.

#include <memory>
#include <optional>
#include <string_view>

#include "geometry/coordinates.hpp"
#include "navigation/sp3/sp3_data.hpp"
#include "rinex/types/gnss_types.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::orbits {

// One satellite's positions. A track belongs to one caller at a time (it may cache).
class SatelliteTrack {
public:
    virtual ~SatelliteTrack() = default;
    // Earth-fixed position (m) at an epoch in GPS time; absent where the source does not
    // cover the epoch (no extrapolation).
    [[nodiscard]] virtual std::optional<geometry::Ecef> position(const Epoch& epoch) noexcept = 0;
};

class OrbitSource {
public:
    virtual ~OrbitSource() = default;
    // The satellite's track, or null when the source knows nothing of the satellite.
    [[nodiscard]] virtual std::unique_ptr<SatelliteTrack> track(const Satellite& sat) const = 0;
};

// Precise orbits, interpolated on the SP3 grid. The data must outlive the source.
class PreciseOrbits final : public OrbitSource {
public:
    explicit PreciseOrbits(const Sp3Data& data) noexcept : data_(&data) {}
    [[nodiscard]] std::unique_ptr<SatelliteTrack> track(const Satellite& sat) const override;

private:
    const Sp3Data* data_;
};

// Elevation in degrees (negative below the horizon) of the satellite named by its text
// ("G05") seen from the receiver; absent when the text names no satellite or the source has
// no position for it at the epoch.
[[nodiscard]] std::optional<double> compute_elevation(const OrbitSource& source,
                                                      const geometry::Ecef& receiver,
                                                      std::string_view satellite, const Epoch& epoch);

}  // namespace kestrune::orbits
