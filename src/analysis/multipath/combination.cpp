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

void SeriesBuilder::begin(std::span<const SignalPair> pairs, const CodeSlots& slots) {
    pairs_ = pairs;
    slots_.clear();
    for (const SignalPair& p : pairs) {
        slots_.push_back({slots.find(pack_code(p.code)), slots.find(pack_code(p.phase1)),
                          slots.find(pack_code(p.phase2)), p.snr ? slots.find(pack_code(*p.snr)) : kNoSlot,
                          ionosphere_factor(p.alpha)});
    }
    if (series_.size() < pairs.size()) series_.resize(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) series_[i].clear();
}

void SeriesBuilder::step(std::uint32_t record, std::int64_t time_ms, const SatelliteTrack& obs,
                         const EntryPositions& pos) {
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        const Slots& s = slots_[i];
        if (!pos.has(s.code) || !pos.has(s.phase1) || !pos.has(s.phase2)) continue;
        const SignalPair& p = pairs_[i];
        const auto mp = combine(obs.value(pos.at(s.code)), obs.value(pos.at(s.phase1)), obs.value(pos.at(s.phase2)),
                                p.lambda1, p.lambda2, s.k);
        if (!mp) continue;
        std::optional<double> snr;
        if (pos.has(s.snr)) snr = obs.value(pos.at(s.snr));
        series_[i].push_back(MultipathSample{record, time_ms, *mp, snr});
    }
}

}  // namespace detail

std::vector<MultipathSeries> build_series(const ObsStore& store, std::size_t step, std::span<const SignalPair> pairs) {
    std::vector<MultipathSeries> out(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) out[i].pair_index = i;
    const detail::RecordTimes times(store, step);
    detail::CodeSlots slots;
    detail::SatelliteTrack track;
    detail::EntryPositions pos;
    std::vector<std::uint64_t> counts;
    detail::SeriesBuilder builder;
    const auto sats = store.satellites();
    std::size_t first = 0;
    while (first < pairs.size()) {
        // The pairs of one satellite are neighbours.
        std::size_t last = first;
        while (last < pairs.size() && pairs[last].satellite == pairs[first].satellite) ++last;
        if (const auto idx = store.satellite_index(pairs[first].satellite)) {
            track.gather(store, *idx, step, slots, counts);
            builder.begin(pairs.subspan(first, last - first), slots);
            for (const auto& e : track.entries()) {
                pos.load(track, e, slots.size());
                builder.step(e.record, times.ms[e.record], track, pos);
            }
            for (std::size_t i = first; i < last; ++i) out[i].samples = std::move(builder.series(i - first));
        }
        first = last;
    }
    return out;
}

}  // namespace kestrune
