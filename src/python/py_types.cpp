// GnssSystem and Satellite classes.

#include "python/bind.hpp"
#include "python/registry.hpp"
#include "python/values.hpp"
#include "rinex/types/gnss_types.hpp"
#include "utils/text/parse.hpp"

namespace kestrune::py {

namespace {

// ---- GnssSystem -----------------------------------------------------------------------

constexpr Param kSystemParams[] = {{"code"}};
constexpr Signature kSystemNew{"GnssSystem.__new__()", kSystemParams};

PyObject* system_new(PyObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    Arg<std::string_view> code;
    if (!parse(kSystemNew, args, static_cast<Py_ssize_t>(nargs), kwnames, code)) return nullptr;
    if (code->empty()) return value_error("Empty system code");
    const auto system = parse_system_letter(text::utf8_decode_first(*code));
    if (!system) return value_error("Unknown system: " + std::string(*code));
    return new_system(*system);
}

PyObject* system_name(PyObject* self, void*) {
    return to_py(name(unbox<GnssSystem>(self)));
}
PyObject* system_code(PyObject* self, void*) {
    const char c = letter(unbox<GnssSystem>(self));
    return to_py(std::string_view(&c, 1));
}
PyObject* system_str(PyObject* self) {
    return system_name(self, nullptr);
}
PyObject* system_repr(PyObject* self) {
    return PyUnicode_FromFormat("GnssSystem('%c')", letter(unbox<GnssSystem>(self)));
}

PyGetSetDef kSystemGetset[] = {
    {"name", guarded<system_name>, nullptr, nullptr, nullptr},
    {"code", guarded<system_code>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Satellite ------------------------------------------------------------------------

constexpr Param kSatelliteParams[] = {{"id"}};
constexpr Signature kSatelliteNew{"Satellite.__new__()", kSatelliteParams};

PyObject* satellite_new(PyObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    Arg<std::string_view> id;
    if (!parse(kSatelliteNew, args, static_cast<Py_ssize_t>(nargs), kwnames, id)) return nullptr;
    const auto sat = parse_satellite(*id);
    if (!sat) return value_error("Invalid satellite ID: " + std::string(*id));
    return new_satellite(*sat);
}

PyObject* satellite_id(PyObject* self, void*) {
    return to_py(to_string(unbox<Satellite>(self)));
}
PyObject* satellite_system(PyObject* self, void*) {
    return new_system(unbox<Satellite>(self).system);
}
PyObject* satellite_prn(PyObject* self, void*) {
    return to_py(unbox<Satellite>(self).prn);
}
PyObject* satellite_str(PyObject* self) {
    return satellite_id(self, nullptr);
}
PyObject* satellite_repr(PyObject* self) {
    return to_py("Satellite('" + to_string(unbox<Satellite>(self)) + "')");
}

PyGetSetDef kSatelliteGetset[] = {
    {"id", guarded<satellite_id>, nullptr, nullptr, nullptr},
    {"system", guarded<satellite_system>, nullptr, nullptr, nullptr},
    {"prn", guarded<satellite_prn>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject* new_system(GnssSystem s) {
    return new_instance(ClassId::GnssSystem, s);
}
PyObject* new_satellite(const Satellite& s) {
    return new_instance(ClassId::Satellite, s);
}

const ClassSpec gnss_system_class = {
    "GnssSystem",
    "GnssSystem(code)\n--\n\nPython-exposed GNSS System enum",
    sizeof(Box<GnssSystem>),
    box_dealloc<GnssSystem>,
    guarded<system_new>,
    nullptr,
    kSystemGetset,
    guarded<system_repr>,
    guarded<system_str>,
};

const ClassSpec satellite_class = {
    "Satellite",
    "Satellite(id)\n--\n\nPython-exposed Satellite",
    sizeof(Box<Satellite>),
    box_dealloc<Satellite>,
    guarded<satellite_new>,
    nullptr,
    kSatelliteGetset,
    guarded<satellite_repr>,
    guarded<satellite_str>,
};

}  // namespace kestrune::py
