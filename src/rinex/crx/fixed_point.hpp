#pragma once
// Integers of Compact RINEX written back as the fixed-point fields they were read from
// (F14.3 observations, F12.9 and F15.12 clock offsets), right-aligned, as the compressing
// tools' counterpart writes them: no zero before the point ("      -.123").

#include <cstdint>

namespace kestrune::crx {

// Writes value / 10^decimals into the `width` blank columns at field; false when it does not
// fit (the columns are then left half-written).
[[nodiscard]] inline bool put_fixed(char* field, unsigned width, unsigned decimals,
                                    std::int64_t value) noexcept {
    const bool negative = value < 0;
    std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (width < decimals + 1) return false;
    char* p = field + width;
    for (unsigned k = 0; k < decimals; ++k) {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    }
    *--p = '.';
    for (; u != 0; u /= 10) {
        if (p == field) return false;
        *--p = static_cast<char>('0' + u % 10);
    }
    if (negative) {
        if (p == field) return false;
        *--p = '-';
    }
    return true;
}

}  // namespace kestrune::crx
