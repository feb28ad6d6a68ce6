// The SNR spectral tools: morlet_cwt, band_power, red_noise_significance, period_bands,
// detrend_arc, split_arcs, scalogram and analyze_snr_wavelets, and the array forms of the
// large results: morlet_cwt_array, band_power_array and scalogram_array.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/spectral/arcs.hpp"
#include "analysis/spectral/band_power.hpp"
#include "analysis/spectral/detrend.hpp"
#include "analysis/spectral/morlet_cwt.hpp"
#include "analysis/spectral/scalogram.hpp"
#include "analysis/spectral/snr_wavelets.hpp"
#include "python/bind.hpp"
#include "python/errors.hpp"
#include "python/py_array.hpp"
#include "python/py_rinex.hpp"
#include "python/registry.hpp"
#include "rinex/types/obs_store.hpp"

namespace kestrune::py {

using namespace kestrune::rinex;

using namespace kestrune::spectral;

namespace {

// Runs core work whose size the caller chooses (a tiny dj asks for millions of rows): an
// allocation the system refuses becomes MemoryError instead of ending the process.
template <class F>
auto guard_memory(F&& f) -> std::optional<decltype(f())> {
    try {
        return f();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::nullopt;
}

// What one value of a result costs: a double in the core, and as a list element a float
// object and its slot besides (24 + 8 bytes).
constexpr double kCoreValue = sizeof(double);
constexpr double kListValue = kCoreValue + 32.0;

// The memory the system could give now ("MemAvailable"), in bytes; 0 when it does not say.
double available_memory() noexcept {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr) return 0.0;
    char line[256];
    double kib = 0.0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long long v = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
            kib = static_cast<double>(v);
            break;
        }
    }
    std::fclose(f);
    return kib * 1024.0;
}

// Bytes this process can hold: the memory the system has available (the machine's memory
// where it does not say), or less under an address-space or data limit.
double memory_limit() noexcept {
    double limit = available_memory();
    if (!(limit > 0.0))
        limit = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    if (!(limit > 0.0)) limit = 1e300;
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit rl;
        if (::getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
            limit = std::min(limit, static_cast<double>(rl.rlim_cur));
    }
    return limit;
}

std::string byte_text(double bytes) {
    char buf[64];
    if (bytes >= 1e9)
        std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1e9);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1e6);
    return buf;
}

// A request whose result is sized by the caller (a tiny dj asks for millions of scales) is
// weighed before any work: true, with MemoryError set, when it cannot be held.
bool too_large(const char* function, double rows, const char* row_name, double columns, double per_value) {
    const double bytes = rows * columns * per_value;
    const double limit = memory_limit();
    if (bytes <= limit) return false;
    char shape[160];
    std::snprintf(shape, sizeof shape, "%.0f %s x %.0f samples", rows, row_name, columns);
    const std::string text = std::string(function) + "() would need about " + byte_text(bytes) + " (" +
                             shape + "), more than the " + byte_text(limit) +
                             " of memory this process can use";
    PyErr_SetString(PyExc_MemoryError, text.c_str());
    return true;
}

// A list of rows of floats, each row a new list.
PyObject* rows_to_py(std::span<const double> flat, std::size_t rows, std::size_t cols) {
    Ref out(PyList_New(static_cast<Py_ssize_t>(rows)));
    if (!out) return nullptr;
    for (std::size_t j = 0; j < rows; ++j) {
        PyObject* row = to_py(flat.subspan(j * cols, cols));
        if (row == nullptr) return nullptr;
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(j), row);
    }
    return out.release();
}

PyObject* rows_to_py(const std::vector<std::vector<double>>& rows) {
    return list_of(rows, [](const std::vector<double>& r) { return to_py(std::span<const double>(r)); });
}

