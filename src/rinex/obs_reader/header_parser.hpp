#pragma once
// The observation header: lines up to "END OF HEADER", contents in columns 1-60 and the
// label from column 61 on.

#include <optional>
#include <string_view>

#include "error/gnss_error.hpp"
#include "io/line_source.hpp"
#include "rinex/types/obs_header.hpp"

namespace kestrune::rinex {

// Reads header lines from the source until "END OF HEADER" or the end of the input.
// Malformed content is skipped field by field; only an unsupported version fails.
[[nodiscard]] Result<ObsHeader> read_obs_header(io::LineSource& lines);

// The version text rule: "3.04" -> 3.04, "2.11" -> 2.11, "3.5" -> 3.05; major 2, 3 or 4.
[[nodiscard]] std::optional<RinexVersion> parse_rinex_version(std::string_view text) noexcept;

// Six white-space separated fields (year, month, day, hour, minute, second) or nothing.
[[nodiscard]] std::optional<Epoch> parse_header_time(std::string_view text) noexcept;

}  // namespace kestrune::rinex
