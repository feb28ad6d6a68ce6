#include "rinex/crx/decoded_source.hpp"

#include <algorithm>
#include <cstring>

namespace kestrune::crx {

Result<std::size_t> DecodedSource::read(std::span<char> out) {
    // As many decoded lines as fit: the line source above splits them again in one pass.
    std::size_t filled = 0;
    while (filled < out.size()) {
        if (pos_ == out_.text().size()) {
            if (done_) break;
            out_.clear();
            pos_ = 0;
            io::Line line;
            const auto more = crx_.next(line);
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                if (const auto end = decoder_.finish(); !end) return std::unexpected(end.error());
                done_ = true;
                break;
            }
            if (const auto r = decoder_.line(line.text, out_); !r) return std::unexpected(r.error());
            continue;
        }
        const std::size_t n = std::min(out.size() - filled, out_.text().size() - pos_);
        std::memcpy(out.data() + filled, out_.text().data() + pos_, n);
        pos_ += n;
        filled += n;
    }
    return filled;
}

}  // namespace kestrune::crx
