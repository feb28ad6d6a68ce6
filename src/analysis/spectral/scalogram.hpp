#pragma once
// Wavelet power picture of one SNR series: the transform of its longest continuous arc with
// the red-noise significance per period, thinned to a plottable number of columns.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "error/gnss_error.hpp"

namespace kestrune::spectral {

struct ScalogramResult {
    std::vector<double> t;                   // s, absolute times of the kept columns
    std::vector<double> periods;             // s, one per scale
    std::vector<std::vector<double>> power;  // |W|^2, one row per scale, kept columns only
    std::vector<double> significance;        // red-noise level per period (units of power)
    std::vector<double> coi;                 // s, cone of influence at the kept columns
    double interval = 0.0;                   // s, median step of the arc
};

inline constexpr std::size_t kMinScalogramSamples = 40;

// Median of the consecutive differences (NaN ones last); none for fewer than two times.
[[nodiscard]] std::optional<double> median_interval(std::span<const double> times);

// Arcs are cut at gaps above 5 * interval; the longest arc (the first among equals) is
// transformed with dt = its median step, dj = kDefaultDj, s0 = 2 dt. Every step-th column is kept
// with step = max(1, length / max_columns). Fails with InsufficientData when the longest
// arc has fewer than 40 samples, and when t and values differ in length or the arc's median
// step is not a positive finite number.
[[nodiscard]] Result<ScalogramResult> scalogram(std::span<const double> t, std::span<const double> values,
                                                double interval, std::size_t max_columns);

}  // namespace kestrune::spectral
