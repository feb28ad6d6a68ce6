#pragma once
// Integers of Compact RINEX written back as the fixed-point fields they were read from
// (F14.3 observations, F12.9 and F15.12 clock offsets), right-aligned, as the compressing
// tools' counterpart writes them: no zero before the point ("      -.123").

#include <cstdint>

namespace kestrune::crx {

// Writes value / 10^decimals into the `width` blank columns at field; false when it does not
// fit (the columns are then left half-written).
// "00" to "99", for writing two digits at a time.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

[[nodiscard]] inline bool put_fixed(char* field, unsigned width, unsigned decimals,
                                    std::int64_t value) noexcept {
    const bool negative = value < 0;
    std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (width < decimals + 1) return false;
    char* p = field + width;
    unsigned k = 0;
    for (; k + 2 <= decimals; k += 2) {
        const char* pair = kDigitPairs + 2 * (u % 100);
        *--p = pair[1];
        *--p = pair[0];
        u /= 100;
    }
    if (k < decimals) {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    }
    *--p = '.';
    const char* const first = field;
    for (; u >= 100; u /= 100) {
        if (p - first < 2) return false;
        const char* pair = kDigitPairs + 2 * (u % 100);
        *--p = pair[1];
        *--p = pair[0];
    }
    if (u >= 10) {
        if (p - first < 2) return false;
        *--p = kDigitPairs[2 * u + 1];
        *--p = kDigitPairs[2 * u];
    } else if (u != 0) {
        if (p == first) return false;
        *--p = static_cast<char>('0' + u);
    }
    if (negative) {
        if (p == first) return false;
        *--p = '-';
    }
    return true;
}

}  // namespace kestrune::crx
