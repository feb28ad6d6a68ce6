/*
 * Checks how record text becomes epoch records, for both RINEX 3 and RINEX 2 input. It covers
 * epoch lines and their lenient defaults, satellite lines and field slicing, repeated satellites,
 * event records, RINEX 2 type names, the shape test for RINEX 2 epoch lines, multi-line satellite
 * blocks and two-digit years. Each test builds its input from the shared fixture helpers and reads
 * it with read_text or read_ok. dump turns one record into nested sorted maps of satellite, code
 * and printed observation, so a whole record compares in one expectation.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rinex/obs_reader/records.hpp"
#include "test_rinex_fixtures.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using rinex_fixture::field;
using rinex_fixture::hline;
using rinex_fixture::read_text;
using rinex_fixture::v2_epoch;
using rinex_fixture::v3_epoch;
using rinex_fixture::v3_header;
using rinex_fixture::version_line;

// A record as text: "G05: C1C=20000000.5/l1/s-, S1C=45" with indicators shown when present.
using Dump = std::map<std::string, std::map<std::string, std::string>>;

// Prints the value with four decimals, then adds " l<n>" and " s<n>" only when that indicator was
// read, so "45.5000 s6" means an SSI but no LLI.
std::string show(const Observation& o) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", o.value);
    std::string s = buf;
    if (o.lli) s += " l" + std::to_string(*o.lli);
    if (o.ssi) s += " s" + std::to_string(*o.ssi);
    return s;
}

// Both map levels are sorted, so neither entry order nor observation order affects the comparison.
Dump dump(const ObsStore& s, std::size_t r) {
    Dump out;
    for (const SatEntry& e : s.entries(s.records()[r])) {
        auto& codes = out[to_string(e.satellite)];
        const SatObservations obs = s.observations(e);
        for (std::size_t k = 0; k < obs.size(); ++k) codes[to_string(obs.code(k))] = show(obs.observation(k));
    }
    return out;
}

// On failure the reader's error text is printed and nullptr is returned, so callers must
// ASSERT_TRUE the pointer before using it.
ObsStorePtr read_ok(const std::string& text) {
    auto store = read_text(text);
    EXPECT_TRUE(store) << (store ? "" : store.error().text());
    return store ? *store : nullptr;
}

// The rows show that fields are read leniently. A sign is accepted and trailing junk after the
// digits is ignored. Out-of-range values such as month 99 are kept. An unreadable hour, second or
// flag becomes 0, and an unreadable year becomes 2000.
TEST(RinexV3Records, EpochLineFieldsAndDefaults) {
    struct Row {
        std::string line;
        Epoch epoch;
        std::uint8_t flag;
        std::optional<double> clock;
    };
    const std::string base = "> 2020 01 01 00 00  0.0000000  0  0";  // 35 characters
    // The clock offset is read only when text follows the 35 columns and parses as a number;
    // trailing spaces or garbage leave it empty.
    const Row rows[] = {
        {base, {2020, 1, 1, 0, 0, 0.0}, 0, std::nullopt},
        {base + "       0.000123456789", {2020, 1, 1, 0, 0, 0.0}, 0, 0.000123456789},
        {base + "     ", {2020, 1, 1, 0, 0, 0.0}, 0, std::nullopt},  // 40 characters
        {base + "      xxxxxxxxxxxxxxx", {2020, 1, 1, 0, 0, 0.0}, 0, std::nullopt},
        {"> 2024 12 31 23 59 59.9990000  1  0", {2024, 12, 31, 23, 59, 59.999}, 1, std::nullopt},
        {">   -5 +3 1x ab  7 12.5        6  0", {-5, 3, 1, 0, 7, 12.5}, 6, std::nullopt},
        {">  abc 99 99 99 99 ???????????  x  0", {2000, 99, 99, 99, 99, 0.0}, 0, std::nullopt},
    };
    for (const Row& r : rows) {
        // Each row is a lone epoch line with a satellite count of 0, so exactly one record with no
        // entries results.
        const auto store = read_ok(v3_header() + r.line + "\n");
        ASSERT_TRUE(store);
        ASSERT_EQ(store->records().size(), 1u) << r.line;
        const EpochRecord& rec = store->records()[0];
        EXPECT_EQ(rec.epoch, r.epoch) << r.line;
        EXPECT_EQ(rec.flag, r.flag) << r.line;
        EXPECT_EQ(rec.clock_offset, r.clock) << r.line;
    }
}

TEST(RinexV3Records, ShortEpochLineFailsWithItsLineNumber) {
    const std::string header = v3_header();  // three lines: 0, 1, 2
    // Lines count from 0: the epoch line is 3, "junk" is 4, and the line cut to 31 characters is
    // 5, which is the number the error names.
    const std::string text = header + v3_epoch(2020, 1, 1, 0, 0, 0, 0, 0) + "junk\n" +
                             std::string("> 2020 01 01 00 00 30.0000000  0").substr(0, 31) + "\n";
    const auto store = read_text(text);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().text(), "RINEX parsing error at line 5: Epoch line too short");
}

TEST(RinexV3Records, SatelliteLinesAndObservationFields) {
    // G declares C1C twice, so a later C1C field replaces the earlier one. E declares no codes, so
    // its satellites get entries but no observations.
    const std::string header = version_line("3.04") + hline("G    4 C1C L1C S1C C1C", "SYS / # / OBS TYPES") +
                               hline("E    0", "SYS / # / OBS TYPES") + hline("", "END OF HEADER");
    // Nine satellite lines are announced, and nine lines are taken whatever they hold, including
    // the final line starting with '>', whose id is not a satellite. R01, X01 and the short "G1"
    // are skipped. A blank or unreadable field, such as G07's, leaves that code out even when
    // indicators are present.
    const std::string text =
        header + v3_epoch(2020, 1, 1, 0, 0, 0, 0, 9) + "G05" + field("20000000.125", '7') +
        field("105000000.25", '1', '8') + field("45.5", ' ', '6') + field("20000001.000") +
        "\n" +                                                              // C1C twice: the later wins
        "G07" + field("") + field("abc") + field("   ", '1', '2') + "\n" +  // all blank: still present
        "E11" + field("1.0") + "\n" +                                       // E declares no codes
        "R01" + field("1.0") + "\n" +                                       // R undeclared: skipped
        "G1\n" +                                                            // too short
        "X01" + field("1.0") + "\n" +                                       // no such system
        "G08" + field("-0.5") + field("1e3").substr(0, 14) + "\n" +         // cut short by the line end
        "G 9" + field("2.5E+01") + field("") + field("nan") + "\n" +
        "> this line counts as a satellite line\n" + v3_epoch(2020, 1, 1, 0, 0, 30, 0, 1) + " G05" +
        "\n";  // id is columns 1-3 only
    const auto store = read_ok(text);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->records().size(), 2u);
    // G05's C1C is the second C1C field, which carries no indicators. G08's second field, cut to
    // 14 characters, still reads as 1000. "G 9" reads as G09, and its "nan" is kept as NaN.
    const Dump expected = {
        {"G05", {{"C1C", "20000001.0000"}, {"L1C", "105000000.2500 l1 s8"}, {"S1C", "45.5000 s6"}}},
        {"G07", {}},
        {"E11", {}},
        {"G08", {{"C1C", "-0.5000"}, {"L1C", "1000.0000"}}},
        {"G09", {{"C1C", "25.0000"}, {"S1C", "nan"}}},
    };
    EXPECT_EQ(dump(*store, 0), expected);
    EXPECT_EQ(dump(*store, 1), (Dump{{"G00", {{"C1C", "5.0000"}}}}));  // " G0" is G00
    // Six satellites have entries: G05, G07, E11, G08, G09 and G00. The skipped lines add none.
    const std::vector<Satellite> sats(store->satellites().begin(), store->satellites().end());
    EXPECT_EQ(sats.size(), 6u);
}

TEST(RinexV3Records, SatelliteTwiceKeepsTheLaterLine) {
    const std::string text = v3_header() + v3_epoch(2020, 1, 1, 0, 0, 0, 0, 3) + "G05" + field("1.0") +
                             field("2.0") + "\nG06" + field("3.0") + "\nG05" + field("") + field("4.0") +
                             "\n";
    const auto store = read_ok(text);
    ASSERT_TRUE(store);
    // The second G05 line replaces the whole first one, so its C1C of 1.0 is gone rather than
    // merged.
    EXPECT_EQ(dump(*store, 0), (Dump{{"G05", {{"L1C", "4.0000"}}}, {"G06", {{"C1C", "3.0000"}}}}));
}

// The stray line before the first epoch is skipped. The flag 4 record consumes its three special
// lines unread, even the ones shaped like a satellite line or an epoch line. Flags 2, 3 and 5 with
// a count of 0 add no record, while flags 6 and 1 are kept like flag 0.
TEST(RinexV3Records, EventRecordsAreConsumedAndDropped) {
    const std::string text = v3_header() + "comment between epochs\n" + v3_epoch(2020, 1, 1, 0, 0, 0, 4, 3) +
                             hline("G05 looks like a satellite", "COMMENT") + "> not an epoch\n" + "G06" +
                             field("1.0") + "\n" + v3_epoch(2020, 1, 1, 0, 0, 30, 0, 1) + "G07" +
                             field("2.0") + "\n" + v3_epoch(2020, 1, 1, 0, 1, 0, 2, 0) +
                             v3_epoch(2020, 1, 1, 0, 1, 0, 3, 0) + v3_epoch(2020, 1, 1, 0, 1, 0, 5, 0) +
                             v3_epoch(2020, 1, 1, 0, 1, 0, 6, 1) + "G08" + field("3.0") + "\n" +
                             v3_epoch(2020, 1, 1, 0, 1, 30, 1, 5) + "G09" +
                             field("4.0");  // input ends: the record keeps what was read
    const auto store = read_ok(text);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->records().size(), 3u);
    EXPECT_EQ(dump(*store, 0), (Dump{{"G07", {{"C1C", "2.0000"}}}}));
    EXPECT_EQ(store->records()[1].flag, 6);
    EXPECT_EQ(dump(*store, 1), (Dump{{"G08", {{"C1C", "3.0000"}}}}));
    EXPECT_EQ(store->records()[2].flag, 1);
    EXPECT_EQ(dump(*store, 2), (Dump{{"G09", {{"C1C", "4.0000"}}}}));
}

std::string v2_header(std::string_view types) {
    return version_line("2.11", 'M') + hline(types, "# / TYPES OF OBSERV") + hline("", "END OF HEADER");
}

TEST(RinexV2Records, TypeNamesMapToCodes) {
    struct Row {
        std::string_view name;
        std::optional<std::string_view> code;
    };
    // Band 1 and 2 names take attribute C, P names become code kind with attribute P, band 5 takes
    // attribute X, and lower case is accepted. P5, C7, T1 and names that are not two characters
    // long have no code.
    const Row rows[] = {
        {"C1", "C1C"},        {"P1", "C1P"},        {"L1", "L1C"},        {"D1", "D1C"},
        {"S1", "S1C"},        {"C2", "C2C"},        {"P2", "C2P"},        {"L2", "L2C"},
        {"D2", "D2C"},        {"S2", "S2C"},        {"C5", "C5X"},        {"L5", "L5X"},
        {"D5", "D5X"},        {"S5", "S5X"},        {"l1", "L1C"},        {"p2", "C2P"},
        {"P5", std::nullopt}, {"C7", std::nullopt}, {"T1", std::nullopt}, {"L1C", std::nullopt},
        {"L", std::nullopt},
    };
    for (const Row& r : rows) {
        const auto c = v2_type_code(r.name);
        EXPECT_EQ(c ? std::optional<std::string>(to_string(*c)) : std::nullopt,
                  r.code ? std::optional<std::string>(*r.code) : std::nullopt)
            << r.name;
    }
}

TEST(RinexV2Records, EpochLinesAreRecognisedByShape) {
    struct Row {
        std::string line;
        bool epoch;
    };
    // An epoch line needs the leading space before the year, a '.' in the seconds and at least the
    // flag columns. A 28-character line, a comma, a letter in the year or a data line are all
    // rejected.
    const Row rows[] = {
        {" 21  1  1  0  0  0.0000000  0  1G01", true},
        {" 98 12 31 23 59 59.9990000  0  0", true},
        {"  5  1  1  0  0  0.0000000  0  0", true},  // one-digit year
        {" 21  1  1  0  0  0.0000000  ", false},     // 28 characters
        {"21  1  1  0  0  0.0000000  0  1G01", false},
        {" 21  1  1  0  0  0,0000000  0  1G01", false},
        {"  23619095.450  -53875.632 8 -41981.375 4  23619095.7", false},
        {" x1  1  1  0  0  0.0000000  0  1G01", false},
    };
    for (const Row& r : rows) EXPECT_EQ(is_v2_epoch_line(r.line), r.epoch) << r.line;
}

TEST(RinexV2Records, BlocksSatelliteListsAndObservationLines) {
    // Six types, two lines per satellite; C7 has no code and is skipped in every record.
    const std::string header = v2_header("     7    L1    C1    P2    L2    S1    S2    C7");
    // Twelve satellites fill the first epoch line and the clock offset follows them. The remaining
    // two, R13 and " 14", come on a continuation line indented by 32 spaces, where a blank system
    // letter reads as GPS.
    const std::string sat14 = "G01G02G03G04G05G06G07G08G09G10G11G12";
    // The receiver clock offset in columns 69-80 of the epoch line is not a satellite.
    std::string text = header + "stray line before any epoch\n" +
                       v2_epoch(98, 2, 3, 4, 5, 6.5, 0, 14, sat14 + "-0.123456789") + std::string(32, ' ') +
                       "R13 14\n";
    // Seven types make two lines per satellite: five fields on the first line, S2 and C7 on the
    // next. Most satellites get L1=n.125 with LLI 1 and C1=n, followed by a blank second line.
    for (int j = 0; j < 14; ++j) {
        const std::string v = std::to_string(j + 1);
        if (j == 1) {
            text += "\n\n";  // G02: blank lines, absent from the record
        } else if (j == 13) {
            text +=
                field("5.0") + field("") + field("7.0", ' ', '9') + "\n" + field("9.0") + field("8.0") + "\n";
        } else {
            text += field(v + ".125", '1') + field(v) + "\n\n";
        }
    }
    // The flag 4 record consumes its two COMMENT lines. The flag 6 record, with year 85, lists "
    // 3" and "G 4", which read as G03 and G04, and G04's single line ends the input.
    text += v2_epoch(5, 1, 1, 0, 0, 0.0, 4, 2, "") + hline("G01 in a comment", "COMMENT") +
            hline("", "COMMENT") + v2_epoch(85, 1, 1, 0, 0, 0.0, 6, 2, "  3G 4") + field("1.5") + "\n" +
            field("") + "\n" + field("2.5");  // the last line has no newline
    const auto store = read_ok(text);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->records().size(), 2u);
    EXPECT_EQ(store->records()[0].epoch, (Epoch{1998, 2, 3, 4, 5, 6.5}));
    EXPECT_FALSE(store->records()[0].clock_offset);
    const Dump first = dump(*store, 0);
    // G02's two blank lines give it no observations and therefore no entry; C7 values such as
    // G14's 8.0 are dropped.
    EXPECT_EQ(first.size(), 13u);  // 14 listed, G02 without observations
    EXPECT_FALSE(first.contains("G02"));
    EXPECT_EQ(first.at("G01"), (std::map<std::string, std::string>{{"L1C", "1.1250 l1"}, {"C1C", "1.0000"}}));
    EXPECT_EQ(first.at("G12"),
              (std::map<std::string, std::string>{{"L1C", "12.1250 l1"}, {"C1C", "12.0000"}}));
    EXPECT_EQ(first.at("R13"),
              (std::map<std::string, std::string>{{"L1C", "13.1250 l1"}, {"C1C", "13.0000"}}));
    EXPECT_EQ(first.at("G14"), (std::map<std::string, std::string>{
                                   {"L1C", "5.0000"}, {"C2P", "7.0000 s9"}, {"S2C", "9.0000"}}));
    EXPECT_EQ(store->records()[1].epoch.year, 1985);
    EXPECT_EQ(store->records()[1].flag, 6);
    EXPECT_EQ(dump(*store, 1), (Dump{{"G03", {{"L1C", "1.5000"}}}, {"G04", {{"L1C", "2.5000"}}}}));
}

TEST(RinexV2Records, SlotsThatCannotBeReadKeepTheirPlace) {
    const std::string header = v2_header("     1    C1");
    // Slots are three characters wide: G01, X02, a blank slot, "E 3", "  7" and G01. With one
    // type, each slot owns one line.
    const std::string text = header + v2_epoch(21, 1, 1, 0, 0, 0.0, 0, 6, "G01X02   E 3  7G01") +
                             field("1.0") + "\n" + field("2.0") + "\n" + field("3.0") + "\n" + field("4.0") +
                             "\n" + field("5.0") + "\n" + field("6.0") + "\n";
    const auto store = read_ok(text);
    ASSERT_TRUE(store);
    // X02 and the blank slot are skipped but own lines 2 and 3; G01 named twice keeps the later.
    EXPECT_EQ(
        dump(*store, 0),
        (Dump{{"E03", {{"C1C", "4.0000"}}}, {"G07", {{"C1C", "5.0000"}}}, {"G01", {{"C1C", "6.0000"}}}}));
}

TEST(RinexV2Records, YearsAndFlags) {
    const std::string header = v2_header("     1    C1");
    struct Row {
        int yy;
        int flag;
        int year;  // 0: not stored
    };
    // Two-digit years 80 to 99 go to the 1900s and 0 to 79 to the 2000s. Flags 2, 3 and 5 store no
    // record, while flags 1 and 6 do.
    const Row rows[] = {{98, 0, 1998}, {5, 0, 2005}, {79, 1, 2079}, {80, 0, 1980},
                        {21, 2, 0},    {21, 3, 0},   {21, 5, 0},    {21, 6, 2021}};
    for (const Row& r : rows) {
        const auto store =
            read_ok(header + v2_epoch(r.yy, 1, 1, 0, 0, 0.0, r.flag, 1, "G01") + field("1.0") + "\n");
        ASSERT_TRUE(store);
        ASSERT_EQ(store->records().size(), r.year ? 1u : 0u) << r.yy << " flag " << r.flag;
        if (r.year) {
            EXPECT_EQ(store->records()[0].epoch.year, r.year);
        }
    }
}

}  // namespace
