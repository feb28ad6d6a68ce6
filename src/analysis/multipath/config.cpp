#include "analysis/multipath/config.hpp"

#include <algorithm>

#include "utils/text/parse.hpp"

namespace kestrune::multipath {

namespace {

char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string entry_message(std::string_view name, std::string_view entry, std::string_view what) {
    std::string m;
    m.reserve(name.size() + entry.size() + what.size() + 10);
    m.append(name).append(" entry '").append(entry).append("' ").append(what);
    return m;
}

}  // namespace

bool analyses(const MultipathConfig& config, GnssSystem system) noexcept {
    return std::find(config.systems.begin(), config.systems.end(), system) != config.systems.end();
}

std::vector<GnssSystem> parse_system_list(std::span<const std::string> entries) {
    std::vector<GnssSystem> out;
    out.reserve(entries.size());
    for (const std::string& e : entries) {
        if (e.empty()) continue;
        if (const auto s = parse_system_letter(text::utf8_decode_first(e))) out.push_back(*s);
    }
    return out;
}

Result<std::vector<std::string>> parse_code_list(std::string_view name,
                                                 std::span<const std::string> entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const std::string& given : entries) {
        std::string norm(text::trim(given));
        std::transform(norm.begin(), norm.end(), norm.begin(), ascii_upper);
        if (norm.size() != 3 && norm.size() != 4) {
            return make_error(
                ErrorKind::Other,
                entry_message(name, given, "must be a 3-char code ('C1C') or system+code ('GC1C')"));
        }
        const std::string_view code = std::string_view(norm).substr(norm.size() - 3);
        if (!parse_observation_code(code)) {
            return make_error(ErrorKind::Other, entry_message(name, given, "is not a valid signal code"));
        }
        // A multi-byte first character can never be a system letter; the byte test rejects it.
        if (norm.size() == 4 && !parse_system_letter(static_cast<unsigned char>(norm[0]))) {
            return make_error(ErrorKind::Other, entry_message(name, given, "has an unknown system prefix"));
        }
        out.push_back(std::move(norm));
    }
    return out;
}

}  // namespace kestrune::multipath
