// read_sp3, the Sp3Data class and compute_elevation.

#include <charconv>
#include <cmath>

#include "navigation/sp3/interpolation.hpp"
#include "python/bind.hpp"
#include "python/errors.hpp"
#include "python/registry.hpp"
#include "python/values.hpp"

namespace kestrune::py {

using namespace kestrune::orbits;

using namespace kestrune::geometry;

namespace {

using Sp3Arg = Instance<Sp3Data, ClassId::Sp3Data>;

const Sp3Data& self_sp3(PyObject* self) {
    return unbox<Sp3Data>(self);
}

// ---- read_sp3 -------------------------------------------------------------------------

constexpr Param kReadParams[] = {{"path"}};
constexpr Signature kRead{"read_sp3()", kReadParams};

PyObject* read_sp3_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<std::string> path;
    if (!parse(kRead, args, nargs, kwnames, path)) return nullptr;
    auto data = read_sp3(*path);
    if (!data) return raise_error(Operation::ReadSp3, data.error());
    return new_instance(ClassId::Sp3Data, std::move(*data));
}

// ---- Sp3Data --------------------------------------------------------------------------

PyObject* sp3_num_satellites(PyObject* self, void*) {
    return to_py(static_cast<std::uint64_t>(self_sp3(self).orbits.size()));
}
PyObject* sp3_num_epochs(PyObject* self, void*) {
    return to_py(self_sp3(self).num_epochs);
}
PyObject* sp3_interval(PyObject* self, void*) {
    return to_py(self_sp3(self).interval);
}

PyObject* sp3_satellites(PyObject* self, PyObject*) {
    return list_of(self_sp3(self).orbits, [](const Sp3Orbit& o) { return to_py(to_string(o.satellite)); });
}

constexpr Param kPositionParams[] = {{"satellite"}, {"epoch"}};
constexpr Signature kPosition{"Sp3Data.get_position()", kPositionParams};

PyObject* sp3_get_position(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<std::string_view> satellite;
    Arg<EpochArg> epoch;
    if (!parse(kPosition, args, nargs, kwnames, satellite, epoch)) return nullptr;
    const auto position = get_position(self_sp3(self), *satellite, *epoch->value);
    return position ? new_ecef(*position) : none();
}

// The interval in the shortest plain decimal that reads back to the same number: 900, 30.5;
// a header's "nan" prints as NaN, as in every other repr.
PyObject* sp3_repr(PyObject* self) {
    const Sp3Data& d = self_sp3(self);
    char interval[400];
    const auto res =
        std::to_chars(interval, interval + sizeof interval, d.interval, std::chars_format::fixed);
    const std::string_view text = std::isnan(d.interval)
                                      ? std::string_view("NaN")
                                      : std::string_view(interval, static_cast<std::size_t>(res.ptr - interval));
    return to_py("Sp3Data(satellites=" + std::to_string(d.orbits.size()) +
                 ", epochs=" + std::to_string(d.num_epochs) + ", interval=" + std::string(text) + "s)");
}

PyGetSetDef kSp3Getset[] = {
    {"num_satellites", guarded<sp3_num_satellites>, nullptr, nullptr, nullptr},
    {"num_epochs", guarded<sp3_num_epochs>, nullptr, nullptr, nullptr},
    {"interval", guarded<sp3_interval>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kSp3Methods[] = {
    {"satellites", guarded<sp3_satellites>, METH_NOARGS, "satellites($self)\n--\n\n"},
    {"get_position", as_cfunction(guarded<sp3_get_position>), METH_FASTCALL | METH_KEYWORDS,
     "get_position($self, satellite, epoch)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- compute_elevation ----------------------------------------------------------------

constexpr Param kElevationParams[] = {{"sp3"}, {"receiver"}, {"satellite"}, {"epoch"}};
constexpr Signature kElevation{"compute_elevation()", kElevationParams};

PyObject* compute_elevation_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arg<Sp3Arg> sp3;
    Arg<EcefArg> receiver;
    Arg<std::string_view> satellite;
    Arg<EpochArg> epoch;
    if (!parse(kElevation, args, nargs, kwnames, sp3, receiver, satellite, epoch)) return nullptr;
    const auto elevation = compute_elevation(*sp3->value, *receiver->value, *satellite, *epoch->value);
    return elevation ? to_py(*elevation) : none();
}

}  // namespace

const ClassSpec sp3_data_class = {
    "Sp3Data",
    "Python-exposed SP3 data",
    sizeof(Box<Sp3Data>),
    box_dealloc<Sp3Data>,
    nullptr,
    kSp3Methods,
    kSp3Getset,
    guarded<sp3_repr>,
    nullptr,
};

PyMethodDef read_sp3_def = {"read_sp3", as_cfunction(guarded<read_sp3_py>), METH_FASTCALL | METH_KEYWORDS,
                            "read_sp3(path)\n--\n\nRead SP3 file"};

PyMethodDef compute_elevation_def = {
    "compute_elevation", as_cfunction(guarded<compute_elevation_py>), METH_FASTCALL | METH_KEYWORDS,
    "compute_elevation(sp3, receiver, satellite, epoch)\n--\n\nCompute satellite elevation from SP3 and "
    "receiver position"};

}  // namespace kestrune::py
