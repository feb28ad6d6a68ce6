// read_rinex_obs, read_rinex_obs_bytes and the classes RinexObsData and SnrSeries.

#include "python/py_rinex.hpp"

#include <cstdlib>
#include <string>

#include "python/bind.hpp"
#include "python/errors.hpp"
#include "python/registry.hpp"
#include "python/values.hpp"
#include "rinex/obs_reader/obs_queries.hpp"
#include "rinex/obs_reader/obs_reader.hpp"

namespace kestrune::py {

using namespace kestrune::rinex;

namespace {

// ---- SnrSeries ------------------------------------------------------------------------

struct SnrSeriesValue {
    std::string satellite;  // as the caller wrote it
    char system = 'G';
    SnrSeriesData data;
};

PyObject* series_satellite(PyObject* self, void*) {
    return to_py(unbox<SnrSeriesValue>(self).satellite);
}
PyObject* series_system(PyObject* self, void*) {
    const char c = unbox<SnrSeriesValue>(self).system;
    return to_py(std::string_view(&c, 1));
}
PyObject* series_code(PyObject* self, void*) {
    return to_py(to_string(unbox<SnrSeriesValue>(self).data.code));
}
PyObject* series_times(PyObject* self, void*) {
    return to_py(std::span<const double>(unbox<SnrSeriesValue>(self).data.times));
}
PyObject* series_values(PyObject* self, void*) {
    return to_py(std::span<const double>(unbox<SnrSeriesValue>(self).data.values));
}

PyObject* series_epochs_iso(PyObject* self, PyObject*) {
    return list_of(unbox<SnrSeriesValue>(self).data.times,
                   [](double t) { return to_py(format_unix_iso(t)); });
}

PyObject* series_repr(PyObject* self) {
    const SnrSeriesValue& s = unbox<SnrSeriesValue>(self);
    return to_py("SnrSeries(satellite='" + s.satellite + "', code='" + to_string(s.data.code) +
                 "', points=" + std::to_string(s.data.times.size()) + ")");
}

PyGetSetDef kSeriesGetset[] = {
    {"satellite", guarded<series_satellite>, nullptr, nullptr, nullptr},
    {"system", guarded<series_system>, nullptr, nullptr, nullptr},
    {"code", guarded<series_code>, nullptr, nullptr, nullptr},
    {"times", guarded<series_times>, nullptr, "Unix seconds (file time scale)", nullptr},
    {"values", guarded<series_values>, nullptr, "SNR values (dB-Hz)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kSeriesMethods[] = {
    {"epochs_iso", guarded<series_epochs_iso>, METH_NOARGS,
     "epochs_iso($self)\n--\n\nEpochs as ISO 8601 strings (computed on demand)"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- RinexObsData ---------------------------------------------------------------------

const ObsStore& store_of(PyObject* self) {
    return *unbox<ObsStorePtr>(self);
}
const ObsHeader& header_of(PyObject* self) {
    return store_of(self).header();
}

PyObject* obs_version(PyObject* self, void*) {
    return to_py(to_string(header_of(self).version));
}
PyObject* obs_marker_name(PyObject* self, void*) {
    return to_py(header_of(self).marker_name);
}
PyObject* obs_receiver_type(PyObject* self, void*) {
    return to_py(header_of(self).receiver_type);
}
PyObject* obs_antenna_type(PyObject* self, void*) {
    return to_py(header_of(self).antenna_type);
}
PyObject* obs_approx_position(PyObject* self, void*) {
    const auto& p = header_of(self).approx_position;
    return p ? new_ecef(geometry::Ecef{(*p)[0], (*p)[1], (*p)[2]}) : none();
}
PyObject* obs_interval(PyObject* self, void*) {
    const auto v = epoch_interval(store_of(self));
    return v ? to_py(*v) : none();
}
PyObject* obs_num_epochs(PyObject* self, void*) {
    return to_py(static_cast<std::uint64_t>(store_of(self).records().size()));
}
PyObject* obs_num_satellites(PyObject* self, void*) {
    return to_py(static_cast<std::uint64_t>(unique_satellites(store_of(self)).size()));
}

PyObject* obs_satellites(PyObject* self, PyObject*) {
    return list_of(unique_satellites(store_of(self)), [](const Satellite& s) { return new_satellite(s); });
}
PyObject* obs_epochs(PyObject* self, PyObject*) {
    return list_of(store_of(self).records(), [](const EpochRecord& r) { return new_epoch(r.epoch); });
}
PyObject* obs_first_epoch(PyObject* self, PyObject*) {
    const auto records = store_of(self).records();
    return records.empty() ? none() : new_epoch(records.front().epoch);
}
PyObject* obs_last_epoch(PyObject* self, PyObject*) {
    const auto records = store_of(self).records();
    return records.empty() ? none() : new_epoch(records.back().epoch);
}

PyObject* obs_glonass_fcn(PyObject* self, PyObject*) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [slot, channel] : header_of(self).glonass_slots) {
        Ref key(to_py(slot));
        Ref value(to_py(static_cast<std::int32_t>(channel)));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
    }
    return dict.release();
}

PyObject* obs_repr(PyObject* self) {
    const ObsStore& s = store_of(self);
    return to_py("RinexObsData(version=" + to_string(s.header().version) + ", marker='" +
                 s.header().marker_name + "', epochs=" + std::to_string(s.records().size()) +
                 ", sats=" + std::to_string(unique_satellites(s).size()) + ")");
}

constexpr Param kSystemParam[] = {{"system"}};
constexpr Signature kObservationTypes{"RinexObsData.observation_types()", kSystemParam};

PyObject* obs_observation_types(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<std::string_view> system;
    if (!parse(kObservationTypes, args, nargs, kwnames, system)) return nullptr;
    return list_of(observation_types(store_of(self), system_of_text(*system)),
                   [](const ObservationCode& c) { return to_py(to_string(c)); });
}

PyObject* obs_satellites_by_system(PyObject* self, PyObject*) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [system, count] : satellites_by_system(store_of(self))) {
        const char key[2] = {letter(system), '\0'};
        if (!dict_set(dict.get(), key, to_py(count))) return nullptr;
    }
    return dict.release();
}

std::optional<Satellite> satellite_arg(std::string_view text) {
    const auto sat = parse_satellite(text);
    if (!sat) value_error("Invalid satellite id '" + std::string(text) + "'");
    return sat;
}

constexpr Param kSatelliteParam[] = {{"satellite"}};
constexpr Signature kSnrCodes{"RinexObsData.snr_codes()", kSatelliteParam};

PyObject* obs_snr_codes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<std::string_view> satellite;
    if (!parse(kSnrCodes, args, nargs, kwnames, satellite)) return nullptr;
    const auto sat = satellite_arg(*satellite);
    if (!sat) return nullptr;
    return list_of(snr_codes(store_of(self), *sat),
                   [](const ObservationCode& c) { return to_py(to_string(c)); });
}