// A cone of influence as a list of floats. The cone is symmetric about the middle of the series:
// a value of the second half equal to its mirror in the first, bit for bit, shares that float
// object, which halves the objects of the largest list of a transform's result.
PyObject* cone_to_py(std::span<const double> v) {
    const std::size_t n = v.size();
    Ref out(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t mirror = n - 1 - i;
        PyObject* item = nullptr;
        if (mirror < i && std::bit_cast<std::uint64_t>(v[i]) == std::bit_cast<std::uint64_t>(v[mirror])) {
            item = PyList_GET_ITEM(out.get(), static_cast<Py_ssize_t>(mirror));
            Py_INCREF(item);
        } else {
            item = PyFloat_FromDouble(v[i]);
            if (item == nullptr) return nullptr;
        }
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item);
    }
    return out.release();
}

std::vector<PeriodBand> to_bands(const std::vector<std::pair<double, double>>& pairs) {
    std::vector<PeriodBand> bands;
    bands.reserve(pairs.size());
    for (const auto& [lo, hi] : pairs) bands.push_back({lo, hi});
    return bands;
}

// The transform's {"power", "scales", "periods", "coi"}, computed without the lock; the
// power rows become Python objects by `power_to_py`.
template <class PowerToPy>
PyObject* morlet_dict(const char* function, double per_value, const std::vector<double>& y, double dt,
                      double dj, std::optional<double> s0, PowerToPy&& power_to_py) {
    if (auto ok = validate_cwt_params(y.size(), dt, dj, s0); !ok)
        return raise_error(Operation::Value, ok.error());
    if (too_large(function, static_cast<double>(cwt_scale_count(y.size(), dt, dj, s0)), "scales",
                  static_cast<double>(y.size()), per_value))
        return nullptr;
    auto guarded = guard_memory([&] { return without_gil([&] { return morlet_power(y, dt, dj, s0); }); });
    if (!guarded) return PyErr_NoMemory();
    auto& result = *guarded;
    if (!result) return raise_error(Operation::Value, result.error());
    CwtPower& r = *result;
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    if (!dict_set(dict.get(), "power", power_to_py(r)) ||
        !dict_set(dict.get(), "scales", to_py(std::span<const double>(r.scales))) ||
        !dict_set(dict.get(), "periods", to_py(std::span<const double>(r.periods))) ||
        !dict_set(dict.get(), "coi", cone_to_py(r.coi)))
        return nullptr;
    return dict.release();
}

PyObject* morlet_cwt_py(const std::vector<double>& y, double dt, double dj, std::optional<double> s0) {
    return morlet_dict("morlet_cwt", kListValue, y, dt, dj, s0,
                       [](const CwtPower& r) { return rows_to_py(r.power, r.scales.size(), r.samples); });
}

constexpr auto kMorlet = function<morlet_cwt_py>(
    "morlet_cwt", params("y", "dt", arg("dj") = kDefaultDj, arg("s0") = None),
    "Morlet continuous wavelet transform (Torrence & Compo 1998).\n"
    "Returns {\"power\", \"scales\", \"periods\", \"coi\"}; `power` has one row per scale.");

// The precision an array form's `dtype` names: true for float32. False with ValueError.
bool parse_dtype(std::string_view dtype, bool& single) {
    if (dtype == "float64" || dtype == "float32") {
        single = dtype == "float32";
        return true;
    }
    PyErr_Format(PyExc_ValueError, "argument 'dtype': expected 'float64' or 'float32', got '%.100s'",
                 std::string(dtype).c_str());
    return false;
}

