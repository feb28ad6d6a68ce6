/*
 * Builds the display text of a GnssError, with one fixed wording per error kind, and turns an
 * errno value into an Io error. Most kinds put a fixed prefix before message through join; the
 * parse and convergence kinds also insert count, and the kinds with two text fields use detail as
 * well.
 */
#include "error/gnss_error.hpp"

#include <cstring>

namespace kestrune {

namespace {

// Reserving both lengths first lets the two appends run without growing the string again.
std::string join(std::string_view prefix, std::string_view body) {
    std::string out;
    out.reserve(prefix.size() + body.size());
    out.append(prefix);
    out.append(body);
    return out;
}

}  // namespace

std::string GnssError::text() const {
    // Each enumerator has its own case here; a kind added to ErrorKind without a case falls
    // through to the plain message after the switch.
    switch (kind) {
        case ErrorKind::Io:
            return join("I/O error: ", message);
        case ErrorKind::RinexParse:
            return "RINEX parsing error at line " + std::to_string(count) + ": " + message;
        case ErrorKind::UnsupportedVersion:
            return join("Unsupported RINEX version: ", message);
        case ErrorKind::InvalidHeader:
            return join("Invalid RINEX header: ", message);
        case ErrorKind::MissingHeaderField:
            return join("Missing required header field: ", message);
        case ErrorKind::Sp3Parse:
            return "SP3 parsing error at line " + std::to_string(count) + ": " + message;
        case ErrorKind::NavigationFile:
            return join("Navigation file error: ", message);
        case ErrorKind::InvalidEpochFormat:
            return join("Invalid epoch format: ", message);
        case ErrorKind::InvalidSatellite:
            return join("Invalid satellite identifier: ", message);
        case ErrorKind::InvalidObservationCode:
            return join("Invalid observation code: ", message);
        case ErrorKind::InvalidSystem:
            return join("Invalid GNSS system: ", message);
        case ErrorKind::InsufficientData:
            return join("Insufficient data: ", message);
        case ErrorKind::Computation:
            return join("Computation error: ", message);
        case ErrorKind::ConvergenceFailed:
            // Here count holds the number of iterations tried before giving up.
            return "Failed to converge after " + std::to_string(count) + " iterations: " + message;
        case ErrorKind::FileNotFound:
            return join("File not found: ", message);
        case ErrorKind::InvalidFileFormat:
            // The message field holds the expected format and detail the one found.
            return "Invalid file format: expected " + message + ", got " + detail;
        case ErrorKind::Configuration:
            return join("Configuration error: ", message);
        case ErrorKind::Plotting:
            return join("R plotting error: ", message);
        case ErrorKind::CoordinateTransform:
            return join("Coordinate transformation error: ", message);
        case ErrorKind::Download:
            return join("Download error: ", message);
        case ErrorKind::Serialization:
            return join("Serialization error: ", message);
        case ErrorKind::TimeScale:
            return join("Time scale error: ", message);
        case ErrorKind::SatelliteNotInEphemeris:
            return "Satellite " + message + " not found in ephemeris at epoch " + detail;
        case ErrorKind::InvalidFrequencyBand:
            return join("Invalid frequency band: ", message);
        case ErrorKind::CycleSlipDetected:
            return "Cycle slip detected for " + message + " at epoch " + detail;
        case ErrorKind::Other:
            return message;
    }
    // Reached only by a kind value outside the enumerators, such as one cast from a number; it
    // answers like Other.
    return message;
}

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text;
}

GnssError io_error_from_errno(int err) {
    // The detail stays empty and count stays 0; errno N gives the system's description followed by
    // " (os error N)".
    return GnssError{ErrorKind::Io, os_error_text(err) + " (os error " + std::to_string(err) + ")", {}, 0};
}

}  // namespace kestrune
