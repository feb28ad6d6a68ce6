#pragma once
// Arcs of continuous phase tracking within a multipath series, and removal of each arc's
// constant (phase ambiguities and hardware delays).

#include <cstddef>
#include <span>
#include <vector>

#include "analysis/multipath/combination.hpp"
#include "analysis/multipath/config.hpp"
#include "analysis/multipath/selection.hpp"
#include "analysis/multipath/slips.hpp"

namespace kestrune::multipath {

// Half-open range of sample indices.
struct Arc {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Cuts at gaps longer than max(gap factor x interval, interval + 1 ms), at steps larger than
// the jump limit and at slips of either phase. Replaces `arcs`; returns how many arc ends
// involved a slip.
std::size_t cut_arcs(std::span<const MultipathSample> samples, const SignalPair& pair, double interval,
                     const SlipTimes& slips, const MultipathConfig& config, std::vector<Arc>& arcs);

// Subtracts the bias: the mean over a moving window of bias_window_seconds when the arc is
// longer than that, else the arc mean. False (and `out` untouched) when the arc is too short
// to keep: fewer than 10 samples or less than min_arc_seconds. `prefix` is scratch space.
bool remove_bias(std::span<const MultipathSample> samples, Arc arc, const MultipathConfig& config,
                 std::vector<double>& out, std::vector<double>& prefix);

}  // namespace kestrune::multipath
