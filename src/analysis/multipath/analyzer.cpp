#include "analysis/multipath/analyzer.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "analysis/multipath/arcs.hpp"
#include "analysis/multipath/combination.hpp"
#include "analysis/multipath/selection.hpp"
#include "analysis/multipath/slips.hpp"
#include "analysis/multipath/track_scan.hpp"

namespace kestrune {

namespace {

// A bias-free sample waiting for its place in the label-ordered estimate list.
struct KeptSample {
    std::uint32_t record = 0;
    double value = 0.0;  // m
    std::optional<double> snr;
};

// The kept samples of one series.
struct KeptSeries {
    std::string label;
    Satellite satellite;
    ObservationCode code;
    std::size_t begin = 0;
    std::size_t end = 0;
};

}  // namespace

Result<AnalysisResults> analyze(const ObsStore& store, const MultipathConfig& config) {
    const std::size_t step = thin_step(store.records().size(), config.max_epochs);
    const double interval = estimate_interval(store, step);
    detail::RecordTimes times(store, step);
    // Without orbits every estimate sits at the placeholder elevation: all pass or none.
    const bool keep_estimates = !(kPlaceholderElevation < config.elevation_cutoff);

    AnalysisResults results;

    detail::CodeSlots slots;
    detail::SatelliteColumns columns;
    detail::SlipDetector detector(config);
    detail::SeriesBuilder builder;
    std::vector<CodeCount> census;
    std::vector<SignalPair> pairs;
    std::vector<Arc> arcs;
    std::vector<double> bias_free, prefix;
    std::vector<SlipTimes::Key> slip_keys;

    std::vector<detail::SlipEntry> slips;
    std::vector<KeptSample> kept;
    // Every estimate takes a pseudorange and at least one phase: half the observations bound
    // them, and untouched reserved pages cost nothing.
    if (keep_estimates) kept.reserve(store.num_observations() / 2);
    std::vector<KeptSeries> series;
    std::map<std::string, std::uint64_t> slip_breaks;

    const auto sats = store.satellites();
    const std::vector<std::uint32_t> ranks = detail::text_ranks(sats);
    for (std::size_t i = 0; i < sats.size(); ++i) {
        const Satellite& sat = sats[i];
        const bool selected = keep_estimates && analyses(config, sat.system);
        if (!config.detect_cycle_slips && !selected) continue;
        columns.gather(store, i, step, slots);
        const SatelliteFrequencies freq = satellite_frequencies(store.header(), sat);

        const std::size_t first_slip = slips.size();
        if (config.detect_cycle_slips) detector.run(sat, ranks[i], freq, slots, columns, times, slips);
        if (!selected) continue;
        census.clear();
        for (std::uint16_t s = 0; s < slots.size(); ++s) census.push_back({unpack_code(slots.code(s)), columns.count(s)});
        pairs.clear();
        select_satellite_signals(sat, census, freq, config, pairs);
        if (pairs.empty()) continue;
        builder.build(pairs, slots, columns, times);

        slip_keys.clear();
        for (std::size_t k = first_slip; k < slips.size(); ++k) {
            for (const ObservationCode& c : slips[k].slip.code_list()) {
                if (c.kind == ObservationKind::Phase) slip_keys.push_back({sat, pack_code(c), slips[k].ms});
            }
        }
        const SlipTimes times_of_slips(slip_keys);
        for (std::size_t j = 0; j < pairs.size(); ++j) {
            const std::vector<MultipathSample>& samples = builder.series(j);
            if (samples.empty()) continue;
            std::string label = signal_label(pairs[j]);
            slip_breaks[label] += cut_arcs(samples, pairs[j], interval, times_of_slips, config, arcs);
            const std::size_t begin = kept.size();
            for (const Arc& arc : arcs) {
                if (!remove_bias(samples, arc, config, bias_free, prefix)) continue;
                for (std::size_t k = 0; k < bias_free.size(); ++k) {
                    const MultipathSample& s = samples[arc.begin + k];
                    kept.push_back({s.record, bias_free[k], s.snr});
                }
            }
            if (kept.size() > begin) series.push_back({std::move(label), sat, pairs[j].code, begin, kept.size()});
        }
    }

    // Estimates by label; within a label in pair order (satellite, then store order).
    std::stable_sort(series.begin(), series.end(),
                     [](const KeptSeries& a, const KeptSeries& b) { return a.label < b.label; });
    results.estimates.reserve(kept.size());
    for (std::size_t s = 0; s < series.size();) {
        const std::size_t first = results.estimates.size();
        std::size_t t = s;
        for (; t < series.size() && series[t].label == series[s].label; ++t) {
            const KeptSeries& ks = series[t];
            for (std::size_t k = ks.begin; k < ks.end; ++k) {
                results.estimates.push_back(MultipathEstimate{ks.satellite, kept[k].record, ks.code, kept[k].value,
                                                              kPlaceholderElevation, kPlaceholderAzimuth,
                                                              kept[k].snr});
            }
        }
        const auto label_estimates = std::span<const MultipathEstimate>(results.estimates).subspan(first);
        results.statistics.push_back(signal_statistics(series[s].label, label_estimates, slip_breaks[series[s].label],
                                                       config.elevation_weighting));
        s = t;
    }

    results.epochs = std::move(times.epochs);
    SlipReport report = detail::finish_report(std::move(slips));
    results.cycle_slips = std::move(report.slips);
    for (const SlipCount& c : report.counts) {
        results.cycle_slip_counts.emplace_back(slip_count_key(c.system, c.phase), c.count);
    }
    return results;
}

}  // namespace kestrune