// A new array of `rows` x `cols` values in the precision asked for, or the caller's `out`
// held for them; `write` fills it without the interpreter lock and returns what else the
// result holds (a Result). Nullopt with an exception set on any failure.
template <class Write>
auto power_array(const char* function, const std::optional<BufferArg>& out, bool single, std::size_t rows,
                 std::size_t cols, Write&& write)
    -> std::optional<std::pair<Ref, std::remove_cvref_t<decltype(*write(std::span<double>{}))>>> {
    using Extra = std::remove_cvref_t<decltype(*write(std::span<double>{}))>;
    auto finish = [&](auto& result, auto make) -> std::optional<std::pair<Ref, Extra>> {
        if (!result) {
            PyErr_NoMemory();
            return std::nullopt;
        }
        if (!*result) {
            raise_error(Operation::Value, result->error());
            return std::nullopt;
        }
        Ref array(make());
        if (!array) return std::nullopt;
        return std::pair<Ref, Extra>{std::move(array), std::move(**result)};
    };
    const std::size_t count = rows * cols;
    if (out) {
        HeldBuffer held;
        if (!held.acquire(out->object, "out", rows, cols, single)) return std::nullopt;
        void* data = held.data();
        auto result = guard_memory([&] {
            return without_gil([&] {
                return single ? write(std::span<float>(static_cast<float*>(data), count))
                              : write(std::span<double>(static_cast<double*>(data), count));
            });
        });
        return finish(result, [&] { return new_power_array(std::move(held), rows, cols, single); });
    }
    if (too_large(function, static_cast<double>(rows), "rows", static_cast<double>(cols),
                  single ? sizeof(float) : sizeof(double)))
        return std::nullopt;
    if (single) {
        SingleBuffer values;
        auto result = guard_memory([&] {
            return without_gil([&] {
                values.resize(count);
                return write(std::span<float>(values));
            });
        });
        return finish(result, [&] { return new_power_array(std::move(values), rows, cols); });
    }
    FloatBuffer values;
    auto result = guard_memory([&] {
        return without_gil([&] {
            values.resize(count);
            return write(std::span<double>(values));
        });
    });
    return finish(result, [&] { return new_power_array(std::move(values), rows, cols); });
}

// The same transform with its power left in one buffer that Python wraps in place. The default
// (float64, no `out`) is the transform of morlet_cwt itself.
PyObject* morlet_cwt_array_py(const std::vector<double>& y, double dt, double dj, std::optional<double> s0,
                              std::string_view dtype, const std::optional<BufferArg>& out) {
    bool single = false;
    if (!parse_dtype(dtype, single)) return nullptr;
    if (!single && !out)
        return morlet_dict("morlet_cwt_array", kCoreValue, y, dt, dj, s0, [](CwtPower& r) {
            const std::size_t rows = r.scales.size();
            return new_power_array(std::move(r.power), rows, r.samples);
        });
    if (auto ok = validate_cwt_params(y.size(), dt, dj, s0); !ok)
        return raise_error(Operation::Value, ok.error());
    const std::size_t rows = cwt_scale_count(y.size(), dt, dj, s0);
    auto made = power_array("morlet_cwt_array", out, single, rows, y.size(),
                            [&](auto power) { return morlet_power_into(y, dt, dj, s0, power); });
    if (!made) return nullptr;
    auto& [power, r] = *made;
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    if (!dict_set(dict.get(), "power", power.release()) ||
        !dict_set(dict.get(), "scales", to_py(std::span<const double>(r.scales))) ||
        !dict_set(dict.get(), "periods", to_py(std::span<const double>(r.periods))) ||
        !dict_set(dict.get(), "coi", cone_to_py(r.coi)))
        return nullptr;
    return dict.release();
}

constexpr auto kMorletArray = function<morlet_cwt_array_py>(
    "morlet_cwt_array",
    params("y", "dt", arg("dj") = kDefaultDj, arg("s0") = None, kwarg("dtype") = "float64",
           kwarg("out") = None),
    "morlet_cwt with `power` as a PowerArray of shape (scales, n): float64 in C order\n"
    "that numpy.asarray wraps without copying. Returns {\"power\", \"scales\", \"periods\", \"coi\"}.\n"
    "dtype=\"float32\" computes the power in single precision (half the memory); `out`, a\n"
    "writable C-contiguous buffer of that shape and item type, receives the values in place.");

