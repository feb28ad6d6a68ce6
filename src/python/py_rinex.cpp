// read_rinex_obs, read_rinex_obs_bytes and the classes RinexObsData and SnrSeries.

#include "python/py_rinex.hpp"

#include <cstdlib>
#include <string>

#include "python/bind.hpp"
#include "python/errors.hpp"
#include "python/py_array.hpp"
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

PyObject* series_epochs_iso(const SnrSeriesValue& s) {
    return list_of(s.data.times, [](double t) { return to_py(format_unix_iso(t)); });
}

constexpr auto kSeriesMethods =
    rows(method<series_epochs_iso>("epochs_iso", "Epochs as ISO 8601 strings (computed on demand)"));

PyObject* series_repr(PyObject* self) {
    const SnrSeriesValue& s = unbox<SnrSeriesValue>(self);
    return to_py("SnrSeries(satellite='" + s.satellite + "', code='" + to_string(s.data.code) +
                 "', points=" + std::to_string(s.data.times.size()) + ")");
}

PyGetSetDef kSeriesGetset[] = {
    member<&SnrSeriesValue::satellite>("satellite"),
    member<&SnrSeriesValue::system>("system"),
    member<&SnrSeriesValue::data, &SnrSeriesData::code, text_of<ObservationCode>>("code"),
    member<&SnrSeriesValue::data, &SnrSeriesData::times>("times", "Unix seconds (file time scale)"),
    member<&SnrSeriesValue::data, &SnrSeriesData::values>("values", "SNR values (dB-Hz)"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- RinexObsData ---------------------------------------------------------------------

const ObsStore& store_of(const ObsStorePtr& store) {
    return *store;
}

PyObject* approx_position(const ObsHeader& header) {
    const auto& p = header.approx_position;
    return p ? new_ecef(geometry::Ecef{(*p)[0], (*p)[1], (*p)[2]}) : none();
}

PyObject* obs_satellites(const ObsStorePtr& store) {
    return list_of(unique_satellites(*store), [](const Satellite& s) { return new_satellite(s); });
}
PyObject* obs_epochs(const ObsStorePtr& store) {
    return list_of(store->records(), [](const EpochRecord& r) { return new_epoch(r.epoch); });
}
PyObject* obs_first_epoch(const ObsStorePtr& store) {
    const auto records = store->records();
    return records.empty() ? none() : new_epoch(records.front().epoch);
}
PyObject* obs_last_epoch(const ObsStorePtr& store) {
    const auto records = store->records();
    return records.empty() ? none() : new_epoch(records.back().epoch);
}

PyObject* obs_glonass_fcn(const ObsStorePtr& store) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [slot, channel] : store->header().glonass_slots) {
        Ref key(to_py(slot));
        Ref value(to_py(static_cast<std::int32_t>(channel)));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
    }
    return dict.release();
}

PyObject* obs_repr(PyObject* self) {
    const ObsStore& s = *unbox<ObsStorePtr>(self);
    return to_py("RinexObsData(version=" + to_string(s.header().version) + ", marker='" +
                 s.header().marker_name + "', epochs=" + std::to_string(s.records().size()) +
                 ", sats=" + std::to_string(unique_satellites(s).size()) + ")");
}

PyObject* code_texts(const std::vector<ObservationCode>& codes) {
    return list_of(codes, [](const ObservationCode& c) { return to_py(to_string(c)); });
}

PyObject* obs_observation_types(const ObsStorePtr& store, std::string_view system) {
    return code_texts(observation_types(*store, system_of_text(system)));
}

