// Ecef and Geodetic classes and calculate_azel.

#include "geometry/coordinates.hpp"
#include "python/bind.hpp"
#include "python/registry.hpp"
#include "python/values.hpp"

namespace kestrune::py {

using namespace kestrune::geometry;

namespace {

// ---- Ecef -----------------------------------------------------------------------------

PyObject* ecef_new(double x, double y, double z) {
    return new_ecef(Ecef{x, y, z});
}

constexpr auto kEcefNew = constructor<ecef_new>(params("x", "y", "z"));

PyObject* ecef_to_geodetic_py(const Ecef& p) {
    return new_geodetic(ecef_to_geodetic(p));
}

double ecef_distance(const Ecef& p, EcefArg other) {
    return distance(p, *other.value);
}

constexpr auto kEcefMethods =
    rows(method<ecef_to_geodetic_py>("to_geodetic"), method<ecef_distance>("distance", params("other")),
         method<magnitude>("magnitude"));

PyObject* ecef_repr(PyObject* self) {
    const Ecef& p = unbox<Ecef>(self);
    return to_py("Ecef(" + fixed(p.x, 3) + ", " + fixed(p.y, 3) + ", " + fixed(p.z, 3) + ")");
}

PyGetSetDef kEcefGetset[] = {
    member<&Ecef::x>("x"),
    member<&Ecef::y>("y"),
    member<&Ecef::z>("z"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Geodetic -------------------------------------------------------------------------

PyObject* geodetic_new(double lat, double lon, double height) {
    return new_geodetic(Geodetic{lat, lon, height});
}

constexpr auto kGeodeticNew = constructor<geodetic_new>(params("lat", "lon", "height"));

PyObject* geodetic_to_ecef_py(const Geodetic& g) {
    return new_ecef(geodetic_to_ecef(g));
}

constexpr auto kGeodeticMethods = rows(method<geodetic_to_ecef_py>("to_ecef"));

PyObject* geodetic_repr(PyObject* self) {
    const Geodetic& g = unbox<Geodetic>(self);
    return to_py("Geodetic(" + fixed(g.lat, 6) + "\u00b0, " + fixed(g.lon, 6) + "\u00b0, " +
                 fixed(g.height, 1) + "m)");
}

PyGetSetDef kGeodeticGetset[] = {
    member<&Geodetic::lat>("lat"),
    member<&Geodetic::lon>("lon"),
    member<&Geodetic::height>("height"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- calculate_azel -------------------------------------------------------------------

PyObject* calculate_azel(EcefArg receiver, EcefArg satellite) {
    const AzEl r = azimuth_elevation(*receiver.value, *satellite.value);
    return tuple_of({to_py(r.azimuth), to_py(r.elevation)});
}

constexpr auto kAzel = function<calculate_azel>("calculate_azel", params("receiver", "satellite"),
                                                "Calculate azimuth and elevation");

}  // namespace

PyObject* new_ecef(const Ecef& p) {
    return new_instance(ClassId::Ecef, p);
}
PyObject* new_geodetic(const Geodetic& g) {
    return new_instance(ClassId::Geodetic, g);
}

const ClassSpec ecef_class = {
    "Ecef",
    "Python-exposed ECEF coordinates",
    sizeof(Box<Ecef>),
    box_dealloc<Ecef>,
    &bound<kEcefNew>,
    table<kEcefMethods>,
    kEcefGetset,
    guarded<ecef_repr>,
    nullptr,
};

const ClassSpec geodetic_class = {
    "Geodetic",
    "Python-exposed Geodetic coordinates",
    sizeof(Box<Geodetic>),
    box_dealloc<Geodetic>,
    &bound<kGeodeticNew>,
    table<kGeodeticMethods>,
    kGeodeticGetset,
    guarded<geodetic_repr>,
    nullptr,
};

const Callable& calculate_azel_def = bound<kAzel>;

}  // namespace kestrune::py
