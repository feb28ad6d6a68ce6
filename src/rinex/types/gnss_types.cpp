#include "rinex/types/gnss_types.hpp"

#include <array>
#include <charconv>

#include "utils/text/digits.hpp"
#include "utils/text/parse.hpp"

namespace kestrune {

namespace {

struct SystemInfo {
    char letter;
    std::string_view name;
    std::string_view short_name;
};

// Indexed by the member's value.
constexpr std::array<SystemInfo, kSystemCount> kSystems{{
    {'G', "GPS", "GPS"},
    {'R', "GLONASS", "GLO"},
    {'E', "Galileo", "GAL"},
    {'C', "BeiDou", "BDS"},
    {'J', "QZSS", "QZS"},
    {'S', "SBAS", "SBS"},
    {'I', "NavIC", "IRN"},
    {'M', "Mixed", "MIX"},
}};

const SystemInfo& info(GnssSystem s) noexcept {
    const auto i = static_cast<std::size_t>(s);
    return kSystems[i < kSystems.size() ? i : 0];
}

constexpr std::array<char, 5> kKindLetters{'C', 'L', 'D', 'S', 'X'};

constexpr char32_t ascii_upper(char32_t c) noexcept {
    return (c >= U'a' && c <= U'z') ? c - (U'a' - U'A') : c;
}

}  // namespace

char letter(GnssSystem s) noexcept {
    return info(s).letter;
}
std::string_view name(GnssSystem s) noexcept {
    return info(s).name;
}
std::string_view short_name(GnssSystem s) noexcept {
    return info(s).short_name;
}

std::optional<GnssSystem> parse_system_letter(char32_t c) noexcept {
    switch (ascii_upper(c)) {
        case U'C':
            return GnssSystem::BeiDou;
        case U'E':
            return GnssSystem::Galileo;
        case U'G':
            return GnssSystem::GPS;
        case U'I':
            return GnssSystem::NavIC;
        case U'J':
            return GnssSystem::QZSS;
        case U'M':
            return GnssSystem::Mixed;
        case U'R':
            return GnssSystem::GLONASS;
        case U'S':
            return GnssSystem::SBAS;
        default:
            return std::nullopt;
    }
}

std::string_view short_name_of_letter(char32_t c) noexcept {
    const auto s = parse_system_letter(c);
    return s ? short_name(*s) : short_name(GnssSystem::GPS);
}

std::strong_ordering operator<=>(const Satellite& a, const Satellite& b) noexcept {
    if (const auto c = letter(a.system) <=> letter(b.system); c != 0) return c;
    return a.prn <=> b.prn;
}

std::string to_string(const Satellite& s) {
    char buf[16];
    buf[0] = letter(s.system);
    char* digits = buf + 1;
    char* const end = std::to_chars(digits, buf + sizeof buf, s.prn).ptr;
    if (end - digits == 1) {  // at least two digits
        digits[1] = digits[0];
        digits[0] = '0';
        return std::string(buf, 3);
    }
    return std::string(buf, end);
}

std::optional<Satellite> parse_satellite(std::string_view text) noexcept {
    const std::string_view t = text::trim(text);
    if (t.size() < 2) return std::nullopt;
    const auto system = parse_system_letter(text::utf8_decode_first(t));
    if (!system) return std::nullopt;
    const auto prn = text::parse_u32(text::trim(t.substr(text::utf8_char_len(t))));
    if (!prn) return std::nullopt;
    return Satellite{*system, *prn};
}

char letter(ObservationKind k) noexcept {
    const auto i = static_cast<std::size_t>(k);
    return i < kKindLetters.size() ? kKindLetters[i] : '?';
}

std::string to_string(const ObservationCode& c) {
    return std::string{letter(c.kind), static_cast<char>('0' + c.band), c.attribute};
}

std::optional<ObservationCode> parse_observation_code(std::string_view text) noexcept {
    const std::string_view t = text::trim(text);
    if (t.size() != 3) return std::nullopt;
    ObservationKind kind;
    switch (ascii_upper(static_cast<unsigned char>(t[0]))) {
        case U'C':
            kind = ObservationKind::Code;
            break;
        case U'L':
            kind = ObservationKind::Phase;
            break;
        case U'D':
            kind = ObservationKind::Doppler;
            break;
        case U'S':
            kind = ObservationKind::Snr;
            break;
        case U'X':
            kind = ObservationKind::Channel;
            break;
        default:
            return std::nullopt;
    }
    if (!text::is_digit(t[1])) return std::nullopt;
    const auto attr = static_cast<unsigned char>(t[2]);
    if (attr >= 0x80) return std::nullopt;  // part of a multi-byte character
    return ObservationCode{kind, static_cast<std::uint8_t>(t[1] - '0'), static_cast<char>(ascii_upper(attr))};
}

}  // namespace kestrune
