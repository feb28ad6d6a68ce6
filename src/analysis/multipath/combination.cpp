#include "analysis/multipath/combination.hpp"

#include <cmath>

#include "analysis/multipath/track_scan.hpp"

namespace kestrune {

namespace {

double ionosphere_factor(double alpha) noexcept { return 2.0 / (alpha - 1.0); }

std::optional<double> combine(double p, double l1, double l2, double lambda1, double lambda2, double k) noexcept {
    const double phi1 = l1 * lambda1;
    const double phi2 = l2 * lambda2;
    const double mp = (phi2 * k) + (p - phi1 * (k + 1.0));
    if (!std::isfinite(mp) || std::fabs(mp) > 1e7) return std::nullopt;
    return mp;
}

}  // namespace

std::optional<double> multipath_value(double p, double l1, double l2, double lambda1, double lambda2,
                                      double alpha) noexcept {
    return combine(p, l1, l2, lambda1, lambda2, ionosphere_factor(alpha));
}

std::string signal_label(GnssSystem system, const ObservationCode& code) {
    std::string label(short_name(system));
    label += 'M';
    label += static_cast<char>('0' + code.band);
    label += code.attribute;
    return label;
}

std::string signal_label(const SignalPair& pair) { return signal_label(pair.satellite.system, pair.code); }

namespace detail {

void SeriesBuilder::build(std::span<const SignalPair> pairs, const CodeSlots& slots, const SatelliteColumns& columns,
                          const RecordTimes& times) {
    if (series_.size() < pairs.size()) series_.resize(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const SignalPair& p = pairs[i];
        std::vector<MultipathSample>& out = series_[i];
        out.clear();
        const std::uint16_t code = slots.find(pack_code(p.code));
        const std::uint16_t phase1 = slots.find(pack_code(p.phase1));
        const std::uint16_t phase2 = slots.find(pack_code(p.phase2));
        const std::uint16_t snr = p.snr ? slots.find(pack_code(*p.snr)) : kNoSlot;
        const double k = ionosphere_factor(p.alpha);
        // Appearances holding the pseudorange and both phases, in store order.
        for_each_set(
            columns.words(),
            [&](std::size_t w) {
                return columns.present_word(code, w) & columns.present_word(phase1, w) &
                       columns.present_word(phase2, w);
            },
            [&](std::size_t e) {
                const auto mp = combine(columns.value(code, e), columns.value(phase1, e), columns.value(phase2, e),
                                        p.lambda1, p.lambda2, k);
                if (!mp) return;
                std::optional<double> s;
                if (columns.has(snr, e)) s = columns.value(snr, e);
                const std::uint32_t record = columns.record(e);
                out.push_back(MultipathSample{record, times.ms[record], *mp, s});
            });
    }
}

}  // namespace detail

std::vector<MultipathSeries> build_series(const ObsStore& store, std::size_t step, std::span<const SignalPair> pairs) {
    std::vector<MultipathSeries> out(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) out[i].pair_index = i;
    const detail::RecordTimes times(store, step);
    detail::CodeSlots slots;
    detail::SatelliteColumns columns;
    detail::SeriesBuilder builder;
    std::size_t first = 0;
    while (first < pairs.size()) {
        // The pairs of one satellite are neighbours.
        std::size_t last = first;
        while (last < pairs.size() && pairs[last].satellite == pairs[first].satellite) ++last;
        if (const auto idx = store.satellite_index(pairs[first].satellite)) {
            columns.gather(store, *idx, step, slots);
            builder.build(pairs.subspan(first, last - first), slots, columns, times);
            for (std::size_t i = first; i < last; ++i) out[i].samples = std::move(builder.series(i - first));
        }
        first = last;
    }
    return out;
}

}  // namespace kestrune
