#pragma once
// A text cut into pieces of whole lines for work side by side.

#include <cstddef>
#include <string_view>
#include <vector>

namespace kestrune::text {

// Consecutive pieces of about `bytes` each that together are the text, every piece but the
// last ending just after a newline (a piece runs on to the next newline past its size).
[[nodiscard]] std::vector<std::string_view> line_pieces(std::string_view text, std::size_t bytes);

}  // namespace kestrune::text
