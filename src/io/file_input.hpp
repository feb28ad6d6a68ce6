#pragma once
// A file opened for reading as text: the path check, the descriptor, and the decoding stage
// its encoding calls for. Readers build their line source on bytes().

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/gnss_error.hpp"
#include "io/byte_source.hpp"
#include "io/encoding.hpp"

namespace kestrune::io {

// The step at which opening failed, with the system's error number (EINVAL for Name). Each
// reader tells these apart in its own documented words.
enum class OpenStep : std::uint8_t {
    Name,      // the path holds a NUL byte
    Metadata,  // stat failed: nothing to open there, or no way to it
    Open,      // the file is there but open failed
};

struct OpenError {
    OpenStep step = OpenStep::Open;
    int os_error = 0;
};

// The plain I/O error of a failed open: "file name contained an unexpected NUL byte" for
// Name, otherwise the system's text and its number.
[[nodiscard]] GnssError to_io_error(const OpenError& e);

// The largest decoded text a streaming reader asks to be held whole (hold_whole()).
inline constexpr std::size_t kWholeTextBytes = std::size_t{256} << 20;

class FileInput {
public:
    // Most stages a sniffed file gets: a packed file packed again is read, a loop of them not.
    static constexpr std::size_t kMaxStages = 4;

    // The file at path, decoded as `encoding` says.
    [[nodiscard]] static std::expected<FileInput, OpenError> open(const std::string& path, Encoding encoding);
    // Decoded as its leading bytes say, and the decoded text looked at again, so that gzip
    // over compress (or the reverse) is read too; a file whose first bytes name no encoding
    // is plain.
    [[nodiscard]] static std::expected<FileInput, OpenError> open_sniffed(const std::string& path);

    // The decoded bytes.
    [[nodiscard]] ByteSource& bytes() noexcept { return *text_; }
    // The whole decoded text, for a reader that takes all of it instead of reading bytes():
    // handed over by a decoding stage that has it at once (gzip inflated in one pass), else
    // read into `storage`. The view lives as long as this input and `storage`.
    [[nodiscard]] Result<std::string_view> read_all(std::string& storage);
    // For a reader that reads all of bytes() piece by piece: has the decoding stage decode the
    // whole text now, in one pass, when it can and the text is known to take at most
    // max_text bytes (reads then copy from it); true when it did. Streaming keeps memory flat
    // and is left for larger texts, and for anything the stage cannot take at once.
    bool hold_whole(std::size_t max_text);
    // Up to n leading bytes of the decoded text, still to be read from bytes(); only before
    // the first read. A decoding error is not reported here but by the read that reaches it.
    [[nodiscard]] std::string_view text_head(std::size_t n) { return text_->peek(n); }
    // The expected length of the decoded text, for reserving capacity; 0 when unknown.
    [[nodiscard]] std::size_t size_hint() const noexcept { return size_hint_; }
    // Whether a decoding stage (gzip, compress) stands between the file and its text.
    [[nodiscard]] bool decoded() const noexcept { return stages_.size() > 2; }

private:
    struct Opened;
    [[nodiscard]] static std::expected<Opened, OpenError> open_raw(const std::string& path);
    explicit FileInput(Opened opened);
    // Puts a stage over the current text; the stages live on the heap, each holding on to the
    // one below it across moves.
    void push(std::unique_ptr<ByteSource> stage);

    UniqueFd fd_;
    std::vector<std::unique_ptr<ByteSource>> stages_;  // raw bytes first
    PeekSource* text_ = nullptr;                       // the last stage
    std::size_t size_hint_ = 0;
};

}  // namespace kestrune::io
