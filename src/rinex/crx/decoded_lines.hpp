#pragma once
// Compact RINEX served as the lines of the RINEX text it stands for: each input line is
// decoded when the reader wants the next line, so a file is read in one pass, without a
// temporary copy and without splitting the decoded text again.

#include <cstddef>
#include <string_view>

#include "error/gnss_error.hpp"
#include "io/line_source.hpp"
#include "rinex/crx/decoder.hpp"
#include "rinex/crx/line_buffer.hpp"

namespace kestrune::crx {

class DecodedLines final : public io::LineProducer {
public:
    explicit DecodedLines(io::LineSource& crx) noexcept : crx_(crx) {}
    // A damaged input fails with the decoder's "Compact RINEX line N: ..." error.
    [[nodiscard]] Result<bool> next(std::string_view& out) override;

private:
    io::LineSource& crx_;
    Decoder decoder_;
    LineBuffer out_;
    std::size_t next_ = 0;  // next line of out_ to hand on
    bool done_ = false;
};

}  // namespace kestrune::crx
