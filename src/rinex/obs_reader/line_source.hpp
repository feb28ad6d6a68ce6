#pragma once
// Text lines from a byte source: split at '\n', trailing '\r' removed, each line checked to
// be UTF-8 and numbered from zero. Lines are views into an internal buffer, valid until the
// next call; the buffer only grows for a line longer than itself.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "error/gnss_error.hpp"
#include "rinex/obs_reader/byte_source.hpp"

namespace kestrune {

struct Line {
    std::string_view text;
    std::uint64_t index = 0;  // zero-based, counted from the first line of the input
};

class LineSource {
public:
    static constexpr std::size_t kDefaultBuffer = 64 * 1024;

    explicit LineSource(ByteSource& source, std::size_t buffer_size = kDefaultBuffer);

    // True with the next line in `out`, false at the end of the input.
    [[nodiscard]] Result<bool> next(Line& out);

private:
    Result<bool> refill();

    ByteSource& source_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t next_index_ = 0;
    bool eof_ = false;
};

}  // namespace kestrune
