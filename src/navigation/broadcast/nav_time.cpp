/*
 * Turns epochs into continuous seconds from the GPS epoch by subtracting the GPS epoch from their
 * Unix seconds, with no leap correction. It also looks up GPS minus UTC for a calendar month from
 * a table of leap steps.
 */
#include "navigation/broadcast/nav_time.hpp"

#include <array>

#include "navigation/broadcast/nav_data.hpp"

namespace kestrune::broadcast {

namespace {

constexpr double kGpsEpochUnix = 315964800.0;  // 1980-01-06T00:00:00Z

struct LeapStep {
    std::int32_t year;
    std::uint32_t month;
    std::int32_t gps_minus_utc;  // from the first day of that month
};

// Leap seconds inserted since the GPS epoch (IERS Bulletin C).
constexpr std::array<LeapStep, 18> kLeapSteps{{
    {1981, 7, 1},
    {1982, 7, 2},
    {1983, 7, 3},
    {1985, 7, 4},
    {1988, 1, 5},
    {1990, 1, 6},
    {1991, 1, 7},
    {1992, 7, 8},
    {1993, 7, 9},
    {1994, 7, 10},
    {1996, 1, 11},
    {1997, 7, 12},
    {1999, 1, 13},
    {2006, 1, 14},
    {2009, 1, 15},
    {2012, 7, 16},
    {2015, 7, 17},
    {2017, 1, 18},
}};

}  // namespace

double gps_seconds(const Epoch& e) noexcept {
    return unix_seconds(e) - kGpsEpochUnix;
}

std::int32_t leap_seconds_at(std::int32_t year, std::uint32_t month) noexcept {
    std::int32_t leap = 0;
    for (const LeapStep& s : kLeapSteps) {
        // The steps are in ascending order, so the last one reached wins. For example, month 12 of
        // 2016 gives 17, month 1 of 2017 gives 18, and any month before July 1981 keeps 0.
        if (year > s.year || (year == s.year && month >= s.month)) leap = s.gps_minus_utc;
    }
    return leap;
}

}  // namespace kestrune::broadcast
