#pragma once
// A file opened for reading as text: the path check, the descriptor, and the decoding stage
// its encoding calls for. Readers build their line source on bytes().

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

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

class FileInput {
public:
    // The file at path, decoded as `encoding` says.
    [[nodiscard]] static std::expected<FileInput, OpenError> open(const std::string& path, Encoding encoding);
    // Decoded as its leading bytes say, read in place so the text still starts at them; a
    // file that cannot be read at an offset (a pipe) is taken as plain.
    [[nodiscard]] static std::expected<FileInput, OpenError> open_sniffed(const std::string& path);

    // The decoded bytes.
    [[nodiscard]] ByteSource& bytes() noexcept { return decoder_ ? *decoder_ : *raw_; }
    // The expected length of the decoded text, for reserving capacity; 0 when unknown.
    [[nodiscard]] std::size_t size_hint() const noexcept { return size_hint_; }

private:
    struct Opened;
    [[nodiscard]] static std::expected<Opened, OpenError> open_raw(const std::string& path);
    FileInput(Opened opened, Encoding encoding);

    UniqueFd fd_;
    std::unique_ptr<FdSource> raw_;  // on the heap: the decoder holds on to it across moves
    std::unique_ptr<ByteSource> decoder_;
    std::size_t size_hint_ = 0;
};

}  // namespace kestrune::io
