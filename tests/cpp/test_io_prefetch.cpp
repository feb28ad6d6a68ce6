#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "file_fixture.hpp"
#include "io/gzip_source.hpp"
#include "io/line_source.hpp"
#include "io/prefetch_source.hpp"
#include "rinex/crx/decoded_lines.hpp"
#include "rinex/obs_reader/obs_reader.hpp"
#include "shared_data.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::io;
using file_fixture::file_bytes;
namespace fs = std::filesystem;

// Gives its text in pieces of at most `piece` bytes, then fails (when asked to) instead of
// ending, and keeps failing.
class ScriptedSource final : public ByteSource {
public:
    ScriptedSource(std::string text, std::size_t piece, bool fails)
        : text_(std::move(text)), piece_(piece), fails_(fails) {}
    Result<std::size_t> read(std::span<char> out) override {
        const std::size_t n = std::min({out.size(), piece_, text_.size() - pos_});
        if (n == 0 && fails_) return make_error(ErrorKind::Io, "device went away");
        std::copy_n(text_.data() + pos_, n, out.data());
        pos_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t pos_ = 0;
    bool fails_;
};

// Every byte read through a prefetch in reads of `chunk` bytes, then the error text ("" at a
// clean end); reading once more past the end or error must give it again.
std::pair<std::string, std::string> drain(ByteSource& below, std::size_t slot, std::size_t chunk) {
    PrefetchSource ahead(below, slot);
    std::string out;
    std::string buf(chunk, '\0');
    for (;;) {
        const auto n = ahead.read(std::span<char>(buf.data(), buf.size()));
        if (!n) {
            const auto again = ahead.read(std::span<char>(buf.data(), buf.size()));
            EXPECT_FALSE(again);
            if (!again) {
                EXPECT_EQ(again.error().text(), n.error().text());
            }
            return {out, n.error().text()};
        }
        if (*n == 0) {
            const auto again = ahead.read(std::span<char>(buf.data(), buf.size()));
            EXPECT_TRUE(again && *again == 0);
            return {out, ""};
        }
        out.append(buf.data(), *n);
    }
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

TEST(Prefetch, GivesTheBytesThenTheEndOrErrorOfTheSourceBelow) {
    struct Row {
        std::size_t size, piece, slot, chunk;
        bool fails;
    };
    const Row rows[] = {
        {0, 1, 1, 1, false},
        {0, 1, 16, 8, true},
        {1, 1, 1, 1, true},
        {100, 3, 7, 5, false},
        {100, 3, 7, 5, true},
        {1000, 1000, 64, 1000, false},
        {1000, 64, 64, 64, true},
        {100000, 4096, 1000, 333, false},
        {100000, 777, 65536, 65536, true},
        {300000, 65536, 1024, 100000, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "size " << r.size << " piece " << r.piece << " slot " << r.slot
                                        << " chunk " << r.chunk << " fails " << r.fails);
        const std::string text = pattern(r.size);
        ScriptedSource below(text, r.piece, r.fails);
        const auto [bytes, error] = drain(below, r.slot, r.chunk);
        EXPECT_EQ(bytes, text);
        EXPECT_EQ(error, r.fails ? "I/O error: device went away" : "");
    }
}

// An endless source: the reader may stop early, and the prefetch must still wind up.
class EndlessSource final : public ByteSource {
public:
    Result<std::size_t> read(std::span<char> out) override {
        std::fill(out.begin(), out.end(), 'x');
        return out.size();
    }
};

TEST(Prefetch, StopsWhenTheReaderLeavesEarly) {
    for (const std::size_t reads : {0, 1, 5, 50}) {
        EndlessSource below;
        PrefetchSource ahead(below, 100);
        char buf[64];
        for (std::size_t i = 0; i < reads; ++i) {
            const auto n = ahead.read(std::span<char>(buf, sizeof buf));
            ASSERT_TRUE(n && *n > 0);
        }
    }
}

// The large Compact day read in one thread, stage after stage, as a small file is.
Result<rinex::ObsStorePtr> read_serially(const std::string& gz) {
    MemorySource raw(gz);
    GzipSource unzipped(raw);
    LineSource crx_lines(unzipped);
    crx::DecodedLines decoded(crx_lines);
    LineSource rinex_lines(decoded);
    return rinex::read_obs_stream(rinex_lines);
}

// A damaged large file (inflated ahead on a second thread) fails just as the same bytes read
// in one thread do: the same kind, text and line.
TEST(Prefetch, DamagedLargeArchiveFailsAsInOneThread) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    const std::string good =
        file_bytes(shared_data_dir() / "hatanaka/ESBC00DNK_R_20201770000_01D_30S_MO.crx.gz");
    ASSERT_GT(good.size(), 100000u);
    const file_fixture::TempDir dir("prefetch-test");
    // Flipped bits early, midway and late in the deflate body (the trailer, and so the size
    // hint that calls for the second thread, intact), a long run near the start, and a wrong
    // checksum in the trailer: Compact lines gone wrong, and a gzip failure at the very end.
    struct Row {
        double at;             // where, as a fraction of the body
        std::size_t from_end;  // or this many bytes before the end of the file
        std::size_t length;
        unsigned char mask;
    };
    const Row rows[] = {{0.1, 0, 1, 0x10},   {0.5, 0, 1, 0x01},     {0.5, 0, 64, 0xFF}, {0.97, 0, 1, 0x80},
                        {0.999, 0, 3, 0x44}, {0.0, 0, 20000, 0x5A}, {0.0, 8, 1, 0x01}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "at " << r.at << " from end " << r.from_end << " length " << r.length);
        std::string bad = good;
        const std::size_t from =
            r.from_end != 0 ? good.size() - r.from_end
                            : 100 + static_cast<std::size_t>(r.at * static_cast<double>(good.size() - 20108));
        for (std::size_t i = from; i < from + r.length; ++i) bad[i] = static_cast<char>(bad[i] ^ r.mask);
        const std::string path = dir.write("damaged.crx.gz", bad);
        const auto serial = read_serially(bad);
        const auto by_path = rinex::read_obs_file(path);
        ASSERT_FALSE(serial);
        ASSERT_FALSE(by_path);
        EXPECT_EQ(by_path.error().kind, serial.error().kind);
        EXPECT_EQ(by_path.error().text(), serial.error().text());
        EXPECT_EQ(by_path.error().count, serial.error().count);
    }
}

}  // namespace
