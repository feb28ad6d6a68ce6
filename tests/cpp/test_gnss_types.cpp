/*
 * Tests the GnssSystem enumeration: its letters, full names and three-letter short names, and the
 * parsing of system letters in both cases. It also tests parsing of satellite identifiers and
 * observation codes, their text forms and round trips, and their sort orders. Each table row pairs
 * an input with the expected value or std::nullopt, so accepted and rejected forms sit side by
 * side.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rinex/types/gnss_types.hpp"

namespace {

using namespace kestrune;

// Row order doubles as the enum's underlying values 0 to 7, so the cast of each member must equal
// its row index.
TEST(GnssSystem, LettersNamesAndShortNamesByIndex) {
    struct Row {
        GnssSystem s;
        char letter;
        std::string_view name, short_name;
    };
    const Row rows[] = {
        {GnssSystem::GPS, 'G', "GPS", "GPS"},         {GnssSystem::GLONASS, 'R', "GLONASS", "GLO"},
        {GnssSystem::Galileo, 'E', "Galileo", "GAL"}, {GnssSystem::BeiDou, 'C', "BeiDou", "BDS"},
        {GnssSystem::QZSS, 'J', "QZSS", "QZS"},       {GnssSystem::SBAS, 'S', "SBAS", "SBS"},
        {GnssSystem::NavIC, 'I', "NavIC", "IRN"},     {GnssSystem::Mixed, 'M', "Mixed", "MIX"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(static_cast<std::size_t>(r.s), i);
        EXPECT_EQ(letter(r.s), r.letter);
        EXPECT_EQ(name(r.s), r.name);
        EXPECT_EQ(short_name(r.s), r.short_name);
        // Both cases of the letter lead back to the member.
        EXPECT_EQ(parse_system_letter(static_cast<char32_t>(r.letter)), r.s);
        // Adding 'a' - 'A' (32) turns the capital letter into its lower-case form, for example 'G'
        // (71) becomes 'g' (103).
        EXPECT_EQ(parse_system_letter(static_cast<char32_t>(r.letter + ('a' - 'A'))), r.s);
        EXPECT_EQ(short_name_of_letter(static_cast<char32_t>(r.letter)), r.short_name);
    }
}

// Unlisted letters, a digit, space, NUL, é, fullwidth G and dotless ı all parse to nothing.
// short_name_of_letter falls back to "GPS" for them instead of failing, yet lower-case 'r' still
// maps to "GLO".
TEST(GnssSystem, UnknownLettersGiveNothingAndShortNameGps) {
    for (char32_t c : {U'D', U'X', U'9', U' ', U'\0', U'\u00e9', U'\uFF27' /* fullwidth G */, U'\u0131'}) {
        EXPECT_EQ(parse_system_letter(c), std::nullopt) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(short_name_of_letter(c), "GPS");
    }
    EXPECT_EQ(short_name_of_letter(U'r'), "GLO");
}

