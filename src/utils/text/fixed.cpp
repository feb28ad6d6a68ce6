#include "utils/text/fixed.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "utils/text/digits.hpp"

namespace kestrune::text {

namespace {

constexpr int kMaxDecimals = 9;
// Scaled magnitudes below 2^52 keep a fractional bit, so the rounding below sees the whole
// exact value; larger ones (and non-numbers) take the library's conversion.
constexpr double kMaxScaled = 4503599627370496.0;

char* put_padded(char* at, const char* text, std::size_t n, std::size_t width) noexcept {
    if (n < width) {
        std::memset(at, ' ', width - n);
        at += width - n;
    }
    std::memcpy(at, text, n);
    return at + n;
}

}  // namespace

char* put_fixed(char* at, double v, int decimals, std::size_t width) noexcept {
    std::array<char, kFixedBytes> buf;  // left unset: each byte used is written first
    const double a = std::fabs(v);
    if (decimals < 0 || decimals > kMaxDecimals || !(a * kPow10[decimals < 0 ? 0 : decimals] < kMaxScaled)) {
        const auto r =
            std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
        return put_padded(at, buf.data(), static_cast<std::size_t>(r.ptr - buf.data()), width);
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

    char* const end = buf.data() + buf.size();
    char* first = end;
    for (int k = 0; k < decimals; ++k) {
        *--first = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    if (decimals > 0) *--first = '.';
    do {
        *--first = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (std::signbit(v)) *--first = '-';
    return put_padded(at, first, static_cast<std::size_t>(end - first), width);
}

void append_fixed(std::string& out, double v, int decimals, std::size_t width) {
    const std::size_t room = width > kFixedBytes ? width : kFixedBytes;
    const std::size_t have = out.size();
    out.resize(have + room);
    char* const end = put_fixed(out.data() + have, v, decimals, width);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace kestrune::text
