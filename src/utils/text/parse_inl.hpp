#pragma once
// Inline part of the text helpers: word splitting is a template so the callback inlines.

#include <cstddef>
#include <string_view>

namespace kestrune::text {

namespace detail {

// Byte length of the white-space character starting at s[i], or 0 when s[i] starts none.
// Non-ASCII white space is recognised from its UTF-8 bytes, without decoding.
[[nodiscard]] std::size_t nonascii_space_len(std::string_view s, std::size_t i) noexcept;

[[nodiscard]] inline bool is_ascii_space(unsigned char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

[[nodiscard]] inline std::size_t space_len_at(std::string_view s, std::size_t i) noexcept {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return is_ascii_space(c) ? 1 : 0;
    return nonascii_space_len(s, i);
}

}  // namespace detail

template <class F>
void for_each_word(std::string_view s, F&& f) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        while (i < n) {
            const std::size_t len = detail::space_len_at(s, i);
            if (len == 0) break;
            i += len;
        }
        if (i == n) return;
        const std::size_t start = i;
        while (i < n && detail::space_len_at(s, i) == 0) {
            // Any byte that is not white space belongs to the word, valid UTF-8 or not.
            ++i;
        }
        f(s.substr(start, i - start));
    }
}

}  // namespace kestrune::text
