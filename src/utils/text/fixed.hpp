#pragma once
// Numbers in fixed notation for the text tables the tools write, one character buffer per
// table: the same text std::to_chars(chars_format::fixed, decimals) gives, made with integer
// arithmetic for the magnitudes such tables hold.

#include <cstddef>
#include <string>

namespace kestrune::text {

// Appends v with `decimals` digits after the point (0-9; no point for 0), right-aligned in at
// least `width` characters: the exact binary value rounded to nearest, ties to even, "-" for
// a negative value (-0.0 and values that round to zero included).
void append_fixed(std::string& out, double v, int decimals, std::size_t width);

}  // namespace kestrune::text
