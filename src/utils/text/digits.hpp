#pragma once
// Decimal digits and the powers of ten a double holds exactly, for every number parser.

namespace kestrune::text {

[[nodiscard]] constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The digit's value, and above 9 for any other byte: one comparison both tests and converts.
[[nodiscard]] constexpr unsigned digit_value(char c) noexcept {
    return static_cast<unsigned char>(c) - static_cast<unsigned>('0');
}

// 10^k for k = 0..22, each exact as a double: a mantissa below 2^53 scaled by one of them
// rounds correctly in a single multiplication or division.
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace kestrune::text
