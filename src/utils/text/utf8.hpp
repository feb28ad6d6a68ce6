#pragma once
// Strict UTF-8, the text encoding of every input the system reads: no overlong forms, no
// surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string_view>

namespace kestrune::text {

// Length in bytes of the UTF-8 character starting at s[0] (1 for invalid bytes, 0 for ""),
// and its code point (U+FFFD for invalid sequences and for "").
[[nodiscard]] std::size_t utf8_char_len(std::string_view s) noexcept;
[[nodiscard]] char32_t utf8_decode_first(std::string_view s) noexcept;

// True when the whole of s is well-formed; ASCII text is the fast path.
[[nodiscard]] bool is_valid_utf8(std::string_view s) noexcept;

}  // namespace kestrune::text
