#pragma once
// Calendar epochs as written in a data file, in the file's own time scale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/gnss_error.hpp"

namespace kestrune {

struct Epoch {
    std::int32_t year = 0;
    std::uint32_t month = 1;
    std::uint32_t day = 1;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    double second = 0.0;  // seconds of the minute with fraction

    friend bool operator==(const Epoch&, const Epoch&) = default;
};

// Proleptic Gregorian date-time with nanoseconds.
struct CalendarTime {
    std::int64_t days = 0;             // days since 1970-01-01
    std::uint32_t seconds_of_day = 0;  // 0..86399
    std::uint32_t nanos = 0;           // 0..999999999
};

// Fields outside their ranges carry into the next unit, as timegm does (month 13 is January
// of the next year, second 60.0 the next minute); never the wall clock.
[[nodiscard]] CalendarTime to_datetime(const Epoch& e) noexcept;
[[nodiscard]] double unix_seconds(const Epoch& e) noexcept;
[[nodiscard]] std::int64_t unix_millis(const Epoch& e) noexcept;
[[nodiscard]] std::string format_iso(const CalendarTime& t);
[[nodiscard]] std::string format_unix_iso(double t);
[[nodiscard]] double julian_date(const Epoch& e) noexcept;
[[nodiscard]] std::uint32_t day_of_year(const Epoch& e) noexcept;
// (week, seconds of week)
[[nodiscard]] std::pair<std::uint32_t, double> gps_time(const Epoch& e) noexcept;
[[nodiscard]] Result<Epoch> parse_epoch(std::string_view s);
// Year, month, day, hour, minute and second as the first six blank-separated words of a
// header or orbit epoch line ("2021  1  1  0  0  0.0000000"); nothing when one does not read.
[[nodiscard]] std::optional<Epoch> parse_epoch_words(std::string_view text) noexcept;

// Exact difference b - a in seconds: whole days and time of day are differenced separately,
// so 30-second data gives exactly 30.0 (a Julian-date difference carries ~40 us of rounding).
[[nodiscard]] double seconds_between(const Epoch& a, const Epoch& b) noexcept;

}  // namespace kestrune
