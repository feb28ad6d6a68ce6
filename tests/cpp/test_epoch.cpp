/*
 * Tests the Epoch calendar helpers against fixed rows and against the C library's timegm. Epoch is
 * built as {year, month, day, hour, minute, second}, with fields that may be out of range.
 * Conversion to a datetime carries impossible fields the way a calendar does and clamps years to
 * the range -262143 to +262142. That normalised form feeds ISO text, Unix seconds and
 * milliseconds, and the GPS week. julian_date instead puts the raw fields straight into its
 * formula. day_of_year falls back to 1 on invalid dates rather than carrying. parse_epoch accepts
 * an ISO form and a whitespace form; each form has its own error kinds and messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "utils/time/epoch.hpp"

namespace {

using namespace kestrune;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// These integer extremes feed the clamping rows, where every field is as large or as small as its
// type allows.
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Runs to_datetime and then format_iso, so each row checks both the normalisation and the text.
std::string iso(const Epoch& e) {
    return format_iso(to_datetime(e));
}

struct IsoRow {
    Epoch e;
    std::string_view want;
};

// Fractions are truncated, never rounded: 59.9999 s prints .999. Years outside 0 to 9999 get a
// sign and keep at least four digits, so -1 prints as -0001 and 10000 as +10000.
TEST(ToDatetime, ValidEpochsTruncateToMilliseconds) {
    const IsoRow rows[] = {
        {{2024, 3, 1, 12, 0, 30.5}, "2024-03-01T12:00:30.500Z"},
        {{2024, 3, 1, 0, 0, 59.9999}, "2024-03-01T00:00:59.999Z"},
        {{1999, 12, 31, 23, 59, 59.9999999}, "1999-12-31T23:59:59.999Z"},
        {{2024, 2, 29, 6, 7, 8.0}, "2024-02-29T06:07:08.000Z"},
        {{0, 1, 1, 0, 0, 0.0}, "0000-01-01T00:00:00.000Z"},
        {{9999, 12, 31, 23, 59, 59.0}, "9999-12-31T23:59:59.000Z"},
        {{-1, 6, 15, 0, 0, 0.0}, "-0001-06-15T00:00:00.000Z"},
        {{10000, 1, 1, 0, 0, 0.0}, "+10000-01-01T00:00:00.000Z"},
        {{-262143, 1, 1, 0, 0, 0.0}, "-262143-01-01T00:00:00.000Z"},
        {{262142, 12, 31, 23, 59, 59.999}, "+262142-12-31T23:59:59.999Z"},
    };
    for (const auto& r : rows) EXPECT_EQ(iso(r.e), r.want) << r.want;
}

// Impossible fields carry like a calendar would, never falling back on the clock.
TEST(ToDatetime, OutOfRangeFieldsCarry) {
    // Month 13 of 2024 becomes January 2025, and month 0 becomes December 2023. Day 0 of March is
    // the last day of February: the 29th in 2024 and the 28th in 2023.
    const IsoRow rows[] = {
        {{2024, 13, 1, 0, 0, 0.0}, "2025-01-01T00:00:00.000Z"},
        {{2024, 0, 1, 0, 0, 0.0}, "2023-12-01T00:00:00.000Z"},
        {{2024, 25, 1, 0, 0, 0.0}, "2026-01-01T00:00:00.000Z"},
        {{2024, 3, 0, 0, 0, 0.0}, "2024-02-29T00:00:00.000Z"},
        {{2023, 3, 0, 0, 0, 0.0}, "2023-02-28T00:00:00.000Z"},
        {{2024, 1, 0, 0, 0, 0.0}, "2023-12-31T00:00:00.000Z"},
        {{2024, 1, 32, 0, 0, 0.0}, "2024-02-01T00:00:00.000Z"},
        {{2024, 4, 31, 0, 0, 0.0}, "2024-05-01T00:00:00.000Z"},
        {{2023, 2, 29, 0, 0, 0.0}, "2023-03-01T00:00:00.000Z"},
        {{2024, 12, 31, 24, 0, 0.0}, "2025-01-01T00:00:00.000Z"},
        {{2024, 1, 1, 0, 60, 0.0}, "2024-01-01T01:00:00.000Z"},
        {{2024, 1, 1, 23, 59, 60.0}, "2024-01-02T00:00:00.000Z"},
        {{2024, 1, 1, 0, 0, 61.25}, "2024-01-01T00:01:01.250Z"},
        {{2024, 1, 1, 0, 0, 3600.0}, "2024-01-01T01:00:00.000Z"},
        // Negative and NaN seconds saturate to whole second 0; the fraction still counts.
        {{2024, 1, 1, 0, 0, -0.5}, "2024-01-01T00:00:00.500Z"},
        {{2024, 1, 1, 0, 0, -30.0}, "2024-01-01T00:00:00.000Z"},
        {{2024, 1, 1, 5, 0, kNaN}, "2024-01-01T05:00:00.000Z"},
        {{1970, 1, 1, 0, 0, kInf}, "2106-02-07T06:28:15.000Z"},  // 2^32 - 1 seconds
        // Past either end of the calendar's range: clamped to that end.
        {{262142, 13, 1, 0, 0, 0.0}, "+262142-12-31T23:59:59.999Z"},
        {{-262143, 1, 0, 0, 0, 0.0}, "-262143-01-01T00:00:00.000Z"},
        {{kI32Max, kU32Max, kU32Max, kU32Max, kU32Max, 1e300}, "+262142-12-31T23:59:59.999Z"},
        {{kI32Min, 0, 0, 0, 0, 0.0}, "-262143-01-01T00:00:00.000Z"},
        {{kI32Min, kU32Max, 1, 0, 0, 0.0}, "-262143-01-01T00:00:00.000Z"},
    };
    for (const auto& r : rows) EXPECT_EQ(iso(r.e), r.want) << r.want;
}

// The carrying agrees with the C library's timegm over a grid of out-of-range fields.
TEST(ToDatetime, CarryingMatchesTimegm) {
    for (int year : {1969, 1970, 2000, 2023, 2024, 2100})
        for (unsigned month = 0; month <= 25; ++month)
            for (unsigned day : {0u, 1u, 28u, 29u, 30u, 31u, 32u, 60u, 400u})
                for (unsigned hour : {0u, 23u, 24u, 49u})
                    for (unsigned minute : {0u, 59u, 60u, 1441u})
                        for (double second : {0.0, 59.75, 60.0, 125.5}) {
                            // tm_mon is zero-based, so month 0 becomes -1 and timegm borrows a
                            // year from it. tm_sec takes the whole seconds, and the fraction is
                            // added back to timegm's result. The days, hours and minutes overflow
                            // far past their ranges, for example 400 days or 1441 minutes.
                            std::tm tm{};
                            tm.tm_year = year - 1900;
                            tm.tm_mon = static_cast<int>(month) - 1;
                            tm.tm_mday = static_cast<int>(day);
                            tm.tm_hour = static_cast<int>(hour);
                            tm.tm_min = static_cast<int>(minute);
                            tm.tm_sec = static_cast<int>(std::floor(second));
                            const Epoch e{year, month, day, hour, minute, second};
                            const double want =
                                static_cast<double>(timegm(&tm)) + (second - std::floor(second));
                            // The comparison is exact, so the carried Unix seconds must match
                            // timegm to the last bit across the whole grid.
                            ASSERT_EQ(unix_seconds(e), want) << year << '-' << month << '-' << day << ' '
                                                             << hour << ':' << minute << ':' << second;
                        }
}

// Milliseconds drop any sub-millisecond part: 30.0009 s gives ...430000. Instants before 1970 are
// negative, so 1969-12-31 23:59:59.5 gives -0.5 s and -500 ms.
TEST(UnixTime, SecondsAndMillis) {
    struct Row {
        Epoch e;
        double seconds;
        std::int64_t millis;
    };
    const Row rows[] = {
        {{1970, 1, 1, 0, 0, 0.0}, 0.0, 0},
        {{2024, 3, 1, 12, 0, 30.5}, 1709294430.5, 1709294430500},
        {{2024, 3, 1, 12, 0, 30.0009}, 1709294430.0009, 1709294430000},
        {{1969, 12, 31, 23, 59, 59.5}, -0.5, -500},
        {{1900, 1, 1, 0, 0, 0.0}, -2208988800.0, -2208988800000},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(unix_seconds(r.e), r.seconds) << r.seconds;
        EXPECT_EQ(unix_millis(r.e), r.millis) << r.seconds;
    }
}

// Only Unix seconds that fall inside the clamped calendar range produce text. 8210266876799 is the
// last second of year +262142 and -8334601228800 is the first second of -262143; one second beyond
// either end, or any infinity, gives an empty string. NaN is treated as 0, so it prints the Unix
// epoch.
TEST(FormatUnixIso, RangeAndNonFinite) {
    const std::pair<double, std::string_view> rows[] = {
        {0.0, "1970-01-01T00:00:00.000Z"},
        {1709294430.5, "2024-03-01T12:00:30.500Z"},
        {-0.5, "1969-12-31T23:59:59.500Z"},
        {-86400.0, "1969-12-31T00:00:00.000Z"},
        {8210266876799.0, "+262142-12-31T23:59:59.000Z"},
        {8210266876800.0, ""},
        {-8334601228800.0, "-262143-01-01T00:00:00.000Z"},
        {-8334601228801.0, ""},
        {1e300, ""},
        {-1e300, ""},
        {kInf, ""},
        {-kInf, ""},
        {kNaN, "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& [t, want] : rows) EXPECT_EQ(format_unix_iso(t), want) << t;
}

// The comparison is exact. 2000-01-01 12:00 gives 2451545.0, and the GPS start date 1980-01-06
// gives 2444244.5.
TEST(JulianDate, MeeusFormulaBitExact) {
    const std::pair<Epoch, double> rows[] = {
        {{2000, 1, 1, 12, 0, 0.0}, 2451545.0},
        {{1980, 1, 6, 0, 0, 0.0}, 2444244.5},
        {{1957, 10, 4, 19, 26, 24.0}, 2436116.31},
        {{1582, 10, 15, 0, 0, 0.0}, 2299160.5},
        {{2024, 3, 1, 12, 0, 30.0}, 2460371.000347222},
        {{2024, 3, 1, 23, 59, 59.999}, 2460371.4999999884},
        {{-4712, 1, 1, 12, 0, 0.0}, 37.0},  // A truncates toward zero
        // Raw fields go straight into the formula: month 13 lands on 2025-01-01.
        {{2024, 13, 1, 0, 0, 0.0}, 2460676.5},
    };
    for (const auto& [e, want] : rows) EXPECT_EQ(julian_date(e), want) << want;
}

// Valid dates give their ordinal counted from 1: 2024-03-01 is 61 and 2023-03-01 is 60. Invalid
// dates give 1 instead of carrying: February 29 in 2023, months 0 and 13, April 31, day 0, and
// year 262143, which is outside the calendar range.
TEST(DayOfYear, ValidDatesAndFallback) {
    const std::pair<Epoch, std::uint32_t> rows[] = {
        {{2024, 1, 1}, 1},     {{2024, 3, 1}, 61},    {{2023, 3, 1}, 60},    {{2024, 12, 31}, 366},
        {{2023, 12, 31}, 365}, {{2000, 12, 31}, 366}, {{1900, 12, 31}, 365}, {{-262143, 3, 1}, 60},
        {{2023, 2, 29}, 1},    {{2024, 13, 1}, 1},    {{2024, 0, 5}, 1},     {{2024, 4, 31}, 1},
        {{2024, 5, 0}, 1},     {{262143, 5, 5}, 1},
    };
    for (const auto& [e, want] : rows)
        EXPECT_EQ(day_of_year(e), want) << e.year << '-' << e.month << '-' << e.day;
}

TEST(DayOfYear, MatchesTimegmForEveryDayOfTwoYears) {
    for (int year : {2023, 2024})
        for (std::uint32_t month = 1; month <= 12; ++month)
            for (std::uint32_t day = 1; day <= 31; ++day) {
                std::tm tm{};
                tm.tm_year = year - 1900;
                tm.tm_mon = static_cast<int>(month) - 1;
                tm.tm_mday = static_cast<int>(day);
                // timegm normalises tm in place. If the day of the month changed, the date did not
                // exist, for example 2023-02-29 turning into March 1, and day_of_year must then
                // return 1.
                timegm(&tm);
                const bool valid = tm.tm_mday == static_cast<int>(day);
                EXPECT_EQ(day_of_year({year, month, day}),
                          valid ? static_cast<std::uint32_t>(tm.tm_yday + 1) : 1u)
                    << year << '-' << month << '-' << day;
            }
}

// Weeks count from 1980-01-06, and anything earlier stays in week 0 with negative seconds. Time is
// held to the millisecond, truncated toward zero. For 2024-03-01 12:00:30.5 (a Friday), the
// seconds of week are 5 * 86400 + 43230.5 = 475230.5 in week 2303.
TEST(GpsTime, WeekAndSecondsOfWeek) {
    struct Row {
        Epoch e;
        std::uint32_t week;
        double sow;
    };
    const Row rows[] = {
        {{1980, 1, 6, 0, 0, 0.0}, 0, 0.0},
        {{1980, 1, 13, 0, 0, 1.5}, 1, 1.5},
        {{1980, 1, 5, 0, 0, 0.0}, 0, -86400.0},
        {{1980, 1, 5, 23, 59, 59.5}, 0, -0.5},
        {{1980, 1, 5, 23, 59, 59.9995}, 0, 0.0},  // -0.5 ms truncates toward zero
        {{1980, 1, 6, 0, 0, 0.0009}, 0, 0.0},     // sub-millisecond part dropped
        {{2024, 3, 1, 12, 0, 30.5}, 2303, 475230.5},
        {{2024, 3, 3, 0, 0, 0.0}, 2304, 0.0},
        // Seconds of week come from the whole GPS time as a double, so they show its rounding.
        {{2024, 3, 2, 23, 59, 59.999}, 2303, 1393459199.999 - 1392854400.0},
        {{1970, 1, 1, 0, 0, 0.0}, 0, -315964800.0},
    };
    for (const auto& r : rows) {
        const auto [week, sow] = gps_time(r.e);
        EXPECT_EQ(week, r.week) << r.sow;
        EXPECT_EQ(sow, r.sow) << r.sow;
    }
}

// The 2881 epochs run 30 s apart from midnight to the next midnight. Each field is derived from s,
// so i = 2880 gives s = 86400, which is day 2 at 00:00:00.
TEST(SecondsBetween, ExactForRegularSampling) {
    // A day of 30-second epochs: every difference is an exact multiple of 30, where the
    // difference of Julian dates drifts by microseconds.
    const Epoch start{2024, 3, 1, 0, 0, 0.0};
    bool julian_drifts = false;
    for (std::uint32_t i = 0; i <= 2880; ++i) {
        const std::uint32_t s = i * 30;
        const Epoch e{2024, 3, 1 + s / 86400, s / 3600 % 24, s / 60 % 60, static_cast<double>(s % 60)};
        // The difference must be exact and must change sign when the arguments are swapped.
        ASSERT_EQ(seconds_between(start, e), 30.0 * i) << i;
        ASSERT_EQ(seconds_between(e, start), -30.0 * i) << i;
        // Records whether any Julian-date difference misses the exact multiple of 30. The
        // expectation below requires at least one miss, so the exact path through seconds_between
        // is really being tested.
        julian_drifts |= (julian_date(e) - julian_date(start)) * 86400.0 != 30.0 * i;
    }
    EXPECT_TRUE(julian_drifts);
}

// Crossing the leap day, the year end and a whole leap year (366 days) must give exact seconds. A
// carried field and its normal form must be 0 s apart.
TEST(SecondsBetween, AcrossDaysMonthsAndCarriedFields) {
    struct Row {
        Epoch a, b;
        double want;
    };
    const Row rows[] = {
        {{2024, 3, 1, 12, 0, 30.0}, {2024, 3, 1, 12, 1, 0.0}, 30.0},
        {{2024, 3, 1, 12, 0, 0.0}, {2024, 3, 1, 12, 2, 30.0}, 150.0},
        {{2024, 3, 1, 12, 0, 0.25}, {2024, 3, 1, 12, 0, 0.75}, 0.5},
        {{2024, 2, 28, 23, 59, 30.0}, {2024, 3, 1, 0, 0, 0.0}, 86430.0},
        {{2023, 12, 31, 23, 59, 59.0}, {2024, 1, 1, 0, 0, 1.0}, 2.0},
        {{2024, 1, 1, 0, 0, 0.0}, {2025, 1, 1, 0, 0, 0.0}, 366.0 * 86400.0},
        {{2024, 3, 1, 0, 0, 30.0}, {2024, 3, 1, 0, 0, 0.0}, -30.0},
        // Carried fields name the same instant as their normal forms.
        {{2024, 1, 32, 0, 0, 0.0}, {2024, 2, 1, 0, 0, 0.0}, 0.0},
        {{2024, 13, 1, 0, 0, 0.0}, {2025, 1, 1, 0, 0, 0.0}, 0.0},
        {{2024, 3, 0, 0, 0, 0.0}, {2024, 2, 29, 0, 0, 0.0}, 0.0},
        {{2024, 3, 1, 24, 0, 0.0}, {2024, 3, 2, 0, 0, 0.0}, 0.0},
        {{2024, 3, 1, 0, 0, 60.0}, {2024, 3, 1, 0, 1, 0.0}, 0.0},
    };
    for (const auto& r : rows) EXPECT_EQ(seconds_between(r.a, r.b), r.want) << r.want;
}

struct ParseOk {
    std::string_view in;
    Epoch want;
};

// The ISO form splits date and time on 'T' or on one space. A trailing Z, +00:00 or +00 is
// accepted, even repeated, and leading signs on fields are allowed. Surrounding ASCII and Unicode
// spaces are trimmed. The ISO form does no range checks and leaves the year alone. The whitespace
// form reads the first six fields and ignores the rest. Its year rows fit this rule: 80 to 99 add
// 1900, years below 80 add 2000 (so -5 becomes 1995), and 100 stays 100. Its second can use
// exponent notation: .5e1 is 5.
TEST(ParseEpoch, IsoAndWhiteSpaceForms) {
    const ParseOk rows[] = {
        {"2024-03-01T12:00:30.5Z", {2024, 3, 1, 12, 0, 30.5}},
        {"2024-03-01 12:00:30.5", {2024, 3, 1, 12, 0, 30.5}},
        {"2024-03-01T12:00:30.5+00:00", {2024, 3, 1, 12, 0, 30.5}},
        {"2024-03-01T12:00:30.5+00", {2024, 3, 1, 12, 0, 30.5}},
        {"2024-03-01T12:00:30ZZ", {2024, 3, 1, 12, 0, 30.0}},
        {"2024-03-01T12:00:30+00:00+00:00", {2024, 3, 1, 12, 0, 30.0}},
        {"  2024-03-01T12:00:30\u00A0", {2024, 3, 1, 12, 0, 30.0}},
        {"2024-03-01T12:00:30:99", {2024, 3, 1, 12, 0, 30.0}},    // extra time pieces ignored
        {"2024-13-40T25:61:75.5", {2024, 13, 40, 25, 61, 75.5}},  // no range checks
        {"24-03-01T00:00:00", {24, 3, 1, 0, 0, 0.0}},             // no year adjustment
        {"+2024-+3-+1T+1:+2:+3", {2024, 3, 1, 1, 2, 3.0}},
        {"24 3 1 12 0 30.5", {2024, 3, 1, 12, 0, 30.5}},
        {"99 3 1 0 0 0", {1999, 3, 1, 0, 0, 0.0}},
        {"80 1 1 0 0 0", {1980, 1, 1, 0, 0, 0.0}},
        {"79 1 1 0 0 0", {2079, 1, 1, 0, 0, 0.0}},
        {"100 1 1 0 0 0", {100, 1, 1, 0, 0, 0.0}},
        {"-5 1 1 0 0 0", {1995, 1, 1, 0, 0, 0.0}},
        {"1999 3 1 0 0 0 extra", {1999, 3, 1, 0, 0, 0.0}},
        {" 2024\t3\u3000 1 12 0 .5e1 ", {2024, 3, 1, 12, 0, 5.0}},
    };
    for (const auto& r : rows) {
        const auto got = parse_epoch(r.in);
        ASSERT_TRUE(got.has_value()) << r.in << ": " << got.error().text();
        EXPECT_EQ(*got, r.want) << r.in;
    }
}

struct ParseErr {
    std::string_view in;
    ErrorKind kind;
    std::string_view text;
};

// ISO failures are InvalidEpochFormat and name the piece that failed. A non-zero offset such as
// +01:00 remains inside the second field and fails there. In the whitespace form, a bad number is
// ErrorKind::Other with a generic integer or float message. Fields are checked in order, so an
// integer error in the month is reported before a bad second. Fewer than six fields is
// InvalidEpochFormat.
TEST(ParseEpoch, FailuresCarryKindAndExactText) {
    constexpr auto F = ErrorKind::InvalidEpochFormat;
    constexpr auto O = ErrorKind::Other;
    const ParseErr rows[] = {
        {"2024-03-01T12:00:30+01:00", F, "Invalid epoch format: Invalid second: '30+01'"},
        {"2024/03/01", F, "Invalid epoch format: Insufficient components in epoch string: '2024/03/01'"},
        {"2024-03-01", F, "Invalid epoch format: Insufficient components in epoch string: '2024-03-01'"},
        {"", F, "Invalid epoch format: Insufficient components in epoch string: ''"},
        {"2024-03-01T12:00", F, "Invalid epoch format: Invalid time format: '12:00'"},
        {"2024-03-01T12:00:00T1", F, "Invalid epoch format: Invalid ISO epoch: '2024-03-01T12:00:00T1'"},
        {"2024-03-01  12:00:00", F, "Invalid epoch format: Invalid ISO epoch: '2024-03-01  12:00:00'"},
        {"2024-03-01_12:00:00Z", F, "Invalid epoch format: Cannot parse epoch: '2024-03-01_12:00:00'"},
        {"2024T1:2:3", F, "Invalid epoch format: Invalid date format: '2024'"},
        {"-2024-03-01T00:00:00", F, "Invalid epoch format: Invalid date format: '-2024-03-01'"},
        {"x-03-01T00:00:00", F, "Invalid epoch format: Invalid year: 'x'"},
        {"2024--01T00:00:00", F, "Invalid epoch format: Invalid month: ''"},
        {"2024-03-1.5T00:00:00", F, "Invalid epoch format: Invalid day: '1.5'"},
        {"2024-03-01Txx:00:00", F, "Invalid epoch format: Invalid hour: 'xx'"},
        {"2024-03-01T-1:00:00", F, "Invalid epoch format: Invalid hour: '-1'"},
        {"2024-03-01T00:99999999999:00", F, "Invalid epoch format: Invalid minute: '99999999999'"},
        {"2024-03-01T00:00:", F, "Invalid epoch format: Invalid second: ''"},
        {"2024 3 1 12 0 x", O, "Float parse error: invalid float literal"},
        {"x 3 1 12 0 0", O, "Integer parse error: invalid digit found in string"},
        {"2024 -3 1 12 0 0", O, "Integer parse error: invalid digit found in string"},
        {"2024 3 1 12 99999999999 0", O, "Integer parse error: number too large to fit in target type"},
        {"-99999999999 3 1 12 0 0", O, "Integer parse error: number too small to fit in target type"},
        {"2024 x 1 12 0 y", O, "Integer parse error: invalid digit found in string"},
        {"2024 3 1 12 0", F,
         "Invalid epoch format: Insufficient components in epoch string: '2024 3 1 12 0'"},
    };
    for (const auto& r : rows) {
        const auto got = parse_epoch(r.in);
        ASSERT_FALSE(got.has_value()) << r.in;
        EXPECT_EQ(got.error().kind, r.kind) << r.in;
        EXPECT_EQ(got.error().text(), r.text) << r.in;
    }
}

}  // namespace