// The letter may be either case, and spaces or one plus sign may sit between it and the number.
// Surrounding whitespace is trimmed, including no-break and ideographic spaces. PRN 0 and any
// value up to 4294967295 are accepted, and one more overflows uint32 and is rejected. A missing
// letter or number, trailing characters, a minus, a bare plus, unknown letters and non-ASCII near
// the digits all fail.
TEST(Satellite, ParseAcceptsAndRejects) {
    struct Row {
        std::string_view in;
        std::optional<Satellite> want;
    };
    const Row rows[] = {
        {"G05", Satellite{GnssSystem::GPS, 5}},
        {"G5", Satellite{GnssSystem::GPS, 5}},
        {"g05", Satellite{GnssSystem::GPS, 5}},
        {"G 5", Satellite{GnssSystem::GPS, 5}},
        {" G05 ", Satellite{GnssSystem::GPS, 5}},
        {"G+5", Satellite{GnssSystem::GPS, 5}},
        {" g 7 ", Satellite{GnssSystem::GPS, 7}},
        {"\u00A0E11\u3000", Satellite{GnssSystem::Galileo, 11}},
        {"R0", Satellite{GnssSystem::GLONASS, 0}},
        {"C123", Satellite{GnssSystem::BeiDou, 123}},
        {"M01", Satellite{GnssSystem::Mixed, 1}},
        {"G4294967295", Satellite{GnssSystem::GPS, 4294967295u}},
        {"G4294967296", std::nullopt},
        {"", std::nullopt},
        {"G", std::nullopt},
        {" G ", std::nullopt},
        {"GPS", std::nullopt},
        {"G5a", std::nullopt},
        {"G-5", std::nullopt},
        {"G+", std::nullopt},
        {"X01", std::nullopt},
        {"05", std::nullopt},
        {"\u00e905", std::nullopt},
        {"G0\u00e9", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_satellite(r.in), r.want) << r.in;
}

// The number is zero-padded to at least two digits, with longer numbers left as they are, and
// parsing the text must give back the same satellite.
TEST(Satellite, TextFormPadsToTwoDigits) {
    const std::pair<Satellite, std::string_view> rows[] = {
        {{GnssSystem::GPS, 5}, "G05"},
        {{GnssSystem::GLONASS, 24}, "R24"},
        {{GnssSystem::BeiDou, 123}, "C123"},
        {{GnssSystem::GPS, 0}, "G00"},
        {{GnssSystem::SBAS, 4294967295u}, "S4294967295"},
    };
    for (const auto& [sat, text] : rows) {
        EXPECT_EQ(to_string(sat), text);
        EXPECT_EQ(parse_satellite(text), sat);
    }
}

// The result C, E, G, I, J, M, R, S follows the letters alphabetically, not the enum's order,
// which puts GPS first. Within G the numbers rise.
TEST(Satellite, OrderedByLetterThenPrn) {
    std::vector<Satellite> sats;
    for (const char* id : {"S20", "R01", "G10", "M01", "J03", "I02", "G02", "E11", "C01", "G100"})
        sats.push_back(*parse_satellite(id));
    std::sort(sats.begin(), sats.end());
    std::vector<std::string> ids;
    for (const auto& s : sats) ids.push_back(to_string(s));
    EXPECT_EQ(ids, (std::vector<std::string>{"C01", "E11", "G02", "G10", "G100", "I02", "J03", "M01", "R01",
                                             "S20"}));
}

// A code is exactly three characters after trimming: a kind letter in either case, one band digit,
// and an attribute upper-cased in the text form. "C01" reads as band 0 with attribute '1', and '*'
// is allowed. Wrong length, unknown kind Q, a non-digit band, an inner space and a non-ASCII
// attribute are all rejected, whether UTF-8 é or a lone 0xA9 byte.
TEST(ObservationCode, ParseAndTextForm) {
    struct Row {
        std::string_view in;
        std::optional<ObservationCode> want;
        std::string_view text;
    };
    const Row rows[] = {
        {"C1C", ObservationCode{ObservationKind::Code, 1, 'C'}, "C1C"},
        {"c1c", ObservationCode{ObservationKind::Code, 1, 'C'}, "C1C"},
        {" S2W ", ObservationCode{ObservationKind::Snr, 2, 'W'}, "S2W"},
        {"s2w", ObservationCode{ObservationKind::Snr, 2, 'W'}, "S2W"},
        {"L5q", ObservationCode{ObservationKind::Phase, 5, 'Q'}, "L5Q"},
        {"D9X", ObservationCode{ObservationKind::Doppler, 9, 'X'}, "D9X"},
        {"X1C", ObservationCode{ObservationKind::Channel, 1, 'C'}, "X1C"},
        {"C01", ObservationCode{ObservationKind::Code, 0, '1'}, "C01"},
        {"C1*", ObservationCode{ObservationKind::Code, 1, '*'}, "C1*"},
        {"C1", std::nullopt, ""},
        {"C1CX", std::nullopt, ""},
        {"Q1C", std::nullopt, ""},
        {"CAC", std::nullopt, ""},
        {"C 1", std::nullopt, ""},
        {"C1\u00e9", std::nullopt, ""},
        {"C1\xA9", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& r : rows) {
        const auto got = parse_observation_code(r.in);
        EXPECT_EQ(got, r.want) << r.in;
        if (got) {
            EXPECT_EQ(to_string(*got), r.text);
        }
    }
}

// For every pair, comparing code_text_key values must agree with comparing the text forms. "C10"
// (band 1, attribute '0') therefore sorts before "C1C".
TEST(ObservationCode, TextKeyOrdersAsText) {
    std::vector<ObservationCode> codes;
    for (const char* t : {"S1C", "C2W", "C1C", "L1C", "C1W", "X1C", "D5Q", "C10"})
        codes.push_back(*parse_observation_code(t));
    for (const auto& a : codes)
        for (const auto& b : codes)
            EXPECT_EQ(code_text_key(a) < code_text_key(b), to_string(a) < to_string(b))
                << to_string(a) << " " << to_string(b);
}

}  // namespace
