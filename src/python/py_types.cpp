// GnssSystem and Satellite classes.

#include "python/bind.hpp"
#include "python/registry.hpp"
#include "python/values.hpp"
#include "rinex/types/gnss_types.hpp"
#include "utils/text/parse.hpp"

namespace kestrune::py {

namespace {

// ---- GnssSystem -----------------------------------------------------------------------

PyObject* system_new(std::string_view code) {
    if (code.empty()) return value_error("Empty system code");
    const auto system = parse_system_letter(text::utf8_decode_first(code));
    if (!system) return value_error("Unknown system: " + std::string(code));
    return new_system(*system);
}

constexpr auto kSystemNew = constructor<system_new>(params("code"));

PyObject* system_repr(PyObject* self) {
    return PyUnicode_FromFormat("GnssSystem('%c')", letter(unbox<GnssSystem>(self)));
}

PyGetSetDef kSystemGetset[] = {
    member<name>("name"),
    member<system_letter>("code"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Satellite ------------------------------------------------------------------------

PyObject* satellite_new(std::string_view id) {
    const auto sat = parse_satellite(id);
    if (!sat) return value_error("Invalid satellite ID: " + std::string(id));
    return new_satellite(*sat);
}

constexpr auto kSatelliteNew = constructor<satellite_new>(params("id"));

PyObject* satellite_repr(PyObject* self) {
    return to_py("Satellite('" + to_string(unbox<Satellite>(self)) + "')");
}

PyGetSetDef kSatelliteGetset[] = {
    member<text_of<Satellite>>("id"),
    member<&Satellite::system, new_system>("system"),
    member<&Satellite::prn>("prn"),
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
    "Python-exposed GNSS System enum",
    sizeof(Box<GnssSystem>),
    box_dealloc<GnssSystem>,
    &bound<kSystemNew>,
    {},
    kSystemGetset,
    guarded<system_repr>,
    member_text<name>,
};

const ClassSpec satellite_class = {
    "Satellite",
    "Python-exposed Satellite",
    sizeof(Box<Satellite>),
    box_dealloc<Satellite>,
    &bound<kSatelliteNew>,
    {},
    kSatelliteGetset,
    guarded<satellite_repr>,
    member_text<text_of<Satellite>>,
};

}  // namespace kestrune::py
