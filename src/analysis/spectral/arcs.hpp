#pragma once
// Contiguous arcs of a sampled series: runs of samples without a gap in time.

#include <cstddef>
#include <span>
#include <vector>

namespace kestrune::spectral {

// Sample indices [start, stop) of one arc.
struct Arc {
    std::size_t start = 0;
    std::size_t stop = 0;

    [[nodiscard]] std::size_t size() const noexcept { return stop - start; }
    friend bool operator==(const Arc&, const Arc&) = default;
};

// Cuts where a time step exceeds gap_factor * dt (s); equal, negative or NaN steps never
// cut. The arcs are in order and cover every index exactly once; no times give no arcs.
[[nodiscard]] std::vector<Arc> split_arcs(std::span<const double> times, double dt, double gap_factor);

}  // namespace kestrune::spectral
