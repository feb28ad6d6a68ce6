#include "utils/text/fixed.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "utils/text/digits.hpp"

namespace kestrune::text {

namespace {

constexpr int kMaxDecimals = 9;
// Scaled magnitudes below 2^52 keep a fractional bit, so the rounding below sees the whole
// exact value; larger ones (and non-numbers) take the library's conversion.
constexpr double kMaxScaled = 4503599627370496.0;
constexpr std::size_t kBufferBytes = 48;

void append_padded(std::string& out, const char* text, std::size_t n, std::size_t width) {
    if (n < width) out.append(width - n, ' ');
    out.append(text, n);
}

void append_by_library(std::string& out, double v, int decimals, std::size_t width) {
    std::array<char, kBufferBytes> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
    append_padded(out, buf.data(), static_cast<std::size_t>(r.ptr - buf.data()), width);
}

}  // namespace

void append_fixed(std::string& out, double v, int decimals, std::size_t width) {
    const double a = std::fabs(v);
    if (decimals < 0 || decimals > kMaxDecimals || !(a * kPow10[decimals < 0 ? 0 : decimals] < kMaxScaled)) {
        append_by_library(out, v, decimals, width);
        return;
    }
    const double scale = kPow10[decimals];
    // a * scale is exactly p + err (the residual of a rounded product is a double), and p has
    // a fractional bit to spare: round p + err to an integer, halves to even.
    const double p = a * scale;
    const double err = std::fma(a, scale, -p);
    const double whole = std::floor(p);
    const double above_half = (p - whole) - 0.5;  // exact where it matters: near a half
    bool up = above_half > -err;
    if (above_half == -err) up = std::fmod(whole, 2.0) != 0.0;
    std::uint64_t m = static_cast<std::uint64_t>(whole) + (up ? 1 : 0);

    std::array<char, kBufferBytes> buf{};
    char* const end = buf.data() + buf.size();
    char* at = end;
    for (int k = 0; k < decimals; ++k) {
        *--at = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    if (decimals > 0) *--at = '.';
    do {
        *--at = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (std::signbit(v)) *--at = '-';
    append_padded(out, at, static_cast<std::size_t>(end - at), width);
}

}  // namespace kestrune::text
