#pragma once
// Fixed-position fields of record lines. The common shapes (blank-padded digits, F14.3
// values) take an inline fast path; anything unusual goes through the shared parsers, so
// both paths accept exactly the same texts and give the same numbers.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "rinex/types/obs_store.hpp"
#include "utils/text/digits.hpp"
#include "utils/text/parse.hpp"

namespace kestrune::rinex::fields {

// Bytes [b, e) of the line, clipped to its length.
[[nodiscard]] inline std::string_view cut(std::string_view line, std::size_t b, std::size_t e) noexcept {
    if (b >= line.size()) return {};
    return line.substr(b, (e < line.size() ? e : line.size()) - b);
}

[[nodiscard]] inline std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return s;
    const auto f = static_cast<unsigned char>(s.front());
    const auto l = static_cast<unsigned char>(s.back());
    // Other white space (tabs, Unicode spaces) is rare: leave it to the full rule.
    if (f < 0x21 || f >= 0x80 || l < 0x21 || l >= 0x80) return text::trim(s);
    return s;
}

// A decimal number in plain notation: [-]digits[.digits], at most 15 digits. The mantissa and
// the power of ten are then exact, so one division rounds exactly as a full decimal
// conversion does.
[[nodiscard]] inline bool parse_plain_decimal(std::string_view s, double& out) noexcept {
    const char* p = s.data();
    const char* const end = p + s.size();
    const bool negative = p != end && *p == '-';
    p += negative;
    std::uint64_t mantissa = 0;
    const char* point = nullptr;
    const char* const first = p;
    for (; p != end; ++p) {
        const unsigned d = text::digit_value(*p);
        if (d <= 9) {
            mantissa = mantissa * 10 + d;
        } else if (*p == '.' && point == nullptr) {
            point = p;
        } else {
            return false;
        }
    }
    const auto digits = (end - first) - (point != nullptr);
    if (digits == 0 || digits > 15) return false;
    double v = static_cast<double>(mantissa);
    if (point != nullptr && end - point > 1) v /= text::kPow10[end - point - 1];
    out = negative ? -v : v;
    return true;
}

// The value of a trimmed field; false when it is blank or no number.
[[nodiscard]] inline bool parse_value(std::string_view trimmed, double& out) noexcept {
    if (trimmed.empty()) return false;
    if (parse_plain_decimal(trimmed, out)) return true;
    const auto v = text::parse_f64(trimmed);
    if (!v) return false;
    out = *v;
    return true;
}

[[nodiscard]] inline std::optional<double> parse_value(std::string_view trimmed) noexcept {
    double v;
    if (!parse_value(trimmed, v)) return std::nullopt;
    return v;
}

// A digit 0-9 gives that indicator; anything else (blank included) none.
[[nodiscard]] inline unsigned indicator(char c) noexcept {
    return text::is_digit(c) ? text::digit_value(c) : kNoIndicator;
}

// The 16-column observation field (value F14.3, loss of lock, signal strength) that starts at
// byte `at`; false when the value is blank or no number.
[[nodiscard]] inline bool parse_observation(std::string_view line, std::size_t at, double& value,
                                            std::uint8_t& indicators) noexcept {
    const std::size_t len = line.size() - at;  // caller ensures at < line.size()
    if (!parse_value(trim(line.substr(at, len < 14 ? len : 14)), value)) return false;
    const unsigned lli = len >= 15 ? indicator(line[at + 14]) : kNoIndicator;
    const unsigned ssi = len >= 16 ? indicator(line[at + 15]) : kNoIndicator;
    indicators = static_cast<std::uint8_t>(lli | (ssi << 4));
    return true;
}

// Unsigned and signed integers of an epoch line, with the default when the field does not
// parse.
template <class T, class Parse>
[[nodiscard]] inline T int_or(std::string_view field, T fallback, Parse parse) noexcept {
    const std::string_view t = trim(field);
    // Blank-padded digits are the rule; only other shapes need the full parser.
    if (!t.empty() && t.size() <= 9) {
        std::uint32_t v = 0;
        bool plain = true;
        for (const char c : t) {
            if (!text::is_digit(c)) {
                plain = false;
                break;
            }
            v = v * 10 + text::digit_value(c);
        }
        if (plain && v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
    }
    const auto r = parse(t);
    return r ? static_cast<T>(*r) : fallback;
}

[[nodiscard]] inline double float_or(std::string_view field, double fallback) noexcept {
    return parse_value(trim(field)).value_or(fallback);
}

}  // namespace kestrune::rinex::fields