constexpr Param kSeriesParams[] = {{"satellite"}, {"code", Default::None}};
constexpr Signature kGetSnrSeries{"RinexObsData.get_snr_series()", kSeriesParams};

PyObject* obs_get_snr_series(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<std::string_view> satellite;
    Arg<std::optional<std::string_view>> code;
    if (!parse(kGetSnrSeries, args, nargs, kwnames, satellite, code)) return nullptr;
    const auto sat = satellite_arg(*satellite);
    if (!sat) return nullptr;
    std::optional<ObservationCode> wanted;
    if (code->has_value()) {
        wanted = parse_snr_code(**code);
        if (!wanted) return value_error("'" + std::string(**code) + "' is not an S-code");
    }
    std::vector<SnrSeriesData> series = snr_series(store_of(self), *sat, wanted);
    Ref list(PyList_New(static_cast<Py_ssize_t>(series.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < series.size(); ++i) {
        PyObject* o =
            new_instance(ClassId::SnrSeries,
                         SnrSeriesValue{std::string(*satellite), letter(sat->system), std::move(series[i])});
        if (o == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), o);
    }
    return list.release();
}

PyGetSetDef kObsGetset[] = {
    {"version", guarded<obs_version>, nullptr, nullptr, nullptr},
    {"marker_name", guarded<obs_marker_name>, nullptr, nullptr, nullptr},
    {"receiver_type", guarded<obs_receiver_type>, nullptr, nullptr, nullptr},
    {"antenna_type", guarded<obs_antenna_type>, nullptr, nullptr, nullptr},
    {"approx_position", guarded<obs_approx_position>, nullptr, nullptr, nullptr},
    {"interval", guarded<obs_interval>, nullptr, nullptr, nullptr},
    {"num_epochs", guarded<obs_num_epochs>, nullptr, nullptr, nullptr},
    {"num_satellites", guarded<obs_num_satellites>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kObsMethods[] = {
    {"satellites", guarded<obs_satellites>, METH_NOARGS, "satellites($self)\n--\n\n"},
    {"epochs", guarded<obs_epochs>, METH_NOARGS, "epochs($self)\n--\n\n"},
    {"first_epoch", guarded<obs_first_epoch>, METH_NOARGS, "first_epoch($self)\n--\n\n"},
    {"last_epoch", guarded<obs_last_epoch>, METH_NOARGS, "last_epoch($self)\n--\n\n"},
    {"glonass_fcn", guarded<obs_glonass_fcn>, METH_NOARGS, "glonass_fcn($self)\n--\n\n"},
    {"observation_types", as_cfunction(guarded<obs_observation_types>), METH_FASTCALL | METH_KEYWORDS,
     "observation_types($self, system)\n--\n\n"},
    {"satellites_by_system", guarded<obs_satellites_by_system>, METH_NOARGS,
     "satellites_by_system($self)\n--\n\n"},
    {"snr_codes", as_cfunction(guarded<obs_snr_codes>), METH_FASTCALL | METH_KEYWORDS,
     "snr_codes($self, satellite)\n--\n\nS-codes with data for a satellite (e.g. [\"S1C\", \"S2W\"])"},
    {"get_snr_series", as_cfunction(guarded<obs_get_snr_series>), METH_FASTCALL | METH_KEYWORDS,
     "get_snr_series($self, satellite, code=None)\n--\n\nSNR time series for one satellite: one SnrSeries "
     "per "
     "S-code, or only\nthe requested code. Times are unix seconds in the file's time scale."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- read_rinex_obs, read_rinex_obs_bytes ---------------------------------------------

PyObject* new_obs_data(ObsStorePtr store) {
    return new_instance(ClassId::RinexObsData, std::move(store));
}

constexpr Param kPathParam[] = {{"path"}};
constexpr Signature kReadRinexObs{"read_rinex_obs()", kPathParam};

PyObject* read_rinex_obs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<std::string> path;
    if (!parse(kReadRinexObs, args, nargs, kwnames, path)) return nullptr;
    auto store = without_gil([&] { return read_obs_file(*path); });
    if (!store) return raise_error(Operation::ReadRinex, store.error());
    return new_obs_data(std::move(*store));
}

constexpr Param kBytesParams[] = {{"data"}, {"filename"}};
constexpr Signature kReadRinexObsBytes{"read_rinex_obs_bytes()", kBytesParams};

PyObject* read_rinex_obs_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<BytesView> data;
    Arg<std::string_view> filename;
    if (!parse(kReadRinexObsBytes, args, nargs, kwnames, data, filename)) return nullptr;
    // An unset or empty TMPDIR means the system's directory.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string dir = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    // The bytes object is immutable and held by the caller for the whole call, so its buffer
    // is read in place while the lock is released.
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data->data),
                                           static_cast<std::size_t>(data->size));
    const std::string name(*filename);
    auto store = without_gil([&] { return read_obs_bytes(bytes, name, dir); });
    if (!store) {
        const StagingError& e = store.error();
        switch (e.step) {
            case StagingStep::Create:
                return raise_error(Operation::StageCreate, e.os_text);
            case StagingStep::Write:
                return raise_error(Operation::StageWrite, e.os_text);
            case StagingStep::Read:
                return raise_error(Operation::ReadRinexBytes, e.error);
        }
    }
    return new_obs_data(std::move(*store));
}

}  // namespace

