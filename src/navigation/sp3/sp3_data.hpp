#pragma once
// Precise orbits read from an SP3 file: per satellite, its position records in time order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/gnss_error.hpp"
#include "geometry/coordinates.hpp"
#include "rinex/types/gnss_types.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::orbits {

struct Sp3Record {
    Epoch epoch;                  // of the preceding epoch line, in the file's time scale
    geometry::Ecef position;      // m, Earth-fixed (the file's km x 1000)
    std::optional<double> clock;  // microseconds; absent where the file marks it missing
};

// One satellite's orbit. The records are ordered by time key, records of one epoch in file
// order; the parallel arrays serve the interpolation's window search and arithmetic.
struct Sp3Orbit {
    Satellite satellite;
    std::vector<Sp3Record> records;
    std::vector<double> jd;                 // Julian date of each record's epoch
    std::vector<double> tau;                // s, jd x 86400
    std::vector<std::uint32_t> file_order;  // the record's place among the satellite's records in the file
};

struct Sp3Data {
    std::uint64_t num_epochs = 0;  // as declared by the first header line, 0 when absent
    double interval = 900.0;       // s, epoch interval of the second header line
    std::vector<Sp3Orbit> orbits;  // one per satellite with a stored record, sorted by satellite
};

// An orbit from a satellite's records given in file order: ordered by time key (stably, so
// records of one epoch keep file order), with the parallel arrays filled. Records whose time
// key is no finite number are left out.
[[nodiscard]] Sp3Orbit make_orbit(const Satellite& sat, std::vector<Sp3Record> records);

// The satellite's orbit, or null when the file holds no record of it.
[[nodiscard]] const Sp3Orbit* find_orbit(const Sp3Data& data, const Satellite& sat) noexcept;

// Reads a plain-text SP3 (a to d) orbit file in one pass. Fails only when the file cannot be opened or
// read or holds a line that is not UTF-8; malformed content is skipped field by field.
[[nodiscard]] Result<Sp3Data> read_sp3(const std::string& path);

}  // namespace kestrune::orbits
