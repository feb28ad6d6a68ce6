/*
 * Implements the byte sources: a descriptor reader that retries reads interrupted by a signal, a
 * memory reader that hands out its view front to back, and a look-ahead wrapper that gathers
 * leading bytes in head_ and gives them back before passing reads to the source below.
 */
#include "io/byte_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrune::io {

Result<std::size_t> FdSource::read(std::span<char> out) {
    for (;;) {
        const ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(io_error_from_errno(errno));
    }
}

Result<std::size_t> MemorySource::read(std::span<char> out) {
    const std::size_t n = std::min(out.size(), data_.size());
    std::memcpy(out.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
}

std::string_view PeekSource::peek(std::size_t n) {
    // Loops because a read may return fewer bytes than asked; it stops at n bytes, at end of input
    // or at the first error, which is stored, not returned.
    while (head_.size() < n && !eof_ && !error_) {
        const std::size_t have = head_.size();
        head_.resize(n);
        const auto got = inner_.read(std::span<char>(head_.data() + have, n - have));
        // Shrinks head_ back to what was filled, so a short or failed read leaves no unfilled
        // bytes in it.
        head_.resize(have + (got ? *got : 0));
        if (!got)
            error_ = got.error();
        else if (*got == 0)
            eof_ = true;
    }
    return std::string_view(head_).substr(0, n);
}

Result<std::size_t> PeekSource::read(std::span<char> out) {
    if (pos_ < head_.size()) {
        const std::size_t n = std::min(out.size(), head_.size() - pos_);
        std::memcpy(out.data(), head_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    // The held error comes only after every buffered byte has been read out.
    if (error_) return std::unexpected(*error_);
    if (eof_) return std::size_t{0};
    return inner_.read(out);
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrune::io