// Band power holds a row per band and three numbers per scale of the transform.
bool band_power_too_large(const char* function, std::size_t n, double dt, double dj, std::size_t bands,
                          double per_value) {
    const double scales = static_cast<double>(cwt_scale_count(n, dt, dj, std::nullopt));
    const double rows =
        static_cast<double>(bands) + scales * 3.0 / static_cast<double>(std::max<std::size_t>(n, 1));
    return too_large(function, rows, "rows", static_cast<double>(n), per_value);
}

PyObject* band_power_py(const std::vector<double>& y, double dt,
                        const std::vector<std::pair<double, double>>& bands, double dj) {
    if (auto ok = validate_cwt_params(y.size(), dt, dj, std::nullopt); !ok)
        return raise_error(Operation::Value, ok.error());
    if (band_power_too_large("band_power", y.size(), dt, dj, bands.size(), kListValue)) return nullptr;
    const std::vector<PeriodBand> b = to_bands(bands);
    auto guarded = guard_memory([&] { return without_gil([&] { return band_power(y, dt, b, dj); }); });
    if (!guarded) return PyErr_NoMemory();
    auto& result = *guarded;
    if (!result) return raise_error(Operation::Value, result.error());
    return rows_to_py(*result);
}

constexpr auto kBandPower =
    function<band_power_py>("band_power", params("y", "dt", "bands", arg("dj") = kDefaultDj),
                            "Scale-averaged wavelet power of `y` for each `(lo, hi)` period band (s).");

PyObject* band_power_array_py(const std::vector<double>& y, double dt,
                              const std::vector<std::pair<double, double>>& bands, double dj,
                              std::string_view dtype, const std::optional<BufferArg>& out) {
    bool single = false;
    if (!parse_dtype(dtype, single)) return nullptr;
    if (auto ok = validate_cwt_params(y.size(), dt, dj, std::nullopt); !ok)
        return raise_error(Operation::Value, ok.error());
    // The rows, and a transform's three numbers per scale.
    if (band_power_too_large("band_power_array", y.size(), dt, dj, bands.size(), kCoreValue)) return nullptr;
    const std::vector<PeriodBand> b = to_bands(bands);
    auto made =
        power_array("band_power_array", out, single, b.size(), y.size(), [&](auto power) -> Result<int> {
            if (auto ok = band_power_into(y, dt, b, dj, power); !ok) return std::unexpected(ok.error());
            return 0;
        });
    if (!made) return nullptr;
    return made->first.release();
}

constexpr auto kBandPowerArray = function<band_power_array_py>(
    "band_power_array",
    params("y", "dt", "bands", arg("dj") = kDefaultDj, kwarg("dtype") = "float64", kwarg("out") = None),
    "band_power as a PowerArray of shape (bands, n): float64 in C order that\n"
    "numpy.asarray wraps without copying. dtype=\"float32\" and `out` as for morlet_cwt_array.");

std::vector<double> red_noise_significance_py(const std::vector<double>& y, double dt,
                                              const std::vector<double>& periods, double confidence) {
    return red_noise_significance(y, dt, periods, confidence);
}

constexpr auto kRedNoise = function<red_noise_significance_py>(
    "red_noise_significance", params("y", "dt", "periods", arg("confidence") = 0.95),
    "Red-noise significance level per period (T&C eq. 16-18).");

PyObject* period_bands_py(double dt) {
    return list_of(period_bands(dt), [](const PeriodBand& b) {
        return tuple_of({to_py(b.lo), to_py(b.hi)});
    });
}

constexpr auto kPeriodBands = function<period_bands_py>(
    "period_bands", params("dt"), "Interval-adaptive period bands (s) for SNR band power.");

PyObject* detrend_arc_py(const std::vector<double>& t, const std::vector<double>& values,
                         std::uint64_t max_order) {
    const auto guarded =
        guard_memory([&] { return detrend_arc(t, values, static_cast<std::size_t>(max_order)); });
    if (!guarded) return PyErr_NoMemory();
    const auto& result = *guarded;
    if (!result) return raise_error(Operation::Value, result.error());
    return tuple_of(
        {to_py(std::span<const double>(result->residual)), to_py(static_cast<std::uint64_t>(result->order))});
}

