#include "analysis/spectral/snr_wavelets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "analysis/spectral/arcs.hpp"
#include "analysis/spectral/detrend.hpp"
#include "analysis/spectral/morlet_cwt.hpp"
#include "analysis/spectral/scalogram.hpp"
#include "rinex/obs_reader/obs_queries.hpp"
#include "signals/snr.hpp"
#include "utils/parallel/pool.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::spectral {

namespace {

// Band-1 codes first, then by code text.
bool preferred(rinex::PackedCode a, rinex::PackedCode b) noexcept {
    const ObservationCode ca = rinex::unpack_code(a), cb = rinex::unpack_code(b);
    const bool a_other = ca.band != 1, b_other = cb.band != 1;
    if (a_other != b_other) return !a_other;
    return code_text_key(ca) < code_text_key(cb);
}

// The chosen signal-strength code of a satellite, with its positive values and their records.
struct CodeValues {
    rinex::PackedCode code = 0;
    std::vector<std::uint32_t> records;
    std::vector<double> values;  // dB-Hz, in (0, kMaxSnrDbHz]
};

void add_code(std::vector<rinex::PackedCode>& codes, rinex::PackedCode c) {
    if (std::find(codes.begin(), codes.end(), c) == codes.end()) codes.push_back(c);
}

rinex::PackedCode choose(const std::vector<rinex::PackedCode>& codes) {
    return *std::min_element(codes.begin(), codes.end(), preferred);
}

// Zero, negative, NaN values and values above any receiver's reach are no signal; the rest
// (at most 10^5 as amplitudes) keep the trend fits finite.
void add_value(CodeValues& cv, std::uint32_t record, const rinex::SatObservations& obs) {
    if (const auto at = obs.find(cv.code)) {
        const double v = obs.value(*at);
        if (!std::isnan(v) && !rinex::snr_left_out(v)) {
            cv.records.push_back(record);
            cv.values.push_back(v);
        }
    }
}

// One satellite through its own appearances: its codes (whatever their values), then the
// values of the chosen one.
std::optional<CodeValues> collect_snr(const rinex::ObsStore& store,
                                      std::span<const rinex::TrackEntry> track) {
    std::vector<rinex::PackedCode> codes;
    for (const rinex::TrackEntry& te : track) {
        const rinex::SatObservations obs = store.observations(store.entry(te.entry));
        for (std::size_t i = 0; i < obs.size(); ++i)
            if (rinex::packed_kind(obs.packed_code(i)) == ObservationKind::Snr)
                add_code(codes, obs.packed_code(i));
    }
    if (codes.empty()) return std::nullopt;
    CodeValues cv{choose(codes), {}, {}};
    for (const rinex::TrackEntry& te : track)
        add_value(cv, te.record, store.observations(store.entry(te.entry)));
    return cv;
}

// Many satellites at once, in two passes over the store in memory order. A satellite's
// appearances are spread over the whole store, one cache miss each, when its own track is
// walked; streaming through all records once serves every satellite for the same traffic.
class SnrGather {
public:
    SnrGather(const rinex::ObsStore& store, std::span<const Satellite> wanted)
        : store_(store), slot_of_(wanted.size(), -1) {
        const auto all = store.satellites();
        std::vector<std::int32_t> slot_of_index(all.size(), -1);
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto index = store.satellite_index(wanted[i]);
            if (!index) continue;
            if (slot_of_index[*index] < 0) {
                slot_of_index[*index] = static_cast<std::int32_t>(codes_.size());
                codes_.emplace_back();
            }
            slot_of_[i] = slot_of_index[*index];
        }
        // Satellites of the store by (system, PRN) for the common PRNs; the rest by search.
        table_.assign(kSystems * kPrns, -1);
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].prn < kPrns) table_[key(all[i])] = slot_of_index[i];

        const auto records = store.records();
        for (const rinex::EpochRecord& r : records)
            for (const rinex::SatEntry& e : store.entries(r)) {
                const std::int32_t slot = slot_of_satellite(e.satellite, slot_of_index);
                if (slot < 0) continue;
                const rinex::SatObservations obs = store.observations(e);
                for (std::size_t i = 0; i < obs.size(); ++i)
                    if (rinex::packed_kind(obs.packed_code(i)) == ObservationKind::Snr)
                        add_code(codes_[static_cast<std::size_t>(slot)], obs.packed_code(i));
            }
        values_.resize(codes_.size());
        for (std::size_t k = 0; k < codes_.size(); ++k)
            if (!codes_[k].empty()) values_[k].code = choose(codes_[k]);
        for (std::size_t r = 0; r < records.size(); ++r)
            for (const rinex::SatEntry& e : store.entries(records[r])) {
                const std::int32_t slot = slot_of_satellite(e.satellite, slot_of_index);
                if (slot < 0 || codes_[static_cast<std::size_t>(slot)].empty()) continue;
                add_value(values_[static_cast<std::size_t>(slot)], static_cast<std::uint32_t>(r),
                          store.observations(e));
            }
    }

    // The gathered series of wanted satellite i; nothing when it is not in the store or has
    // no signal-strength code.
    [[nodiscard]] const CodeValues* series(std::size_t i) const noexcept {
        if (slot_of_[i] < 0) return nullptr;
        const auto k = static_cast<std::size_t>(slot_of_[i]);
        return codes_[k].empty() ? nullptr : &values_[k];
    }

