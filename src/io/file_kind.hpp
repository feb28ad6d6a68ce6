#pragma once
// What kind of GNSS text file a first line announces, so that a reader handed the wrong kind
// can say what the user gave it instead of reading it as an empty file of its own kind.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::io {

inline constexpr std::string_view kRinexTypeLabel = "RINEX VERSION / TYPE";
inline constexpr std::string_view kCompactRinexLabel = "CRINEX VERS   / TYPE";

// A RINEX file by the type character of its "RINEX VERSION / TYPE" line (column 21):
// "RINEX navigation file (type 'N')", "RINEX meteorological file (type 'M')", ...
[[nodiscard]] std::string rinex_kind_name(char32_t type);

// Whether the type character names an observation file ('O', either case, or nothing that
// names a type at all, which readers take as observations).
[[nodiscard]] bool is_observation_type(char32_t type) noexcept;

// An SP3 orbit file's first line: '#', the format version a-d, then P or V.
[[nodiscard]] bool is_sp3_first_line(std::string_view line) noexcept;

// "SP3-c orbit file" for an SP3 first line, the RINEX kind for a RINEX or Compact RINEX
// version line; nothing for any other line.
[[nodiscard]] std::optional<std::string> announced_kind(std::string_view first_line);

}  // namespace kestrune::io
