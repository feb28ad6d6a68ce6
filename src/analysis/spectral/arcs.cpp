#include "analysis/spectral/arcs.hpp"

namespace kestrune::spectral {

std::vector<Arc> split_arcs(std::span<const double> times, double dt, double gap_factor) {
    std::vector<Arc> arcs;
    if (times.empty()) return arcs;
    const double threshold = gap_factor * dt;
    std::size_t start = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] > threshold) {
            arcs.push_back({start, i});
            start = i;
        }
    arcs.push_back({start, times.size()});
    return arcs;
}

}  // namespace kestrune::spectral