private:
    static constexpr std::size_t kSystems = 8, kPrns = 256;
    static std::size_t key(const Satellite& s) noexcept {
        return static_cast<std::size_t>(s.system) * kPrns + s.prn;
    }
    std::int32_t slot_of_satellite(const Satellite& s,
                                   const std::vector<std::int32_t>& slot_of_index) const noexcept {
        if (s.prn < kPrns) return table_[key(s)];
        const auto index = store_.satellite_index(s);
        return index ? slot_of_index[*index] : -1;
    }

    const rinex::ObsStore& store_;
    std::vector<std::int32_t> slot_of_;  // per wanted satellite, -1: not in the store
    std::vector<std::int32_t> table_;
    std::vector<std::vector<rinex::PackedCode>> codes_;  // per slot
    std::vector<CodeValues> values_;                     // per slot
};

// Means of samples grouped into nb equal time bins over [first, last + 1 s]; empty bins are
// left out.
void bin_band_power(const std::vector<double>& times, const std::vector<std::vector<double>>& power,
                    std::size_t max_bins, double t0, SatelliteSnrResult& out) {
    const std::size_t n = times.size();
    out.bp_power.assign(power.size(), {});
    if (n == 0) return;
    const std::size_t nb = std::max<std::size_t>(1, std::min(n, max_bins));
    const double lo = times.front(), hi = times.back() + 1.0;
    std::vector<double> edges(nb + 1);
    for (std::size_t i = 0; i < nb; ++i)
        edges[i] = lo + static_cast<double>(i) * (hi - lo) / static_cast<double>(nb);
    edges[nb] = hi;

    std::vector<double> time_sum(nb, 0.0);
    std::vector<std::size_t> count(nb, 0);
    std::vector<std::vector<double>> sums(power.size(), std::vector<double>(nb, 0.0));
    // Records out of time order can end the list before it starts; the edges then run
    // downwards and have to be counted rather than searched.
    const bool ascending = std::is_sorted(edges.begin(), edges.end());
    for (std::size_t i = 0; i < n; ++i) {
        // Bin = number of edges at or below the time, minus one.
        const double t = times[i];
        const auto above = ascending
                               ? std::upper_bound(edges.begin(), edges.end(), t) - edges.begin()
                               : std::count_if(edges.begin(), edges.end(), [t](double e) { return e <= t; });
        if (above < 1 || static_cast<std::size_t>(above) > nb) continue;
        const auto k = static_cast<std::size_t>(above - 1);
        time_sum[k] += times[i];
        ++count[k];
        for (std::size_t b = 0; b < power.size(); ++b) sums[b][k] += power[b][i];
    }
    for (std::size_t k = 0; k < nb; ++k) {
        if (count[k] == 0) continue;
        const double c = static_cast<double>(count[k]);
        out.bp_t.push_back(time_sum[k] / c - t0);
        for (std::size_t b = 0; b < power.size(); ++b) out.bp_power[b].push_back(sums[b][k] / c);
    }
}

}  // namespace

