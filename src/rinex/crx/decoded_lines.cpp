#include "rinex/crx/decoded_lines.hpp"

namespace kestrune::crx {

Result<bool> DecodedLines::next(std::string_view& out) {
    // An input line may complete no RINEX line (an epoch line waits for its clock line).
    while (next_ == out_.size()) {
        if (done_) return false;
        out_.clear();
        next_ = 0;
        io::Line line;
        const auto more = crx_.next(line);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            if (const auto end = decoder_.finish(); !end) return std::unexpected(end.error());
            done_ = true;
            return false;
        }
        if (const auto r = decoder_.line(line.text, out_); !r) return std::unexpected(r.error());
    }
    out = out_[next_++];
    return true;
}

}  // namespace kestrune::crx
