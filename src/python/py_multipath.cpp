// MultipathAnalyzer and the result classes MultipathEstimate, MultipathStats, CycleSlip and
// AnalysisResults.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/multipath/analyzer.hpp"
#include "analysis/multipath/elevations.hpp"
#include "python/bind.hpp"
#include "python/errors.hpp"
#include "python/py_rinex.hpp"
#include "python/registry.hpp"
#include "python/values.hpp"
#include "rinex/types/obs_store.hpp"

namespace kestrune::py {

using namespace kestrune::rinex;

using namespace kestrune::orbits;

using namespace kestrune::multipath;

namespace {

PyObject* letter_text(GnssSystem s) {
    const char c = letter(s);
    return to_py(std::string_view(&c, 1));
}

PyObject* iso_text(const Epoch& e) {
    return to_py(format_iso(to_datetime(e)));
}

// ---- MultipathEstimate ----------------------------------------------------------------

// A standalone copy of one estimate, with its own epoch.
struct EstimateValue {
    Satellite satellite;
    Epoch epoch;
    ObservationCode code;
    double mp_value = 0.0;   // m
    double elevation = 0.0;  // degrees
    double azimuth = 0.0;    // degrees
    std::optional<double> snr;
};

EstimateValue& self_estimate(PyObject* self) {
    return unbox<EstimateValue>(self);
}

PyObject* estimate_satellite(PyObject* self, void*) {
    return to_py(to_string(self_estimate(self).satellite));
}
PyObject* estimate_system(PyObject* self, void*) {
    return letter_text(self_estimate(self).satellite.system);
}
PyObject* estimate_epoch(PyObject* self, void*) {
    return iso_text(self_estimate(self).epoch);
}
PyObject* estimate_mp_value(PyObject* self, void*) {
    return to_py(self_estimate(self).mp_value);
}
PyObject* estimate_elevation(PyObject* self, void*) {
    return to_py(self_estimate(self).elevation);
}
PyObject* estimate_azimuth(PyObject* self, void*) {
    return to_py(self_estimate(self).azimuth);
}
PyObject* estimate_snr(PyObject* self, void*) {
    const auto& snr = self_estimate(self).snr;
    return snr ? to_py(*snr) : none();
}
PyObject* estimate_signal(PyObject* self, void*) {
    return to_py(to_string(self_estimate(self).code));
}

int set_degrees(PyObject* value, const char* name, double& field) {
    if (deleting(value)) return -1;
    double v = 0.0;
    if (!py::convert(value, v)) {
        argument_error(name);
        return -1;
    }
    field = v;
    return 0;
}
int estimate_set_elevation(PyObject* self, PyObject* value, void*) {
    return set_degrees(value, "elevation", self_estimate(self).elevation);
}
int estimate_set_azimuth(PyObject* self, PyObject* value, void*) {
    return set_degrees(value, "azimuth", self_estimate(self).azimuth);
}

PyGetSetDef kEstimateGetset[] = {
    {"satellite", guarded<estimate_satellite>, nullptr, nullptr, nullptr},
    {"system", guarded<estimate_system>, nullptr, nullptr, nullptr},
    {"epoch", guarded<estimate_epoch>, nullptr, nullptr, nullptr},
    {"mp_value", guarded<estimate_mp_value>, nullptr, nullptr, nullptr},
    {"elevation", guarded<estimate_elevation>, guarded<estimate_set_elevation>, nullptr, nullptr},
    {"azimuth", guarded<estimate_azimuth>, guarded<estimate_set_azimuth>, nullptr, nullptr},
    {"snr", guarded<estimate_snr>, nullptr, nullptr, nullptr},
    {"signal", guarded<estimate_signal>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- MultipathStats -------------------------------------------------------------------

const SignalStatistics& self_stats(PyObject* self) {
    return unbox<SignalStatistics>(self);
}

PyObject* stats_signal(PyObject* self, void*) {
    return to_py(self_stats(self).signal);
}
PyObject* stats_count(PyObject* self, void*) {
    return to_py(self_stats(self).count);
}
PyObject* stats_rms(PyObject* self, void*) {
    return to_py(self_stats(self).rms);
}
PyObject* stats_mean(PyObject* self, void*) {
    return to_py(self_stats(self).mean);
}
PyObject* stats_std_dev(PyObject* self, void*) {
    return to_py(self_stats(self).std_dev);
}
PyObject* stats_min(PyObject* self, void*) {
    return to_py(self_stats(self).min);
}
PyObject* stats_max(PyObject* self, void*) {
    return to_py(self_stats(self).max);
}
PyObject* stats_weighted_rms(PyObject* self, void*) {
    return to_py(self_stats(self).weighted_rms);
}
PyObject* stats_system(PyObject* self, void*) {
    const char c = self_stats(self).system;
    return to_py(std::string_view(&c, 1));
}
PyObject* stats_code(PyObject* self, void*) {
    return to_py(to_string(self_stats(self).code));
}
PyObject* stats_cycle_slips(PyObject* self, void*) {
    return to_py(self_stats(self).cycle_slips);
}

PyObject* stats_repr(PyObject* self) {
    const SignalStatistics& s = self_stats(self);
    return to_py("MultipathStats(signal='" + s.signal + "', rms=" + fixed(s.rms, 4) +
                 ", count=" + std::to_string(s.count) + ")");
}

PyGetSetDef kStatsGetset[] = {
    {"signal", guarded<stats_signal>, nullptr, nullptr, nullptr},
    {"count", guarded<stats_count>, nullptr, nullptr, nullptr},
    {"rms", guarded<stats_rms>, nullptr, nullptr, nullptr},
    {"mean", guarded<stats_mean>, nullptr, nullptr, nullptr},
    {"std_dev", guarded<stats_std_dev>, nullptr, nullptr, nullptr},
    {"min", guarded<stats_min>, nullptr, nullptr, nullptr},
    {"max", guarded<stats_max>, nullptr, nullptr, nullptr},
    {"weighted_rms", guarded<stats_weighted_rms>, nullptr, nullptr, nullptr},
    {"system", guarded<stats_system>, nullptr, nullptr, nullptr},
    {"code", guarded<stats_code>, nullptr, nullptr, nullptr},
    {"cycle_slips", guarded<stats_cycle_slips>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- CycleSlip ------------------------------------------------------------------------

const DetectedSlip& self_slip(PyObject* self) {
    return unbox<DetectedSlip>(self);
}

PyObject* slip_satellite(PyObject* self, void*) {
    return to_py(to_string(self_slip(self).satellite));
}
PyObject* slip_epoch(PyObject* self, void*) {
    return iso_text(self_slip(self).epoch);
}
PyObject* slip_magnitude(PyObject* self, void*) {
    return to_py(self_slip(self).magnitude);
}
PyObject* slip_method(PyObject* self, void*) {
    return to_py(method_text(self_slip(self).method));
}
PyObject* slip_signal(PyObject* self, void*) {
    const auto codes = self_slip(self).code_list();
    return to_py(codes.empty() ? std::string() : to_string(codes.front()));
}
PyObject* slip_system(PyObject* self, void*) {
    return letter_text(self_slip(self).satellite.system);
}
PyObject* slip_threshold(PyObject* self, void*) {
    return to_py(self_slip(self).threshold);
}

PyGetSetDef kSlipGetset[] = {
    {"satellite", guarded<slip_satellite>, nullptr, nullptr, nullptr},
    {"epoch", guarded<slip_epoch>, nullptr, nullptr, nullptr},
    {"magnitude", guarded<slip_magnitude>, nullptr, nullptr, nullptr},
    {"method", guarded<slip_method>, nullptr, nullptr, nullptr},
    {"signal", guarded<slip_signal>, nullptr, nullptr, nullptr},
    {"system", guarded<slip_system>, nullptr, nullptr, nullptr},
    {"threshold", guarded<slip_threshold>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- AnalysisResults ------------------------------------------------------------------

// The results and who is using them: compute_elevations holds them exclusively while it
// works without the interpreter lock; every other access takes a shared hold. A hold that
// cannot be had is refused at once, never waited for.
struct ResultsValue {
    AnalysisResults results;
    std::atomic<int> holders{0};  // > 0 shared holds, -1 exclusive

    explicit ResultsValue(AnalysisResults r) noexcept : results(std::move(r)) {}
    ResultsValue(ResultsValue&& o) noexcept : results(std::move(o.results)) {}
};

constexpr const char* kInUse = "AnalysisResults is in use by another thread (compute_elevations is running)";

// A shared hold on the results for the duration of one getter or method.
class SharedHold {
public:
    explicit SharedHold(PyObject* self) : value_(unbox<ResultsValue>(self)) {
        int n = value_.holders.load(std::memory_order_relaxed);
        while (n >= 0) {
            if (value_.holders.compare_exchange_weak(n, n + 1, std::memory_order_acquire)) {
                held_ = true;
                return;
            }
        }
        runtime_error(kInUse);
    }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;
    ~SharedHold() {
        if (held_) value_.holders.fetch_sub(1, std::memory_order_release);
    }
    explicit operator bool() const noexcept { return held_; }
    [[nodiscard]] const AnalysisResults& results() const noexcept { return value_.results; }

private:
    ResultsValue& value_;
    bool held_ = false;
};

PyObject* new_estimate(const AnalysisResults& r, const MultipathEstimate& e) {
    return new_instance(ClassId::MultipathEstimate,
                        EstimateValue{e.satellite, r.epochs[e.epoch_index], e.code, e.mp_value, e.elevation,
                                      e.azimuth, e.snr});
}

PyObject* results_estimates(PyObject* self, void*) {
    const SharedHold hold(self);
    if (!hold) return nullptr;
    const AnalysisResults& r = hold.results();
    return list_of(r.estimates, [&](const MultipathEstimate& e) { return new_estimate(r, e); });
}

PyObject* results_statistics(PyObject* self, void*) {
    const SharedHold hold(self);
    if (!hold) return nullptr;
    return list_of(hold.results().statistics,
                   [](const SignalStatistics& s) { return new_instance(ClassId::MultipathStats, s); });
}

PyObject* results_cycle_slips(PyObject* self, void*) {
    const SharedHold hold(self);
    if (!hold) return nullptr;
    return list_of(hold.results().cycle_slips,
                   [](const DetectedSlip& s) { return new_instance(ClassId::CycleSlip, s); });
}

PyObject* results_cycle_slip_counts(PyObject* self, void*) {
    const SharedHold hold(self);
    if (!hold) return nullptr;
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, count] : hold.results().cycle_slip_counts) {
        if (!dict_set(dict.get(), key.c_str(), to_py(count))) return nullptr;
    }
    return dict.release();
}

PyObject* results_total_estimates(PyObject* self, PyObject*) {
    const SharedHold hold(self);
    if (!hold) return nullptr;
    return to_py(static_cast<std::uint64_t>(hold.results().estimates.size()));
}

PyObject* results_total_cycle_slips(PyObject* self, PyObject*) {
    const SharedHold hold(self);
    if (!hold) return nullptr;
    return to_py(static_cast<std::uint64_t>(hold.results().cycle_slips.size()));
}

using Sp3Arg = Instance<Sp3Data, ClassId::Sp3Data>;

constexpr Param kElevationsParams[] = {{"sp3"}, {"receiver"}};
constexpr Signature kElevations{"AnalysisResults.compute_elevations()", kElevationsParams};

PyObject* results_compute_elevations(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
    Arg<Sp3Arg> sp3;
    Arg<EcefArg> receiver;
    if (!parse(kElevations, args, nargs, kwnames, sp3, receiver)) return nullptr;
    ResultsValue& value = unbox<ResultsValue>(self);
    int expected = 0;
    if (!value.holders.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
        return runtime_error(kInUse);
    }
    // Released on every way out: a refused allocation must not leave the results in use for good.
    struct Release {
        std::atomic<int>& holders;
        ~Release() { holders.store(0, std::memory_order_release); }
    } release{value.holders};
    // The caller's references keep the orbits and this object alive while unlocked.
    const geometry::Ecef rx = *receiver->value;
    const Sp3Data& orbits = *sp3->value;
    const PlacementCounts counts = without_gil([&] { return compute_elevations(value.results, orbits, rx); });
    return tuple_of({to_py(counts.computed), to_py(counts.failed)});
}

PyObject* results_repr(PyObject* self) {
    const SharedHold hold(self);
    if (!hold) return nullptr;
    const AnalysisResults& r = hold.results();
    return to_py("AnalysisResults(estimates=" + std::to_string(r.estimates.size()) +
                 ", signals=" + std::to_string(r.statistics.size()) +
                 ", cycle_slips=" + std::to_string(r.cycle_slips.size()) + ")");
}

PyGetSetDef kResultsGetset[] = {
    {"estimates", guarded<results_estimates>, nullptr, nullptr, nullptr},
    {"statistics", guarded<results_statistics>, nullptr, nullptr, nullptr},
    {"cycle_slips", guarded<results_cycle_slips>, nullptr, nullptr, nullptr},
    {"cycle_slip_counts", guarded<results_cycle_slip_counts>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kResultsMethods[] = {
    {"total_estimates", guarded<results_total_estimates>, METH_NOARGS, "total_estimates($self)\n--\n\n"},
    {"total_cycle_slips", guarded<results_total_cycle_slips>, METH_NOARGS,
     "total_cycle_slips($self)\n--\n\n"},
    {"compute_elevations", as_cfunction(guarded<results_compute_elevations>), METH_FASTCALL | METH_KEYWORDS,
     "compute_elevations($self, sp3, receiver)\n--\n\nCompute elevations and azimuths for all estimates "
     "using "
     "SP3 data\nReturns (computed_count, failed_count)"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- MultipathAnalyzer ----------------------------------------------------------------

struct AnalyzerValue {
    MultipathConfig config;
    ObsStorePtr store;  // shared with the RinexObsData it was built over
};

// A float that may also be None (absent), with a default other than None.
struct OptionalSeconds {
    std::optional<double> value;
};
bool convert(PyObject* o, OptionalSeconds& out) {
    if (o == Py_None) {
        out.value.reset();
        return true;
    }
    double v = 0.0;
    if (!py::convert(o, v)) return false;
    out.value = v;
    return true;
}

constexpr Param kAnalyzerParams[] = {
    {"obs_data"},
    {"elevation_cutoff", Default::Value},
    {"systems", Default::None},
    {"bias_window_seconds", Default::Value},
    {"min_arc_seconds", Default::Value},
    {"arc_gap_factor", Default::Value},
    {"include_codes", Default::None},
    {"exclude_codes", Default::None},
    {"max_epochs", Default::None},
    {"detect_cycle_slips", Default::Value},
    {"ion_delta_base", Default::Value},
    {"ion_delta_rate", Default::Value},
    {"cp_delta_base", Default::Value},
    {"cp_delta_rate", Default::Value},
};
constexpr Signature kAnalyzerNew{"MultipathAnalyzer.__new__()", kAnalyzerParams};

PyObject* analyzer_new(PyObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    const MultipathConfig defaults;
    Arg<ObsDataArg> obs_data;
    Arg<double> elevation_cutoff{defaults.elevation_cutoff};
    Arg<std::optional<std::vector<std::string>>> systems, include_codes, exclude_codes;
    Arg<OptionalSeconds> bias_window{{defaults.bias_window_seconds}};
    Arg<double> min_arc{defaults.min_arc_seconds}, gap_factor{defaults.arc_gap_factor};
    Arg<std::optional<std::uint64_t>> max_epochs;
    Arg<bool> detect{defaults.detect_cycle_slips};
    Arg<double> ion_base{defaults.ion_delta_base}, ion_rate{defaults.ion_delta_rate};
    Arg<double> cp_base{defaults.cp_delta_base}, cp_rate{defaults.cp_delta_rate};
    if (!parse(kAnalyzerNew, args, static_cast<Py_ssize_t>(nargs), kwnames, obs_data, elevation_cutoff,
               systems, bias_window, min_arc, gap_factor, include_codes, exclude_codes, max_epochs, detect,
               ion_base, ion_rate, cp_base, cp_rate)) {
        return nullptr;
    }
    MultipathConfig config;
    if (*systems) config.systems = parse_system_list(**systems);
    for (auto [name, list, target] : {std::tuple{"include_codes", &include_codes, &config.include_codes},
                                      std::tuple{"exclude_codes", &exclude_codes, &config.exclude_codes}}) {
        if (!list->value) continue;
        auto parsed = parse_code_list(name, *list->value);
        if (!parsed) return raise_error(Operation::Value, parsed.error());
        *target = std::move(*parsed);
    }
    config.elevation_cutoff = *elevation_cutoff;
    config.bias_window_seconds = bias_window->value;
    config.min_arc_seconds = *min_arc;
    config.arc_gap_factor = *gap_factor;
    config.max_epochs = *max_epochs;
    config.detect_cycle_slips = *detect;
    config.ion_delta_base = *ion_base;
    config.ion_delta_rate = *ion_rate;
    config.cp_delta_base = *cp_base;
    config.cp_delta_rate = *cp_rate;
    return new_instance(ClassId::MultipathAnalyzer, AnalyzerValue{std::move(config), *obs_data->value});
}

PyObject* analyzer_analyze(PyObject* self, PyObject*) {
    const AnalyzerValue& analyzer = unbox<AnalyzerValue>(self);
    // The analysis works on its own copy of the settings and its own hold on the store.
    const MultipathConfig config = analyzer.config;
    const ObsStorePtr store = analyzer.store;
    Result<AnalysisResults> results = without_gil([&] { return analyze(*store, config); });
    if (!results) return raise_error(Operation::Analyze, results.error());
    return new_instance(ClassId::AnalysisResults, ResultsValue(std::move(*results)));
}

PyMethodDef kAnalyzerMethods[] = {
    {"analyze", guarded<analyzer_analyze>, METH_NOARGS, "analyze($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const ClassSpec multipath_estimate_class = {
    "MultipathEstimate",
    "Python-exposed Multipath estimate",
    sizeof(Box<EstimateValue>),
    box_dealloc<EstimateValue>,
    nullptr,
    nullptr,
    kEstimateGetset,
    nullptr,
    nullptr,
};

const ClassSpec multipath_stats_class = {
    "MultipathStats",
    "Python-exposed Multipath statistics",
    sizeof(Box<SignalStatistics>),
    box_dealloc<SignalStatistics>,
    nullptr,
    nullptr,
    kStatsGetset,
    guarded<stats_repr>,
    nullptr,
};

const ClassSpec cycle_slip_class = {
    "CycleSlip",
    "Python-exposed Cycle slip",
    sizeof(Box<DetectedSlip>),
    box_dealloc<DetectedSlip>,
    nullptr,
    nullptr,
    kSlipGetset,
    nullptr,
    nullptr,
};

const ClassSpec analysis_results_class = {
    "AnalysisResults",
    "Python-exposed Analysis results",
    sizeof(Box<ResultsValue>),
    box_dealloc<ResultsValue>,
    nullptr,
    kResultsMethods,
    kResultsGetset,
    guarded<results_repr>,
    nullptr,
};

const ClassSpec multipath_analyzer_class = {
    "MultipathAnalyzer",
    "MultipathAnalyzer(obs_data, elevation_cutoff=10.0, systems=None, bias_window_seconds=1500.0, "
    "min_arc_seconds=300.0, arc_gap_factor=5.0, include_codes=None, exclude_codes=None, max_epochs=None, "
    "detect_cycle_slips=True, ion_delta_base=0.10, ion_delta_rate=0.003, cp_delta_base=5.0, "
    "cp_delta_rate=0.10)\n--\n\nPython-exposed Multipath Analyzer",
    sizeof(Box<AnalyzerValue>),
    box_dealloc<AnalyzerValue>,
    guarded<analyzer_new>,
    kAnalyzerMethods,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace kestrune::py
