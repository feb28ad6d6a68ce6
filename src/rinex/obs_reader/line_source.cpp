#include "rinex/obs_reader/line_source.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "utils/text/utf8.hpp"

namespace kestrune {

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

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

LineSource::LineSource(ByteSource& source, std::size_t buffer_size)
    : source_(source), buf_(buffer_size < 64 ? 64 : buffer_size) {}

Result<bool> LineSource::refill() {
    // Keep the unfinished line at the front, growing the buffer if it already fills it.
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
    const auto n = source_.read(std::span<char>(buf_.data() + end_, buf_.size() - end_));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
        eof_ = true;
        return false;
    }
    end_ += *n;
    return true;
}

Result<bool> LineSource::next(Line& out) {
    std::size_t scanned = pos_;
    for (;;) {
        const void* nl = std::memchr(buf_.data() + scanned, '\n', end_ - scanned);
        std::size_t line_end;
        std::size_t after;
        if (nl != nullptr) {
            line_end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
            after = line_end + 1;
        } else if (!eof_) {
            const std::size_t seen = end_ - pos_;
            const auto more = refill();
            if (!more) return std::unexpected(more.error());
            scanned = pos_ + seen;
            continue;
        } else if (pos_ < end_) {
            line_end = end_;  // last line without a final '\n'
            after = end_;
        } else {
            return false;
        }
        std::string_view text(buf_.data() + pos_, line_end - pos_);
        pos_ = after;
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (!text::is_valid_utf8(text))
            return make_error(ErrorKind::Io, "stream did not contain valid UTF-8");
        out.text = text;
        out.index = next_index_++;
        return true;
    }
}

}  // namespace kestrune
