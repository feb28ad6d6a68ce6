#pragma once
// Reflector heights of a station from the SNR of every signal of every satellite: the
// satellites placed in the sky by the orbits, their SNR cut into arcs, each arc measured on the
// shared pool.

#include "analysis/reflection/config.hpp"
#include "analysis/reflection/result.hpp"
#include "error/gnss_error.hpp"
#include "navigation/orbit_source.hpp"
#include "rinex/types/obs_store.hpp"

namespace kestrune::reflection {

// Fails when there is no receiver position (none given, none in the header) or the settings do
// not make sense (empty or inverted windows, a height window outside (0, 100] m, a grid step
// or tolerance that is not positive).
[[nodiscard]] Result<void> validate(const ReflectionConfig& config);

// Every arc of every satellite and SNR signal the orbits place, accepted or with its
// rejection; geostationary satellites (their elevation moves less than 2 degrees over at
// least half an hour) have no ripple to measure and are left out with a note.
[[nodiscard]] Result<ReflectorResult> reflector_heights(const rinex::ObsStore& store,
                                                        const orbits::OrbitSource& orbits,
                                                        const ReflectionConfig& config);

// The same over series already placed in the sky (SNR tables carry their own elevations and
// azimuths): one per satellite and signal, samples in time order.
struct PlacedSeries {
    Satellite satellite;
    ObservationCode code;
    double wavelength = 0.0;        // m
    std::vector<double> time;       // s, unix
    std::vector<double> elevation;  // degrees, geometric
    std::vector<double> azimuth;    // degrees
    std::vector<double> snr;        // dB-Hz
};
[[nodiscard]] Result<ReflectorResult> reflector_heights(std::span<const PlacedSeries> series,
                                                        const geometry::Ecef& receiver,
                                                        const ReflectionConfig& config);

}  // namespace kestrune::reflection
