#pragma once
// The compressed side of a decoding stage: a window of bytes read from the source below,
// consumed from the front and refilled when used up.

#include <cstddef>
#include <span>
#include <vector>

#include "error/gnss_error.hpp"
#include "io/byte_source.hpp"

namespace kestrune::io {

struct InputWindow {
    InputWindow(ByteSource& below, std::size_t capacity)
        : source(below), bytes(capacity == 0 ? 1 : capacity) {}

    // Reads the next window; false at the end of the source (and at every call after it).
    Result<bool> fill() {
        if (eof) return false;
        const auto n = source.read(std::span<char>(reinterpret_cast<char*>(bytes.data()), bytes.size()));
        if (!n) return std::unexpected(n.error());
        pos = 0;
        end = *n;
        if (*n == 0) eof = true;
        return *n != 0;
    }

    // The next byte, refilling as needed; -1 at the end of the source.
    Result<int> next_byte() {
        if (pos == end) {
            const auto more = fill();
            if (!more) return std::unexpected(more.error());
            if (!*more) return -1;
        }
        return bytes[pos++];
    }

    [[nodiscard]] bool empty() const noexcept { return pos == end; }

    ByteSource& source;
    std::vector<unsigned char> bytes;
    std::size_t pos = 0;  // next unread byte
    std::size_t end = 0;  // one past the last byte read
    bool eof = false;     // the source has ended
};

}  // namespace kestrune::io
