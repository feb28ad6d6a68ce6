#pragma once
// The integer differencing of Compact RINEX. A field is blank (no value), "n&v" (a new arc of
// order n starting at v) or a difference. An arc of order n uses first differences after its
// first value, second differences after two, and so on up to n-th differences; each value is
// the running sum back down the orders.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrune::crx {

// The format writes the order as one digit.
inline constexpr int kMaxOrder = 9;

enum class FieldKind : std::uint8_t { Blank, Start, Difference };

enum class FieldError : std::uint8_t { None, NotNumber, OrderTooLarge, OutOfRange };

struct Field {
    FieldKind kind = FieldKind::Blank;
    int order = 0;           // Start only; may exceed kMaxOrder (reported as OrderTooLarge)
    std::int64_t value = 0;  // Start: the value; Difference: the difference
};

// [-]digits, at most 18 of them, into v.
[[nodiscard]] inline FieldError parse_integer(std::string_view s, std::int64_t& v) noexcept {
    const bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    if (s.empty()) return FieldError::NotNumber;
    if (s.size() > 18) {
        for (const char c : s)
            if (c < '0' || c > '9') return FieldError::NotNumber;
        return FieldError::OutOfRange;
    }
    std::int64_t x = 0;
    for (const char c : s) {
        const unsigned d = static_cast<unsigned char>(c) - '0';
        if (d > 9) return FieldError::NotNumber;
        x = x * 10 + d;
    }
    v = negative ? -x : x;
    return FieldError::None;
}

[[nodiscard]] inline FieldError parse_field(std::string_view s, Field& f) noexcept {
    if (s.empty()) {
        f.kind = FieldKind::Blank;
        return FieldError::None;
    }
    const std::size_t amp = s.find('&');
    if (amp == std::string_view::npos) {
        f.kind = FieldKind::Difference;
        return parse_integer(s, f.value);
    }
    const std::string_view order = s.substr(0, amp);
    if (order.empty()) return FieldError::NotNumber;
    int n = 0;
    for (const char c : order) {
        const unsigned d = static_cast<unsigned char>(c) - '0';
        if (d > 9) return FieldError::NotNumber;
        n = n < 1000 ? n * 10 + static_cast<int>(d) : n;
    }
    f.kind = FieldKind::Start;
    f.order = n;
    if (const FieldError e = parse_integer(s.substr(amp + 1), f.value); e != FieldError::None) return e;
    return n > kMaxOrder ? FieldError::OrderTooLarge : FieldError::None;
}

// The field at s[pos], up to the next blank or the end of s: parsed into f as parse_field
// would, token set to its text and pos moved past the blank. The common forms ("n&v", "v",
// "-v", blank) are read in one pass; anything else goes through parse_field.
[[nodiscard]] inline FieldError scan_field(std::string_view s, std::size_t& pos, Field& f,
                                           std::string_view& token) noexcept {
    const char* const begin = s.data() + pos;
    const char* const end = s.data() + s.size();
    const char* p = begin;
    // Summed unsigned: a run of digits too long for 64 bits wraps instead of overflowing, and
    // only runs of at most 18 digits, which fit, are taken from this path.
    const auto digits = [&](std::int64_t& x) {
        const char* const from = p;
        std::uint64_t u = 0;
        for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - '0') <= 9; ++p) u = u * 10 + d;
        x = static_cast<std::int64_t>(u);
        return p - from;
    };
    const auto negate = [](std::int64_t v) noexcept {
        return static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(v));
    };
    std::int64_t x = 0;
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    auto n = digits(x);
    int order = -1;
    if (!negative && n == 1 && p != end && *p == '&') {
        order = static_cast<int>(x);
        ++p;
        const bool negative_start = p != end && *p == '-';
        if (negative_start) ++p;
        n = digits(x);
        if (negative_start) x = negate(x);
    } else if (negative) {
        x = negate(x);
    }
    if ((p == end || *p == ' ') && n > 0 && n <= 18 && order <= kMaxOrder) {
        token = std::string_view(begin, static_cast<std::size_t>(p - begin));
        pos += token.size() + 1;
        f.kind = order < 0 ? FieldKind::Difference : FieldKind::Start;
        f.order = order;
        f.value = x;
        return FieldError::None;
    }
    const void* blank = std::memchr(begin, ' ', static_cast<std::size_t>(end - begin));
    token = std::string_view(begin, blank != nullptr
                                        ? static_cast<std::size_t>(static_cast<const char*>(blank) - begin)
                                        : static_cast<std::size_t>(end - begin));
    pos += token.size() + 1;
    return parse_field(token, f);
}

enum class ArcError : std::uint8_t { None, NotStarted, Overflow };

// One value's differencing state: d[0] the value, d[k] its k-th difference.
struct Arc {
    std::int64_t d[kMaxOrder + 1];
    std::int8_t order = -1;  // -1: no arc, a difference cannot be applied
    std::int8_t level = 0;   // order of the differences in use so far

    void stop() noexcept { order = -1; }
    void start(int n, std::int64_t v) noexcept {
        order = static_cast<std::int8_t>(n);
        level = 0;
        d[0] = v;
    }
    [[nodiscard]] ArcError apply(std::int64_t difference, std::int64_t& value) noexcept {
        if (order < 0) return ArcError::NotStarted;
        if (level < order) ++level;
        d[level] = difference;
        for (int k = level - 1; k >= 0; --k)
            if (__builtin_add_overflow(d[k], d[k + 1], &d[k])) return ArcError::Overflow;
        value = d[0];
        return ArcError::None;
    }
};

}  // namespace kestrune::crx
