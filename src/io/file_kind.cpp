/*
 * Names the kind of GNSS text file a first line announces. An SP3 line is known by its '#',
 * version letter and P or V flag. A RINEX or Compact RINEX line is known by the label from column
 * 61, and a RINEX line also by the type character at column 21. Type letters compare without
 * regard to case through upper(), which folds only ASCII a-z.
 */
#include "io/file_kind.hpp"

#include "utils/text/parse.hpp"

namespace kestrune::io {

namespace {

// Header labels stand from column 61 on.
constexpr std::size_t kLabelColumn = 60;
// Zero-based index of column 21, where the RINEX version line holds its file-type character.
constexpr std::size_t kTypeColumn = 20;

char32_t upper(char32_t c) noexcept {
    return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c;
}

}  // namespace

bool is_observation_type(char32_t type) noexcept {
    const char32_t t = upper(type);
    // Any character that is not an ASCII letter after folding, such as a blank, counts as an
    // observation type; ' ' gives true, 'n' gives false.
    return t == U'O' || !(t >= U'A' && t <= U'Z');
}

std::string rinex_kind_name(char32_t type) {
    const char32_t t = upper(type);
    std::string name;
    switch (t) {
        case U'O':
            name = "RINEX observation file";
            break;
        case U'N':
            name = "RINEX navigation file";
            break;
        case U'G':
            name = "RINEX GLONASS navigation file";
            break;
        case U'H':
            name = "RINEX SBAS navigation file";
            break;
        case U'L':
            name = "RINEX Galileo navigation file";
            break;
        case U'B':
            name = "RINEX SBAS broadcast file";
            break;
        case U'M':
            name = "RINEX meteorological file";
            break;
        case U'C':
            name = "RINEX clock file";
            break;
        default:
            name = "RINEX file";
            break;
    }
    // Only a letter is quoted back, in its original case, so 'n' gives "RINEX navigation file
    // (type 'n')".
    if (t >= U'A' && t <= U'Z') {
        name += " (type '";
        name += static_cast<char>(type);
        name += "')";
    }
    return name;
}

bool is_sp3_first_line(std::string_view line) noexcept {
    return line.size() >= 3 && line[0] == '#' && line[1] >= 'a' && line[1] <= 'd' &&
           (line[2] == 'P' || line[2] == 'V');
}

std::optional<std::string> announced_kind(std::string_view first_line) {
    if (is_sp3_first_line(first_line)) {
        std::string name = "SP3-";
        name += first_line[1];
        return name + " orbit file";
    }
    // Version lines are ASCII in every file that has one; columns are bytes here.
    if (first_line.size() <= kLabelColumn) return std::nullopt;
    const std::string_view label = text::trim(first_line.substr(kLabelColumn));
    if (label.starts_with(kCompactRinexLabel)) return std::string("Compact RINEX observation file");
    if (!label.starts_with(kRinexTypeLabel)) return std::nullopt;
    // The line is longer than 60 bytes here, so index 20 exists. The cast through unsigned char
    // makes a byte above 0x7F its code point instead of a sign-extended value.
    return rinex_kind_name(static_cast<unsigned char>(first_line[kTypeColumn]));
}

}  // namespace kestrune::io
