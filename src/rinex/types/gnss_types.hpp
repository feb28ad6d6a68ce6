#pragma once
// Constellations, satellites and observation codes: the small values every observation
// is about.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// Member order is the index; do not reorder.
enum class GnssSystem : std::uint8_t { GPS, GLONASS, Galileo, BeiDou, QZSS, SBAS, NavIC, Mixed };
// Constellations a RINEX file can name (Mixed included): the size of per-system tables.
inline constexpr std::size_t kSystemCount = 8;

[[nodiscard]] char letter(GnssSystem s) noexcept;                  // 'G', 'R', ...
[[nodiscard]] std::string_view name(GnssSystem s) noexcept;        // "GPS", "GLONASS", ...
[[nodiscard]] std::string_view short_name(GnssSystem s) noexcept;  // "GPS", "GLO", ...

// ASCII lower case is folded; C E G I J M R S map to systems, anything else to nothing.
[[nodiscard]] std::optional<GnssSystem> parse_system_letter(char32_t c) noexcept;
// Short name of the letter's system, "GPS" when the letter names none.
[[nodiscard]] std::string_view short_name_of_letter(char32_t c) noexcept;

struct Satellite {
    GnssSystem system = GnssSystem::GPS;
    std::uint32_t prn = 0;  // as written; no range check

    friend bool operator==(const Satellite&, const Satellite&) = default;
};

// Ordered by system letter as a character (C < E < G < I < J < M < R < S), then PRN.
[[nodiscard]] std::strong_ordering operator<=>(const Satellite& a, const Satellite& b) noexcept;

// "G05", "C123", "G00".
[[nodiscard]] std::string to_string(const Satellite& s);
[[nodiscard]] std::optional<Satellite> parse_satellite(std::string_view text) noexcept;

// Band digits of an observation code run 0..9: the size of per-band tables.
inline constexpr std::size_t kBandCount = 10;

enum class ObservationKind : std::uint8_t { Code, Phase, Doppler, Snr, Channel };
[[nodiscard]] char letter(ObservationKind k) noexcept;  // 'C', 'L', 'D', 'S', 'X'

struct ObservationCode {
    ObservationKind kind = ObservationKind::Code;
    std::uint8_t band = 0;  // band digit 0..9
    char attribute = ' ';   // upper-case when it was an ASCII letter

    friend bool operator==(const ObservationCode&, const ObservationCode&) = default;
};

// "C1C", "S2W".
[[nodiscard]] std::string to_string(const ObservationCode& c);
[[nodiscard]] std::optional<ObservationCode> parse_observation_code(std::string_view text) noexcept;

// Packs a code into 16 bits (kind, band, attribute) for compact storage and ordering by
// text form: codes compare as their three-character texts do.
[[nodiscard]] constexpr std::uint32_t code_text_key(const ObservationCode& c) noexcept {
    constexpr char kind_letters[] = {'C', 'L', 'D', 'S', 'X'};
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(kind_letters[static_cast<int>(c.kind)]))
            << 16) |
           (static_cast<std::uint32_t>('0' + c.band) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c.attribute));
}

}  // namespace kestrune
