#pragma once
// Number and text helpers shared by every parser of the system. Integers: optional '+'
// ('-' too for signed), one or more ASCII digits, nothing else. Floats: optional sign,
// digits with optional point and exponent, or inf/infinity/nan in any case.

#include <cstdint>
#include <expected>
#include <string_view>

#include "utils/text/utf8.hpp"

namespace kestrune::text {

// Unicode white space (UTF-8) removed from both ends; ASCII is the fast path.
[[nodiscard]] std::string_view trim(std::string_view s) noexcept;
[[nodiscard]] std::string_view trim_start(std::string_view s) noexcept;
[[nodiscard]] std::string_view trim_end(std::string_view s) noexcept;

[[nodiscard]] bool is_unicode_whitespace(char32_t c) noexcept;

enum class IntError : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };
enum class FloatError : std::uint8_t { Empty, Invalid };

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
[[nodiscard]] std::string_view message(IntError e) noexcept;
// "cannot parse float from empty string", "invalid float literal".
[[nodiscard]] std::string_view message(FloatError e) noexcept;

[[nodiscard]] std::expected<std::uint8_t, IntError> parse_u8(std::string_view s) noexcept;
[[nodiscard]] std::expected<std::int8_t, IntError> parse_i8(std::string_view s) noexcept;
[[nodiscard]] std::expected<std::uint32_t, IntError> parse_u32(std::string_view s) noexcept;
[[nodiscard]] std::expected<std::int32_t, IntError> parse_i32(std::string_view s) noexcept;
[[nodiscard]] std::expected<std::uint64_t, IntError> parse_u64(std::string_view s) noexcept;
[[nodiscard]] std::expected<std::int64_t, IntError> parse_i64(std::string_view s) noexcept;

// The whole text must be the number (no surrounding spaces).
[[nodiscard]] std::expected<double, FloatError> parse_f64(std::string_view s) noexcept;

// Calls f(piece) for each maximal run of non-white-space characters (Unicode white space),
// in order, without allocating.
template <class F>
void for_each_word(std::string_view s, F&& f);

}  // namespace kestrune::text

#include "utils/text/parse_inl.hpp"
