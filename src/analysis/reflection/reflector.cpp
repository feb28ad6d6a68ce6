#include "analysis/reflection/reflector.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include "analysis/multipath/selection.hpp"
#include "analysis/reflection/arcs.hpp"
#include "analysis/reflection/height.hpp"
#include "analysis/reflection/refraction.hpp"
#include "analysis/reflection/signals.hpp"
#include "signals/frequency.hpp"
#include "utils/parallel/pool.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::reflection {

namespace {

constexpr double kGeostationarySpan = 2.0;      // degrees of elevation at most
constexpr double kGeostationaryWatch = 1800.0;  // s of samples at least
constexpr double kHorizonFloor = -1.0;          // degrees: lower samples are not kept
constexpr double kMaxHeight = 100.0;            // m: beyond, the ripple is far above any sampling

bool geostationary(const PlacedSeries& s) noexcept {
    if (s.time.size() < 2 || s.time.back() - s.time.front() < kGeostationaryWatch) return false;
    const auto [lo, hi] = std::minmax_element(s.elevation.begin(), s.elevation.end());
    return *hi - *lo < kGeostationarySpan;
}

bool wanted(const PlacedSeries& s, std::int32_t frequency, const ReflectionConfig& config) {
    if (!config.frequencies.empty() && std::find(config.frequencies.begin(), config.frequencies.end(),
                                                 frequency) == config.frequencies.end())
        return false;
    if (config.signals.empty()) return true;
    const std::string code = to_string(s.code);
    const std::string full = std::string(1, letter(s.satellite.system)) + code;
    return std::find_if(config.signals.begin(), config.signals.end(),
                        [&](const std::string& w) { return w == code || w == full; }) != config.signals.end();
}

double min_amplitude(std::int32_t frequency, const ReflectionConfig& config) {
    for (const AmplitudeMinimum& a : config.amplitudes)
        if (a.frequency == frequency) return a.amplitude;
    return config.min_amplitude.value_or(default_min_amplitude(frequency));
}

struct Task {
    std::size_t series = 0;
    ArcSpan span;
};

}  // namespace

Result<void> validate(const ReflectionConfig& c) {
    const auto bad = [](std::string m) { return make_error(ErrorKind::Configuration, std::move(m)); };
    if (c.elevations.empty()) return bad("no elevation window");
    for (const ElevationWindow& w : c.elevations)
        if (!(w.min < w.max) || !(w.min >= -90.0) || !(w.max <= 90.0))
            return bad("elevation window " + std::to_string(w.min) + " to " + std::to_string(w.max) +
                       " is not an interval of elevations");
    if (const auto& r = c.detrend_range; r && (!(r->min < r->max) || !(r->min >= -90.0) || !(r->max <= 90.0)))
        return bad("detrend range " + std::to_string(r->min) + " to " + std::to_string(r->max) +
                   " is not an interval of elevations");
    if (c.azimuths.empty()) return bad("no azimuth sector");
    for (const AzimuthSector& s : c.azimuths)
        if (!std::isfinite(s.start) || !std::isfinite(s.end) || s.start == s.end)
            return bad("azimuth sector " + std::to_string(s.start) + " to " + std::to_string(s.end) +
                       " is empty");
    if (!(c.min_height > 0.0) || !(c.min_height < c.max_height) || !(c.max_height <= kMaxHeight))
        return bad("height window " + std::to_string(c.min_height) + " to " + std::to_string(c.max_height) +
                   " m is not inside (0, 100] m");
    if (!(c.grid_step > 0.0) || !(c.tolerance > 0.0)) return bad("grid step and tolerance must be positive");
    if (!(c.max_gap > 0.0) || !(c.max_duration > 0.0)) return bad("gap and duration limits must be positive");
    return {};
}

