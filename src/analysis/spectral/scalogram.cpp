/*
 * Finds the longest gap-free arc of a series, takes its median sample spacing as dt, and builds
 * one Morlet transform of it. The scale periods feed a red-noise significance level, and the power
 * is thinned to evenly spaced columns. Each scale's power is read straight from the per-worker
 * workspace that for_each_scale fills, so no full matrix of W is ever stored.
 */
#include "analysis/spectral/scalogram.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "analysis/spectral/arcs.hpp"
#include "analysis/spectral/band_power.hpp"
#include "analysis/spectral/morlet_cwt.hpp"

namespace kestrune::spectral {

std::optional<double> median_interval(std::span<const double> times) {
    if (times.size() < 2) return std::nullopt;
    std::vector<double> d(times.size() - 1);
    for (std::size_t i = 0; i + 1 < times.size(); ++i) d[i] = times[i + 1] - times[i];
    // Ascending with NaN differences last (and -0 before +0); only the middle order
    // statistics are needed, not the whole sort.
    auto less = [](double a, double b) {
        // NaN sorts after every number, and two NaNs compare equal.
        if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
        return a < b || (a == b && std::signbit(a) && !std::signbit(b));
    };
    const std::size_t m = d.size();
    // For even m, nth_element leaves the upper middle at m/2 and only smaller-or-equal values
    // before it, so their maximum is the lower middle. With differences {1,3,2,4}, upper is 3,
    // lower is 2, and the result is 2.5.
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(m / 2), d.end(), less);
    const double upper = d[m / 2];
    if (m % 2 == 1) return upper;
    const double lower = *std::max_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(m / 2), less);
    return (lower + upper) * 0.5;
}

Result<ScalogramResult> scalogram(std::span<const double> t, std::span<const double> values, double interval,
                                  std::size_t max_columns) {
    if (t.size() != values.size())
        return make_error(ErrorKind::Other, "t and values must have the same length");
    const auto arcs = split_arcs(t, interval, 5.0);
    const Arc* longest = nullptr;
    for (const auto& a : arcs)
        if (longest == nullptr || a.size() > longest->size()) longest = &a;
    if (longest == nullptr || longest->size() < kMinScalogramSamples)
        return make_error(ErrorKind::InsufficientData, "series too short for a scalogram (< 40 samples)");

    const auto at = t.subspan(longest->start, longest->size());
    const auto av = values.subspan(longest->start, longest->size());
    const double dt = median_interval(at).value_or(interval);
    // The negated test also rejects a NaN median.
    if (!(std::isfinite(dt) && dt > 0.0)) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, dt);
        return make_error(ErrorKind::Other,
                          "the median sample interval of the longest arc must be a positive "
                          "finite number, got " +
                              std::string(buf, r.ptr));
    }
    const MorletTransform tr(av, dt, kDefaultDj, std::nullopt);

    ScalogramResult out;
    out.interval = dt;
    out.periods = tr.periods();
    out.significance = red_noise_significance(av, dt, out.periods, 0.95);

    const std::size_t len = av.size();
    // A max_columns of 0 counts as 1. With len 1000 and max_columns 300, step is 3 and columns is
    // 334, so the count can exceed max_columns.
    const std::size_t step = std::max<std::size_t>(1, len / std::max<std::size_t>(1, max_columns));
    const std::size_t columns = (len + step - 1) / step;
    const std::vector<double> coi = tr.coi();
    out.t.reserve(columns);
    out.coi.reserve(columns);
    for (std::size_t i = 0; i < len; i += step) {
        out.t.push_back(at[i]);
        out.coi.push_back(coi[i]);
    }
    // Every row is kept, but only at the kept columns.
    out.power.assign(out.periods.size(), std::vector<double>(columns));
    // transform_scale leaves N times W in the workspace, so each sample is scaled by 1/N, with N
    // the padded length, before squaring.
    const double inv = 1.0 / static_cast<double>(tr.padded());
    tr.for_each_scale(0, out.periods.size(), [&](std::size_t j, const MorletTransform::Workspace& ws) {
        auto& row = out.power[j];
        for (std::size_t c = 0; c < columns; ++c) {
            const double wr = ws.re[c * step] * inv, wi = ws.im[c * step] * inv;
            row[c] = wr * wr + wi * wi;
        }
    });
    return out;
}

}  // namespace kestrune::spectral