// The SNR pipeline's own detrending degree and arc gap factor are the defaults of its steps.
constexpr auto kDetrend = function<detrend_arc_py>(
    "detrend_arc", params("t", "values", arg("max_order") = SnrWaveletConfig{}.max_order),
    "Remove the best polynomial trend (order 2..max_order). Returns (residual, order).");

PyObject* split_arcs_py(const std::vector<double>& times, double dt, double gap_factor) {
    return list_of(split_arcs(times, dt, gap_factor), [](const Arc& a) {
        return tuple_of(
            {to_py(static_cast<std::uint64_t>(a.start)), to_py(static_cast<std::uint64_t>(a.stop))});
    });
}

constexpr auto kSplitArcs = function<split_arcs_py>(
    "split_arcs", params("times", "dt", arg("gap_factor") = SnrWaveletConfig{}.gap_factor),
    "Split increasing times into contiguous arcs at gaps > gap_factor\u00b7dt.\n"
    "Returns (start, stop) index pairs.");

// The longest arc is at most the whole series; its transform has log2(n / 2) / dj + 1 scales
// whatever its step (s0 = 2 dt), each kept at the thinned columns.
bool scalogram_too_large(const char* function, std::size_t n, std::uint64_t max_columns, double per_value) {
    if (n < kMinScalogramSamples) return false;
    const double scales = static_cast<double>(cwt_scale_count(n, 1.0, kDefaultDj, std::nullopt));
    const std::size_t step =
        std::max<std::size_t>(1, n / static_cast<std::size_t>(std::max<std::uint64_t>(1, max_columns)));
    const double columns = static_cast<double>((n + step - 1) / step);
    return too_large(function, scales, "scales", columns, per_value);
}

PyObject* scalogram_py(const std::vector<double>& t, const std::vector<double>& values, double interval,
                       std::uint64_t max_columns) {
    if (t.size() != values.size()) return value_error("t and values must have the same length");
    if (scalogram_too_large("scalogram", t.size(), max_columns, kListValue)) return nullptr;
    auto guarded = guard_memory([&] {
        return without_gil(
            [&] { return scalogram(t, values, interval, static_cast<std::size_t>(max_columns)); });
    });
    if (!guarded) return PyErr_NoMemory();
    auto& result = *guarded;
    if (!result) return raise_error(Operation::Value, result.error());
    const ScalogramResult& r = *result;
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    if (!dict_set(dict.get(), "t", to_py(std::span<const double>(r.t))) ||
        !dict_set(dict.get(), "periods", to_py(std::span<const double>(r.periods))) ||
        !dict_set(dict.get(), "power", rows_to_py(r.power)) ||
        !dict_set(dict.get(), "significance", to_py(std::span<const double>(r.significance))) ||
        !dict_set(dict.get(), "coi", cone_to_py(r.coi)) ||
        !dict_set(dict.get(), "interval", to_py(r.interval)))
        return nullptr;
    return dict.release();
}

constexpr auto kScalogram =
    function<scalogram_py>("scalogram", params("t", "values", "interval", arg("max_columns") = 600),
                           "Wavelet scalogram of the longest arc: {\"t\", \"periods\", \"power\",\n"
                           "\"significance\", \"coi\", \"interval\"}. Needs at least 40 samples.");