Result<ReflectorResult> reflector_heights(std::span<const PlacedSeries> series,
                                          const geometry::Ecef& receiver, const ReflectionConfig& config) {
    if (auto ok = validate(config); !ok) return std::unexpected(ok.error());
    ReflectorResult result;
    result.receiver = receiver;
    result.config = config;
    const Atmosphere atmosphere = standard_atmosphere(geometry::ecef_to_geodetic(receiver).height);

    std::vector<std::int32_t> frequency(series.size());
    std::vector<Task> tasks;
    std::vector<Satellite> left_out;
    std::vector<std::size_t> measured;  // the series arcs are cut from
    for (std::size_t k = 0; k < series.size(); ++k) {
        const PlacedSeries& s = series[k];
        frequency[k] = frequency_number(s.satellite.system, s.code);
        if (!wanted(s, frequency[k], config) || !(s.wavelength > 0.0)) continue;
        if (geostationary(s)) {
            if (std::find(left_out.begin(), left_out.end(), s.satellite) == left_out.end())
                left_out.push_back(s.satellite);
            continue;
        }
        measured.push_back(k);
    }
    // Refraction (into a series' own copy of its elevations) and the cutting of each series
    // into arcs, series by series in parallel; the caller's series stay as they are.
    std::vector<std::vector<double>> refracted(config.refraction ? series.size() : 0);
    const auto spans = parallel::parallel_map(measured.size(), [&](std::size_t i) {
        const PlacedSeries& s = series[measured[i]];
        if (!config.refraction) return cut_arcs(s.time, s.elevation, s.azimuth, config);
        std::vector<double>& e = refracted[measured[i]];
        e.resize(s.elevation.size());
        for (std::size_t j = 0; j < e.size(); ++j) e[j] = refracted_elevation(s.elevation[j], atmosphere);
        return cut_arcs(s.time, e, s.azimuth, config);
    });
    for (std::size_t i = 0; i < measured.size(); ++i)
        for (const ArcSpan& span : spans[i]) tasks.push_back({measured[i], span});
    if (!left_out.empty()) {
        std::sort(left_out.begin(), left_out.end());
        std::string note = "geostationary, no ripple to measure:";
        for (const Satellite& s : left_out) note += " " + to_string(s);
        result.notes.push_back(std::move(note));
    }

    // The longest arcs first, so that the pool does not end waiting on one of them; each arc
    // reads its own series and writes only its own slot, and the arcs come back in task order.
    std::vector<std::size_t> order(tasks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return tasks[a].span.fit_size() > tasks[b].span.fit_size();
    });
    auto measured_arcs = parallel::parallel_map(tasks.size(), [&](std::size_t i) {
        const Task& task = tasks[order[i]];
        const PlacedSeries& s = series[task.series];
        ArcResult arc;
        arc.satellite = s.satellite;
        arc.code = s.code;
        arc.frequency = frequency[task.series];
        const std::span<const double> elevation = config.refraction
                                                      ? std::span<const double>(refracted[task.series])
                                                      : std::span<const double>(s.elevation);
        const ArcSamples samples{s.time, elevation,    s.azimuth,
                                 s.snr,  s.wavelength, min_amplitude(arc.frequency, config)};
        measure_arc(samples, task.span, config, arc);
        return arc;
    });
    result.arcs.resize(tasks.size());
    for (std::size_t i = 0; i < order.size(); ++i) result.arcs[order[i]] = std::move(measured_arcs[i]);
    std::stable_sort(result.arcs.begin(), result.arcs.end(), [](const ArcResult& a, const ArcResult& b) {
        if (a.time != b.time) return a.time < b.time;
        if (a.satellite != b.satellite) return a.satellite < b.satellite;
        return code_text_key(a.code) < code_text_key(b.code);
    });
    return result;
}

