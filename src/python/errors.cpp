#include "python/errors.hpp"

namespace kestrune::py {

PyObject* raise_error(Operation op, std::string_view text) {
    switch (op) {
        case Operation::ReadRinex:
            return raise(PyExc_OSError, "Failed to read RINEX: " + std::string(text));
        case Operation::ReadRinexBytes:
            return raise(PyExc_OSError, "Failed to parse RINEX: " + std::string(text));
        case Operation::StageCreate:
            return raise(PyExc_OSError, "Failed to create temp file: " + std::string(text));
        case Operation::StageWrite:
            return raise(PyExc_OSError, "Failed to write temp file: " + std::string(text));
        case Operation::ReadSp3:
            return raise(PyExc_OSError, "Failed to read SP3: " + std::string(text));
        case Operation::ReadNav:
            return raise(PyExc_OSError, "Failed to read navigation file: " + std::string(text));
        case Operation::Analyze:
            return raise(PyExc_ValueError, "Multipath analysis failed: " + std::string(text));
        case Operation::Value:
            return raise(PyExc_ValueError, text);
    }
    return fault("unknown operation");
}

PyObject* raise_error(Operation op, const GnssError& error) {
    return raise_error(op, error.text());
}

}  // namespace kestrune::py
