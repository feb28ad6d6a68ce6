#pragma once
// Numbers in fixed notation for the text tables the tools write: the same text
// std::to_chars(chars_format::fixed, decimals) gives, made with integer arithmetic for the
// magnitudes such tables hold.

#include <cstddef>
#include <string>

namespace kestrune::text {

// The most characters one number takes beyond its width: the sign, the 309 digits of the
// largest double, the point and nine decimals.
inline constexpr std::size_t kFixedBytes = 320;

// Writes v with `decimals` digits after the point (0 to 9; no point for 0), right-aligned in at least
// `width` characters, at `at`, which has room for the larger of width and kFixedBytes; returns
// the end. The exact binary value is rounded to nearest, ties to even; "-" marks a negative
// value (-0.0 and values that round to zero included).
char* put_fixed(char* at, double v, int decimals, std::size_t width) noexcept;

// The same appended to a string.
void append_fixed(std::string& out, double v, int decimals, std::size_t width);

}  // namespace kestrune::text