namespace {

// One satellite's SNR signals with the satellite's place at each of its epochs.
std::vector<PlacedSeries> place_satellite(const rinex::ObsStore& store, std::size_t index,
                                          const orbits::OrbitSource& orbits,
                                          const geometry::LocalFrame& frame) {
    std::vector<PlacedSeries> out;
    const Satellite sat = store.satellites()[index];
    const auto track = orbits.track(sat);
    if (!track) return out;
    const auto records = store.records();
    const std::optional<std::int8_t> fcn = multipath::frequency_channel(store.header(), sat);
    const auto series_of = [&](rinex::PackedCode code) -> PlacedSeries& {
        const ObservationCode c = rinex::unpack_code(code);
        for (PlacedSeries& s : out)
            if (s.code == c) return s;
        PlacedSeries& s = out.emplace_back();
        s.satellite = sat;
        s.code = c;
        s.wavelength = signal_frequency(static_cast<char32_t>(letter(sat.system)), c.band, fcn)
                           .transform([](double f) { return kSpeedOfLight / f; })
                           .value_or(0.0);
        return s;
    };
    for (const rinex::TrackEntry& te : store.track(index)) {
        const rinex::SatObservations obs = store.observations(store.entry(te.entry));
        bool any = false;
        for (std::size_t i = 0; i < obs.size() && !any; ++i)
            any = rinex::packed_kind(obs.packed_code(i)) == ObservationKind::Snr && obs.value(i) > 0.0;
        if (!any) continue;
        const Epoch& epoch = records[te.record].epoch;
        const auto pos = track->position(epoch);
        if (!pos) continue;
        const geometry::AzEl azel = geometry::azimuth_elevation(frame, *pos);
        if (azel.elevation < kHorizonFloor) continue;
        const double t = unix_seconds(epoch);
        for (std::size_t i = 0; i < obs.size(); ++i) {
            if (rinex::packed_kind(obs.packed_code(i)) != ObservationKind::Snr || !(obs.value(i) > 0.0))
                continue;
            PlacedSeries& s = series_of(obs.packed_code(i));
            s.time.push_back(t);
            s.elevation.push_back(azel.elevation);
            s.azimuth.push_back(azel.azimuth);
            s.snr.push_back(obs.value(i));
        }
    }
    return out;
}

}  // namespace

Result<ReflectorResult> reflector_heights(const rinex::ObsStore& store, const orbits::OrbitSource& orbits,
                                          const ReflectionConfig& config) {
    // A series is a time series: epochs out of place or repeated are put in time order, once.
    if (!rinex::runs_forward(store)) {
        const auto ordered = rinex::time_ordered(store);
        if (!ordered) return std::unexpected(ordered.error());
        return reflector_heights(**ordered, orbits, config);
    }
    if (auto ok = validate(config); !ok) return std::unexpected(ok.error());
    std::optional<geometry::Ecef> receiver = config.receiver;
    if (!receiver) {
        if (const auto& p = store.header().approx_position;
            p && ((*p)[0] != 0.0 || (*p)[1] != 0.0 || (*p)[2] != 0.0))
            receiver = geometry::Ecef{(*p)[0], (*p)[1], (*p)[2]};
    }
    if (!receiver)
        return make_error(
            ErrorKind::Configuration,
            "no receiver position (none given, none in the header): reflector heights need one");
    const geometry::LocalFrame frame = geometry::local_frame(*receiver);
    const auto sats = store.satellites();
    auto placed = parallel::parallel_map(
        sats.size(), [&](std::size_t i) { return place_satellite(store, i, orbits, frame); });
    std::vector<PlacedSeries> series;
    std::string unplaced;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (placed[i].empty()) unplaced += " " + to_string(sats[i]);
        for (PlacedSeries& s : placed[i]) series.push_back(std::move(s));
    }
    auto result = reflector_heights(series, *receiver, config);
    if (result) {
        result->marker = store.header().marker_name;
        if (!unplaced.empty())
            result->notes.insert(result->notes.begin(), "no orbit position or no SNR for" + unplaced);
    }
    return result;
}

}  // namespace kestrune::reflection
