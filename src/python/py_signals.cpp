// get_frequency and get_wavelength.

#include "python/bind.hpp"
#include "python/registry.hpp"
#include "signals/frequency.hpp"
#include "utils/text/parse.hpp"

namespace kestrune::py {

namespace {

// The frequency of the signal named by the arguments; none when the system, band or pair
// has none. Only the first character selects the system: "GPS" and "Galileo" both mean 'G'.
std::optional<double> frequency(std::string_view system, std::uint8_t band, std::optional<std::int8_t> fcn) {
    return system.empty() ? std::nullopt : signal_frequency(text::utf8_decode_first(system), band, fcn);
}

PyObject* get_frequency(std::string_view system, std::uint8_t band, std::optional<std::int8_t> fcn) {
    const auto hz = frequency(system, band, fcn);
    return hz ? to_py(*hz) : none();
}

PyObject* get_wavelength(std::string_view system, std::uint8_t band, std::optional<std::int8_t> fcn) {
    const auto hz = frequency(system, band, fcn);
    return hz ? to_py(kSpeedOfLight / *hz) : none();
}

constexpr auto kSignalParams = params("system", "band", arg("fcn") = None);
constexpr auto kGetFrequency =
    function<get_frequency>("get_frequency", kSignalParams, "Get frequency for a GNSS signal");
constexpr auto kGetWavelength =
    function<get_wavelength>("get_wavelength", kSignalParams, "Get wavelength for a GNSS signal");

}  // namespace

const Callable& get_frequency_def = bound<kGetFrequency>;
const Callable& get_wavelength_def = bound<kGetWavelength>;

}  // namespace kestrune::py
