#pragma once
// Removal of the slow trend of an SNR arc (the direct signal), leaving the oscillating
// residual that ground reflections add (delta SNR).

#include <cstddef>
#include <span>
#include <vector>

#include "error/gnss_error.hpp"

namespace kestrune::spectral {

struct DetrendResult {
    std::vector<double> residual;  // same length and units as the values
    std::size_t order = 0;         // degree of the polynomial removed; 0: only the mean
};

// Fits polynomials of degree 2 .. max_order in time (while n > 3 * degree) by least squares
// and keeps the residual of the lowest root-mean-square, ties to the lower degree; fewer than
// 12 values or max_order < 2 remove the mean only. Times are scaled to [0, 1] over the arc
// (by at least one second). Fails when t and values differ in length or a time is not finite.
[[nodiscard]] Result<DetrendResult> detrend_arc(std::span<const double> t, std::span<const double> values,
                                                std::size_t max_order);

}  // namespace kestrune::spectral
