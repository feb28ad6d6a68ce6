// Ecef and Geodetic classes and calculate_azel.

#include "geometry/coordinates.hpp"
#include "python/bind.hpp"
#include "python/registry.hpp"
#include "python/values.hpp"

namespace kestrune::py {

using namespace kestrune::geometry;

namespace {

// ---- Ecef -----------------------------------------------------------------------------

constexpr Param kEcefParams[] = {{"x"}, {"y"}, {"z"}};
constexpr Signature kEcefNew{"Ecef.__new__()", kEcefParams};

PyObject* ecef_new(PyObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    Arg<double> x, y, z;
    if (!parse(kEcefNew, args, static_cast<Py_ssize_t>(nargs), kwnames, x, y, z)) return nullptr;
    return new_ecef(Ecef{*x, *y, *z});
}

PyObject* ecef_x(PyObject* self, void*) {
    return to_py(unbox<Ecef>(self).x);
}
PyObject* ecef_y(PyObject* self, void*) {
    return to_py(unbox<Ecef>(self).y);
}
PyObject* ecef_z(PyObject* self, void*) {
    return to_py(unbox<Ecef>(self).z);
}

PyObject* ecef_to_geodetic_method(PyObject* self, PyObject*) {
    return new_geodetic(ecef_to_geodetic(unbox<Ecef>(self)));
}

constexpr Param kDistanceParams[] = {{"other"}};
constexpr Signature kDistance{"Ecef.distance()", kDistanceParams};

PyObject* ecef_distance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<EcefArg> other;
    if (!parse(kDistance, args, nargs, kwnames, other)) return nullptr;
    return to_py(distance(unbox<Ecef>(self), *other->value));
}

PyObject* ecef_magnitude(PyObject* self, PyObject*) {
    return to_py(magnitude(unbox<Ecef>(self)));
}

PyObject* ecef_repr(PyObject* self) {
    const Ecef& p = unbox<Ecef>(self);
    return to_py("Ecef(" + fixed(p.x, 3) + ", " + fixed(p.y, 3) + ", " + fixed(p.z, 3) + ")");
}

PyGetSetDef kEcefGetset[] = {
    {"x", guarded<ecef_x>, nullptr, nullptr, nullptr},
    {"y", guarded<ecef_y>, nullptr, nullptr, nullptr},
    {"z", guarded<ecef_z>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kEcefMethods[] = {
    {"to_geodetic", guarded<ecef_to_geodetic_method>, METH_NOARGS, "to_geodetic($self)\n--\n\n"},
    {"distance", as_cfunction(guarded<ecef_distance>), METH_FASTCALL | METH_KEYWORDS,
     "distance($self, other)\n--\n\n"},
    {"magnitude", guarded<ecef_magnitude>, METH_NOARGS, "magnitude($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Geodetic -------------------------------------------------------------------------

constexpr Param kGeodeticParams[] = {{"lat"}, {"lon"}, {"height"}};
constexpr Signature kGeodeticNew{"Geodetic.__new__()", kGeodeticParams};

PyObject* geodetic_new(PyObject*, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    Arg<double> lat, lon, height;
    if (!parse(kGeodeticNew, args, static_cast<Py_ssize_t>(nargs), kwnames, lat, lon, height)) return nullptr;
    return new_geodetic(Geodetic{*lat, *lon, *height});
}

PyObject* geodetic_lat(PyObject* self, void*) {
    return to_py(unbox<Geodetic>(self).lat);
}
PyObject* geodetic_lon(PyObject* self, void*) {
    return to_py(unbox<Geodetic>(self).lon);
}
PyObject* geodetic_height(PyObject* self, void*) {
    return to_py(unbox<Geodetic>(self).height);
}

PyObject* geodetic_to_ecef_method(PyObject* self, PyObject*) {
    return new_ecef(geodetic_to_ecef(unbox<Geodetic>(self)));
}

PyObject* geodetic_repr(PyObject* self) {
    const Geodetic& g = unbox<Geodetic>(self);
    return to_py("Geodetic(" + fixed(g.lat, 6) + "\u00b0, " + fixed(g.lon, 6) + "\u00b0, " +
                 fixed(g.height, 1) + "m)");
}

PyGetSetDef kGeodeticGetset[] = {
    {"lat", guarded<geodetic_lat>, nullptr, nullptr, nullptr},
    {"lon", guarded<geodetic_lon>, nullptr, nullptr, nullptr},
    {"height", guarded<geodetic_height>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kGeodeticMethods[] = {
    {"to_ecef", guarded<geodetic_to_ecef_method>, METH_NOARGS, "to_ecef($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- calculate_azel -------------------------------------------------------------------

constexpr Param kAzelParams[] = {{"receiver"}, {"satellite"}};
constexpr Signature kAzel{"calculate_azel()", kAzelParams};

PyObject* calculate_azel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<EcefArg> receiver, satellite;
    if (!parse(kAzel, args, nargs, kwnames, receiver, satellite)) return nullptr;
    const AzEl r = azimuth_elevation(*receiver->value, *satellite->value);
    return tuple_of({to_py(r.azimuth), to_py(r.elevation)});
}

}  // namespace

PyObject* new_ecef(const Ecef& p) {
    return new_instance(ClassId::Ecef, p);
}
PyObject* new_geodetic(const Geodetic& g) {
    return new_instance(ClassId::Geodetic, g);
}

const ClassSpec ecef_class = {
    "Ecef",
    "Ecef(x, y, z)\n--\n\nPython-exposed ECEF coordinates",
    sizeof(Box<Ecef>),
    box_dealloc<Ecef>,
    guarded<ecef_new>,
    kEcefMethods,
    kEcefGetset,
    guarded<ecef_repr>,
    nullptr,
};

const ClassSpec geodetic_class = {
    "Geodetic",
    "Geodetic(lat, lon, height)\n--\n\nPython-exposed Geodetic coordinates",
    sizeof(Box<Geodetic>),
    box_dealloc<Geodetic>,
    guarded<geodetic_new>,
    kGeodeticMethods,
    kGeodeticGetset,
    guarded<geodetic_repr>,
    nullptr,
};

PyMethodDef calculate_azel_def = {
    "calculate_azel", as_cfunction(guarded<calculate_azel>), METH_FASTCALL | METH_KEYWORDS,
    "calculate_azel(receiver, satellite)\n--\n\nCalculate azimuth and elevation"};

}  // namespace kestrune::py
