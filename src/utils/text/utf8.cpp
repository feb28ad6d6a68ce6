/*
 * Decodes one strictly well-formed UTF-8 character from the start of a view, and answers character
 * length, first code point and whole-text validity from that single decoder. A failed decode
 * reports length 0, which the public calls turn into a one-byte step, U+FFFD or false. The
 * validity check first ORs the text eight bytes at a time and walks character by character only
 * when some byte has its high bit set.
 */
#include "utils/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kestrune::text {

namespace {

struct Decoded {
    char32_t cp;
    std::size_t len;  // 0: no well-formed character starts the text
};

Decoded decode(std::string_view s) noexcept {
    if (s.empty()) return {0, 0};
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        // E0 followed by 80..9F would encode a code point below U+0800, which two bytes already
        // cover.
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return {0, 0};
    }
    // A sequence cut off by the end of the view fails instead of reading past it.
    if (s.size() < len) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {0, 0};
        // Each continuation byte adds six bits: E2 80 A8 gives 0x2, then 0x80, then 0x2028.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

// Eight bytes at a time, without a branch per word: observation and orbit files are ASCII.
bool is_ascii(std::string_view s) noexcept {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t acc = 0;
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        acc |= w;
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        acc |= static_cast<unsigned char>(*p++);
        --n;
    }
    return (acc & 0x8080808080808080ull) == 0;
}

}  // namespace

std::size_t utf8_char_len(std::string_view s) noexcept {
    if (s.empty()) return 0;
    const std::size_t len = decode(s).len;
    // An ill-formed byte counts as one, so a caller stepping by this length always advances.
    return len == 0 ? 1 : len;
}

char32_t utf8_decode_first(std::string_view s) noexcept {
    const Decoded d = decode(s);
    return d.len == 0 ? U'\uFFFD' : d.cp;
}

bool is_valid_utf8(std::string_view s) noexcept {
    if (is_ascii(s)) return true;
    while (!s.empty()) {
        const std::size_t len = decode(s).len;
        if (len == 0) return false;
        s.remove_prefix(len);
    }
    return true;
}

}  // namespace kestrune::text
