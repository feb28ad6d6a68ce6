/*
 * Converts calendar epochs of year, month, day, hour, minute and fractional second into a day
 * count plus seconds of day and nanoseconds, clamped to years -262143..262142. From that form it
 * derives Unix seconds and milliseconds, GPS week and seconds, and ISO text. The Unix, millisecond
 * and GPS values all pass through to_datetime and whole_unix_seconds, while the Julian date, day
 * of year and seconds_between work on the raw fields. Text is parsed either as ISO, with T or a
 * space between date and time, or as six white-space-separated words with two-digit years widened;
 * parse_epoch picks the form.
 */
#include "utils/time/epoch.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "utils/text/parse.hpp"

namespace kestrune {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kMinYear = -262143;  // range of CalendarTime
constexpr std::int64_t kMaxYear = 262142;

// Rounds the quotient toward negative infinity where C++ division truncates: floor_div(-1, 400) is
// -1, not 0, so dates before year 0 fall into the right 400-year era.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, any day offset).
constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) noexcept {
    // Counting years from March puts the leap day at the end of the year, so the day-of-year
    // formula needs no leap test.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    // Day of the March-based year: January 1 gives (153*10+2)/5 = 306, the days of March through
    // December.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The offset makes 1970-01-01 zero: year 1969, era 4, yoe 369 and doy 306 give 584388 + 135080
    // = 719468.
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Inverse of days_from_civil with the same March-based years and 146097-day eras; z is days since
// 1970-01-01.
constexpr Civil civil_from_days(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // The three corrections take out the era's leap days, so yoe stays 0..399 even on the era's
    // last day, 146096.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before them, so they add one to the
    // calendar year.
    return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) noexcept {
    // The remainders are only compared with zero, so negative years follow the same leap rule as
    // positive ones.
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

constexpr unsigned days_in_month(std::int64_t y, std::uint32_t m) noexcept {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; is_valid_date tests the month before reaching this call.
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

constexpr bool is_valid_date(std::int64_t y, std::uint32_t m, std::uint32_t d) noexcept {
    return y >= kMinYear && y <= kMaxYear && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// First and last whole seconds of the calendar range, against which conversions clamp or fail.
constexpr std::int64_t kMinSeconds = days_from_civil(kMinYear, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kMaxSeconds = days_from_civil(kMaxYear, 12, 31) * kSecondsPerDay + 86399;

// Day number of the calendar fields with out-of-range months and days carried: month 13
// is January of the next year, month 0 December of the previous one, day 0 the last day
// of the previous month.
std::int64_t carried_day_number(const Epoch& e) noexcept {
    // Months shift to 0..11 with floor division: month 13 gives m0 12, year + 1 and month 1; month
    // 0 gives m0 -1, year - 1 and month 12.
    const std::int64_t m0 = static_cast<std::int64_t>(e.month) - 1;
    const std::int64_t y = e.year + floor_div(m0, 12);
    const std::int64_t m = m0 - floor_div(m0, 12) * 12 + 1;
    // Days are added to the first of the month, so day 0 lands on the last day of the previous
    // month and day 40 of January on 9 February.
    return days_from_civil(y, m, 1) + (static_cast<std::int64_t>(e.day) - 1);
}

// Saturating conversion: NaN and negatives give 0, values past the top give the maximum.
std::uint32_t saturate_u32(double v) noexcept {
    // Written as !(v > 0) so that NaN, which fails every comparison, also gives 0.
    if (!(v > 0.0)) return 0;
    // 4294967295 is exact in a double, so values at or above it saturate before the cast, which
    // would otherwise be undefined.
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::int64_t saturate_i64(double v) noexcept {
    if (std::isnan(v)) return 0;
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    // 2^63 is a double but not an int64, so the upper test includes it.
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

CalendarTime calendar_time(std::int64_t secs, std::uint32_t nanos) noexcept {
    // Floor division keeps seconds_of_day in 0..86399 before 1970: secs -1 gives day -1 and 86399.
    const std::int64_t days = floor_div(secs, kSecondsPerDay);
    return CalendarTime{days, static_cast<std::uint32_t>(secs - days * kSecondsPerDay), nanos};
}

// Seconds since 1970 plus nanoseconds (which may exceed a second) as a calendar time,
// or nothing outside the calendar's range.
std::optional<CalendarTime> from_unix(std::int64_t secs, std::uint32_t nanos) noexcept {
    // The range is checked before the carry so adding at most four whole seconds from nanos cannot
    // overflow, then checked again after it.
    if (secs < kMinSeconds || secs > kMaxSeconds) return std::nullopt;
    secs += nanos / kNanosPerSecond;
    if (secs > kMaxSeconds) return std::nullopt;
    return calendar_time(secs, static_cast<std::uint32_t>(nanos % kNanosPerSecond));
}

std::int64_t whole_unix_seconds(const CalendarTime& d) noexcept {
    return d.days * kSecondsPerDay + d.seconds_of_day;
}

}  // namespace

// Out-of-range fields carry arithmetically, as timegm does, so the result never depends on
// anything but the epoch. An instant past either end of the calendar's range (years
// -262143..262142) is clamped to that end: the first instant of -262143-01-01 or the last
// nanosecond of 262142-12-31.
CalendarTime to_datetime(const Epoch& e) noexcept {
    // Floor keeps the fraction in 0..1; a fraction that rounds to a full 1e9 nanoseconds is
    // carried into secs by the division below.
    const double whole_second = std::floor(e.second);
    const std::uint32_t whole = saturate_u32(whole_second);
    const std::uint32_t nanos = saturate_u32((e.second - whole_second) * 1e9);

    // Fields up to 2^32 and years of +-2^31 stay far inside 64-bit seconds.
    std::int64_t secs = carried_day_number(e) * kSecondsPerDay + static_cast<std::int64_t>(e.hour) * 3600 +
                        static_cast<std::int64_t>(e.minute) * 60 + whole + nanos / kNanosPerSecond;
    const auto sub = static_cast<std::uint32_t>(nanos % kNanosPerSecond);
    // Earlier instants become the first instant of the range, later ones the last nanosecond of
    // 262142-12-31.
    if (secs < kMinSeconds) return calendar_time(kMinSeconds, 0);
    if (secs > kMaxSeconds) return calendar_time(kMaxSeconds, kNanosPerSecond - 1);
    return calendar_time(secs, sub);
}

double unix_seconds(const Epoch& e) noexcept {
    const CalendarTime d = to_datetime(e);
    return static_cast<double>(whole_unix_seconds(d)) + static_cast<double>(d.nanos) * 1e-9;
}

std::int64_t unix_millis(const Epoch& e) noexcept {
    const CalendarTime d = to_datetime(e);
    return whole_unix_seconds(d) * 1000 + d.nanos / 1000000;
}

std::string format_iso(const CalendarTime& t) {
    const Civil c = civil_from_days(t.days);
    const unsigned sod = t.seconds_of_day;
    char buf[64];
    // Years outside 0..9999 carry an explicit sign and at least four digits.
    const char* const pattern = (c.year >= 0 && c.year <= 9999) ? "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ"
                                                                : "%+05lld-%02u-%02uT%02u:%02u:%02u.%03uZ";
    const int n = std::snprintf(buf, sizeof buf, pattern, static_cast<long long>(c.year), c.month, c.day,
                                sod / 3600, sod / 60 % 60, sod % 60, t.nanos / 1000000);
    // A negative snprintf result gives an empty string.
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string format_unix_iso(double t) {
    const double whole = std::floor(t);
    const auto d = from_unix(saturate_i64(whole), saturate_u32((t - whole) * 1e9));
    // Times outside the calendar range give an empty string instead of a clamped one.
    return d ? format_iso(*d) : std::string();
}

// Meeus, Astronomical Algorithms ch. 7, always with the Gregorian correction; the sums are
// kept in the order written so results match to the last bit.
double julian_date(const Epoch& e) noexcept {
    std::int64_t y = e.year;
    double m = static_cast<double>(e.month);
    if (e.month < 3) {
        y -= 1;
        m += 12.0;
    }
    const std::int64_t a = y / 100;
    const double b = static_cast<double>(2 - a) + std::floor(static_cast<double>(a) / 4.0);
    const double whole_part =
        (b + ((std::floor(30.6001 * (m + 1.0)) + std::floor(365.25 * static_cast<double>(y + 4716))) +
              static_cast<double>(e.day))) -
        1524.5;
    const double day_fraction =
        (e.second / 3600.0 + (static_cast<double>(e.minute) / 60.0 + static_cast<double>(e.hour))) / 24.0;
    // 2000-01-01 12:00:00 gives y 1999, m 13, a 19, b -13, whole_part 2451544.5 and a fraction of
    // 0.5, so 2451545.0.
    return day_fraction + whole_part;
}

std::uint32_t day_of_year(const Epoch& e) noexcept {
    // An invalid date gives 1, not an error.
    if (!is_valid_date(e.year, e.month, e.day)) return 1;
    // 2024-03-01 gives 31 + 29 + 1 = 61, as 2024 is a leap year.
    return static_cast<std::uint32_t>(days_from_civil(e.year, e.month, e.day) -
                                      days_from_civil(e.year, 1, 1) + 1);
}

std::pair<std::uint32_t, double> gps_time(const Epoch& e) noexcept {
    constexpr std::int64_t kGpsEpoch = days_from_civil(1980, 1, 6) * kSecondsPerDay;
    const CalendarTime d = to_datetime(e);
    const std::int64_t secs = whole_unix_seconds(d) - kGpsEpoch;
    const auto nanos = static_cast<std::int64_t>(d.nanos);
    // Whole milliseconds of secs + nanos, truncated toward zero.
    const std::int64_t ms = (secs < 0 && nanos > 0) ? (secs + 1) * 1000 + (nanos - kNanosPerSecond) / 1000000
                                                    : secs * 1000 + nanos / 1000000;
    const double t = static_cast<double>(ms) / 1000.0;
    // A negative t saturates to week 0, and the seconds returned are then t itself.
    const std::uint32_t week = saturate_u32(std::floor(t / 604800.0));
    return {week, t - static_cast<double>(week) * 604800.0};
}

double seconds_between(const Epoch& a, const Epoch& b) noexcept {
    // Carried day numbers and hour and minute seconds are subtracted without clamping to the
    // calendar range, and the seconds subtract as doubles, so fractions survive.
    const std::int64_t whole =
        (carried_day_number(b) - carried_day_number(a)) * kSecondsPerDay +
        (static_cast<std::int64_t>(b.hour) * 3600 + static_cast<std::int64_t>(b.minute) * 60) -
        (static_cast<std::int64_t>(a.hour) * 3600 + static_cast<std::int64_t>(a.minute) * 60);
    return static_cast<double>(whole) + (b.second - a.second);
}

namespace {

std::string quoted(std::string_view what, std::string_view piece) {
    std::string s;
    s.reserve(what.size() + piece.size() + 4);
    s.append(what).append(": '").append(piece).append("'");
    return s;
}

std::unexpected<GnssError> format_error(std::string_view what, std::string_view piece) {
    return make_error(ErrorKind::InvalidEpochFormat, quoted(what, piece));
}

std::string_view strip_suffixes(std::string_view s, std::string_view suffix) noexcept {
    while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
    return s;
}

// Splits at every occurrence of sep; at most `cap` pieces are kept, the count is exact.
template <std::size_t N>
std::size_t split(std::string_view s, char sep, std::string_view (&out)[N]) noexcept {
    // The count continues past N so callers can reject extra pieces: 2024-01-02-03 into three
    // slots returns 4. Empty pieces count, so a--b gives 3.
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = s.find(sep, start);
        const std::string_view piece =
            s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
        if (count < N) out[count] = piece;
        ++count;
        if (pos == std::string_view::npos) return count;
        start = pos + 1;
    }
}

Result<Epoch> parse_iso(std::string_view t) {
    std::string_view u = strip_suffixes(t, "Z");
    u = strip_suffixes(u, "+00:00");
    u = strip_suffixes(u, "+00");

    char sep;
    // T takes precedence over a space, so in 2024-01-02T03:04 x the split is at T and the space
    // stays in the time.
    if (u.find('T') != std::string_view::npos)
        sep = 'T';
    else if (u.find(' ') != std::string_view::npos)
        sep = ' ';
    else
        return format_error("Cannot parse epoch", u);
    std::string_view halves[2];
    // Only one separator is allowed; a second T or space makes three pieces and fails.
    if (split(u, sep, halves) != 2) return format_error("Invalid ISO epoch", u);

    std::string_view date[3];
    if (split(halves[0], '-', date) != 3) return format_error("Invalid date format", halves[0]);
    const auto year = text::parse_i32(date[0]);
    if (!year) return format_error("Invalid year", date[0]);
    const auto month = text::parse_u32(date[1]);
    if (!month) return format_error("Invalid month", date[1]);
    const auto day = text::parse_u32(date[2]);
    if (!day) return format_error("Invalid day", date[2]);

    std::string_view time[3];
    // At least three pieces are needed; any after the seconds are ignored, so 10:20:30:40 reads 30
    // seconds.
    if (split(halves[1], ':', time) < 3) return format_error("Invalid time format", halves[1]);
    const auto hour = text::parse_u32(time[0]);
    if (!hour) return format_error("Invalid hour", time[0]);
    const auto minute = text::parse_u32(time[1]);
    if (!minute) return format_error("Invalid minute", time[1]);
    const auto second = text::parse_f64(time[2]);
    if (!second) return format_error("Invalid second", time[2]);
    // Fields are not range-checked here; to_datetime carries or clamps them later.
    return Epoch{*year, *month, *day, *hour, *minute, *second};
}

std::unexpected<GnssError> integer_error(text::IntError e) {
    return make_error(ErrorKind::Other, std::string("Integer parse error: ").append(text::message(e)));
}

Result<Epoch> parse_fields(std::string_view t) {
    std::string_view words[6];
    std::size_t count = 0;
    text::for_each_word(t, [&](std::string_view w) {
        if (count < 6) words[count] = w;
        ++count;
    });
    // Words past the sixth are counted but ignored.
    if (count < 6) return format_error("Insufficient components in epoch string", t);

    const auto year = text::parse_i32(words[0]);
    if (!year) return integer_error(year.error());
    std::uint32_t hms[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto v = text::parse_u32(words[i + 1]);
        if (!v) return integer_error(v.error());
        hms[i] = *v;
    }
    const auto second = text::parse_f64(words[5]);
    if (!second)
        return make_error(ErrorKind::Other,
                          std::string("Float parse error: ").append(text::message(second.error())));
    // Two-digit years of RINEX 2: 80..99 are 1980..1999, anything below 80 is 20xx.
    std::int32_t y = *year;
    if (y < 80)
        y += 2000;
    else if (y < 100)
        y += 1900;
    return Epoch{y, hms[0], hms[1], hms[2], hms[3], *second};
}

}  // namespace

Result<Epoch> parse_epoch(std::string_view s) {
    // White space is trimmed first, so the suffix and separator checks in parse_iso see the real
    // ends of the text.
    const std::string_view t = text::trim(s);
    // A T, or a dash together with a colon, selects ISO: 2024-01-02 03:04:05 is ISO, while 24 1 2
    // 3 4 5.0 goes to the word form.
    const bool iso = t.find('T') != std::string_view::npos ||
                     (t.find('-') != std::string_view::npos && t.find(':') != std::string_view::npos);
    return iso ? parse_iso(t) : parse_fields(t);
}

// Uses the same six-word layout as the word form of parse_epoch, but years are taken as written
// and any failure gives nothing instead of an error message.
std::optional<Epoch> parse_epoch_words(std::string_view text) noexcept {
    std::array<std::string_view, 6> f;
    std::size_t n = 0;
    text::for_each_word(text, [&](std::string_view w) {
        if (n < f.size()) f[n] = w;
        ++n;
    });
    if (n < 6) return std::nullopt;
    const auto year = text::parse_i32(f[0]);
    const auto month = text::parse_u32(f[1]);
    const auto day = text::parse_u32(f[2]);
    const auto hour = text::parse_u32(f[3]);
    const auto minute = text::parse_u32(f[4]);
    const auto second = text::parse_f64(f[5]);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    return Epoch{*year, *month, *day, *hour, *minute, *second};
}

}  // namespace kestrune
