#pragma once
// Broadcast navigation messages read from a RINEX navigation file (2.10/2.11, 3.0x, 4.00):
// per satellite, its healthy ephemerides grouped by message and ordered by reference time,
// with what the header (or the version 4 records) says about ionosphere, time and leap seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/gnss_error.hpp"
#include "rinex/types/gnss_types.hpp"

namespace kestrune::broadcast {

// The navigation messages a RINEX 4 record names; files of older versions get the one their
// system broadcasts (Galileo's I/NAV or F/NAV by the record's data-source bits, BeiDou's D2 for
// its geostationary satellites).
enum class NavMessage : std::uint8_t { LNAV, CNAV, CNV2, INAV, FNAV, D1, D2, CNV1, CNV3, FDMA, SBAS };
[[nodiscard]] std::string_view message_name(NavMessage m) noexcept;  // "LNAV", "CNV2", ...

// Times are continuous GPS seconds since 1980-01-06 00:00:00 GPST.
inline constexpr double kSecondsPerWeek = 604800.0;

// Orbit and clock of the Keplerian messages (GPS, QZSS, Galileo, BeiDou, NavIC).
struct Keplerian {
    double toe = 0.0;                        // reference time of the orbit, GPS seconds
    double toe_sow = 0.0;                    // the same as seconds of the week in the system's own time scale
    double toc = 0.0;                        // reference time of the clock, GPS seconds
    double af0 = 0.0, af1 = 0.0, af2 = 0.0;  // s, s/s, s/s^2
    double sqrt_a = 0.0;                     // sqrt(m)
    double a_dot = 0.0;                      // m/s (CNAV-type messages)
    double delta_n = 0.0;                    // rad/s
    double delta_n_dot = 0.0;                // rad/s^2 (CNAV-type messages)
    double m0 = 0.0, e = 0.0, omega = 0.0;   // rad, -, rad
    double omega0 = 0.0, omega_dot = 0.0;    // rad, rad/s
    double i0 = 0.0, idot = 0.0;             // rad, rad/s
    double cuc = 0.0, cus = 0.0, crc = 0.0, crs = 0.0, cic = 0.0, cis = 0.0;  // rad, m
    bool geo = false;  // BeiDou geostationary: its own rotation into the Earth-fixed frame
};

// Earth-fixed state of the state-vector messages (GLONASS, SBAS).
struct StateVector {
    double tb = 0.0;                  // reference time, GPS seconds
    double pos[3] = {0.0, 0.0, 0.0};  // m
    double vel[3] = {0.0, 0.0, 0.0};  // m/s
    double acc[3] = {0.0, 0.0, 0.0};  // m/s^2, GLONASS's lunisolar part (zero for SBAS)
    double clock_bias = 0.0;          // s (GLONASS -tau_n, SBAS aGf0)
    double clock_drift = 0.0;         // s/s (GLONASS gamma_n, SBAS aGf1)
};

struct Ephemeris {
    NavMessage message = NavMessage::LNAV;
    double ref = 0.0;   // the reference time selection goes by (toe or tb), GPS seconds
    Keplerian kepler;   // for the Keplerian messages
    StateVector state;  // for FDMA and SBAS
};

// The ephemerides of one message of one satellite, by reference time ascending (one per time).
struct MessageStream {
    NavMessage message = NavMessage::LNAV;
    std::vector<double> ref;  // the ephemerides' reference times, for the binary search
    std::vector<Ephemeris> ephemerides;
};

struct SatelliteEphemerides {
    Satellite satellite;
    std::vector<MessageStream> streams;  // in order of preference
};

struct TimeCorrection {
    std::string
        name;         // "GPUT", "GAGP", ... (RINEX 2: "GPUT" from DELTA-UTC, "GLUT" from CORR TO SYSTEM TIME)
    double a0 = 0.0;  // s
    double a1 = 0.0;  // s/s
    double ref_sow = 0.0;  // reference time, seconds of week
    std::int64_t ref_week = 0;
};

struct NavData {
    double version = 0.0;
    char system = 'M';  // the header's system letter ('M' for mixed files)
    std::vector<std::pair<std::string, std::vector<double>>> ionosphere;  // by name, first seen first
    std::vector<TimeCorrection> time_corrections;
    std::optional<std::int32_t> leap_seconds;  // GPS - UTC, s, as the file gives it
    // Records read, keyed "EPH G01 LNAV"-style without the PRN: "EPH G LNAV", "ION E IFNV";
    // sorted by key.
    std::vector<std::pair<std::string, std::uint64_t>> record_counts;
    std::vector<SatelliteEphemerides> satellites;  // sorted by satellite
    std::uint64_t ephemeris_count = 0;             // healthy ephemerides kept, all satellites
};

// The satellite's ephemerides, or null when the file has none.
[[nodiscard]] const SatelliteEphemerides* find_satellite(const NavData& data, const Satellite& sat) noexcept;

// Reads a RINEX navigation file, plain or packed (gzip, compress) as its bytes say. Fails when
// the file cannot be read, or is not a navigation file (an observation, SP3 or Compact RINEX
// file is named as such in the message).
[[nodiscard]] Result<NavData> read_nav(const std::string& path);

// GPS - UTC in seconds in a month of UTC, from the table of leap seconds since 1980; for
// files that do not state it.
[[nodiscard]] std::int32_t leap_seconds_at(std::int32_t year, std::uint32_t month) noexcept;

}  // namespace kestrune::broadcast
