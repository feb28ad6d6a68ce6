// reflector_heights and the ReflectorHeights class: per-arc results as dicts and columns, the
// day's figures, and one arc's detrended series and periodogram on request.

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis/reflection/daily.hpp"
#include "analysis/reflection/height.hpp"
#include "analysis/reflection/reflector.hpp"
#include "analysis/reflection/snr_table.hpp"
#include "analysis/reflection/snr_writer.hpp"
#include "analysis/spectral/lomb_scargle.hpp"
#include "python/bind.hpp"
#include "python/errors.hpp"
#include "python/py_array.hpp"
#include "python/py_rinex.hpp"
#include "python/registry.hpp"
#include "python/values.hpp"
#include "rinex/obs_reader/obs_reader.hpp"

namespace kestrune::py {

using namespace kestrune::reflection;

namespace {

// Version number written as "schema_version" at the top of to_dict's output, so readers of the
// JSON can tell its layout.
constexpr std::int64_t kReflectionSchema = 1;
constexpr double kSecondsPerMinute = 60.0;
constexpr double kSecondsPerHour = 3600.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Missing values and non-finite ones (NaN or infinity) both become None, which keeps to_dict free
// of NaN.
PyObject* opt_float(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? to_py(*v) : none();
}

// Label is the system letter followed by the SNR code, e.g. 'G' and "S1C" give "GS1C".
// table_signals builds the same form, so labels from a table and from a result can be compared.
std::string signal_label(const ArcResult& a) {
    return std::string(1, letter(a.satellite.system)) + to_string(a.code);
}

// One arc as a dict of plain Python values. a.window and a.sector are indices into
// config.elevations and config.azimuths, so they must be in range for the config the arc was
// computed with.
PyObject* arc_dict(const ArcResult& a, const ReflectionConfig& config) {
    const ElevationWindow& w = config.elevations[a.window];
    const AzimuthSector& s = config.azimuths[a.sector];
    PyObject* fresnel = a.fresnel ? dict_of({{"a", to_py(a.fresnel->a)},
                                             {"b", to_py(a.fresnel->b)},
                                             {"distance", to_py(a.fresnel->distance)}})
                                  : none();
    // An empty rejection text is written as None rather than "", so accepted arcs carry
    // "rejection": None.
    const std::string_view reason = rejection_text(a.rejection);
    return dict_of(
        {{"time", to_py(a.time)},
         {"epoch", to_py(format_unix_iso(a.time))},
         {"satellite", to_py(to_string(a.satellite))},
         {"system", py_value(letter(a.satellite.system))},
         {"code", to_py(to_string(a.code))},
         {"signal", to_py(signal_label(a))},
         {"frequency", to_py(std::int64_t{a.frequency})},
         {"wavelength", to_py(a.wavelength)},
         {"height", opt_float(a.height)},
         {"amplitude", opt_float(a.amplitude)},
         {"peak_to_noise", opt_float(a.peak_to_noise)},
         {"azimuth", to_py(a.azimuth)},
         {"azimuth_low", to_py(a.azimuth_low)},
         {"elevation_min", to_py(a.elevation_min)},
         {"elevation_max", to_py(a.elevation_max)},
         {"points", to_py(static_cast<std::uint64_t>(a.points))},
         {"rising", to_py_bool(a.rising)},
         {"duration", to_py(a.duration)},
         {"edot_factor", to_py(a.edot_factor)},
         {"fresnel", fresnel},
         {"window", list_of(std::vector<double>{w.min, w.max}, [](double v) { return to_py(v); })},
         {"sector", list_of(std::vector<double>{s.start, s.end}, [](double v) { return to_py(v); })},
         {"degree", to_py(static_cast<std::uint64_t>(a.degree))},
         {"accepted", to_py_bool(a.accepted())},
         {"rejection", reason.empty() ? none() : to_py(reason)}});
}

// Each arc is paired with the result's own config, so its window and sector bounds resolve against
// the settings that produced it.
PyObject* arcs_list(const ReflectorResult& r) {
    return list_of(r.arcs, [&](const ArcResult& a) { return arc_dict(a, r.config); });
}

// Each (low, high) pair becomes a two-element list, so the JSON holds nested lists rather than
// tuples.
PyObject* pairs(const std::vector<std::pair<double, double>>& v) {
    return list_of(v, [](const std::pair<double, double>& p) {
        return list_of(std::vector<double>{p.first, p.second}, [](double x) { return to_py(x); });
    });
}

// The config in the units reflector_heights accepts. max_gap and max_duration are held in seconds
// and divided back to minutes, so feeding these values back as arguments reproduces the run.
PyObject* settings_dict(const ReflectionConfig& c) {
    std::vector<std::pair<double, double>> el, az;
    for (const ElevationWindow& w : c.elevations) el.emplace_back(w.min, w.max);
    for (const AzimuthSector& s : c.azimuths) az.emplace_back(s.start, s.end);
    return dict_of(
        {{"elevations", pairs(el)},
         {"azimuths", pairs(az)},
         {"heights",
          list_of(std::vector<double>{c.min_height, c.max_height}, [](double v) { return to_py(v); })},
         {"signals", to_py(c.signals)},
         {"frequencies", list_of(c.frequencies, [](std::int32_t f) { return to_py(std::int64_t{f}); })},
         {"refraction", to_py_bool(c.refraction)},
         {"detrend_degree", to_py(static_cast<std::uint64_t>(c.detrend_degree))},
         {"detrend_elevations", c.detrend_range
                                    ? list_of(std::vector<double>{c.detrend_range->min, c.detrend_range->max},
                                              [](double v) { return to_py(v); })
                                    : Py_NewRef(Py_None)},
         {"max_gap", to_py(c.max_gap / kSecondsPerMinute)},
         {"min_points", to_py(static_cast<std::uint64_t>(c.min_points))},
         {"min_window_points", to_py(static_cast<std::uint64_t>(c.min_window_points))},
         {"edge_tolerance", to_py(c.edge_tolerance)},
         {"max_duration", to_py(c.max_duration / kSecondsPerMinute)},
         {"min_peak_to_noise", to_py(c.min_peak_to_noise)},
         {"edge_margin", to_py(c.edge_margin)},
         {"min_amplitude", opt_float(c.min_amplitude)}});
}

// Per-signal daily figures. median and spread go through opt_float, so a signal with no accepted
// arcs reports None for both.
PyObject* signal_daily_dict(const SignalDaily& s) {
    return dict_of({{"signal", to_py(s.signal)},
                    {"frequency", to_py(std::int64_t{s.frequency})},
                    {"arcs", to_py(static_cast<std::uint64_t>(s.arcs))},
                    {"accepted", to_py(static_cast<std::uint64_t>(s.accepted))},
                    {"median", opt_float(s.median)},
                    {"spread", opt_float(s.spread)}});
}

// column applies one field accessor to every sub-daily point. All five columns therefore have the
// same length and order as d.subdaily, and index k in each refers to the same point.
PyObject* daily_dict(const DailySummary& d) {
    const auto column = [&](auto field) {
        return list_of(d.subdaily, [&](const SubdailyPoint& p) { return py_value(field(p)); });
    };
    return dict_of(
        {{"signals", list_of(d.signals, signal_daily_dict)},
         {"all", signal_daily_dict(d.all)},
         {"knot_spacing", to_py(d.knot_spacing / kSecondsPerHour)},
         {"residual_rms", opt_float(d.residual_rms)},
         {"subdaily",
          dict_of({{"arc", column([](const SubdailyPoint& p) { return static_cast<std::uint64_t>(p.arc); })},
                   {"time", column([](const SubdailyPoint& p) { return p.time; })},
                   {"height", column([](const SubdailyPoint& p) { return p.height; })},
                   {"rate", column([](const SubdailyPoint& p) { return p.rate; })},
                   {"corrected", column([](const SubdailyPoint& p) { return p.corrected; })}})}});
}

// ---- ReflectorHeights ------------------------------------------------------------------

PyObject* result_arcs(const ReflectorResult& r) {
    return arcs_list(r);
}

// daily_summary is called here with no spacing, so the embedded daily figures use its default knot
// spacing, not one chosen through the daily method.
PyObject* result_to_dict(const ReflectorResult& r) {
    const DailySummary d = daily_summary(r);
    return dict_of({{"schema_version", to_py(kReflectionSchema)},
                    {"marker", to_py(r.marker)},
                    {"receiver", list_of(std::vector<double>{r.receiver.x, r.receiver.y, r.receiver.z},
                                         [](double v) { return to_py(v); })},
                    {"settings", settings_dict(r.config)},
                    {"notes", to_py(r.notes)},
                    {"arcs", arcs_list(r)},
                    {"daily", daily_dict(d)}});
}

// The negated comparison also rejects NaN, since NaN > 0 is false. The isfinite test rejects
// infinity. Hours are converted to seconds, so the default 2.0 becomes 7200 s.
PyObject* result_daily(const ReflectorResult& r, double knot_spacing) {
    if (!(knot_spacing > 0.0) || !std::isfinite(knot_spacing))
        return value_error("knot_spacing must be positive");
    return daily_dict(daily_summary(r, knot_spacing * kSecondsPerHour));
}

// Builds one column per field with n rows, one row per arc in r.arcs order. String fields become
// small integer codes plus a label list, so the arrays stay numeric.
PyObject* result_columns(const ReflectorResult& r) {
    const std::size_t n = r.arcs.size();
    ColumnVector<double> time(n), height(n), amplitude(n), pnr(n), azimuth(n), azimuth_low(n), el_min(n),
        el_max(n), duration(n), edot(n), wavelength(n);
    ColumnVector<std::int32_t> frequency(n);
    ColumnVector<std::uint32_t> points(n), window(n), sector(n);
    ColumnVector<std::uint16_t> satellite(n), signal(n);
    ColumnVector<std::uint8_t> rising(n), accepted(n), rejection(n);
    // The rejections list holds the texts for every Rejection value from 0 through PeakToNoise, so
    // a uint8 rejection code indexes it directly as long as each arc's rejection lies in that
    // range.
    std::vector<std::string> satellites, signals, rejections;
    for (int k = 0; k <= static_cast<int>(Rejection::PeakToNoise); ++k)
        rejections.emplace_back(rejection_text(static_cast<Rejection>(k)));
    // Linear search that hands out codes in first-seen order. For satellites G01, E05, G01 the
    // codes are 0, 1, 0 and the list is [G01, E05]. Codes are cast to uint16.
    const auto index_of = [](std::vector<std::string>& labels, const std::string& s) {
        for (std::size_t i = 0; i < labels.size(); ++i)
            if (labels[i] == s) return static_cast<std::uint16_t>(i);
        labels.push_back(s);
        return static_cast<std::uint16_t>(labels.size() - 1);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const ArcResult& a = r.arcs[i];
        time[i] = a.time;
        // Arcs without a height, amplitude or peak-to-noise get NaN here, unlike to_dict, which
        // writes None.
        height[i] = a.height.value_or(kNaN);
        amplitude[i] = a.amplitude.value_or(kNaN);
        pnr[i] = a.peak_to_noise.value_or(kNaN);
        azimuth[i] = a.azimuth;
        azimuth_low[i] = a.azimuth_low;
        el_min[i] = a.elevation_min;
        el_max[i] = a.elevation_max;
        duration[i] = a.duration;
        edot[i] = a.edot_factor;
        wavelength[i] = a.wavelength;
        frequency[i] = a.frequency;
        points[i] = static_cast<std::uint32_t>(a.points);
        window[i] = static_cast<std::uint32_t>(a.window);
        sector[i] = static_cast<std::uint32_t>(a.sector);
        satellite[i] = index_of(satellites, to_string(a.satellite));
        signal[i] = index_of(signals, signal_label(a));
        // Booleans are stored as 0/1 uint8 columns.
        rising[i] = a.rising ? 1 : 0;
        accepted[i] = a.accepted() ? 1 : 0;
        rejection[i] = static_cast<std::uint8_t>(a.rejection);
    }
    return dict_of({{"time", new_column(std::move(time))},
                    {"satellite", new_column(std::move(satellite))},
                    {"signal", new_column(std::move(signal))},
                    {"frequency", new_column(std::move(frequency))},
                    {"wavelength", new_column(std::move(wavelength))},
                    {"height", new_column(std::move(height))},
                    {"amplitude", new_column(std::move(amplitude))},
                    {"peak_to_noise", new_column(std::move(pnr))},
                    {"azimuth", new_column(std::move(azimuth))},
                    {"azimuth_low", new_column(std::move(azimuth_low))},
                    {"elevation_min", new_column(std::move(el_min))},
                    {"elevation_max", new_column(std::move(el_max))},
                    {"points", new_column(std::move(points))},
                    {"rising", new_column(std::move(rising))},
                    {"duration", new_column(std::move(duration))},
                    {"edot_factor", new_column(std::move(edot))},
                    {"window", new_column(std::move(window))},
                    {"sector", new_column(std::move(sector))},
                    {"accepted", new_column(std::move(accepted))},
                    {"rejection", new_column(std::move(rejection))},
                    {"satellites", to_py(satellites)},
                    {"signals", to_py(signals)},
                    {"rejections", to_py(rejections)}});
}

// Python-style index. A negative i counts from the end, so with n = 5, i = -1 picks arc 4 and i =
// -6 stays negative and fails. On failure IndexError is set and null is returned, which callers
// pass straight back to Python.
const ArcResult* arc_at(const ReflectorResult& r, std::int64_t i) {
    const auto n = static_cast<std::int64_t>(r.arcs.size());
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
        PyErr_SetString(PyExc_IndexError, "arc index out of range");
        return nullptr;
    }
    return &r.arcs[static_cast<std::size_t>(i)];
}

// Exposes the per-arc samples kept in the result. All five columns come from the same ArcSeries,
// so row k of each belongs to one sample.
PyObject* result_series(const ReflectorResult& r, std::int32_t arc) {
    const ArcResult* a = arc_at(r, arc);
    if (a == nullptr) return nullptr;
    const ArcSeries& s = a->series;
    return dict_of({{"time", new_column(s.time)},
                    {"elevation", new_column(s.elevation)},
                    {"azimuth", new_column(s.azimuth)},
                    {"x", new_column(s.x)},
                    {"residual", new_column(s.residual)}});
}

// Recomputes the periodogram on the config's height grid rather than storing it. m counts grid
// points from min_height through max_height inclusive; with heights 0.5 to 8 and a step of 0.5,
// floor(7.5 / 0.5) + 1 = 16 heights.
PyObject* result_periodogram(const ReflectorResult& r, std::int32_t arc) {
    const ArcResult* a = arc_at(r, arc);
    if (a == nullptr) return nullptr;
    const ReflectionConfig& c = r.config;
    const auto m = static_cast<std::size_t>(std::floor((c.max_height - c.min_height) / c.grid_step)) + 1;
    ColumnVector<double> h(m), power(m), amplitude(m);
    // The height axis is filled here from the same min_height and grid_step passed to
    // height_periodogram, so h[k] labels power[k] and amplitude[k].
    for (std::size_t k = 0; k < m; ++k) h[k] = c.min_height + static_cast<double>(k) * c.grid_step;
    height_periodogram(a->series.x, a->series.residual, c.min_height, c.grid_step, power, amplitude);
    return dict_of({{"height", new_column(std::move(h))},
                    {"power", new_column(std::move(power))},
                    {"amplitude", new_column(std::move(amplitude))},
                    {"peak", opt_float(a->height)}});
}

// Counts accepted arcs, adding each bool as 0 or 1.
std::uint64_t accepted_count(const ReflectorResult& r) {
    std::uint64_t n = 0;
    for (const ArcResult& a : r.arcs) n += a.accepted();
    return n;
}

PyObject* result_repr(PyObject* self) {
    const ReflectorResult& r = unbox<ReflectorResult>(self);
    // The repr computes its median from a fresh daily summary on every call, here with a spacing
    // argument of 0.0. The median is printed with three decimals, or None.
    const DailySummary d = daily_summary(r, 0.0);
    std::string s = "ReflectorHeights(marker='" + r.marker + "', arcs=" + std::to_string(r.arcs.size()) +
                    ", accepted=" + std::to_string(accepted_count(r));
    s += ", median=" + (d.all.median ? fixed(*d.all.median, 3) : std::string("None")) + ")";
    return to_py(s);
}

// Method table of ReflectorHeights. Each entry binds one of the functions above with its Python
// name, parameters and docstring.
constexpr auto kResultMethods = rows(
    method<result_to_dict>(
        "to_dict",
        "The run as plain dicts, lists, str, int, float, bool and None (JSON-ready,\n"
        "no NaN): settings, notes, every arc, and the daily figures (see docs/reflection.md)."),
    method<result_columns>(
        "columns",
        "One row per arc as columns numpy wraps without copying: time, height, amplitude, ...\n"
        "(float64; NaN where an arc has no height), satellite and signal (uint16 indices into\n"
        "satellites and signals), rejection (uint8 index into rejections, 0: accepted)."),
    method<result_daily>(
        "daily", params(arg("knot_spacing") = 2.0),
        "Per signal and over all: arcs, accepted, median height and 1.4826 MAD (m); and the\n"
        "sub-daily series of accepted arcs with the height-rate correction from a cubic\n"
        "B-spline of H(t) with knots about every knot_spacing hours (rate in m/s; corrected\n"
        "is the height less the change's share, about edot_factor * rate)."),
    method<result_series>("series", params("arc"),
                          "The samples of arc i as analysed: time (unix s), elevation and azimuth\n"
                          "(degrees), x = sin(e) / (wavelength / 2) and the detrended linear SNR."),
    method<result_periodogram>("periodogram", params("arc"),
                               "The Lomb-Scargle periodogram of arc i over the height window: height (m),\n"
                               "power and amplitude columns, and the refined peak."));

// Attributes of ReflectorHeights. arcs is rebuilt as a new list of dicts on each access. The
// all-null row ends the array, as CPython requires for getset tables.
PyGetSetDef kResultGetset[] = {
    member<&ReflectorResult::marker>("marker"),
    member<result_arcs>("arcs"),
    member<&ReflectorResult::notes>("notes"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- reflector_heights ------------------------------------------------------------------

PyObject* config_error(std::string_view m) {
    return value_error(m);
}

// ---- SnrTable ----------------------------------------------------------------------------

using SnrTableArg = Instance<SnrTablePtr, ClassId::SnrTable>;

// The file is read with the GIL released. I/O and missing-file errors become OSError; any other
// read error goes through raise_error as a value error. The parsed table is moved into a shared
// pointer to const, which the Python object then holds.
PyObject* read_snr_table_py(const std::string& path) {
    Result<SnrTable> t = without_gil([&] { return read_snr_table(path); });
    if (!t && (t.error().kind == ErrorKind::Io || t.error().kind == ErrorKind::FileNotFound))
        return raise(PyExc_OSError, "Failed to read SNR table: " + t.error().text());
    if (!t) return raise_error(Operation::Value, t.error());
    return new_instance(ClassId::SnrTable, SnrTablePtr(std::make_shared<const SnrTable>(std::move(*t))));
}

constexpr auto kReadSnrTable = function<read_snr_table_py>(
    "read_snr_table", params("path"),
    "Reads an SNR table of the reflectometry tools (layouts 66, 88, 99, 50; plain or gzip):\n"
    "per line satellite number, elevation, azimuth, seconds of the day, elevation rate and the\n"
    "SNR columns S6, S1, S2, S5, S7, S8. The day comes from a '% day' line, else the name\n"
    "ssssDDD0.YY.snrNN; '% codes' lines name each satellite's column codes.\n"
    "Returns an SnrTable for reflector_heights (with orbits=None).");

PyObject* table_repr(PyObject* self) {
    const SnrTable& t = *unbox<SnrTablePtr>(self);
    return to_py("SnrTable(station='" + t.station + "', year=" + std::to_string(t.year) +
                 ", day=" + std::to_string(t.day) + ", layout=" + std::to_string(t.layout) +
                 ", rows=" + std::to_string(t.rows) + ", series=" + std::to_string(t.series.size()) + ")");
}

// Distinct signal labels in the order their series first appear. Repeats across satellites are
// dropped by the linear find.
PyObject* table_signals(const SnrTablePtr& t) {
    std::vector<std::string> out;
    for (const PlacedSeries& s : t->series) {
        std::string label = std::string(1, letter(s.satellite.system)) + to_string(s.code);
        if (std::find(out.begin(), out.end(), label) == out.end()) out.push_back(label);
    }
    return to_py(out);
}

std::string table_station(const SnrTablePtr& t) {
    return t->station;
}
std::int64_t table_year(const SnrTablePtr& t) {
    return t->year;
}
std::int64_t table_day(const SnrTablePtr& t) {
    return t->day;
}
std::uint64_t table_rows(const SnrTablePtr& t) {
    return t->rows;
}

constexpr auto kTableMethods = rows(method<table_signals>(
    "signals", "The signals of the table, as system letter and SNR code (\"GS1C\", \"ES5X\")."));

// Read-only attributes of SnrTable, each returning one field of the shared table. The null row
// ends the array.
PyGetSetDef kTableGetset[] = {
    member<table_station>("station"),
    member<table_year>("year"),
    member<table_day>("day"),
    member<table_rows>("rows"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- reflector_heights ------------------------------------------------------------------

// What the heights are measured from: an observation file, or a table already placed.
struct ReflectionInput {
    // Exactly one of these is set by convert. Both point into the Python argument's box, so they
    // stay valid only for the duration of the call.
    const rinex::ObsStorePtr* obs = nullptr;
    const SnrTablePtr* table = nullptr;
};
// Accepts either class by type check; anything else fails with a conversion error naming both
// accepted types.
bool convert(PyObject* o, ReflectionInput& out) {
    if (PyObject_TypeCheck(o, class_type(ClassId::RinexObsData))) {
        out.obs = &unbox<rinex::ObsStorePtr>(o);
        return true;
    }
    if (PyObject_TypeCheck(o, class_type(ClassId::SnrTable))) {
        out.table = &unbox<SnrTablePtr>(o);
        return true;
    }
    return cannot_convert(o, "RinexObsData' or 'SnrTable");
}

// Orbits, or None for a table that carries its own elevations.
struct MaybeOrbits {
    std::optional<OrbitsArg> orbits;
};
// None leaves orbits empty; whether that is allowed is decided later by reflector_heights_py,
// which requires orbits only for observation files.
bool convert(PyObject* o, MaybeOrbits& out) {
    if (o == Py_None) return true;
    OrbitsArg a;
    if (!py::convert(o, a)) return false;
    out.orbits = std::move(a);
    return true;
}

// The station settings of the reference tool's json: a dict, or the path of the file.
struct SettingsArg {
    Ref dict;
};
// A dict is kept as given, taking a new reference. Anything else is treated as a path:
// os.fspath-style conversion, then io.open and json.load.
bool convert(PyObject* o, SettingsArg& out) {
    if (PyDict_Check(o)) {
        out.dict = Ref(Py_NewRef(o));
        return true;
    }
    Ref path(PyOS_FSPath(o));
    if (!path) return false;
    Ref io(PyImport_ImportModule("io"));
    Ref json(io ? PyImport_ImportModule("json") : nullptr);
    if (!json) return false;
    Ref file(PyObject_CallMethod(io.get(), "open", "O", path.get()));
    if (!file) return false;
    Ref loaded(PyObject_CallMethod(json.get(), "load", "O", file.get()));
    // close is called before either result is checked. A failure in open, load or close returns
    // false with the Python exception already set.
    Ref closed(PyObject_CallMethod(file.get(), "close", nullptr));
    if (!loaded || !closed) return false;
    // A file holding valid JSON that is not an object (a list, say) is rejected, since the
    // settings keys are read with dict lookups.
    if (!PyDict_Check(loaded.get())) return type_error("the settings file holds no JSON object") != nullptr;
    out.dict = std::move(loaded);
    return true;
}

// A number of the settings; false with a TypeError naming the key when it is not one.
bool setting_number(PyObject* dict, const char* key, std::optional<double>& out) {
    // Borrowed reference from the dict. A missing key or a None value leaves out unset, so that
    // setting keeps the config's default.
    PyObject* v = PyDict_GetItemString(dict, key);
    if (v == nullptr || v == Py_None) return true;
    double d = 0.0;
    if (!py::convert(v, d)) {
        argument_error(key);
        return false;
    }
    out = d;
    return true;
}
// Same rules as setting_number, for keys holding a list of numbers.
bool setting_numbers(PyObject* dict, const char* key, std::optional<std::vector<double>>& out) {
    PyObject* v = PyDict_GetItemString(dict, key);
    if (v == nullptr || v == Py_None) return true;
    std::vector<double> d;
    if (!py::convert(v, d)) {
        argument_error(key);
        return false;
    }
    out = std::move(d);
    return true;
}

// The keys of the station json that have a meaning here; the noise region is the height window.
bool apply_settings(PyObject* dict, ReflectionConfig& c, std::optional<geometry::Ecef>& station) {
    // Every key is read and type-checked before any field of c is changed. A bad value in one key
    // therefore leaves the config untouched.
    std::optional<double> e1, e2, min_h, max_h, pk, ediff, deltmax, lat, lon, ht, poly_v;
    std::optional<std::vector<double>> ellist, azval2, freqs, req_amp, pele;
    if (!setting_number(dict, "e1", e1) || !setting_number(dict, "e2", e2) ||
        !setting_number(dict, "minH", min_h) || !setting_number(dict, "maxH", max_h) ||
        !setting_number(dict, "PkNoise", pk) || !setting_number(dict, "ediff", ediff) ||
        !setting_number(dict, "delTmax", deltmax) || !setting_number(dict, "lat", lat) ||
        !setting_number(dict, "lon", lon) || !setting_number(dict, "ht", ht) ||
        !setting_numbers(dict, "ellist", ellist) || !setting_numbers(dict, "azval2", azval2) ||
        !setting_numbers(dict, "freqs", freqs) || !setting_numbers(dict, "reqAmp", req_amp) ||
        !setting_number(dict, "polyV", poly_v) || !setting_numbers(dict, "pele", pele))
        return false;
    if (poly_v) {
        // polyV must be a whole number in 0..16. The negated range test also rejects NaN.
        if (!(*poly_v >= 0.0 && *poly_v <= 16.0) || *poly_v != std::floor(*poly_v)) {
            PyErr_SetString(PyExc_ValueError, "settings: polyV must be a whole number from 0 to 16");
            return false;
        }
        c.detrend_degree = static_cast<std::size_t>(*poly_v);
    }
    // pele with fewer than two values is ignored; values past the first two are unused.
    if (pele && pele->size() >= 2) c.detrend_range = ElevationWindow{(*pele)[0], (*pele)[1]};
    // ellist is read as consecutive (min, max) pairs and replaces all windows. An odd trailing
    // value is dropped, so [5, 10, 7, 12, 15] gives (5, 10) and (7, 12).
    if (ellist && ellist->size() >= 2) {
        c.elevations.clear();
        for (std::size_t i = 0; i + 1 < ellist->size(); i += 2)
            c.elevations.push_back({(*ellist)[i], (*ellist)[i + 1]});
    } else if (e1 || e2) {
        // Without ellist, e1 and e2 set a single window. A missing one keeps the first default
        // window's bound, so e1 = 7 alone gives (7, 25) if that window is (5, 25). This relies on
        // the config having at least one window.
        c.elevations = {{e1.value_or(c.elevations.front().min), e2.value_or(c.elevations.front().max)}};
    }
    // azval2 pairs replace all sectors in the same way as ellist, dropping an odd trailing value.
    if (azval2 && azval2->size() >= 2) {
        c.azimuths.clear();
        for (std::size_t i = 0; i + 1 < azval2->size(); i += 2)
            c.azimuths.push_back({(*azval2)[i], (*azval2)[i + 1]});
    }
    if (min_h) c.min_height = *min_h;
    if (max_h) c.max_height = *max_h;
    if (pk) c.min_peak_to_noise = *pk;
    if (ediff) c.edge_tolerance = *ediff;
    // delTmax is in minutes; the config holds seconds.
    if (deltmax) c.max_duration = *deltmax * kSecondsPerMinute;
    if (freqs) {
        c.frequencies.clear();
        // Frequencies are truncated to int32. reqAmp is matched by position, so with freqs [1, 2,
        // 5] and reqAmp [6, 5] only frequencies 1 and 2 get an amplitude threshold.
        for (std::size_t i = 0; i < freqs->size(); ++i) {
            const auto f = static_cast<std::int32_t>((*freqs)[i]);
            c.frequencies.push_back(f);
            if (req_amp && i < req_amp->size()) c.amplitudes.push_back({f, (*req_amp)[i]});
        }
    }
    if (PyObject* r = PyDict_GetItemString(dict, "refraction"); r != nullptr && r != Py_None) {
        // PyObject_IsTrue returns -1 with an exception set when truthiness cannot be decided.
        const int truth = PyObject_IsTrue(r);
        if (truth < 0) return false;
        c.refraction = truth != 0;
    }
    // Both lat and lon are needed to derive a position. A missing ht means height 0. The result is
    // only a fallback, since an explicit receiver wins in reflector_heights_py.
    if (lat && lon) station = geometry::geodetic_to_ecef({*lat, *lon, ht.value_or(0.0)});
    return true;
}

PyObject* reflector_heights_py(
    ReflectionInput input, const MaybeOrbits& orbits, std::optional<EcefArg> receiver,
    std::optional<std::vector<std::pair<double, double>>> elevations,
    std::optional<std::vector<std::pair<double, double>>> azimuths,
    std::optional<std::vector<double>> heights, std::optional<std::vector<std::string>> signals,
    std::optional<std::vector<double>> frequencies, bool refraction, std::uint32_t detrend_degree,
    std::uint32_t min_points, double edge_tolerance, double max_duration, double max_gap,
    double min_peak_to_noise, double edge_margin, std::optional<double> min_amplitude,
    const std::optional<SettingsArg>& settings, std::optional<std::vector<double>> detrend_elevations,
    std::uint32_t min_window_points) {
    // Configuration is built in two steps: settings first, then each argument that differs from
    // its default. An argument explicitly passed at its default value cannot override a setting;
    // for example, settings PkNoise 3.5 with min_peak_to_noise=2.8 keeps 3.5.
    ReflectionConfig config;
    std::optional<geometry::Ecef> station;
    if (settings && !apply_settings(settings->dict.get(), config, station)) return nullptr;
    // Arguments given other than their defaults win over the settings.
    const ReflectionConfig defaults;
    // Receiver precedence: the explicit argument, then lat/lon from the settings. Otherwise
    // config.receiver keeps its default value.
    if (receiver)
        config.receiver = *receiver->value;
    else if (station)
        config.receiver = station;
    // List arguments replace the whole list rather than merging with windows or sectors from the
    // settings.
    if (elevations) {
        config.elevations.clear();
        for (const auto& [a, b] : *elevations) config.elevations.push_back({a, b});
    }
    if (azimuths) {
        config.azimuths.clear();
        for (const auto& [a, b] : *azimuths) config.azimuths.push_back({a, b});
    }
    if (heights) {
        if (heights->size() != 2) return config_error("heights must be two numbers (m): lowest and highest");
        config.min_height = (*heights)[0];
        config.max_height = (*heights)[1];
    }
    if (signals) config.signals = *signals;
    if (frequencies) {
        config.frequencies.clear();
        for (const double f : *frequencies) {
            // Only whole numbers of magnitude up to 1e6 pass, so the cast to int32 is exact.
            if (f != std::floor(f) || std::abs(f) > 1e6)
                return config_error("frequencies must be whole numbers");
            config.frequencies.push_back(static_cast<std::int32_t>(f));
        }
    }
    if (refraction != defaults.refraction) config.refraction = refraction;
    if (detrend_degree != defaults.detrend_degree) config.detrend_degree = detrend_degree;
    if (min_points != defaults.min_points) config.min_points = min_points;
    if (min_window_points != defaults.min_window_points) config.min_window_points = min_window_points;
    if (detrend_elevations) {
        if (detrend_elevations->size() != 2)
            return config_error("detrend_elevations must be two numbers (degrees): lowest and highest");
        config.detrend_range = ElevationWindow{(*detrend_elevations)[0], (*detrend_elevations)[1]};
    }
    if (edge_tolerance != defaults.edge_tolerance) config.edge_tolerance = edge_tolerance;
    // The comparison is made after converting minutes to seconds, the unit the defaults are held
    // in.
    if (max_duration * kSecondsPerMinute != defaults.max_duration)
        config.max_duration = max_duration * kSecondsPerMinute;
    if (max_gap * kSecondsPerMinute != defaults.max_gap) config.max_gap = max_gap * kSecondsPerMinute;
    if (min_peak_to_noise != defaults.min_peak_to_noise) config.min_peak_to_noise = min_peak_to_noise;
    if (edge_margin != defaults.edge_margin) config.edge_margin = edge_margin;
    // A single min_amplitude clears the per-frequency thresholds taken from reqAmp, so it then
    // applies to every band.
    if (min_amplitude) {
        config.min_amplitude = min_amplitude;
        config.amplitudes.clear();
    }

    // The table branch never reads orbits, since the table carries its own elevations and
    // azimuths. Any orbits passed are ignored.
    if (input.table != nullptr) {
        // The caller's reference keeps the table alive while unlocked.
        const SnrTablePtr table = *input.table;
        std::vector<std::string> notes;
        // Without a receiver, the position defaults to the equator point at the WGS84 semi-major
        // axis, i.e. sea level. The note is added only when refraction is on, since only
        // refraction uses that height.
        geometry::Ecef at{geometry::wgs84::a, 0.0, 0.0};
        if (config.receiver) {
            at = *config.receiver;
        } else if (config.refraction) {
            notes.emplace_back(
                "no station position (no receiver, no lat/lon in the settings): refraction at sea level");
        }
        // The library is called without the GIL. Its errors are raised as value errors.
        Result<ReflectorResult> r = without_gil([&] { return reflector_heights(table->series, at, config); });
        if (!r) return raise_error(Operation::Value, r.error());
        // The table's station name becomes the marker. Local notes are inserted ahead of the
        // library's own notes.
        r->marker = table->station;
        r->notes.insert(r->notes.begin(), notes.begin(), notes.end());
        return new_instance(ClassId::ReflectorHeights, std::move(*r));
    }
    // Observation input needs orbits to compute elevation and azimuth, so a missing value is a
    // TypeError here.
    if (!orbits.orbits)
        return type_error("an observation file needs orbits (Sp3Data or NavData, or a sequence)");
    // The caller's references keep the store and the orbits alive while unlocked.
    const rinex::ObsStorePtr store = *input.obs;
    // A raw pointer is enough here because the OrbitsArg keeps the source alive for the whole
    // call.
    const orbits::OrbitSource* source = orbits.orbits->source.get();
    Result<ReflectorResult> r = without_gil([&] { return reflector_heights(*store, *source, config); });
    if (!r) return raise_error(Operation::Value, r.error());
    return new_instance(ClassId::ReflectorHeights, std::move(*r));
}

// Python signature and docstring of reflector_heights. The defaults given here are the values
// compared against ReflectionConfig's defaults in reflector_heights_py.
constexpr auto kReflector = function<reflector_heights_py>(
    "reflector_heights",
    params("obs", "orbits", arg("receiver") = None, kwarg("elevations") = None, kwarg("azimuths") = None,
           kwarg("heights") = None, kwarg("signals") = None, kwarg("frequencies") = None,
           kwarg("refraction") = true, kwarg("detrend_degree") = std::uint32_t{2},
           kwarg("min_points") = std::uint32_t{20}, kwarg("edge_tolerance") = 2.0,
           kwarg("max_duration") = 75.0, kwarg("max_gap") = 10.0, kwarg("min_peak_to_noise") = 2.8,
           kwarg("edge_margin") = 0.1, kwarg("min_amplitude") = None, kwarg("settings") = None,
           kwarg("detrend_elevations") = None, kwarg("min_window_points") = std::uint32_t{15}),
    "Reflector heights (m, antenna phase centre to the reflecting surface) from the SNR of every\n"
    "signal: arcs per satellite and SNR code cut at gaps over max_gap minutes and where the\n"
    "elevation turns, inside each elevation window [(min, max) degrees, default [(5, 25)]] and\n"
    "the azimuth sector of their mean azimuth [(start, end) degrees, default all round]; the\n"
    "peak of the Lomb-Scargle periodogram of the detrended SNR against sin(e)/(lambda/2) in the\n"
    "height window (default (0.5, 8) m). obs: RinexObsData, or an SnrTable with orbits=None;\n"
    "orbits: Sp3Data or NavData or a sequence of them; receiver: Ecef, default the header's\n"
    "position. signals: SNR codes ('S1C' or 'GS1C'); frequencies: frequency numbers (1, 2,\n"
    "20, 5, 101, ...). The direct signal: a polynomial of detrend_degree in elevation, fitted\n"
    "with the ripple over the window, or first over the pass's samples in detrend_elevations\n"
    "((min, max) degrees, may reach past the window). Quality tests: min_points samples fitted\n"
    "and min_window_points in the window, within edge_tolerance degrees of both\n"
    "window edges, at most max_duration minutes, peak edge_margin m inside the height window,\n"
    "amplitude at least min_amplitude (default per band), peak-to-noise at least\n"
    "min_peak_to_noise. settings: the reference tool's station json (dict or path); arguments\n"
    "given other than their defaults win over it. Returns a ReflectorHeights.");

// ---- write_snr_table ----------------------------------------------------------------------

// An observation file to write the table of: one already read, or its path, read here for
// the table alone (its SNR values, nothing else converted).
struct TableObs {
    // Exactly one member is used. The store is set for an already-read object; otherwise path is
    // set and the file is read in write_snr_table_py.
    rinex::ObsStorePtr store;
    std::string path;
};
bool convert(PyObject* o, TableObs& out) {
    if (PyObject_TypeCheck(o, class_type(ClassId::RinexObsData))) {
        out.store = unbox<rinex::ObsStorePtr>(o);
        return true;
    }
    // Only str and objects with __fspath__ are tried as paths. A path object whose fspath gives
    // bytes is rejected, since the reader takes a string.
    if (!PyUnicode_Check(o) && PyObject_HasAttrString(o, "__fspath__") == 0)
        return cannot_convert(o, "RinexObsData' or 'str' or 'os.PathLike");
    Ref path(PyOS_FSPath(o));
    if (!path) return false;
    if (!PyUnicode_Check(path.get())) return cannot_convert(path.get(), "str");
    return py::convert(path.get(), out.path);
}

PyObject* write_snr_table_py(const TableObs& obs, const OrbitsArg& orbits, const std::string& path,
                             std::int32_t layout, std::optional<EcefArg> receiver,
                             const std::optional<std::string>& source) {
    // The layout is checked first, so a bad layout fails before any file is read.
    const auto shape = snr_layout(layout);
    if (!shape) return config_error(shape.error().text());
    rinex::ObsStorePtr store = obs.store;
    if (!store) {
        // A path argument is read for SNR observations only, with the GIL released. Read failures
        // are raised as read_rinex_obs would raise them.
        auto read = without_gil([&] { return rinex::read_obs_file(obs.path, rinex::ObsKinds::SnrOnly); });
        if (!read) return raise_error(Operation::ReadRinex, read.error());
        store = std::move(*read);
        // A file read here that holds no epochs has no table; nothing is written.
        if (store->records().empty())
            return value_error("no observation epochs in it (not a RINEX observation file?)");
    }
    std::optional<geometry::Ecef> at;
    // Position precedence: the receiver argument, then the header's approximate position. An
    // all-zero header position counts as absent.
    if (receiver) {
        at = *receiver->value;
    } else if (const auto& p = store->header().approx_position;
               p && ((*p)[0] != 0.0 || (*p)[1] != 0.0 || (*p)[2] != 0.0)) {
        at = geometry::Ecef{(*p)[0], (*p)[1], (*p)[2]};
    }
    if (!at)
        return config_error("no receiver position (none given, none in the header): the table needs one");
    // The caller's references (or the local one) keep the store and the orbits alive while
    // unlocked.
    const orbits::OrbitSource* src = orbits.source.get();
    Result<SnrTableText> table;
    Result<void> written;
    // Building the text and writing the file share one unlocked section. The write runs only if
    // building succeeded, and the two results are checked afterwards with the GIL held again.
    without_gil([&] {
        // The first line's name is the source argument, else the header's marker name.
        table = snr_table_text(*store, *src, *at, *shape, source.value_or(store->header().marker_name));
        if (table) written = write_table_file(path, table->text);
    });
    if (!table) return raise_error(Operation::Value, table.error());
    // A failed write is raised as OSError with the writer's message.
    if (!written) return raise(PyExc_OSError, written.error().text());
    Ref codes(PyDict_New());
    if (!codes) return nullptr;
    // Maps each satellite's text form to the list of codes chosen for its SNR columns. dict_set
    // failing leaves a Python error set, which is returned.
    for (const SnrColumnCodes& c : table->columns) {
        std::vector<std::string> texts;
        for (const ObservationCode& code : c.codes) texts.push_back(to_string(code));
        if (!dict_set(codes.get(), to_string(c.satellite).c_str(), to_py(texts))) return nullptr;
    }
    return dict_of({{"path", to_py(path)},
                    {"layout", to_py(layout)},
                    {"rows", to_py(static_cast<std::uint64_t>(table->rows))},
                    {"codes", codes.release()},
                    {"notes", to_py(table->notes)}});
}

constexpr auto kWriteSnrTable = function<write_snr_table_py>(
    "write_snr_table",
    params("obs", "orbits", "path", kwarg("layout") = std::int32_t{66}, kwarg("receiver") = None,
           kwarg("source") = None),
    "Writes the SNR table of the reflectometry tools for an observation file: per satellite and\n"
    "epoch its number (GPS 1-99, GLONASS 101-, Galileo 201-, BeiDou 301-), geometric elevation\n"
    "and azimuth, seconds of the first epoch's day, elevation rate (degrees/s) and SNR columns\n"
    "S6 S1 S2 S5 S7 S8. layout: 66 (below 30 degrees), 88 (all), 99 (5-30), 50 (below 10). Each\n"
    "column holds one code per satellite (GPS L2: L2C before W, P); '% codes' lines name them.\n"
    "gzip'd when path ends in .gz. obs: RinexObsData, or the file's path (str or os.PathLike),\n"
    "then read for its SNR alone (faster; as read_rinex_obs fails, and ValueError for a file\n"
    "with no epochs). orbits: Sp3Data or NavData or a sequence; receiver: Ecef, default the\n"
    "header's position; source: a name for the first line. Returns a dict: path, layout, rows,\n"
    "codes (per satellite the codes of its columns), notes.");

// ---- lomb_scargle ------------------------------------------------------------------------

PyObject* lomb_scargle_py(const std::vector<double>& x, const std::vector<double>& y,
                          const std::vector<double>& frequencies) {
    // Only x and y must match in length; an empty frequency list gives empty power and amplitude
    // columns.
    if (x.size() != y.size()) return value_error("x and y must have the same length");
    const std::size_t m = frequencies.size();
    ColumnVector<double> power(m), amplitude(m);
    // Each frequency is evaluated independently with the GIL released. Row k of power and
    // amplitude belongs to frequencies[k].
    without_gil([&] {
        for (std::size_t k = 0; k < m; ++k) {
            const spectral::SpectralPoint p = spectral::lomb_scargle_at(x, y, frequencies[k]);
            power[k] = p.power;
            amplitude[k] = p.amplitude;
        }
    });
    return dict_of(
        {{"power", new_column(std::move(power))}, {"amplitude", new_column(std::move(amplitude))}});
}

constexpr auto kLombScargle = function<lomb_scargle_py>(
    "lomb_scargle", params("x", "y", "frequencies"),
    "The Lomb-Scargle periodogram of unevenly sampled y(x), exact at each angular frequency\n"
    "(radians per unit of x), the data taken about zero: power (float64, A^2 N / 4 for a\n"
    "sinusoid of amplitude A) and amplitude of the best-fitting sinusoid (float64, units of y).");

}  // namespace

// Bound callables and class specs exported for module registration. The rest of this file is
// reachable only through them.
const Callable& lomb_scargle_def = bound<kLombScargle>;
const Callable& read_snr_table_def = bound<kReadSnrTable>;

// SnrTable instances hold a Box of the shared table pointer, released by box_dealloc, so several
// objects can share one parsed table.
const ClassSpec snr_table_class = {
    "SnrTable",
    "An SNR table of the reflectometry tools, read by read_snr_table",
    sizeof(Box<SnrTablePtr>),
    box_dealloc<SnrTablePtr>,
    nullptr,
    table<kTableMethods>,
    kTableGetset,
    guarded<table_repr>,
    nullptr,
};

// ReflectorHeights instances hold the whole ReflectorResult by value in their Box. It is moved in
// by new_instance and released by box_dealloc.
const ClassSpec reflector_heights_class = {
    "ReflectorHeights",
    "Reflector heights of a station, per arc (see arcs, columns, daily, to_dict)",
    sizeof(Box<ReflectorResult>),
    box_dealloc<ReflectorResult>,
    nullptr,
    table<kResultMethods>,
    kResultGetset,
    guarded<result_repr>,
    nullptr,
};

const Callable& reflector_heights_def = bound<kReflector>;
const Callable& write_snr_table_def = bound<kWriteSnrTable>;

}  // namespace kestrune::py
