#pragma once
// The one place where a core error becomes a Python exception. The exception class and the
// message prefix depend on the operation that failed, not on the error's kind.

#include "error/gnss_error.hpp"
#include "python/bind.hpp"

namespace kestrune::py {

enum class Operation : std::uint8_t {
    ReadRinex,       // OSError "Failed to read RINEX: {}"
    ReadRinexBytes,  // OSError "Failed to parse RINEX: {}"
    StageCreate,     // OSError "Failed to create temp file: {}"
    StageWrite,      // OSError "Failed to write temp file: {}"
    ReadSp3,         // OSError "Failed to read SP3: {}"
    ReadNav,         // OSError "Failed to read navigation file: {}"
    Analyze,         // ValueError "Multipath analysis failed: {}"
    Value,           // ValueError with the error's text alone (Epoch.parse, value checks)
};

// Raises the operation's exception for `error`; returns nullptr.
PyObject* raise_error(Operation op, const GnssError& error);
// The same for operations whose failure is a plain text (the staging-file errors).
PyObject* raise_error(Operation op, std::string_view text);

}  // namespace kestrune::py
