#pragma once
// The one error type of the core. Core operations return std::expected<T, GnssError>;
// only the binding layer turns an error into a Python exception.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrune {

// Numbered in this order; the number is part of the error's identity.
enum class ErrorKind : std::uint8_t {
    Io,
    RinexParse,
    UnsupportedVersion,
    InvalidHeader,
    MissingHeaderField,
    Sp3Parse,
    NavigationFile,
    InvalidEpochFormat,
    InvalidSatellite,
    InvalidObservationCode,
    InvalidSystem,
    InsufficientData,
    Computation,
    ConvergenceFailed,
    FileNotFound,
    InvalidFileFormat,
    Configuration,
    Plotting,
    CoordinateTransform,
    Download,
    Serialization,
    TimeScale,
    SatelliteNotInEphemeris,
    InvalidFrequencyBand,
    CycleSlipDetected,
    Other,
};

struct GnssError {
    ErrorKind kind = ErrorKind::Other;
    std::string
        message;  // the kind's main text field (message, path, I/O text, satellite, expected, character)
    std::string detail;       // second text field where the kind has one (got, epoch)
    std::uint64_t count = 0;  // line number or iteration count

    // The display text, fixed per kind ("RINEX parsing error at line 12: ...").
    [[nodiscard]] std::string text() const;
};

template <class T>
using Result = std::expected<T, GnssError>;

[[nodiscard]] inline std::unexpected<GnssError> make_error(ErrorKind kind, std::string message,
                                                           std::string detail = {}, std::uint64_t count = 0) {
    return std::unexpected(GnssError{kind, std::move(message), std::move(detail), count});
}

// An I/O error from errno: the system's description, then " (os error N)".
[[nodiscard]] GnssError io_error_from_errno(int err);
// The system's description of errno alone (no suffix), for the staging-file messages.
[[nodiscard]] std::string os_error_text(int err);

}  // namespace kestrune
