/*
 * Checks the observation header parser. It covers the version text, which versions are rejected,
 * the field each label fills from its columns, and what stays empty when lines are missing or
 * unreadable. It also covers which repeated lines replace an earlier value and which ones add to a
 * list. Each text is built with hline, so every label starts at character column 60. header_of
 * feeds the text to read_obs_header alone, while read_text reads a whole store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rinex/obs_reader/header_parser.hpp"
#include "test_rinex_fixtures.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using rinex_fixture::hline;
using rinex_fixture::read_text;
using rinex_fixture::version_line;

// The buffer size of 64 is shorter than a full header line of 60 columns plus its label.
Result<ObsHeader> header_of(const std::string& text) {
    io::MemorySource src(text);
    io::LineSource lines(src, 64);
    return read_obs_header(lines);
}

std::vector<std::string> code_texts(const std::vector<ObservationCode>& codes) {
    std::vector<std::string> out;
    for (const auto& c : codes) out.push_back(to_string(c));
    return out;
}

// Examples: "3.11x" ignores what follows the digits and gives {3,11}. "3.05.1" stops at the second
// dot and gives {3,5}. A leading '+' is accepted. Majors 1 and 5 are rejected. A side of the dot
// with no digits, or a non-digit right after it, gives nullopt. So does "256.0".
TEST(RinexHeader, VersionText) {
    struct Row {
        std::string_view text;
        std::optional<RinexVersion> expected;
    };
    const Row rows[] = {
        {"3.04", RinexVersion{3, 4}},  {"2.11", RinexVersion{2, 11}},  {"4.00", RinexVersion{4, 0}},
        {"3.5", RinexVersion{3, 5}},   {"3.11x", RinexVersion{3, 11}}, {"3.05.1", RinexVersion{3, 5}},
        {"+3.04", RinexVersion{3, 4}}, {"1.0", std::nullopt},          {"5.00", std::nullopt},
        {"3", std::nullopt},           {"3.", std::nullopt},           {".04", std::nullopt},
        {"3.x4", std::nullopt},        {"256.0", std::nullopt},        {"", std::nullopt},
    };
    // nullopt stands for a rejected text.
    for (const Row& r : rows) EXPECT_EQ(parse_rinex_version(r.text), r.expected) << r.text;
}

TEST(RinexHeader, UnsupportedVersionEndsTheRead) {
    for (const std::string_view v : {"1.0", "3", "9.99"}) {
        const auto store = read_text(version_line(v) + hline("", "END OF HEADER"));
        ASSERT_FALSE(store);
        // The message quotes the version exactly as written, e.g. "9.99".
        EXPECT_EQ(store.error().text(), "Unsupported RINEX version: " + std::string(v));
    }
}

// One header with every label, including some unusual forms. A lowercase 'g' or 'r' still names
// GPS or GLONASS, and a lowercase code is upper-cased. A line for an unknown system is skipped,
// and its continuation extends G. Slots that are no three-character code are dropped. A second G
// block appends to the first. A mixed-case label does not match, and nothing after END OF HEADER
// is read.
TEST(RinexHeader, EveryLabelAtItsColumns) {
    const std::string text =
        version_line("2.11", 'g') +
        hline("teqc  2019Feb25     Operator            20210101 00:00:00UTC", "PGM / RUN BY / DATE") +
        hline("  ZIMM", "MARKER NAME") + hline("14001M004           extra", "MARKER NUMBER") +
        hline("GEODETIC", "MARKER TYPE") +
        hline("Jürgen Müller       Agency Name", "OBSERVER / AGENCY") +  // non-ASCII keeps columns
        hline("5906K49219          TRIMBLE NETR9       5.45", "REC # / TYPE / VERS") +
        hline("1234                TRM59800.00     NONE", "ANT # / TYPE") +
        hline("  4331297.3480   567555.6390  4633133.7280", "APPROX POSITION XYZ") +
        hline("        0.0000        0.0000", "ANTENNA: DELTA H/E/N") +  // two numbers: absent
        hline("     7    L1    L2    C1    P2    P1    S1    S2", "# / TYPES OF OBSERV") +
        hline("          C5    x", "# / TYPES OF OBSERV") +
        hline("G    3 C1C L1C S1C", "SYS / # / OBS TYPES") + hline("       C2W L2W", "SYS / # / OBS TYPES") +
        hline("X    1 C1C", "SYS / # / OBS TYPES") +             // unknown system: skipped
        hline("       C5Q  Q1 ZZZ C1", "SYS / # / OBS TYPES") +  // continues G; bad slots skipped
        hline("r    2 c1c S1P", "SYS / # / OBS TYPES") +
        hline("G    1 D1C", "SYS / # / OBS TYPES") +  // a second block extends G
        hline("    30.000", "INTERVAL") +
        hline("  2021     1     1     0     0    0.0000000     GPS", "TIME OF FIRST OBS") +
        hline("  2021     1     1    23    59   30.0000000     GPS", "TIME OF LAST OBS") +
        hline("    18", "LEAP SECONDS") + hline("    31", "# OF SATELLITES") +
        hline(" 24 R01  1 R02 -4 R03  5", "GLONASS SLOT / FRQ #") +
        hline("    R09 -2 RR10 -7 R11", "GLONASS SLOT / FRQ #") +
        hline(" C1C  -10.000 C1P xx L2C 5.5", "GLONASS COD/PHS/BIS") + hline("first comment", "COMMENT") +
        hline("  second  ", "COMMENT") + hline("  SHOULD NOT COUNT", "Marker Name") +  // case matters
        hline("", "END OF HEADER") + hline("AFTER", "MARKER NAME");
    const auto h = header_of(text);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->version, (RinexVersion{2, 11}));
    EXPECT_EQ(h->file_type, U'O');
    EXPECT_EQ(h->satellite_system, GnssSystem::GPS);
    // The first 20 columns, with trailing spaces trimmed and the inner double space kept.
    EXPECT_EQ(h->program, "teqc  2019Feb25");
    EXPECT_EQ(h->run_by, "Operator");
    EXPECT_EQ(h->date, "20210101 00:00:00UTC");
    EXPECT_EQ(h->marker_name, "ZIMM");
    // Only the first 20 columns count, so "extra" beyond them is dropped.
    EXPECT_EQ(h->marker_number, "14001M004");
    EXPECT_EQ(h->marker_type, "GEODETIC");
    // The field boundary falls after 20 characters, not 20 bytes, so the two names split
    // correctly.
    EXPECT_EQ(h->observer, "Jürgen Müller");
    EXPECT_EQ(h->agency, "Agency Name");
    EXPECT_EQ(h->receiver_number, "5906K49219");
    EXPECT_EQ(h->receiver_type, "TRIMBLE NETR9");
    EXPECT_EQ(h->receiver_version, "5.45");
    EXPECT_EQ(h->antenna_number, "1234");
    EXPECT_EQ(h->antenna_type, "TRM59800.00     NONE");
    EXPECT_EQ(h->approx_position, (std::array<double, 3>{4331297.348, 567555.639, 4633133.728}));
    // The line has two numbers where three are needed, so the field stays empty.
    EXPECT_FALSE(h->antenna_delta);
    // The count says 7, yet all nine names are kept, including the continuation's "C5" and "x".
    // The count does not limit the list.
    EXPECT_EQ(h->obs_types_v2,
              (std::vector<std::string>{"L1", "L2", "C1", "P2", "P1", "S1", "S2", "C5", "x"}));
    ASSERT_EQ(h->obs_types.size(), 2u);
    EXPECT_EQ(code_texts(h->obs_types.at(GnssSystem::GPS)),
              (std::vector<std::string>{"C1C", "L1C", "S1C", "C2W", "L2W", "C5Q", "D1C"}));
    EXPECT_EQ(code_texts(h->obs_types.at(GnssSystem::GLONASS)), (std::vector<std::string>{"C1C", "S1P"}));
    EXPECT_EQ(h->interval, 30.0);
    EXPECT_EQ(h->time_of_first_obs, (Epoch{2021, 1, 1, 0, 0, 0.0}));
    EXPECT_EQ(h->time_system, "GPS");
    EXPECT_EQ(h->time_of_last_obs, (Epoch{2021, 1, 1, 23, 59, 30.0}));
    EXPECT_EQ(h->leap_seconds, 18);
    EXPECT_EQ(h->num_satellites, 31u);
    // "RR10" still gives slot 10. "R11" with no frequency is dropped, and the leading 24 does not
    // limit the entries.
    EXPECT_EQ(h->glonass_slots,
              (std::map<std::uint32_t, std::int8_t>{{1, 1}, {2, -4}, {3, 5}, {9, -2}, {10, -7}}));
    // "C1P xx" has no readable number and is dropped, while the other pairs survive.
    EXPECT_EQ(h->glonass_biases, (std::map<std::string, double>{{"C1C", -10.0}, {"L2C", 5.5}}));
    // Comments are trimmed on both sides.
    EXPECT_EQ(h->comments, (std::vector<std::string>{"first comment", "second"}));
}

// Every value here is malformed, so each optional field stays empty. A position has two numbers, a
// time has five fields or a letter, the leap seconds are fractional, and the satellite count is
// negative. A channel of 999 does not fit the signed byte, and a slot has no pair. Even with no
// version line and no END OF HEADER, the read succeeds.
TEST(RinexHeader, DefaultsWhenLinesAreMissingOrUnreadable) {
    const std::string text =
        hline("  1.0  2.0", "APPROX POSITION XYZ") + hline("   abc", "INTERVAL") +
        hline("  2021     1     1     0     0", "TIME OF FIRST OBS") +  // five fields
        hline("  2021     1     x     0     0   0.0", "TIME OF LAST OBS") + hline("  -1.5", "LEAP SECONDS") +
        hline("    -3", "# OF SATELLITES") +
        hline(" R01 999 R02", "GLONASS SLOT / FRQ #") +  // channel out of range; incomplete pair
        hline(" C1C", "GLONASS COD/PHS/BIS") +           // no pair, but the map is present
        hline("       C1C", "SYS / # / OBS TYPES");      // a continuation with nothing before
    const auto h = header_of(text);                      // no END OF HEADER either
    ASSERT_TRUE(h);
    // With no version line, the version defaults to 3.5.
    EXPECT_EQ(h->version, (RinexVersion{3, 5}));
    EXPECT_EQ(h->file_type, U'O');
    EXPECT_FALSE(h->satellite_system);
    EXPECT_FALSE(h->approx_position);
    EXPECT_FALSE(h->interval);
    EXPECT_FALSE(h->time_of_first_obs);
    EXPECT_EQ(h->time_system, "");
    EXPECT_FALSE(h->time_of_last_obs);
    EXPECT_FALSE(h->leap_seconds);
    EXPECT_FALSE(h->num_satellites);
    EXPECT_TRUE(h->glonass_slots.empty());
    // The bias line exists but holds no pair, so the map is present and empty.
    ASSERT_TRUE(h->glonass_biases);
    EXPECT_TRUE(h->glonass_biases->empty());
    // A continuation line with no system before it adds nothing.
    EXPECT_TRUE(h->obs_types.empty());

    // Without any record the store has no epochs and the header's interval stands.
    const auto store = read_text(hline("    15", "INTERVAL"));
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->records().size(), 0u);
    // With no records, epoch_interval falls back to the header's INTERVAL of 15.
    EXPECT_EQ(epoch_interval(**store), 15.0);
}

// Repeated single-valued lines replace the earlier value. The second version line gives 3.02 with
// system E, and the last MARKER NAME gives "B". An unreadable INTERVAL is ignored instead. GLONASS
// slot lines accumulate into one map, where "R5" and "R05" are the same key, so the later 3
// replaces 1.
TEST(RinexHeader, LaterSingleValuedLinesWinListsAccumulate) {
    const std::string text = version_line("2.11") + version_line("3.02", 'E') + hline("A", "MARKER NAME") +
                             hline("B", "MARKER NAME") + hline("    10", "INTERVAL") +
                             hline("    oops", "INTERVAL") + hline(" 1 R05  1", "GLONASS SLOT / FRQ #") +
                             hline(" R5  3", "GLONASS SLOT / FRQ #");
    const auto h = header_of(text);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->version, (RinexVersion{3, 2}));
    EXPECT_EQ(h->satellite_system, GnssSystem::Galileo);
    EXPECT_EQ(h->marker_name, "B");
    EXPECT_EQ(h->interval, 10.0);  // an unreadable line leaves the earlier value
    EXPECT_EQ(h->glonass_slots, (std::map<std::uint32_t, std::int8_t>{{5, 3}}));  // R5 and R05 agree
}

}  // namespace
