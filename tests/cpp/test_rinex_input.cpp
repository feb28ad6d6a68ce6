/*
 * Tests how files and byte buffers reach the reader. It covers the last-path-component rule behind
 * has_gz_extension and staging names, gzip detection by content rather than name, and the error
 * texts for files that cannot be opened. It also covers read_obs_bytes, which writes the bytes to
 * a staging file in the given directory and reads it back. On failure it reports the step (Create,
 * Write or Read) and the OS text. After each call the staging directory must be empty.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "test_rinex_fixtures.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using rinex_fixture::field;
using rinex_fixture::gzip_member;
using rinex_fixture::v3_epoch;
using rinex_fixture::v3_header;
namespace fs = std::filesystem;

using file_fixture::TempDir;

// Views the string's bytes without copying, so the string must outlive the span.
std::span<const std::byte> bytes_of(std::string_view s) {
    return std::as_bytes(std::span(s.data(), s.size()));
}

// Two one-satellite records 30 s apart. A successful read of it always gives exactly 2 records.
const std::string kText = v3_header() + v3_epoch(2020, 6, 25, 0, 0, 0, 0, 1) + "G05" + field("1.25") + "\n" +
                          v3_epoch(2020, 6, 25, 0, 0, 30, 0, 1) + "G05" + field("2.5") + "\n";

// Rules shown by the rows: trailing "." and repeated slashes are skipped, while ".." and empty or
// root paths have no last component. A bare ".gz" is a name, not an extension. The match is
// case-sensitive, and only the last component counts.
TEST(RinexPaths, ExtensionRuleUsesTheLastComponentOnly) {
    struct Row {
        std::string_view path;
        std::optional<std::string_view> last;
        bool gz;
    };
    const Row rows[] = {
        {"site.rnx.gz", "site.rnx.gz", true},
        {"/data/x.gz", "x.gz", true},
        {"x.gz/.", "x.gz", true},
        {"dir.gz/site.rnx", "site.rnx", false},
        {"site.GZ", "site.GZ", false},
        {".gz", ".gz", false},
        {"a/.gz", ".gz", false},
        {".tar.gz", ".tar.gz", true},
        {"site.gz.", "site.gz.", false},
        {"site", "site", false},
        {"x.gz/..", std::nullopt, false},
        {"", std::nullopt, false},
        {"/", std::nullopt, false},
        {"a//b.gz//", "b.gz", true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(last_component(r.path), r.last) << r.path;
        EXPECT_EQ(has_gz_extension(r.path), r.gz) << r.path;
    }
    // The staging name is "kestrune-", then the token, a dash, and the last component. "/etc/.."
    // has no last component, so the name ends at the dash.
    EXPECT_EQ(staging_file_name("../a/b/site0010.20o.gz", "0123abcd"), "kestrune-0123abcd-site0010.20o.gz");
    EXPECT_EQ(staging_file_name("/etc/..", "t"), "kestrune-t-");
}

// Gzip bytes under a plain name are decoded, and plain text under a .gz name reads as plain. A
// stream cut at half its length fails with the deflate error.
TEST(RinexPaths, DecoderFollowsTheContentsNotTheName) {
    const TempDir dir;
    const std::string gz = gzip_member(kText);
    struct Row {
        std::string name;
        std::string_view bytes;
        std::string error;  // empty: reads two records
    };
    const Row rows[] = {
        {"site.rnx", kText, ""},
        {"site.rnx.gz", gz, ""},
        {"site.rnx.GZ", gz, ""},
        {"site.rnx", gz, ""},
        {".gz", kText, ""},
        {"plain.gz", kText, ""},
        {"cut.rnx", std::string_view(gz).substr(0, gz.size() / 2), "I/O error: incomplete deflate stream"},
    };
    for (const Row& r : rows) {
        const auto store = read_obs_file(dir.write(r.name, r.bytes));
        if (r.error.empty()) {
            ASSERT_TRUE(store) << r.name << ": " << store.error().text();
            EXPECT_EQ((*store)->records().size(), 2u);
        } else {
            ASSERT_FALSE(store) << r.name;
            EXPECT_EQ(store.error().text(), r.error);
        }
    }
    const std::string missing = (dir.path() / "nope.rnx").string();
    EXPECT_EQ(read_obs_file(missing).error().text(), "File not found: " + missing);
    // Opening a directory reports the OS error text, including its number.
    EXPECT_EQ(read_obs_file(dir.path().string()).error().text(), "I/O error: Is a directory (os error 21)");
    // A NUL inside the path must not open the file named by its prefix.
    const std::string with_nul = (dir.path() / "site.rnx").string() + std::string(1, '\0') + "x";
    // The message quotes the whole path, NUL and suffix included.
    EXPECT_EQ(read_obs_file(with_nul).error().text(), "File not found: " + with_nul);
}

// A directory part in the name, even one with "..", is dropped before staging. A name of ".."
// alone still reads. The content decides the decoding. A read failure carries step Read and the
// reader's own error.
TEST(RinexBytes, StagesUnderTheLastComponentAndAlwaysCleansUp) {
    const TempDir dir;
    const std::string gz = gzip_member(kText);
    struct Row {
        std::string data;
        std::string filename;
        std::string error;  // empty: success
    };
    const Row rows[] = {
        {gz, "site0010.20o.gz", ""},
        {gz, "../../a/b/site0010.20o.gz", ""},
        {kText, "/abs/dir/site.obs", ""},
        {kText, "..", ""},
        {gz, "site0010.20o", ""},  // the content decides, not the name
        {kText, ".gz", ""},
        {kText, "site0010.20o.gz", ""},
        {rinex_fixture::version_line("1.0"), "x.rnx", "Unsupported RINEX version: 1.0"},
    };
    for (const Row& r : rows) {
        const auto store = read_obs_bytes(bytes_of(r.data), r.filename, dir.path().string());
        if (r.error.empty()) {
            ASSERT_TRUE(store) << r.filename;
            EXPECT_EQ((*store)->records().size(), 2u);
        } else {
            ASSERT_FALSE(store) << r.filename;
            EXPECT_EQ(store.error().step, StagingStep::Read);
            EXPECT_EQ(store.error().error.text(), r.error);
        }
        // Checked after every row, failures included: no staging file is left behind.
        EXPECT_EQ(dir.names(), std::vector<std::string>{}) << r.filename;
    }
}

TEST(RinexBytes, StagingFailuresAreTold) {
    const TempDir dir;
    // A staging directory that does not exist fails at Create.
    const auto no_dir = read_obs_bytes(bytes_of(kText), "x.rnx", (dir.path() / "missing").string());
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().step, StagingStep::Create);
    EXPECT_EQ(no_dir.error().os_text, "No such file or directory");
    // The NUL makes the staging file name invalid for the OS, so the failure comes at Create.
    const auto nul = read_obs_bytes(bytes_of(kText), std::string("x.rnx\0.gz", 9), dir.path().string());
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().step, StagingStep::Create);
    EXPECT_EQ(nul.error().os_text, "Invalid argument");

    // A file size limit makes a write fail part way; the staging file still goes.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, going over the size limit makes the write return an error instead of
    // ending the process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The soft limit of 1000 bytes is well below the 5000 bytes written.
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string big(5000, 'x');
    const auto too_big = read_obs_bytes(bytes_of(big), "x.rnx", dir.path().string());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().step, StagingStep::Write);
    EXPECT_EQ(too_big.error().os_text, "File too large");
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST(RinexBytes, EmptyDataReadsAsAnEmptyFile) {
    const TempDir dir;
    // No bytes name no encoding, whatever the name says.
    for (const char* name : {"empty.rnx", "empty.rnx.gz"}) {
        // No bytes can carry a gzip signature, so both names read as an empty text with zero
        // records.
        const auto store = read_obs_bytes({}, name, dir.path().string());
        ASSERT_TRUE(store) << name;
        EXPECT_EQ((*store)->records().size(), 0u) << name;
    }
}

}  // namespace
