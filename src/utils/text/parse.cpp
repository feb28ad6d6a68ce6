#include "utils/text/parse.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "utils/text/digits.hpp"

namespace kestrune::text {

namespace detail {

// The non-ASCII members of Unicode's White_Space set and their UTF-8 forms:
// U+0085 C2 85, U+00A0 C2 A0, U+1680 E1 9A 80, U+2000..U+200A E2 80 80..8A,
// U+2028 E2 80 A8, U+2029 E2 80 A9, U+202F E2 80 AF, U+205F E2 81 9F, U+3000 E3 80 80.
std::size_t nonascii_space_len(std::string_view s, std::size_t i) noexcept {
    const std::size_t left = s.size() - i;
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 == 0xC2) {
        if (left < 2) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    }
    if (b0 < 0xE1 || b0 > 0xE3 || left < 3) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    switch (b0) {
        case 0xE1:
            return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
        case 0xE2:
            if (b1 == 0x80)
                return (b2 <= 0x8A && b2 >= 0x80) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
            return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
        default:
            return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // E3
    }
}

}  // namespace detail

namespace {

// Length of the white-space character that ends s, or 0.
std::size_t trailing_space_len(std::string_view s) noexcept {
    const std::size_t n = s.size();
    const auto last = static_cast<unsigned char>(s[n - 1]);
    if (last < 0x80) return detail::is_ascii_space(last) ? 1 : 0;
    // Lead bytes never occur as continuation bytes, so a match here is a whole character.
    if (n >= 2 && detail::nonascii_space_len(s, n - 2) == 2) return 2;
    if (n >= 3 && detail::nonascii_space_len(s, n - 3) == 3) return 3;
    return 0;
}

}  // namespace

std::string_view trim_start(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = detail::space_len_at(s, i);
        if (len == 0) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) noexcept {
    while (!s.empty()) {
        const std::size_t len = trailing_space_len(s);
        if (len == 0) break;
        s.remove_suffix(len);
    }
    return s;
}

std::string_view trim(std::string_view s) noexcept {
    return trim_end(trim_start(s));
}

bool is_unicode_whitespace(char32_t c) noexcept {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view message(IntError e) noexcept {
    switch (e) {
        case IntError::Empty:
            return "cannot parse integer from empty string";
        case IntError::InvalidDigit:
            return "invalid digit found in string";
        case IntError::PosOverflow:
            return "number too large to fit in target type";
        case IntError::NegOverflow:
            return "number too small to fit in target type";
    }
    return "invalid digit found in string";
}

std::string_view message(FloatError e) noexcept {
    return e == FloatError::Empty ? "cannot parse float from empty string" : "invalid float literal";
}

namespace {

// Digits are read left to right and the first fault met decides the error, so "99999x"
// into a byte is an overflow and "9x9999" an invalid digit.
template <class T>
std::expected<T, IntError> parse_int(std::string_view s) noexcept {
    using U = std::make_unsigned_t<T>;
    const char* p = s.data();
    const char* const end = p + s.size();
    if (p == end) return std::unexpected(IntError::Empty);
    bool negative = false;
    if (*p == '+' || (std::is_signed_v<T> && *p == '-')) {
        negative = *p == '-';
        if (++p == end) return std::unexpected(IntError::InvalidDigit);
    }
    // Magnitude limit: max for positive values, |min| for negative ones.
    const U limit = negative ? static_cast<U>(static_cast<U>(std::numeric_limits<T>::max()) + 1u)
                             : static_cast<U>(std::numeric_limits<T>::max());
    // Below this many digits no overflow is possible: skip the checks.
    constexpr std::size_t safe_digits = std::numeric_limits<T>::digits10;
    U value = 0;
    if (static_cast<std::size_t>(end - p) <= safe_digits) {
        for (; p != end; ++p) {
            const unsigned d = digit_value(*p);
            if (d > 9) return std::unexpected(IntError::InvalidDigit);
            value = static_cast<U>(value * 10u + d);
        }
    } else {
        for (; p != end; ++p) {
            const unsigned d = digit_value(*p);
            if (d > 9) return std::unexpected(IntError::InvalidDigit);
            if (value > static_cast<U>((limit - d) / 10u))
                return std::unexpected(negative ? IntError::NegOverflow : IntError::PosOverflow);
            value = static_cast<U>(value * 10u + d);
        }
    }
    if (negative) return static_cast<T>(static_cast<U>(0u - value));
    return static_cast<T>(value);
}

}  // namespace

std::expected<std::uint8_t, IntError> parse_u8(std::string_view s) noexcept {
    return parse_int<std::uint8_t>(s);
}
std::expected<std::int8_t, IntError> parse_i8(std::string_view s) noexcept {
    return parse_int<std::int8_t>(s);
}
std::expected<std::uint32_t, IntError> parse_u32(std::string_view s) noexcept {
    return parse_int<std::uint32_t>(s);
}
std::expected<std::int32_t, IntError> parse_i32(std::string_view s) noexcept {
    return parse_int<std::int32_t>(s);
}
std::expected<std::uint64_t, IntError> parse_u64(std::string_view s) noexcept {
    return parse_int<std::uint64_t>(s);
}
std::expected<std::int64_t, IntError> parse_i64(std::string_view s) noexcept {
    return parse_int<std::int64_t>(s);
}

namespace {

bool equals_ignore_case(std::string_view s, std::string_view lower) noexcept {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
        if (c != static_cast<unsigned char>(lower[i])) return false;
    }
    return true;
}

}  // namespace

