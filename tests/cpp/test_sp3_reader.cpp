// Orbit file reading: header values, exact columns, skipped and kept records, real files.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "gzip_fixture.hpp"
#include "navigation/sp3/sp3_data.hpp"
#include "shared_data.hpp"
#include "sp3_fixture.hpp"

namespace kestrune::orbits {
namespace {

using namespace geometry;

using namespace sp3_fixture;

// Puts a "\n" after every line, the last one included, so each fixture ends with a line end; an
// empty list gives an empty text.
std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Writes the text to a temporary file and reads it through read_sp3. A failed read is reported
// with its error text, and the default Sp3Data is returned in its place, so the caller's own
// checks fail on empty data instead of touching a missing value.
Sp3Data read_text(const std::string& content) {
    TempFile f(content);
    auto data = read_sp3(f.path());
    EXPECT_TRUE(data.has_value()) << (data ? "" : data.error().text());
    return data ? std::move(*data) : Sp3Data{};
}

// Dereferences parse_satellite's result unchecked, so use it only with identifiers that parse.
Satellite sat(const char* id) {
    return *parse_satellite(id);
}

// The values read_sp3 should report for the header lines in `lines`. When a line is absent or
// unreadable they fall back to 0 epochs and a 900 s interval.
struct HeaderCase {
    const char* name;
    std::vector<std::string> lines;
    std::uint64_t num_epochs;
    double interval;
};

class Sp3Header : public ::testing::TestWithParam<HeaderCase> {};

// Only header lines are given: no epoch or record lines are needed for num_epochs and interval to
// be set.
TEST_P(Sp3Header, ReadsDeclaredValuesOrDefaults) {
    const auto& c = GetParam();
    const Sp3Data d = read_text(join(c.lines));
    EXPECT_EQ(d.num_epochs, c.num_epochs);
    EXPECT_EQ(d.interval, c.interval);
}

// The fallbacks work line by line. With the first line alone the epoch count of 96 stays and the
// interval drops to 900. An unknown version letter ('e'), lines cut to 59 columns, or a stray 'x'
// inside either number leaves the default for the affected value.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sp3Header,
    ::testing::Values(
        HeaderCase{"both_lines", {header1(96), header2(300.0)}, 96, 300.0},
        HeaderCase{"version_a", {header1(12, 'a'), header2(30.5)}, 12, 30.5},
        HeaderCase{"version_d", {header1(289, 'd'), header2(0.25)}, 289, 0.25},
        HeaderCase{"no_header", {}, 0, 900.0}, HeaderCase{"no_second_line", {header1(96)}, 96, 900.0},
        HeaderCase{"unknown_version_letter", {header1(96, 'e')}, 0, 900.0},
        HeaderCase{
            "short_lines_ignored", {header1(96).substr(0, 59), header2(300.0).substr(0, 59)}, 0, 900.0},
        HeaderCase{"unparsable_values",
                   {"#cP2021  1  1  0  0  0.00000000      x6 ORBIT IGb14 HLM  IGS",
                    "## 2138 432000.00000000   9x0.00000000 59215 0.0000000000000"},
                   0,
                   900.0}),
    [](const auto& info) { return std::string(info.param.name); });

// One record line and what reading it should store. `position` and `clock` are only checked when
// `stored_as` holds a satellite.
struct RecordCase {
    const char* name;
    std::string line;
    std::optional<Satellite> stored_as;  // nothing when the record is not stored
    Ecef position;                       // m
    std::optional<double> clock;         // microseconds
};

class Sp3Record_ : public ::testing::TestWithParam<RecordCase> {};

// Each case's file has a header claiming one epoch, a 900 s interval and a single epoch line at
// 2021-01-01 00:00:00, then the record line under test.
TEST_P(Sp3Record_, StoresOrSkipsByItsColumns) {
    const auto& c = GetParam();
    const Sp3Data d =
        read_text(join({header1(1), header2(900.0), epoch_line(2021, 1, 1, 0, 0, 0.0), c.line}));
    // A skipped record leaves no orbit at all, not an empty orbit for its satellite.
    if (!c.stored_as) {
        EXPECT_TRUE(d.orbits.empty());
        return;
    }
    ASSERT_EQ(d.orbits.size(), 1U);
    EXPECT_EQ(d.orbits[0].satellite, *c.stored_as);
    ASSERT_EQ(d.orbits[0].records.size(), 1U);
    const Sp3Record& r = d.orbits[0].records[0];
    // The record takes its epoch from the epoch line above it, not from its own columns.
    EXPECT_EQ(r.epoch, (Epoch{2021, 1, 1, 0, 0, 0.0}));
    // The file gives km and the record holds m. 13686.913694 km becomes 13686913.694 m through a
    // scaling that may round, so a few ulps are allowed.
    EXPECT_DOUBLE_EQ(r.position.x, c.position.x);
    EXPECT_DOUBLE_EQ(r.position.y, c.position.y);
    EXPECT_DOUBLE_EQ(r.position.z, c.position.z);
    // Compared as optionals: a dropped clock must be nullopt on both sides, and a kept one must
    // match exactly.
    EXPECT_EQ(r.clock, c.clock);
}

// The position is kept when the clock is dropped, whether for the 999999.999999 marker, an
// unparsable field or a magnitude past 900000 (900000.0 itself is kept). One unparsable coordinate
// reads as 0 and the record stays. All three at zero or unparsable, a blank or unknown system, or
// a line under 60 columns drops the record. Blank letters read as GPS and numbers are zero-padded
// ("R 7" to R07).
INSTANTIATE_TEST_SUITE_P(
    Cases, Sp3Record_,
    ::testing::Values(
        RecordCase{"plain",
                   "PG01  13686.913694 -22099.331881  -4728.984963    787.466701",
                   sat("G01"),
                   {13686913.694, -22099331.881, -4728984.963},
                   787.466701},
        RecordCase{"trailing_accuracy_columns",
                   p_line("E11", 1000, 2000, 3000, -1.5) + "  5  5  3  60       ",
                   sat("E11"),
                   {1e6, 2e6, 3e6},
                   -1.5},
        // The format's missing-clock marker leaves the position valid.
        RecordCase{"missing_clock_keeps_position",
                   p_line("C08", -3470.924269, 39371.941679, -14395.247351, 999999.999999),
                   sat("C08"),
                   {-3470924.269, 39371941.679, -14395247.351},
                   std::nullopt},
        RecordCase{"clock_beyond_bound",
                   p_line("G02", 1, 2, 3, -900000.5),
                   sat("G02"),
                   {1000, 2000, 3000},
                   std::nullopt},
        RecordCase{
            "clock_at_bound", p_line("G02", 1, 2, 3, 900000.0), sat("G02"), {1000, 2000, 3000}, 900000.0},
        RecordCase{"unparsable_clock",
                   p_line("G03", 1000, 2000, 3000, 0).substr(0, 46) + "      x.xxxxxx",
                   sat("G03"),
                   {1e6, 2e6, 3e6},
                   std::nullopt},
        RecordCase{"unparsable_coordinate_reads_zero",
                   "PG04   1000.000000   2x00.000000   3000.000000      1.000000",
                   sat("G04"),
                   {1e6, 0.0, 3e6},
                   1.0},
        // 0,0,0 marks a bad position, with or without a clock.
        RecordCase{"zero_position_valid_clock", p_line("G05", 0, 0, 0, 12.5), std::nullopt, {}, {}},
        RecordCase{
            "zero_position_missing_clock", p_line("C08", 0, 0, 0, 999999.999999), std::nullopt, {}, {}},
        RecordCase{"all_coordinates_unparsable",
                   "PG06           xxx           xxx           xxx      1.000000",
                   std::nullopt,
                   {},
                   {}},
        // A blank system letter is GPS in SP3 identifiers.
        RecordCase{"blank_letter_is_gps", p_line("  1", 1, 2, 3, 0.5), sat("G01"), {1000, 2000, 3000}, 0.5},
        RecordCase{
            "blank_letter_two_digits", p_line(" 32", 1, 2, 3, 0.5), sat("G32"), {1000, 2000, 3000}, 0.5},
        RecordCase{"letter_and_blank", p_line("R 7", 1, 2, 3, 0.5), sat("R07"), {1000, 2000, 3000}, 0.5},
        RecordCase{"blank_then_letter", p_line(" E5", 1, 2, 3, 0.5), sat("E05"), {1000, 2000, 3000}, 0.5},
        RecordCase{"blank_identifier", p_line("   ", 1, 2, 3, 0.5), std::nullopt, {}, {}},
        RecordCase{"unknown_system", p_line("X01", 1, 2, 3, 0.5), std::nullopt, {}, {}},
        RecordCase{"short_line", p_line("G01", 1, 2, 3, 0.5).substr(0, 59), std::nullopt, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a valid epoch line above them, records have no epoch and are dropped. That covers the
// line before the first epoch and the 4,5,6 line under the cut-short epoch line. V lines and EOF
// store nothing, which leaves only the 1,2,3 and 7,8,9 records.
TEST(Sp3Reader, EpochLinesGiveRecordsTheirEpoch) {
    const Sp3Data d = read_text(join({
        header1(3),
        header2(900.0),
        p_line("G01", 1, 1, 1, 0),  // before any epoch line: no epoch to file it under
        epoch_line(2021, 1, 1, 0, 0, 0.0),
        p_line("G01", 1, 2, 3, 0),
        "*  2021  1  1  0 15",  // unreadable: its records have no known epoch
        p_line("G01", 4, 5, 6, 0),
        epoch_line(2021, 1, 1, 0, 30, 0.0),
        p_line("G01", 7, 8, 9, 0),
        "VG01  1.000000  2.000000  3.000000  0.000000 velocity records are ignored",
        "EOF",
    }));
    ASSERT_EQ(d.orbits.size(), 1U);
    const auto& r = d.orbits[0].records;
    ASSERT_EQ(r.size(), 2U);
    EXPECT_EQ(r[0].epoch, (Epoch{2021, 1, 1, 0, 0, 0.0}));
    EXPECT_EQ(r[0].position.x, 1000.0);
    EXPECT_EQ(r[1].epoch, (Epoch{2021, 1, 1, 0, 30, 0.0}));
    EXPECT_EQ(r[1].position.x, 7000.0);
}

// Orbits come out ordered by satellite (E, G, R) whatever the file order. Each orbit's records
// come out in time order.
TEST(Sp3Reader, SatellitesSortedAndRecordsInTimeOrder) {
    // Satellites appear in the file as R, G, E; the second epoch block comes first.
    const Sp3Data d = read_text(join({
        header1(2),
        header2(900.0),
        epoch_line(2021, 1, 1, 0, 15, 0.0),
        p_line("R12", 2, 2, 2, 0),
        p_line("G05", 2, 2, 2, 0),
        p_line("E11", 2, 2, 2, 0),
        epoch_line(2021, 1, 1, 0, 0, 0.0),
        p_line("R12", 1, 1, 1, 0),
        p_line("G05", 1, 1, 1, 0),
        epoch_line(2021, 1, 1, 0, 30, 0.0),
        p_line("G05", 3, 3, 3, 0),
    }));
    std::vector<std::string> ids;
    for (const auto& o : d.orbits) ids.push_back(to_string(o.satellite));
    EXPECT_EQ(ids, (std::vector<std::string>{"E11", "G05", "R12"}));
    const Sp3Orbit* g05 = find_orbit(d, sat("G05"));
    ASSERT_NE(g05, nullptr);
    std::vector<double> xs;
    for (const auto& r : g05->records) xs.push_back(r.position.x);
    EXPECT_EQ(xs, (std::vector<double>{1000, 2000, 3000}));
    // file_order[k] is the file position, within this satellite's records, of the record sorted to
    // k. 00:00 was G05's second line (1), 00:15 its first (0), 00:30 its third (2).
    EXPECT_EQ(g05->file_order, (std::vector<std::uint32_t>{1, 0, 2}));
    // tau is exactly jd × 86400, the same product the interpolation reference forms, so times in
    // seconds agree bit for bit.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(g05->tau[i], g05->jd[i] * 86400.0);
    // A satellite with no orbit gives nullptr rather than an empty orbit.
    EXPECT_EQ(find_orbit(d, sat("G06")), nullptr);
}

// Every line but the last ends in "\r\n". The last record has no line end at all and must still be
// read.
TEST(Sp3Reader, LineEndsAndLastLine) {
    // CRLF line ends, and a final record without '\n'.
    const std::string content = header1(1) + "\r\n" + header2(300.0) + "\r\n" +
                                epoch_line(2021, 1, 1, 0, 0, 0.0) + "\r\n" + p_line("G01", 1, 2, 3, 4) +
                                "\r\n" + p_line("G02", 1, 2, 3, 4);
    const Sp3Data d = read_text(content);
    EXPECT_EQ(d.interval, 300.0);
    ASSERT_EQ(d.orbits.size(), 2U);
    // orbits[1] is G02, the unterminated last line, since G01 sorts first.
    EXPECT_EQ(d.orbits[1].records[0].clock, 4.0);
}

// There is no second header line here, so the interval is left at its default; the test only
// checks the epoch count and the record.
TEST(Sp3Reader, LongLinesAcrossBufferRefills) {
    // A comment line far longer than the read buffer, then records.
    const Sp3Data d = read_text(join({header1(1), "/*" + std::string(20000, 'c'),
                                      epoch_line(2021, 1, 1, 0, 0, 0.0), p_line("G01", 1, 2, 3, 4)}));
    // The epoch count comes from the first header line, read before the long comment.
    EXPECT_EQ(d.num_epochs, 1U);
    ASSERT_EQ(d.orbits.size(), 1U);
}

// Only one '\r' directly before the '\n' is stripped, and a last line with no '\n' keeps all its
// '\r'. So a 59-column record can reach the 60 columns it needs through one leftover '\r'.
TEST(Sp3Reader, LineEndTakesOneCarriageReturnBeforeTheNewline) {
    // A record one column short of the 60 it needs: a '\r' left in the line makes up for it.
    const std::string short_record = p_line("G01", 1, 2, 3, 4).substr(0, 59);
    const std::string head = join({header1(1), header2(900.0), epoch_line(2021, 1, 1, 0, 0, 0.0)});
    struct Row {
        const char* name;
        std::string end;
        bool stored;
    };
    // "\n" and "\r\n" leave 59 columns, so the record is skipped. "\r\r\n" leaves one '\r' (60
    // columns). A final "\r" or "\r\r" is kept whole (60 or 61 columns).
    const std::vector<Row> rows = {
        {"lf", "\n", false},
        {"cr_lf", "\r\n", false},
        {"two_cr_lf", "\r\r\n", true},
        {"last_line_cr", "\r", true},  // without a '\n' the line keeps its '\r'
        {"last_line_two_cr", "\r\r", true},
    };
    for (const auto& r : rows) {
        const Sp3Data d = read_text(head + short_record + r.end);
        EXPECT_EQ(d.orbits.size(), r.stored ? 1U : 0U) << r.name;
    }
}

// gzip and compress data are recognised by their bytes whatever the suffix, and plain text named
// .sp3.gz is read as plain text.
TEST(Sp3Reader, PackedFilesAreDecodedByTheirContentWhateverTheName) {
    const std::string text =
        join({header1(1), header2(300.0), epoch_line(2021, 1, 1, 0, 0, 0.0), p_line("G01", 1, 2, 3, 0.5)});
    ASSERT_LT(text.size(), 256U);  // compress_literals' limit
    const std::string gz = gzip_fixture::gzip_member(text);
    const std::string z = gzip_fixture::compress_literals(text);
    struct Row {
        const char* name;
        std::string bytes;
        const char* suffix;
        std::string error;  // empty: reads as the plain text
    };
    // The compress cut keeps 13 bytes, ending inside a code as its expected message says. The gzip
    // cut keeps half the member. Both must fail with these exact texts.
    const Row rows[] = {
        {"gzip", gz, ".sp3", ""},
        {"gzip_named_gz", gz, ".sp3.gz", ""},
        {"compress", z, ".sp3", ""},
        {"compress_named_Z", z, ".sp3.Z", ""},
        {"plain_named_gz", text, ".sp3.gz", ""},
        {"gzip_cut", gz.substr(0, gz.size() / 2), ".sp3.gz", "I/O error: incomplete deflate stream"},
        {"compress_cut", z.substr(0, 3 + 9 + 1), ".sp3.Z",
         "I/O error: incomplete compress stream (the input ends inside a code)"},
    };
    for (const Row& r : rows) {
        TempFile f(r.bytes, r.suffix);
        auto d = read_sp3(f.path());
        if (!r.error.empty()) {
            ASSERT_FALSE(d.has_value()) << r.name;
            EXPECT_EQ(d.error().text(), r.error) << r.name;
            continue;
        }
        ASSERT_TRUE(d.has_value()) << r.name << ": " << d.error().text();
        EXPECT_EQ(d->interval, 300.0) << r.name;
        ASSERT_EQ(d->orbits.size(), 1U) << r.name;
        EXPECT_EQ(d->orbits[0].records[0].position.x, 1000.0) << r.name;
    }
}

// A file body that must fail to read, and the exact error text expected.
struct FailureCase {
    const char* name;
    std::string content;
    std::string text;
};

// A byte that is not valid UTF-8 fails the whole read with an Io error, whether it sits in a
// comment line or in an unterminated last line. It is not skipped with its line.
TEST(Sp3Reader, FailuresAreIoErrors) {
    const std::vector<FailureCase> cases = {
        {"latin1_comment", join({header1(1), "/* Z\xfcrich"}),
         "I/O error: stream did not contain valid UTF-8"},
        {"bad_byte_in_last_line", header1(1) + "\n" + "P\xff",
         "I/O error: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        TempFile f(c.content);
        auto d = read_sp3(f.path());
        ASSERT_FALSE(d.has_value()) << c.name;
        EXPECT_EQ(d.error().kind, ErrorKind::Io) << c.name;
        EXPECT_EQ(d.error().text(), c.text) << c.name;
    }
    // Operating-system failures keep the system's message and error number in the text.
    auto missing = read_sp3("/nonexistent/kestrune/orbit.sp3");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "I/O error: No such file or directory (os error 2)");
    auto dir = read_sp3(std::filesystem::temp_directory_path().string());
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().text(), "I/O error: Is a directory (os error 21)");
    // Cut at the NUL, the name would be that of a readable file.
    TempFile real(join({header1(1)}));
    // The explicit length of 5 keeps the NUL, which a plain C string would end at. The name must
    // be rejected as a whole, not cut short to the readable file.
    auto nul = read_sp3(real.path() + std::string("\0.bak", 5));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().text(), "I/O error: file name contained an unexpected NUL byte");
}

// Expected totals for one shared file. first and last are the satellites at the ends after
// sorting.
struct RealCase {
    const char* file;
    std::uint64_t num_epochs;
    double interval;
    std::size_t satellites;
    std::size_t records;
    std::size_t records_without_clock;
    const char* first;
    const char* last;
};

// Runs only when the shared data directory is present. Each .gz file is unpacked to a temporary
// plain file first, so read_sp3 gets text.
TEST(Sp3Reader, EveryRealFileReads) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    const std::vector<RealCase> cases = {
        {"igs21385.sp3", 96, 900.0, 32, 3072, 0, "G01", "G32"},
        {"GRG0MGXFIN_20201760000_01D_15M_ORB.SP3.gz", 96, 900.0, 75, 7200, 0, "E01", "R24"},
        {"GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz", 96, 900.0, 75, 7200, 0, "E01", "R24"},
        // 647 missing clocks, 61 of them at 0,0,0: those 61 are dropped, the rest kept.
        {"COD0MGXFIN_20230500000_01D_05M_ORB.SP3.gz", 289, 300.0, 118, 34041, 586, "C06", "R24"},
        // SP3-a with blank system letters and velocity records.
        {"NGA0OPSRAP_20251850000_01D_15M_ORB.SP3.gz", 96, 900.0, 32, 3072, 0, "G01", "G32"},
    };
    for (const auto& c : cases) {
        const auto path = shared_data_dir() / c.file;
        // Holds the unpacked copy for the rest of this pass; it stays empty for files that are
        // already plain.
        std::optional<TempFile> plain;
        std::string read_path = path.string();
        if (path.extension() == ".gz") {
            plain.emplace(gunzip(path));
            read_path = plain->path();
        }
        auto d = read_sp3(read_path);
        ASSERT_TRUE(d.has_value()) << c.file << ": " << d.error().text();
        EXPECT_EQ(d->num_epochs, c.num_epochs) << c.file;
        EXPECT_EQ(d->interval, c.interval) << c.file;
        ASSERT_EQ(d->orbits.size(), c.satellites) << c.file;
        EXPECT_EQ(to_string(d->orbits.front().satellite), c.first) << c.file;
        EXPECT_EQ(to_string(d->orbits.back().satellite), c.last) << c.file;
        std::size_t records = 0, without_clock = 0;
        for (const auto& o : d->orbits) {
            records += o.records.size();
            // Counts records kept with their position but no clock, such as those with the
            // missing-clock marker.
            for (const auto& r : o.records) without_clock += !r.clock.has_value();
            // jd in each orbit must be ascending, the order the interpolation window search
            // depends on.
            EXPECT_TRUE(std::is_sorted(o.jd.begin(), o.jd.end())) << c.file;
        }
        EXPECT_EQ(records, c.records) << c.file;
        EXPECT_EQ(without_clock, c.records_without_clock) << c.file;
    }
}

}  // namespace
}  // namespace kestrune::orbits