namespace {

// Everything after the choice of the code: thinning, amplitude, arcs, detrending, band power.
std::optional<SatelliteSnrResult> analyze_series(const rinex::ObsStore& store, const Satellite& sat,
                                                 const CodeValues& chosen, double interval,
                                                 const SnrWaveletConfig& config) {
    if (chosen.values.size() < kMinWaveletArcSamples) return std::nullopt;

    // Thinned evenly to at most max_samples, then converted to linear amplitude.
    const std::size_t count = chosen.values.size();
    const std::size_t limit = std::max<std::size_t>(1, config.max_samples);
    const std::size_t step = std::max<std::size_t>(1, (count + limit - 1) / limit);
    const auto records = store.records();
    std::vector<double> kept_t, amp;
    kept_t.reserve(count / step + 1);
    amp.reserve(count / step + 1);
    for (std::size_t i = 0; i < count; i += step) {
        kept_t.push_back(unix_seconds(records[chosen.records[i]].epoch));
        amp.push_back(snr_amplitude(chosen.values[i]));
    }

    SatelliteSnrResult out;
    out.satellite = to_string(sat);
    out.code = to_string(rinex::unpack_code(chosen.code));
    out.t0 = kept_t.front();
    out.t.resize(kept_t.size());
    for (std::size_t i = 0; i < kept_t.size(); ++i) out.t[i] = kept_t[i] - out.t0;

    const double dt = median_interval(kept_t).value_or(interval);
    const auto arcs = split_arcs(kept_t, dt, config.gap_factor);
    out.v.assign(kept_t.size(), 0.0);
    for (const Arc& arc : arcs) {
        const std::span<const double> at(kept_t.data() + arc.start, arc.size());
        const std::span<const double> av(amp.data() + arc.start, arc.size());
        // Epoch times are always finite, so detrending cannot refuse them.
        if (auto d = detrend_arc(at, av, config.max_order)) {
            std::copy(d->residual.begin(), d->residual.end(),
                      out.v.begin() + static_cast<std::ptrdiff_t>(arc.start));
            out.orders.push_back(d->order);
        }
    }

    // Band power of every arc long enough for the transform. A median step that is not a
    // positive finite number (repeated or unordered epochs) has no transform.
    std::vector<PeriodBand> bands = config.bands;
    if (bands.empty()) {
        const auto def = period_bands(interval);
        bands.assign(def.begin(), def.end());
    }
    std::vector<double> bp_times;
    std::vector<std::vector<double>> bp_rows(bands.size());
    for (const Arc& arc : arcs) {
        if (arc.size() < kMinWaveletArcSamples) continue;
        const std::span<const double> residual(out.v.data() + arc.start, arc.size());
        auto rows = band_power(residual, dt, bands, kDefaultDj);
        if (!rows) break;
        bp_times.insert(bp_times.end(), kept_t.begin() + static_cast<std::ptrdiff_t>(arc.start),
                        kept_t.begin() + static_cast<std::ptrdiff_t>(arc.stop));
        for (std::size_t b = 0; b < bands.size(); ++b)
            bp_rows[b].insert(bp_rows[b].end(), (*rows)[b].begin(), (*rows)[b].end());
    }
    bin_band_power(bp_times, bp_rows, config.max_bins, out.t0, out);
    return out;
}

}  // namespace

std::optional<SatelliteSnrResult> analyze_satellite(const rinex::ObsStore& store, const Satellite& sat,
                                                    double interval, const SnrWaveletConfig& config) {
    if (!rinex::runs_forward(store)) {
        const auto ordered = rinex::time_ordered(store);
        if (!ordered) return std::nullopt;
        return analyze_satellite(**ordered, sat, interval, config);
    }
    const auto index = store.satellite_index(sat);
    if (!index) return std::nullopt;
    const auto series = collect_snr(store, store.track(*index));
    if (!series) return std::nullopt;
    return analyze_series(store, sat, *series, interval, config);
}

std::vector<SatelliteSnrResult> analyze_snr_wavelets(const rinex::ObsStore& store,
                                                     std::span<const Satellite> satellites, double interval,
                                                     const SnrWaveletConfig& config) {
    // A series is a time series: epochs out of place or repeated are put in time order, once.
    if (!rinex::runs_forward(store)) {
        const auto ordered = rinex::time_ordered(store);
        if (!ordered) return {};
        return analyze_snr_wavelets(**ordered, satellites, interval, config);
    }
    const SnrGather gathered(store, satellites);
    auto slots =
        parallel::parallel_map(satellites.size(), [&](std::size_t i) -> std::optional<SatelliteSnrResult> {
            const CodeValues* series = gathered.series(i);
            if (series == nullptr) return std::nullopt;
            return analyze_series(store, satellites[i], *series, interval, config);
        });
    std::vector<SatelliteSnrResult> out;
    for (auto& s : slots)
        if (s) out.push_back(std::move(*s));
    std::stable_sort(out.begin(), out.end(), [](const SatelliteSnrResult& a, const SatelliteSnrResult& b) {
        return a.satellite < b.satellite;
    });
    return out;
}

}  // namespace kestrune::spectral
