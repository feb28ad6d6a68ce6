#include "navigation/sp3/line_source.hpp"

#include <cerrno>
#include <cstring>

#include "utils/text/utf8.hpp"

namespace kestrune::sp3 {

Result<LineSource> LineSource::open(const std::string& path) {
    // A NUL would cut the name short and quietly open another file.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(GnssError{ErrorKind::Io, "file name contained an unexpected NUL byte", {}, 0});
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::unexpected(io_error_from_errno(errno));
    // Our own buffer does the buffering; stdio's would only copy the bytes twice.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return LineSource(f);
}

LineSource::LineSource(std::FILE* f) : file_(f), buffer_(std::make_unique<std::array<char, 8192>>()) {}

bool LineSource::refill() {
    pos_ = 0;
    len_ = std::fread(buffer_->data(), 1, buffer_->size(), file_.get());
    if (len_ > 0) return true;
    if (std::ferror(file_.get())) error_ = io_error_from_errno(errno != 0 ? errno : EIO);
    return false;
}

bool LineSource::next(std::string_view& line) {
    if (done_) return false;
    carry_.clear();
    for (;;) {
        if (pos_ == len_ && !refill()) {
            done_ = true;
            // The last line needs no '\n'; an empty tail is no line.
            if (error_ || carry_.empty()) return false;
            if (!text::is_valid_utf8(carry_)) {
                error_ = GnssError{ErrorKind::Io, "stream did not contain valid UTF-8", {}, 0};
                return false;
            }
            line = carry_;
            return true;
        }
        const char* start = buffer_->data() + pos_;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
        if (nl == nullptr) {
            carry_.append(start, len_ - pos_);
            pos_ = len_;
            continue;
        }
        std::string_view found(start, static_cast<std::size_t>(nl - start));
        pos_ += found.size() + 1;
        if (!carry_.empty()) {
            carry_.append(found);
            found = carry_;
        }
        if (!found.empty() && found.back() == '\r') found.remove_suffix(1);
        if (!text::is_valid_utf8(found)) {
            error_ = GnssError{ErrorKind::Io, "stream did not contain valid UTF-8", {}, 0};
            done_ = true;
            return false;
        }
        line = found;
        return true;
    }
}

}  // namespace kestrune::sp3
