#pragma once
// What a reflector-height run is asked for: the elevation windows and azimuth sectors arcs are
// cut to, the height window searched, the quality tests an arc must pass, refraction.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry/coordinates.hpp"
#include "rinex/types/gnss_types.hpp"

namespace kestrune::reflection {

struct ElevationWindow {
    double min = 5.0;   // degrees
    double max = 25.0;  // degrees
};

// Azimuths from start clockwise to end (degrees); start > end wraps through north.
struct AzimuthSector {
    double start = 0.0;
    double end = 360.0;
};

// An arc's minimum peak amplitude (linear SNR units, those of 10^(S/20) with S in dB-Hz) for
// the signals of one frequency number.
struct AmplitudeMinimum {
    std::int32_t frequency = 0;
    double amplitude = 0.0;
};

struct ReflectionConfig {
    std::vector<ElevationWindow> elevations = std::vector<ElevationWindow>(1);  // 5-25 degrees
    std::vector<AzimuthSector> azimuths = std::vector<AzimuthSector>(1);        // all round
    double min_height = 0.5;  // m, the height window searched
    double max_height = 8.0;  // m
    // Signals taken (RINEX SNR codes "S1C", or with the system letter "GS1C"); empty: every one.
    std::vector<std::string> signals;
    // Frequency numbers taken (1, 2, 20, 5, 101, ...); empty: every one (and signals without one).
    std::vector<std::int32_t> frequencies;
    std::optional<geometry::Ecef> receiver;  // default: the header's approximate position
    bool refraction = true;                  // Bennett, standard atmosphere at the station height
    std::size_t detrend_degree = 2;          // polynomial in elevation removed from linear SNR
    // Elevations (degrees) over which that polynomial is fitted: the pass's samples there, which
    // may reach past the window. Not set: the window itself, the polynomial fitted together
    // with the ripple.
    std::optional<ElevationWindow> detrend_range;

    // Quality control, in the order the tests are made.
    double max_gap = 600.0;                    // s: an arc ends at a longer gap
    std::size_t min_points = 20;               // samples the polynomial is fitted to
    std::size_t min_window_points = 15;        // samples inside the elevation window
    double edge_tolerance = 2.0;               // degrees: the arc reaches this close to both window edges
    double max_duration = 75.0 * 60.0;         // s
    double min_peak_to_noise = 2.8;            // peak amplitude over the mean amplitude in the height window
    double edge_margin = 0.10;                 // m: the peak lies this far inside the height window
    std::optional<double> min_amplitude;       // every frequency; default per band
    std::vector<AmplitudeMinimum> amplitudes;  // per frequency number, before min_amplitude

    double grid_step = 0.04;  // m: the periodogram grid the peak is first found on
    double tolerance = 1e-5;  // m: the refined peak's uncertainty in height
};

}  // namespace kestrune::reflection
