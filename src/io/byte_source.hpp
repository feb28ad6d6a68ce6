#pragma once
// Sources of raw bytes under the line source: an open file descriptor or memory. Decoding
// stages (gzip, ...) are byte sources over another one.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/gnss_error.hpp"

namespace kestrune::io {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills a prefix of out; 0 means the end of the input.
    [[nodiscard]] virtual Result<std::size_t> read(std::span<char> out) = 0;
    // The whole text from its first byte (any already read included), when this source can
    // hand it over at once; empty otherwise, and reads go on as before. It lives as long as
    // the source.
    [[nodiscard]] virtual std::optional<std::string_view> whole() { return std::nullopt; }
};

// Reads a file descriptor it does not own, retrying interrupted reads.
class FdSource final : public ByteSource {
public:
    explicit FdSource(int fd) noexcept : fd_(fd) {}
    [[nodiscard]] Result<std::size_t> read(std::span<char> out) override;

private:
    int fd_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view data) noexcept : data_(data) {}
    [[nodiscard]] Result<std::size_t> read(std::span<char> out) override;

private:
    std::string_view data_;
};

// A source whose first bytes can be looked at before they are read, so that the decoding
// stage they call for can be put in front of it. A read error met while looking is held back
// and returned by the read that reaches it: the reader reports it in its usual words.
class PeekSource final : public ByteSource {
public:
    explicit PeekSource(ByteSource& inner) noexcept : inner_(inner) {}
    // Up to n leading bytes; fewer at the end of the input or before a read error. Only
    // before the first read.
    [[nodiscard]] std::string_view peek(std::size_t n);
    [[nodiscard]] Result<std::size_t> read(std::span<char> out) override;

private:
    ByteSource& inner_;
    std::string head_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    std::optional<GnssError> error_;
};

// Owns a descriptor and closes it when destroyed.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&&) = delete;
    UniqueFd(const UniqueFd&) = delete;
    ~UniqueFd();
    [[nodiscard]] int get() const noexcept { return fd_; }

private:
    int fd_;
};

}  // namespace kestrune::io
