// fresnel_zone and fresnel_map.

#include <string>
#include <vector>

#include "geometry/fresnel.hpp"
#include "python/bind.hpp"
#include "python/registry.hpp"

namespace kestrune::py {

using namespace kestrune::geometry;

namespace {

PyObject* fresnel_zone_py(double elevation, double antenna_height, std::optional<double> wavelength) {
    const FresnelZone z = fresnel_zone(elevation, antenna_height, wavelength.value_or(kGpsL1Wavelength));
    return tuple_of({to_py(z.a), to_py(z.b), to_py(z.distance)});
}

constexpr auto kZone =
    function<fresnel_zone_py>("fresnel_zone", params("elevation", "antenna_height", arg("wavelength") = None),
                              "First Fresnel zone (a, b, distance) in metres for a horizontal reflector\n"
                              "`antenna_height` below the antenna. Wavelength defaults to GPS L1.");

// One (satellite, azimuths, elevations) item of `tracks`.
struct TrackArg {
    std::string satellite;
    std::vector<double> azimuths;
    std::vector<double> elevations;
};

bool convert_track(PyObject* item, TrackArg& out) {
    if (!PyTuple_Check(item)) return cannot_convert(item, "tuple");
    if (PyTuple_GET_SIZE(item) != 3) {
        PyErr_Format(PyExc_ValueError, "expected tuple of length 3, but got tuple of length %zd",
                     PyTuple_GET_SIZE(item));
        return false;
    }
    return py::convert(PyTuple_GET_ITEM(item, 0), out.satellite) &&
           py::convert(PyTuple_GET_ITEM(item, 1), out.azimuths) &&
           py::convert(PyTuple_GET_ITEM(item, 2), out.elevations);
}

// A sequence of track tuples, taken with the iterator protocol like every sequence argument.
bool convert(PyObject* o, std::vector<TrackArg>& out) {
    return convert_sequence(o, out, convert_track);
}

PyObject* fresnel_map_py(const std::vector<TrackArg>& tracks, double antenna_height, double min_elevation,
                         std::optional<double> wavelength) {
    std::vector<FresnelTrack> views;
    views.reserve(tracks.size());
    for (const TrackArg& t : tracks) views.push_back(FresnelTrack{t.satellite, t.azimuths, t.elevations});
    const auto footprints =
        fresnel_map(views, antenna_height, min_elevation, wavelength.value_or(kGpsL1Wavelength));

    return list_of(footprints, [&](const FresnelFootprint& f) -> PyObject* {
        Ref dict(PyDict_New());
        if (!dict) return nullptr;
        const bool ok =
            dict_set(dict.get(), "sat", to_py(views[f.track].satellite)) &&
            dict_set(dict.get(), "az", to_py(f.azimuth)) && dict_set(dict.get(), "el", to_py(f.elevation)) &&
            dict_set(dict.get(), "a", to_py(f.zone.a)) && dict_set(dict.get(), "b", to_py(f.zone.b)) &&
            dict_set(dict.get(), "dist", to_py(f.zone.distance));
        return ok ? dict.release() : nullptr;
    });
}

constexpr auto kMap = function<fresnel_map_py>(
    "fresnel_map",
    params("tracks", "antenna_height", arg("min_elevation") = kFresnelMinElevation, arg("wavelength") = None),
    "Fresnel footprints along satellite tracks, one per 10\u00b0\u00d710\u00b0 az/el cell.\n"
    "`tracks` is a list of (satellite, azimuths, elevations) in degrees.\n"
    "Returns dicts with keys sat, az, el, a, b, dist.");

}  // namespace

const Callable& fresnel_zone_def = bound<kZone>;
const Callable& fresnel_map_def = bound<kMap>;

}  // namespace kestrune::py
