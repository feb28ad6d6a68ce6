#include "analysis/multipath/combination.hpp"

#include <cmath>

#include "analysis/multipath/scan.hpp"

namespace kestrune::multipath {

namespace {

double ionosphere_factor(double alpha) noexcept {
    return 2.0 / (alpha - 1.0);
}

std::optional<double> combine(double p, double l1, double l2, double lambda1, double lambda2,
                              double k) noexcept {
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

std::string signal_label(const SignalPair& pair) {
    return signal_label(pair.satellite.system, pair.code);
}

namespace detail {

void append_series(std::span<const SignalPair> pairs, std::span<MultipathSeries> series,
                   const BlockColumns& columns, const CodeIds& ids, const RecordTimes& times) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const SignalPair& p = pairs[i];
        std::vector<MultipathSample>& out = series[i].samples;
        const std::uint16_t code = ids.find(p.code);
        const std::uint16_t phase1 = ids.find(p.phase1);
        const std::uint16_t phase2 = ids.find(p.phase2);
        const std::uint16_t snr = p.snr ? ids.find(*p.snr) : kNoCode;
        const double k = ionosphere_factor(p.alpha);
        // Appearances holding the pseudorange and both phases, in store order.
        for_each_set(
            columns.words(),
            [&](std::size_t w) {
                return columns.present_word(code, w) & columns.present_word(phase1, w) &
                       columns.present_word(phase2, w);
            },
            [&](std::size_t e) {
                const auto mp = combine(columns.value(code, e), columns.value(phase1, e),
                                        columns.value(phase2, e), p.lambda1, p.lambda2, k);
                if (!mp) return;
                std::optional<double> s;
                if (columns.has(snr, e)) s = columns.value(snr, e);
                const std::uint32_t record = columns.record(e);
                out.push_back(MultipathSample{record, times.ms[record], *mp, s});
            });
    }
}

}  // namespace detail

std::vector<MultipathSeries> build_series(const rinex::ObsStore& store, std::size_t step,
                                          std::span<const SignalPair> pairs) {
    std::vector<MultipathSeries> out(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) out[i].pair_index = i;
    // The pairs of each satellite, as ranges of `pairs`.
    const auto sats = store.satellites();
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> ranges(sats.size());
    for (std::size_t first = 0; first < pairs.size();) {
        std::size_t last = first;
        while (last < pairs.size() && pairs[last].satellite == pairs[first].satellite) ++last;
        if (const auto idx = store.satellite_index(pairs[first].satellite))
            ranges[*idx].emplace_back(first, last);
        first = last;
    }
    detail::CodeIds ids;
    (void)detail::census_counts(store, step, ids);
    const detail::RecordTimes times(store, step);
    std::vector<std::uint8_t> wanted(sats.size());
    for (std::size_t i = 0; i < sats.size(); ++i) wanted[i] = !ranges[i].empty();
    detail::BlockWalk walk(store, step, ids, std::move(wanted));
    walk.run([&](std::size_t i, const detail::BlockColumns& columns) {
        for (const auto& [first, last] : ranges[i]) {
            detail::append_series(pairs.subspan(first, last - first),
                                  std::span<MultipathSeries>(out).subspan(first, last - first), columns, ids,
                                  times);
        }
    });
    return out;
}

}  // namespace kestrune::multipath
