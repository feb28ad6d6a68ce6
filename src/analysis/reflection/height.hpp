#pragma once
// One arc's reflector height: SNR to linear units, the direct signal removed by a polynomial
// in elevation, the Lomb-Scargle periodogram of the residual against x = sin(e) / (lambda / 2),
// whose peak lies at the height, refined well below the grid, then the quality tests.

#include <span>
#include <vector>

#include "analysis/reflection/arcs.hpp"
#include "analysis/reflection/config.hpp"
#include "analysis/reflection/result.hpp"

namespace kestrune::reflection {

// One arc's samples (views of the caller's series) and what it is measured on.
struct ArcSamples {
    std::span<const double> time;       // s
    std::span<const double> elevation;  // degrees, as the windows see them
    std::span<const double> azimuth;    // degrees
    std::span<const double> snr;        // dB-Hz
    double wavelength = 0.0;            // m
    double min_amplitude = 0.0;         // of the arc's band
};

// Fills every figure of the arc from its samples (satellite, code and frequency are the
// caller's); the figures are the window's, the polynomial is fitted over the span's fit range. Arcs too short
// for a polynomial of the degree asked get a lower one, and arcs of fewer than four samples no height; both
// fail the points test.
void measure_arc(const ArcSamples& samples, const ArcSpan& span, const ReflectionConfig& config,
                 ArcResult& out);

// The residual of y after the least-squares polynomial of the given degree in e (scaled to
// [-1, 1] over the arc); degree 0 removes the mean. Degrees above n - 2 are lowered.
[[nodiscard]] std::vector<double> remove_polynomial(std::span<const double> e, std::span<const double> y,
                                                    std::size_t degree);

// The periodogram of an arc on the heights h0 + k * step (m), k < power.size().
void height_periodogram(std::span<const double> x, std::span<const double> residual, double h0, double step,
                        std::span<double> power, std::span<double> amplitude);

}  // namespace kestrune::reflection
