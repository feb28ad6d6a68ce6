/*
 * Cuts a text into consecutive views, each running from the previous cut to just past the first
 * newline found at or after its start plus the step, so every piece holds whole lines.
 */
#include "utils/text/pieces.hpp"

#include <algorithm>

namespace kestrune::text {

std::vector<std::string_view> line_pieces(std::string_view text, std::size_t bytes) {
    std::vector<std::string_view> out;
    // A size of 0 is taken as 1, so each pass moves forward.
    const std::size_t step = std::max<std::size_t>(bytes, 1);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.size(), at + step);
        if (end < text.size()) {
            const std::size_t nl = text.find('\n', end);
            end = nl == std::string_view::npos ? text.size() : nl + 1;
        }
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

}  // namespace kestrune::text
