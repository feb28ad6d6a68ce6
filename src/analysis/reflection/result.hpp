#pragma once
// What a reflector-height run gives per arc, accepted or not, and for the whole file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/reflection/config.hpp"
#include "geometry/coordinates.hpp"
#include "geometry/fresnel.hpp"
#include "rinex/types/gnss_types.hpp"

namespace kestrune::reflection {

// The first quality test an arc failed, in the order they are made.
enum class Rejection : std::uint8_t {
    None,
    Points,       // fewer samples than min_points to fit, or than min_window_points inside the window
    Edges,        // does not reach within edge_tolerance of both window edges
    Duration,     // longer than max_duration
    HeightEdge,   // the peak lies within edge_margin of the height window's ends
    Amplitude,    // peak amplitude below the band's minimum
    PeakToNoise,  // peak over the mean amplitude below min_peak_to_noise
};

// "" for an accepted arc, else "points", "elevation_edges", "duration", "height_window_edge",
// "amplitude", "peak_to_noise".
[[nodiscard]] std::string_view rejection_text(Rejection r) noexcept;

// The samples of one arc as analysed, for a look at the ripple itself.
struct ArcSeries {
    std::vector<double> time;       // s, unix time in the file's time scale
    std::vector<double> elevation;  // degrees, refracted when refraction is on
    std::vector<double> azimuth;    // degrees
    std::vector<double> x;          // sin(elevation) / (wavelength / 2): the height's conjugate
    std::vector<double> residual;   // linear SNR less the fitted direct signal
};

struct ArcResult {
    Satellite satellite;
    ObservationCode code;        // the SNR code, "S1C"
    std::int32_t frequency = 0;  // frequency number of the SNR tables, 0 when it has none
    double wavelength = 0.0;     // m
    std::size_t window = 0;      // index of the elevation window
    std::size_t sector = 0;      // index of the azimuth sector
    double time = 0.0;           // s, unix time of the middle of the arc
    double duration = 0.0;       // s, first to last sample
    std::size_t points = 0;      // samples inside the window
    bool rising = true;
    double elevation_min = 0.0;  // degrees
    double elevation_max = 0.0;  // degrees
    double azimuth = 0.0;        // degrees, circular mean over the arc
    double azimuth_low = 0.0;    // degrees, at the lowest elevation
    // mean tan(e) / (de/dt) in seconds (de/dt in rad/s, negative for a setting arc): a height
    // changing at dH/dt shifts the measured height by this factor times dH/dt.
    double edot_factor = 0.0;
    std::optional<double> height;         // m, the refined periodogram peak
    std::optional<double> amplitude;      // linear SNR units, of the sinusoid at the peak
    std::optional<double> peak_to_noise;  // peak amplitude over the mean amplitude in the height window
    std::optional<geometry::FresnelZone> fresnel;  // first zone at the mean elevation and the height
    std::size_t degree = 0;                        // of the polynomial removed
    Rejection rejection = Rejection::None;
    ArcSeries series;

    [[nodiscard]] bool accepted() const noexcept { return rejection == Rejection::None; }
};

struct ReflectorResult {
    std::string marker;
    geometry::Ecef receiver;
    ReflectionConfig config;
    std::vector<ArcResult> arcs;     // by middle time, then satellite and code
    std::vector<std::string> notes;  // satellites left out and why
};

}  // namespace kestrune::reflection