PyObject* scalogram_array_py(const std::vector<double>& t, const std::vector<double>& values, double interval,
                             std::uint64_t max_columns, std::string_view dtype,
                             const std::optional<BufferArg>& out) {
    bool single = false;
    if (!parse_dtype(dtype, single)) return nullptr;
    if (t.size() != values.size()) return value_error("t and values must have the same length");
    if (scalogram_too_large("scalogram_array", t.size(), max_columns, 2 * kCoreValue)) return nullptr;
    // The picture's rows are thinned to at most max_columns: the transform runs in double and
    // its rows are copied into the array, rounded for float32.
    auto guarded = guard_memory([&] {
        return without_gil(
            [&] { return scalogram(t, values, interval, static_cast<std::size_t>(max_columns)); });
    });
    if (!guarded) return PyErr_NoMemory();
    auto& result = *guarded;
    if (!result) return raise_error(Operation::Value, result.error());
    const ScalogramResult& r = *result;
    const std::size_t cols = r.t.size();
    auto made =
        power_array("scalogram_array", out, single, r.power.size(), cols, [&](auto power) -> Result<int> {
            for (std::size_t j = 0; j < r.power.size(); ++j)
                for (std::size_t c = 0; c < cols; ++c)
                    power[j * cols + c] = static_cast<typename decltype(power)::value_type>(r.power[j][c]);
            return 0;
        });
    if (!made) return nullptr;
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    if (!dict_set(dict.get(), "t", to_py(std::span<const double>(r.t))) ||
        !dict_set(dict.get(), "periods", to_py(std::span<const double>(r.periods))) ||
        !dict_set(dict.get(), "power", made->first.release()) ||
        !dict_set(dict.get(), "significance", to_py(std::span<const double>(r.significance))) ||
        !dict_set(dict.get(), "coi", cone_to_py(r.coi)) ||
        !dict_set(dict.get(), "interval", to_py(r.interval)))
        return nullptr;
    return dict.release();
}

constexpr auto kScalogramArray = function<scalogram_array_py>(
    "scalogram_array",
    params("t", "values", "interval", arg("max_columns") = 600, kwarg("dtype") = "float64",
           kwarg("out") = None),
    "scalogram with `power` as a PowerArray of shape (periods, columns): float64 in\n"
    "C order that numpy.asarray wraps without copying. dtype=\"float32\" and `out` as for\n"
    "morlet_cwt_array.");

PyObject* satellite_result_to_py(const SatelliteSnrResult& r) {
    Ref d(PyDict_New());
    if (!d) return nullptr;
    std::vector<std::uint64_t> orders(r.orders.begin(), r.orders.end());
    if (!dict_set(d.get(), "code", to_py(std::string_view(r.code))) ||
        !dict_set(d.get(), "t0", to_py(r.t0)) ||
        !dict_set(d.get(), "t", to_py(std::span<const double>(r.t))) ||
        !dict_set(d.get(), "v", to_py(std::span<const double>(r.v))) ||
        !dict_set(d.get(), "orders", list_of(orders, [](std::uint64_t o) { return to_py(o); })))
        return nullptr;
    return d.release();
}

PyObject* band_power_to_py(const SatelliteSnrResult& r) {
    Ref d(PyDict_New());
    if (!d) return nullptr;
    if (!dict_set(d.get(), "t", to_py(std::span<const double>(r.bp_t))) ||
        !dict_set(d.get(), "power", rows_to_py(r.bp_power)))
        return nullptr;
    return d.release();
}

