#pragma once
// Arcs of one satellite's SNR signal: pieces without a long gap in which the satellite only
// rises or only sets, each cut to an elevation window and given the azimuth sector of its mean
// azimuth.

#include <cstddef>
#include <span>
#include <vector>

#include "analysis/reflection/config.hpp"

namespace kestrune::reflection {

// Samples [start, stop) of a series, all inside one elevation window; [fit_start, fit_stop)
// the samples of the same piece the direct signal's polynomial is fitted to, holding them.
struct ArcSpan {
    std::size_t start = 0;
    std::size_t stop = 0;
    std::size_t fit_start = 0;
    std::size_t fit_stop = 0;
    bool rising = true;
    std::size_t window = 0;
    std::size_t sector = 0;

    [[nodiscard]] std::size_t size() const noexcept { return stop - start; }
    [[nodiscard]] std::size_t fit_size() const noexcept { return fit_stop - fit_start; }
};

// The circular mean of azimuths in degrees, in [0, 360).
[[nodiscard]] double mean_azimuth(std::span<const double> azimuths) noexcept;

// Whether an azimuth (degrees) lies in a sector (start inclusive, end exclusive; wrapping
// when start > end; a sector of 360 degrees or more holds every azimuth).
[[nodiscard]] bool in_sector(double azimuth, const AzimuthSector& sector) noexcept;

// The arcs of a series in time order: split at steps longer than max_gap (s) and where the
// elevation turns, then for every elevation window the samples of each piece inside it
// (pieces with fewer than two there are no arc), in the first sector holding the mean
// azimuth (arcs in no sector are left out), with the piece's samples in the detrend range
// (default the window). By piece, then window.
[[nodiscard]] std::vector<ArcSpan> cut_arcs(std::span<const double> time, std::span<const double> elevation,
                                            std::span<const double> azimuth, const ReflectionConfig& config);

}  // namespace kestrune::reflection