std::expected<double, FloatError> parse_f64(std::string_view s) noexcept {
    if (s.empty()) return std::unexpected(FloatError::Empty);
    const char* p = s.data();
    const char* const end = p + s.size();
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const std::string_view body(p, static_cast<std::size_t>(end - p));
    if (body.empty()) return std::unexpected(FloatError::Invalid);
    if (!is_digit(body[0]) && body[0] != '.') {
        double v;
        if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
            v = std::numeric_limits<double>::infinity();
        else if (equals_ignore_case(body, "nan"))
            v = std::numeric_limits<double>::quiet_NaN();
        else
            return std::unexpected(FloatError::Invalid);
        return negative ? -v : v;
    }

    // The grammar is checked here, and the significant digits gathered on the way.
    // Up to 19 digits fit a 64-bit mantissa; when it is below 2^53 and the power of ten
    // is at most 22, both are exact doubles and one division or multiplication rounds
    // correctly (Clinger's fast path). Everything else goes to from_chars, which rounds
    // correctly too but would also take hex floats and "nan(...)". When the value falls
    // outside the range of double, the decimal exponent of its leading digit decides
    // between overflow to infinity and underflow to zero.
    constexpr std::int64_t kSaturate = std::int64_t{1} << 40;
    const char* q = p;
    std::uint64_t mantissa = 0;
    int mantissa_digits = 0;         // significant digits held in the mantissa
    bool truncated = false;          // digits beyond what the mantissa holds
    std::int64_t scale = 0;          // power of ten applied to the mantissa
    std::int64_t int_digits = 0;     // significant digits before the point
    std::int64_t leading_zeros = 0;  // zeros after the point before the first nonzero digit
    bool any_digit = false;
    const auto take = [&](unsigned d) noexcept {
        if (mantissa_digits < 19) {
            mantissa = mantissa * 10 + d;
            mantissa_digits += mantissa != 0;
            return true;
        }
        truncated = true;
        return false;
    };
    for (; q != end && is_digit(*q); ++q) {
        any_digit = true;
        const unsigned d = digit_value(*q);
        if (!take(d)) ++scale;  // a dropped integer digit still counts its place
        if (mantissa != 0 && int_digits < kSaturate) ++int_digits;
    }
    if (q != end && *q == '.') {
        for (++q; q != end && is_digit(*q); ++q) {
            any_digit = true;
            const unsigned d = digit_value(*q);
            if (mantissa == 0 && d == 0 && leading_zeros < kSaturate) ++leading_zeros;
            if (take(d)) --scale;
        }
    }
    if (!any_digit) return std::unexpected(FloatError::Invalid);
    std::int64_t exponent = 0;
    if (q != end && (*q == 'e' || *q == 'E')) {
        ++q;
        bool exp_negative = false;
        if (q != end && (*q == '+' || *q == '-')) {
            exp_negative = *q == '-';
            ++q;
        }
        if (q == end) return std::unexpected(FloatError::Invalid);
        for (; q != end && is_digit(*q); ++q)
            if (exponent < kSaturate) exponent = exponent * 10 + (*q - '0');
        if (exp_negative) exponent = -exponent;
    }
    if (q != end) return std::unexpected(FloatError::Invalid);
    if (mantissa == 0 && !truncated) return negative ? -0.0 : 0.0;

    double value = 0.0;
    const std::int64_t power = scale + exponent;
    if (!truncated && mantissa <= (std::uint64_t{1} << 53) && power >= -22 && power <= 22) {
        const auto m = static_cast<double>(mantissa);
        value = power < 0 ? m / kPow10[-power] : m * kPow10[power];
        return negative ? -value : value;
    }
    const auto [ptr, ec] = std::from_chars(p, end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        const std::int64_t magnitude = exponent + (int_digits > 0 ? int_digits : -leading_zeros);
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || ptr != end) {
        return std::unexpected(FloatError::Invalid);
    }
    return negative ? -value : value;
}

}  // namespace kestrune::text
