// The Epoch class.

#include "python/bind.hpp"
#include "python/errors.hpp"
#include "python/registry.hpp"
#include "python/values.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::py {

namespace {

constexpr Param kEpochParams[] = {
    {"year"},
    {"month"},
    {"day"},
    {"hour", Default::Value},
    {"minute", Default::Value},
    {"second", Default::Value},
};
constexpr Signature kEpochNew{"Epoch.__new__()", kEpochParams};

PyObject* epoch_new(PyObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    Arg<std::int32_t> year;
    Arg<std::uint32_t> month, day, hour, minute;
    Arg<double> second;
    if (!parse(kEpochNew, args, static_cast<Py_ssize_t>(nargs), kwnames, year, month, day, hour, minute,
               second)) {
        return nullptr;
    }
    return new_epoch(Epoch{*year, *month, *day, *hour, *minute, *second});
}

const Epoch& self_epoch(PyObject* self) {
    return unbox<Epoch>(self);
}

PyObject* get_year(PyObject* self, void*) {
    return to_py(self_epoch(self).year);
}
PyObject* get_month(PyObject* self, void*) {
    return to_py(self_epoch(self).month);
}
PyObject* get_day(PyObject* self, void*) {
    return to_py(self_epoch(self).day);
}
PyObject* get_hour(PyObject* self, void*) {
    return to_py(self_epoch(self).hour);
}
PyObject* get_minute(PyObject* self, void*) {
    return to_py(self_epoch(self).minute);
}
PyObject* get_second(PyObject* self, void*) {
    return to_py(self_epoch(self).second);
}

PyObject* to_iso(PyObject* self, PyObject*) {
    return to_py(format_iso(to_datetime(self_epoch(self))));
}

PyObject* to_gps_time(PyObject* self, PyObject*) {
    const auto [week, sow] = gps_time(self_epoch(self));
    return tuple_of({to_py(week), to_py(sow)});
}

PyObject* epoch_julian_date(PyObject* self, PyObject*) {
    return to_py(julian_date(self_epoch(self)));
}
PyObject* epoch_day_of_year(PyObject* self, PyObject*) {
    return to_py(day_of_year(self_epoch(self)));
}

constexpr Param kParseParams[] = {{"s"}};
constexpr Signature kParse{"Epoch.parse()", kParseParams};

PyObject* epoch_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<std::string_view> s;
    if (!parse(kParse, args, nargs, kwnames, s)) return nullptr;
    const Result<Epoch> e = parse_epoch(*s);
    if (!e) return raise_error(Operation::Value, e.error());
    return new_epoch(*e);
}

PyObject* epoch_str(PyObject* self) {
    return to_iso(self, nullptr);
}
PyObject* epoch_repr(PyObject* self) {
    return to_py("Epoch(" + format_iso(to_datetime(self_epoch(self))) + ")");
}

PyGetSetDef kEpochGetset[] = {
    {"year", guarded<get_year>, nullptr, nullptr, nullptr},
    {"month", guarded<get_month>, nullptr, nullptr, nullptr},
    {"day", guarded<get_day>, nullptr, nullptr, nullptr},
    {"hour", guarded<get_hour>, nullptr, nullptr, nullptr},
    {"minute", guarded<get_minute>, nullptr, nullptr, nullptr},
    {"second", guarded<get_second>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kEpochMethods[] = {
    {"parse", as_cfunction(guarded<epoch_parse>), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "parse(s)\n--\n\n"},
    {"to_iso", guarded<to_iso>, METH_NOARGS, "to_iso($self)\n--\n\n"},
    {"to_iso_string", guarded<to_iso>, METH_NOARGS, "to_iso_string($self)\n--\n\n"},
    {"to_gps_time", guarded<to_gps_time>, METH_NOARGS, "to_gps_time($self)\n--\n\n"},
    {"julian_date", guarded<epoch_julian_date>, METH_NOARGS, "julian_date($self)\n--\n\n"},
    {"day_of_year", guarded<epoch_day_of_year>, METH_NOARGS, "day_of_year($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* new_epoch(const Epoch& e) {
    return new_instance(ClassId::Epoch, e);
}

const ClassSpec epoch_class = {
    "Epoch",
    "Epoch(year, month, day, hour=0, minute=0, second=0.0)\n--\n\nPython-exposed Epoch (time)",
    sizeof(Box<Epoch>),
    box_dealloc<Epoch>,
    guarded<epoch_new>,
    kEpochMethods,
    kEpochGetset,
    guarded<epoch_repr>,
    guarded<epoch_str>,
};

}  // namespace kestrune::py
