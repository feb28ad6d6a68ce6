#pragma once
// Compact RINEX served as the RINEX text it stands for: each input line is decoded when the
// reader wants more bytes, so a file is read in one pass, without a temporary copy.

#include <cstddef>
#include <span>

#include "error/gnss_error.hpp"
#include "io/byte_source.hpp"
#include "io/line_source.hpp"
#include "rinex/crx/decoder.hpp"
#include "rinex/crx/line_buffer.hpp"

namespace kestrune::crx {

class DecodedSource final : public io::ByteSource {
public:
    explicit DecodedSource(io::LineSource& crx) noexcept : crx_(crx) {}
    // A damaged input fails with the decoder's "Compact RINEX line N: ..." error.
    [[nodiscard]] Result<std::size_t> read(std::span<char> out) override;

private:
    io::LineSource& crx_;
    Decoder decoder_;
    LineBuffer out_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

}  // namespace kestrune::crx
