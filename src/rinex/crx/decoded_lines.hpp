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
    // With `numbers`, RINEX 3 satellite lines carry only the satellite and their fields come
    // as numbers (for a reader that takes them so); otherwise every line is whole text.
    explicit DecodedLines(io::LineSource& crx, bool numbers = false) noexcept : crx_(crx) {
        decoder_.leave_numbers(numbers);
    }
    // A damaged input fails with the decoder's "Compact RINEX line N: ..." error.
    [[nodiscard]] Result<bool> next(std::string_view& out) override;
    [[nodiscard]] const io::FieldNumbers* numbers() const noexcept override { return decoder_.numbers(); }

private:
    io::LineSource& crx_;
    Decoder decoder_;
    LineBuffer out_;
    std::size_t next_ = 0;  // next line of out_ to hand on
    bool done_ = false;
};

}  // namespace kestrune::crx
