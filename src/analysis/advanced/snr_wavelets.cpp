#include "analysis/advanced/snr_wavelets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "analysis/advanced/arcs.hpp"
#include "analysis/advanced/detrend.hpp"
#include "analysis/advanced/scalogram.hpp"
#include "utils/parallel/pool.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune {

namespace {

// dB-Hz to linear amplitude ratio.
double amplitude(double db) noexcept {
#if defined(__GLIBC__)
    return ::exp10(db / 20.0);
#else
    return std::pow(10.0, db / 20.0);
#endif
}

// Band-1 codes first, then by code text.
bool preferred(PackedCode a, PackedCode b) noexcept {
    const ObservationCode ca = unpack_code(a), cb = unpack_code(b);
    const bool a_other = ca.band != 1, b_other = cb.band != 1;
    if (a_other != b_other) return !a_other;
    return code_text_key(ca) < code_text_key(cb);
}

// The positive values of one signal-strength code of a satellite, with their records.
struct CodeValues {
    PackedCode code = 0;
    std::vector<std::uint32_t> records;
    std::vector<double> values;  // dB-Hz, > 0
};

// One walk over the satellite's appearances collects every signal-strength code it has
// (whatever its values) with its positive values: the store is large and each appearance
// is a cache miss, so it is visited once, not once to choose the code and again to read it.
std::vector<CodeValues> collect_snr(const ObsStore& store, std::span<const TrackEntry> track) {
    std::vector<CodeValues> codes;
    constexpr std::size_t kAhead = 16;  // appearances whose entry is fetched early
    for (std::size_t k = 0; k < track.size(); ++k) {
        if (k + kAhead < track.size()) __builtin_prefetch(&store.entry(track[k + kAhead].entry));
        const TrackEntry& te = track[k];
        const SatObservations obs = store.observations(store.entry(te.entry));
        for (std::size_t i = 0; i < obs.size(); ++i) {
            const PackedCode c = obs.packed_code(i);
            if (packed_kind(c) != ObservationKind::Snr) continue;
            auto it =
                std::find_if(codes.begin(), codes.end(), [c](const CodeValues& cv) { return cv.code == c; });
            if (it == codes.end()) {
                codes.push_back({c, {}, {}});
                it = codes.end() - 1;
            }
            const double v = obs.value(i);
            if (v > 0.0) {  // zero, negative and NaN values are no signal
                it->records.push_back(te.record);
                it->values.push_back(v);
            }
        }
    }
    return codes;
}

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
    for (std::size_t i = 0; i < n; ++i) {
        // Bin = number of edges at or below the time, minus one.
        const auto above = std::upper_bound(edges.begin(), edges.end(), times[i]) - edges.begin();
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

std::optional<SatelliteSnrResult> analyze_satellite(const ObsStore& store, const Satellite& sat,
                                                    double interval, const SnrWaveletConfig& config) {
    const auto index = store.satellite_index(sat);
    if (!index) return std::nullopt;
    auto codes = collect_snr(store, store.track(*index));
    if (codes.empty()) return std::nullopt;
    const auto chosen =
        std::min_element(codes.begin(), codes.end(),
                         [](const CodeValues& a, const CodeValues& b) { return preferred(a.code, b.code); });
    if (chosen->values.size() < kMinWaveletArcSamples) return std::nullopt;

    // Thinned evenly to at most max_samples, then converted to linear amplitude.
    const std::size_t count = chosen->values.size();
    const std::size_t limit = std::max<std::size_t>(1, config.max_samples);
    const std::size_t step = std::max<std::size_t>(1, (count + limit - 1) / limit);
    const auto records = store.records();
    std::vector<double> kept_t, amp;
    kept_t.reserve(count / step + 1);
    amp.reserve(count / step + 1);
    for (std::size_t i = 0; i < count; i += step) {
        kept_t.push_back(unix_seconds(records[chosen->records[i]].epoch));
        amp.push_back(amplitude(chosen->values[i]));
    }

    SatelliteSnrResult out;
    out.satellite = to_string(sat);
    out.code = to_string(unpack_code(chosen->code));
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
        auto rows = band_power(residual, dt, bands, 0.125);
        if (!rows) break;
        bp_times.insert(bp_times.end(), kept_t.begin() + static_cast<std::ptrdiff_t>(arc.start),
                        kept_t.begin() + static_cast<std::ptrdiff_t>(arc.stop));
        for (std::size_t b = 0; b < bands.size(); ++b)
            bp_rows[b].insert(bp_rows[b].end(), (*rows)[b].begin(), (*rows)[b].end());
    }
    bin_band_power(bp_times, bp_rows, config.max_bins, out.t0, out);
    return out;
}

std::vector<SatelliteSnrResult> analyze_snr_wavelets(const ObsStore& store,
                                                     std::span<const Satellite> satellites, double interval,
                                                     const SnrWaveletConfig& config) {
    auto slots = parallel::parallel_map(satellites.size(), [&](std::size_t i) {
        return analyze_satellite(store, satellites[i], interval, config);
    });
    std::vector<SatelliteSnrResult> out;
    for (auto& s : slots)
        if (s) out.push_back(std::move(*s));
    std::stable_sort(out.begin(), out.end(), [](const SatelliteSnrResult& a, const SatelliteSnrResult& b) {
        return a.satellite < b.satellite;
    });
    return out;
}

}  // namespace kestrune