const ClassSpec rinex_obs_data_class = {
    "RinexObsData",
    "Python-exposed RINEX observation data",
    sizeof(Box<ObsStorePtr>),
    box_dealloc<ObsStorePtr>,
    nullptr,
    kObsMethods,
    kObsGetset,
    guarded<obs_repr>,
    nullptr,
};

const ClassSpec snr_series_class = {
    "SnrSeries",
    "SNR time series for one satellite and one S-code",
    sizeof(Box<SnrSeriesValue>),
    box_dealloc<SnrSeriesValue>,
    nullptr,
    kSeriesMethods,
    kSeriesGetset,
    guarded<series_repr>,
    nullptr,
};

PyMethodDef read_rinex_obs_def = {"read_rinex_obs", as_cfunction(guarded<read_rinex_obs>),
                                  METH_FASTCALL | METH_KEYWORDS,
                                  "read_rinex_obs(path)\n--\n\nRead RINEX observation file"};

PyMethodDef read_rinex_obs_bytes_def = {
    "read_rinex_obs_bytes", as_cfunction(guarded<read_rinex_obs_bytes>), METH_FASTCALL | METH_KEYWORDS,
    "read_rinex_obs_bytes(data, filename)\n--\n\nRead RINEX observation from bytes"};

}  // namespace kestrune::py