PyObject* obs_satellites_by_system(const ObsStorePtr& store) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [system, count] : satellites_by_system(*store)) {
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

PyObject* obs_snr_codes(const ObsStorePtr& store, std::string_view satellite) {
    const auto sat = satellite_arg(satellite);
    if (!sat) return nullptr;
    return code_texts(snr_codes(*store, *sat));
}

PyObject* obs_get_snr_series(const ObsStorePtr& store, std::string_view satellite,
                             std::optional<std::string_view> code) {
    const auto sat = satellite_arg(satellite);
    if (!sat) return nullptr;
    std::optional<ObservationCode> wanted;
    if (code) {
        wanted = parse_snr_code(*code);
        if (!wanted) return value_error("'" + std::string(*code) + "' is not an S-code");
    }
    std::vector<SnrSeriesData> series = snr_series(*store, *sat, wanted);
    Ref list(PyList_New(static_cast<Py_ssize_t>(series.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < series.size(); ++i) {
        PyObject* o =
            new_instance(ClassId::SnrSeries,
                         SnrSeriesValue{std::string(satellite), letter(sat->system), std::move(series[i])});
        if (o == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), o);
    }
    return list.release();
}

// "S1C" for every constellation, "GS1C" for one: the signal filter's spelling.
PyObject* obs_snr_columns(const ObsStorePtr& store, std::string_view signal) {
    std::string_view text = signal;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::optional<GnssSystem> system;
    std::optional<ObservationCode> code;
    if (text.size() == 4) {
        system = parse_system_letter(static_cast<unsigned char>(text.front()));
        if (system) code = parse_snr_code(text.substr(1));
    } else if (text.size() == 3) {
        code = parse_snr_code(text);
    }
    if (!code) return value_error("'" + std::string(signal) + "' is not an S-code");
    SnrColumnsData data = snr_columns(*store, system, *code);
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    const bool ok =
        dict_set(dict.get(), "time", new_column(data.times)) &&
        dict_set(dict.get(), "satellite", new_column(data.satellite)) &&
        dict_set(dict.get(), "snr", new_column(data.values)) &&
        dict_set(dict.get(), "satellites",
                 list_of(data.satellites, [](const Satellite& s) { return to_py(to_string(s)); }));
    return ok ? dict.release() : nullptr;
}

PyGetSetDef kObsGetset[] = {
    member<store_of, &ObsStore::header, &ObsHeader::version, text_of<RinexVersion>>("version"),
    member<store_of, &ObsStore::header, &ObsHeader::marker_name>("marker_name"),
    member<store_of, &ObsStore::header, &ObsHeader::receiver_type>("receiver_type"),
    member<store_of, &ObsStore::header, &ObsHeader::antenna_type>("antenna_type"),
    member<store_of, &ObsStore::header, approx_position>("approx_position"),
    member<store_of, epoch_interval>("interval"),
    member<store_of, &ObsStore::records, size_of>("num_epochs"),
    member<store_of, unique_satellites, size_of>("num_satellites"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr auto kObsMethods =
    rows(method<obs_satellites>("satellites"), method<obs_epochs>("epochs"),
         method<obs_first_epoch>("first_epoch"), method<obs_last_epoch>("last_epoch"),
         method<obs_glonass_fcn>("glonass_fcn"),
         method<obs_observation_types>("observation_types", params("system")),
         method<obs_satellites_by_system>("satellites_by_system"),
         method<obs_snr_codes>("snr_codes", params("satellite"),
                               "S-codes with data for a satellite (e.g. [\"S1C\", \"S2W\"])"),
         method<obs_get_snr_series>("get_snr_series", params("satellite", arg("code") = None),
                                    "SNR time series for one satellite: one SnrSeries per S-code, or only\n"
                                    "the requested code. Times are unix seconds in the file's time scale."),
         method<obs_snr_columns>(
             "snr_columns", params("signal"),
             "One S-code's samples of every satellite as columns that numpy wraps without\n"
             "copying: signal \"S1C\" (every constellation) or \"GS1C\" (one). Returns a dict:\n"
             "time (float64, unix seconds in the file's time scale), satellite (uint16 index\n"
             "into satellites), snr (float64, dB-Hz) and satellites (list of str). Records in\n"
             "file order; non-positive values are left out."));

// ---- read_rinex_obs, read_rinex_obs_bytes ---------------------------------------------

PyObject* new_obs_data(ObsStorePtr store) {
    return new_instance(ClassId::RinexObsData, std::move(store));
}

PyObject* read_rinex_obs(const std::string& path) {
    auto store = without_gil([&] { return read_obs_file(path); });
    if (!store) return raise_error(Operation::ReadRinex, store.error());
    return new_obs_data(std::move(*store));
}

constexpr auto kReadRinexObs =
    function<read_rinex_obs>("read_rinex_obs", params("path"), "Read RINEX observation file");

PyObject* read_rinex_obs_bytes(BytesView data, std::string_view filename) {
    // An unset or empty TMPDIR means the system's directory.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string dir = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    // The bytes object is immutable and held by the caller for the whole call, so its buffer
    // is read in place while the lock is released.
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data.data),
                                           static_cast<std::size_t>(data.size));
    const std::string name(filename);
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

constexpr auto kReadRinexObsBytes = function<read_rinex_obs_bytes>(
    "read_rinex_obs_bytes", params("data", "filename"), "Read RINEX observation from bytes");

}  // namespace

const ClassSpec rinex_obs_data_class = {
    "RinexObsData",
    "Python-exposed RINEX observation data",
    sizeof(Box<ObsStorePtr>),
    box_dealloc<ObsStorePtr>,
    nullptr,
    table<kObsMethods>,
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
    table<kSeriesMethods>,
    kSeriesGetset,
    guarded<series_repr>,
    nullptr,
};

const Callable& read_rinex_obs_def = bound<kReadRinexObs>;
const Callable& read_rinex_obs_bytes_def = bound<kReadRinexObsBytes>;

}  // namespace kestrune::py
