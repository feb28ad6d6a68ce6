#pragma once
// Text lines from a byte source: split at '\n', carriage returns before it removed, each line
// checked to be UTF-8 and numbered from zero. Lines are views into an internal buffer, valid
// until the next call; the buffer only grows for a line longer than itself, and never past
// the longest line a reader accepts.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "error/gnss_error.hpp"
#include "io/byte_source.hpp"

namespace kestrune::io {

// The UTF-8 byte-order mark some editors and converters put before the first line.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The text without a leading byte-order mark.
[[nodiscard]] constexpr std::string_view without_bom(std::string_view text) noexcept {
    return text.starts_with(kUtf8Bom) ? text.substr(kUtf8Bom.size()) : text;
}

struct Line {
    std::string_view text;
    std::uint64_t index = 0;  // zero-based, counted from the first line of the input
};

// Which carriage returns a line end takes with it; each reader keeps the rule its files
// have always been read by.
enum class CarriageReturns : std::uint8_t {
    AllTrailing,       // every '\r' at the end of a line, the last line's too
    OneBeforeNewline,  // a single '\r' right before a '\n'; the last line keeps its own
};

// The observation fields of a record line a decoder made, left as the numbers it holds them
// as: field i is thousandths[i] / 1000 when present[i], with the indicator characters
// flags[2i] (loss of lock) and flags[2i + 1] (signal strength). Reading them costs no
// printing and no parsing of F14.3 text.
struct FieldNumbers {
    const std::int64_t* thousandths = nullptr;
    const unsigned char* present = nullptr;
    const char* flags = nullptr;
    std::size_t count = 0;
};

// A stage that makes whole lines itself (a decoder): its lines are handed on as they are,
// neither copied nor split again.
class LineProducer {
public:
    virtual ~LineProducer() = default;
    // True with the next line (without its end) in out, valid until the next call; false at
    // the end of the input.
    [[nodiscard]] virtual Result<bool> next(std::string_view& out) = 0;
    // The fields of the line last handed out when it holds only the satellite and leaves its
    // fields as numbers; null for a line of text.
    [[nodiscard]] virtual const FieldNumbers* numbers() const noexcept { return nullptr; }
};

// The longest line read. A RINEX 3 observation line of the 999 types a header can declare is
// under 16,000 bytes, every other line of RINEX, Compact RINEX and SP3 under a thousand: a
// longer one is damage or not text at all (a run of NUL bytes), refused before it is held.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

class LineSource {
public:
    static constexpr std::size_t kDefaultBuffer = 64 * 1024;

    explicit LineSource(ByteSource& source, std::size_t buffer_size = kDefaultBuffer,
                        CarriageReturns returns = CarriageReturns::AllTrailing);
    // The producer's lines, numbered; they are taken as checked text.
    explicit LineSource(LineProducer& producer) noexcept : source_(nullptr), producer_(&producer) {}

    // True with the next line in `out`, false at the end of the input; the first line loses
    // a leading byte-order mark, as text tools drop it. A read failure, a line that is not
    // UTF-8 ("stream did not contain valid UTF-8") or one longer than kMaxLineBytes ("line N is
    // longer than 65536 bytes ...", N counted from 1) is an Io error.
    [[nodiscard]] Result<bool> next(Line& out);
    // How many lines were handed out: the next line's index.
    [[nodiscard]] std::uint64_t lines_read() const noexcept { return next_index_; }
    // The fields of the line last returned, when its producer left them as numbers.
    [[nodiscard]] const FieldNumbers* numbers() const noexcept {
        return producer_ != nullptr ? producer_->numbers() : nullptr;
    }

private:
    Result<bool> refill();
    [[nodiscard]] std::unexpected<GnssError> too_long() const;

    ByteSource* source_;
    LineProducer* producer_ = nullptr;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t next_index_ = 0;
    CarriageReturns returns_ = CarriageReturns::AllTrailing;
    bool eof_ = false;
};

}  // namespace kestrune::io
