#pragma once
// Streamed gzip decoding (RFC 1952) over a byte source. Every member is decoded in turn, so
// concatenated members read as one text, as gzip -d reads them. Zero bytes after the last
// member (block padding) are ignored; anything else there must be a valid member.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "error/gnss_error.hpp"
#include "io/byte_source.hpp"
#include "io/input_window.hpp"

namespace kestrune::io {

class GzipSource final : public ByteSource {
public:
    // A file name or comment of this many bytes or more is refused.
    static constexpr std::size_t kMaxHeaderField = 65535;

    explicit GzipSource(ByteSource& compressed, std::size_t input_buffer = 32768);
    ~GzipSource() override;
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    [[nodiscard]] Result<std::size_t> read(std::span<char> out) override;

private:
    enum class State : std::uint8_t { Header, Body, Done };

    Result<bool> read_header();  // false when the input ended cleanly before a member
    Result<void> read_trailer();

    struct Inflater;
    InputWindow in_;
    std::unique_ptr<Inflater> z_;
    State state_ = State::Header;
    bool first_member_ = true;
    std::uint32_t crc_ = 0;
    std::uint32_t size_ = 0;  // decoded length modulo 2^32
};

// The decoded length recorded in the last member's trailer of the gzip file open at fd
// (modulo 2^32), when the compressed size makes it possible; 0 otherwise. A capacity hint only.
[[nodiscard]] std::size_t gzip_size_hint(int fd, std::uint64_t compressed_size);

}  // namespace kestrune::io
