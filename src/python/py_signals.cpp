// get_frequency and get_wavelength.

#include "python/bind.hpp"
#include "python/registry.hpp"
#include "signals/frequency.hpp"
#include "utils/text/parse.hpp"

namespace kestrune::py {

namespace {

constexpr Param kSignalParams[] = {{"system"}, {"band"}, {"fcn", Default::None}};
constexpr Signature kGetFrequency{"get_frequency()", kSignalParams};
constexpr Signature kGetWavelength{"get_wavelength()", kSignalParams};

// The frequency of the signal named by the arguments; nullopt with no error when the
// system, band or pair has none; false on a conversion error.
bool lookup(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
            std::optional<double>& hz) {
    Arg<std::string_view> system;
    Arg<std::uint8_t> band;
    Arg<std::optional<std::int8_t>> fcn;
    if (!parse(sig, args, nargs, kwnames, system, band, fcn)) return false;
    // Only the first character selects the system: "GPS" and "Galileo" both mean 'G'.
    hz = system->empty() ? std::nullopt : signal_frequency(text::utf8_decode_first(*system), *band, *fcn);
    return true;
}

PyObject* get_frequency(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::optional<double> hz;
    if (!lookup(kGetFrequency, args, nargs, kwnames, hz)) return nullptr;
    return hz ? to_py(*hz) : none();
}

PyObject* get_wavelength(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::optional<double> hz;
    if (!lookup(kGetWavelength, args, nargs, kwnames, hz)) return nullptr;
    return hz ? to_py(kSpeedOfLight / *hz) : none();
}

}  // namespace

PyMethodDef get_frequency_def = {
    "get_frequency", as_cfunction(guarded<get_frequency>), METH_FASTCALL | METH_KEYWORDS,
    "get_frequency(system, band, fcn=None)\n--\n\nGet frequency for a GNSS signal"};
PyMethodDef get_wavelength_def = {
    "get_wavelength", as_cfunction(guarded<get_wavelength>), METH_FASTCALL | METH_KEYWORDS,
    "get_wavelength(system, band, fcn=None)\n--\n\nGet wavelength for a GNSS signal"};

}  // namespace kestrune::py