PyObject* analyze_snr_wavelets_py(ObsDataArg obs,
                                  const std::optional<std::vector<std::string>>& satellite_texts,
                                  std::optional<double> interval_arg,
                                  const std::optional<std::vector<std::pair<double, double>>>& bands_arg) {
    // A shared hold keeps the store alive while the lock is released.
    const ObsStorePtr store = *obs.value;

    std::vector<Satellite> satellites;
    if (satellite_texts) {
        satellites.reserve(satellite_texts->size());
        for (const std::string& text : *satellite_texts) {
            const auto s = parse_satellite(text);
            if (!s) return value_error("Invalid satellite id '" + text + "'");
            satellites.push_back(*s);
        }
    }
    if (satellites.empty()) {
        const auto all = unique_satellites(*store);
        satellites.assign(all.begin(), all.end());
    }
    // Epochs out of place or repeated are analysed in time order, once; the default interval
    // is that of the first two epochs in time.
    ObsStorePtr analysed = store;
    if (!runs_forward(*store)) {
        auto ordered = guard_memory([&] { return without_gil([&] { return time_ordered(*store); }); });
        if (!ordered) return PyErr_NoMemory();
        if (!*ordered) return raise_error(Operation::Value, ordered->error());
        analysed = std::move(**ordered);
    }
    const double interval = interval_arg ? *interval_arg : epoch_interval(*analysed).value_or(30.0);
    std::vector<PeriodBand> bands;
    if (bands_arg) {
        bands = to_bands(*bands_arg);
    } else {
        const auto def = period_bands(interval);
        bands.assign(def.begin(), def.end());
    }
    SnrWaveletConfig config;
    config.bands = bands;
    // Per satellite and sample at most: a residual and a band-power value per band in the
    // core, and the time and residual floats of the result.
    const double samples = static_cast<double>(std::min(analysed->records().size(), config.max_samples));
    if (too_large("analyze_snr_wavelets", static_cast<double>(satellites.size()), "satellites", samples,
                  (static_cast<double>(bands.size()) + 4.0) * kCoreValue + 2.0 * kListValue))
        return nullptr;

    const auto guarded = guard_memory([&] {
        return without_gil([&] { return analyze_snr_wavelets(*analysed, satellites, interval, config); });
    });
    if (!guarded) return PyErr_NoMemory();
    const auto& results = *guarded;

    Ref out(PyDict_New());
    Ref residuals(PyDict_New());
    Ref band_power(PyDict_New());
    if (!out || !residuals || !band_power) return nullptr;
    if (!dict_set(out.get(), "bands",
                  list_of(bands,
                          [](const PeriodBand& b) {
                              Ref pair(PyList_New(2));
                              PyObject* lo = to_py(b.lo);
                              PyObject* hi = to_py(b.hi);
                              if (!pair || lo == nullptr || hi == nullptr) {
                                  Py_XDECREF(lo);
                                  Py_XDECREF(hi);
                                  return static_cast<PyObject*>(nullptr);
                              }
                              PyList_SET_ITEM(pair.get(), 0, lo);
                              PyList_SET_ITEM(pair.get(), 1, hi);
                              return pair.release();
                          })) ||
        !dict_set(out.get(), "interval", to_py(interval)))
        return nullptr;
    for (const SatelliteSnrResult& r : results) {
        if (!dict_set(residuals.get(), r.satellite.c_str(), satellite_result_to_py(r))) return nullptr;
        if (!r.bp_t.empty() && !dict_set(band_power.get(), r.satellite.c_str(), band_power_to_py(r)))
            return nullptr;
    }
    if (!dict_set(out.get(), "residuals", residuals.release()) ||
        !dict_set(out.get(), "band_power", band_power.release()))
        return nullptr;
    return out.release();
}

constexpr auto kAnalyze = function<analyze_snr_wavelets_py>(
    "analyze_snr_wavelets",
    params("obs", arg("satellites") = None, arg("interval") = None, arg("bands") = None),
    "\u03b4SNR residuals and band power per satellite, computed in parallel.\n"
    "Returns {\"bands\", \"interval\", \"residuals\": {sat: {code, t0, t, v, orders}},\n"
    "\"band_power\": {sat: {t, power}}}.");

}  // namespace

const Callable& morlet_cwt_def = bound<kMorlet>;
const Callable& band_power_def = bound<kBandPower>;
const Callable& red_noise_significance_def = bound<kRedNoise>;
const Callable& period_bands_def = bound<kPeriodBands>;
const Callable& detrend_arc_def = bound<kDetrend>;
const Callable& split_arcs_def = bound<kSplitArcs>;
const Callable& scalogram_def = bound<kScalogram>;
const Callable& analyze_snr_wavelets_def = bound<kAnalyze>;
const Callable& morlet_cwt_array_def = bound<kMorletArray>;
const Callable& band_power_array_def = bound<kBandPowerArray>;
const Callable& scalogram_array_def = bound<kScalogramArray>;

}  // namespace kestrune::py
