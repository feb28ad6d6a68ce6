#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "drain_fixture.hpp"
#include "io/lzw.hpp"
#include "shared_data.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::io;
using kestrune::io::LzwSource;

// Everything the decoder yields, or its error text; tiny buffers make codes, groups and
// strings straddle every refill.
std::string unlzw(const std::string& data, std::size_t chunk = 5, std::size_t input_buffer = 7) {
    MemorySource raw(data);
    LzwSource z(raw, input_buffer);
    return drain_fixture::drain(z, chunk);
}

// Equal texts, or where they part: long texts are not printed whole.
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure()
           << "texts of " << got.size() << " and " << want.size() << " bytes part at byte " << i << ": got \""
           << got.substr(i, 40) << "\", want \"" << want.substr(i, 40) << "\"";
}

// Codes packed low bit first in groups of eight; a group is padded out when the width
// changes or the table is cleared, as the original writer does.
class CodeWriter {
public:
    explicit CodeWriter(unsigned flags) : out_{'\x1f', '\x9d', static_cast<char>(flags)} {}
    void put(unsigned code, unsigned bits) {
        acc_ |= static_cast<std::uint64_t>(code) << count_;
        count_ += bits;
        while (count_ >= 8) {
            out_ += static_cast<char>(acc_ & 0xFF);
            acc_ >>= 8;
            count_ -= 8;
        }
        group_ = (group_ + 1) % 8;
    }
    void end_group(unsigned bits) {
        for (; group_ != 0;) put(0, bits);
    }
    std::string finish() {
        if (count_ > 0) out_ += static_cast<char>(acc_ & 0xFF);
        return out_;
    }

private:
    std::string out_;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
    unsigned group_ = 0;
};

struct EncodeOptions {
    unsigned max_bits = 16;
    bool block_mode = true;
    std::size_t clear_every = 0;  // block mode: a clear code after this many codes (0: never)
};

// A plain greedy LZW writer for the tests. It tracks the reader's dictionary size (one entry
// behind its own) to know when the reader widens its codes.
std::string lzw_encode(std::string_view text, const EncodeOptions& o = {}) {
    const unsigned limit = 1u << o.max_bits;
    const unsigned first = o.block_mode ? 257 : 256;
    CodeWriter w((o.block_mode ? 0x80 : 0) | o.max_bits);
    std::map<std::uint32_t, unsigned> dict;
    unsigned next = first, reader_next = first, bits = 9, max_code = 511;
    bool reader_started = false;
    std::size_t codes = 0;
    const auto emit = [&](unsigned code) {
        if (reader_next > max_code) {
            w.end_group(bits);
            ++bits;
            max_code = bits == o.max_bits ? limit : (1u << bits) - 1;
        }
        w.put(code, bits);
        if (reader_started && reader_next < limit) ++reader_next;
        reader_started = true;
        ++codes;
    };
    if (text.empty()) return w.finish();
    unsigned ent = static_cast<unsigned char>(text[0]);
    for (std::size_t i = 1; i < text.size(); ++i) {
        const unsigned c = static_cast<unsigned char>(text[i]);
        const auto it = dict.find((ent << 8) | c);
        if (it != dict.end()) {
            ent = it->second;
            continue;
        }
        emit(ent);
        if (next < limit) dict[(ent << 8) | c] = next++;
        ent = c;
        if (o.block_mode && o.clear_every != 0 && codes % o.clear_every == 0) {
            emit(256);
            w.end_group(bits);
            bits = 9;
            max_code = 511;
            dict.clear();
            next = 257;
            reader_next = 256;  // the reader's next string takes the clear code's slot
        }
    }
    emit(ent);
    return w.finish();
}

// Deterministic bytes: text-like lines or noise.
std::string sample(std::size_t n, std::uint32_t seed, bool noise) {
    std::string s;
    s.reserve(n);
    std::uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        if (noise) {
            s += static_cast<char>(x >> 24);
        } else {
            s += " G" + std::to_string(x % 32) + "  " + std::to_string((x >> 8) % 100000) + ".123  \n";
        }
    }
    s.resize(n);
    return s;
}

TEST(Lzw, FixedStreamsFromTheOriginalTool) {
    // Written by the Unix tool itself, so the bit layout is pinned without any writer of ours.
    struct Row {
        std::string data, expected;
    };
    const Row rows[] = {
        {std::string("\x1f\x9d\x90", 3), ""},
        {std::string("\x1f\x9d\x89\x61\x00", 5), "a"},
        {std::string("\x1f\x9d\x90\x61\xc4\x04\x1c\x28\x06", 9), "abababab"},
        // The third code names the string it defines (a, aa, aaa, aaaa).
        {std::string("\x1f\x9d\x90\x61\x02\x0a\x1c\x08", 8), "aaaaaaaaaa"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(unlzw(r.data), r.expected);
        EXPECT_EQ(unlzw(r.data, 1, 1), r.expected);
    }
}

TEST(Lzw, RoundTripsEveryWidthModeAndClearPattern) {
    const std::string text = sample(300000, 7, false);
    const std::string noise = sample(150000, 11, true);
    const std::string mixed = text.substr(0, 50000) + noise.substr(0, 40000) + text.substr(50000, 120000);
    struct Row {
        const char* what;
        std::string input;
        EncodeOptions options;
    };
    const Row rows[] = {
        {"empty", "", {}},
        {"one byte", "x", {}},
        {"repeated byte (every string defined by its own code)", std::string(100000, 'a'), {}},
        {"alternating pair", std::string(5000, 'a') + "ab" + std::string(3000, 'b'), {}},
        {"all widths up to a full 16-bit table", mixed, {}},
        {"noise past a full table", noise, {}},
        // A full 9-bit table goes on in 10-bit codes, as the original reader and writer have it.
        {"9-bit table", text.substr(0, 20000), {9, true, 0}},
        {"9-bit table without block mode", noise.substr(0, 5000), {9, false, 0}},
        {"12-bit table, stays full", text, {12, true, 0}},
        {"13-bit table without block mode", mixed, {13, false, 0}},
        {"16-bit table without block mode", noise, {16, false, 0}},
        {"clear code every 1000 codes", mixed, {16, true, 1000}},
        {"clear code every 3 codes", text.substr(0, 30000), {10, true, 3}},
        {"clear code every 8 codes (groups already full)", text.substr(0, 30000), {14, true, 8}},
        {"clear at the width change", text.substr(0, 60000), {16, true, 255}},
    };
    for (const Row& r : rows) {
        const std::string z = lzw_encode(r.input, r.options);
        EXPECT_TRUE(same_text(unlzw(z), r.input)) << r.what;
        EXPECT_TRUE(same_text(unlzw(z, 65536, 32768), r.input)) << r.what;
        EXPECT_TRUE(same_text(unlzw(z, 1, 3), r.input)) << r.what;
    }
}

TEST(Lzw, DamagedStreamsFailWithTheirReason) {
    const std::string good = lzw_encode(sample(5000, 3, false));
    std::string wide = good;
    wide[2] = static_cast<char>(0x91);  // 17-bit codes
    std::string narrow = good;
    narrow[2] = static_cast<char>(0x88);
    // 'a' (97), then code 300 while the next free code is 257.
    CodeWriter ahead(0x90);
    ahead.put('a', 9);
    ahead.put(300, 9);
    CodeWriter first_not_byte(0x90);
    first_not_byte.put(258, 9);
    CodeWriter first_clear(0x90);
    first_clear.put(256, 9);
    CodeWriter kwkwk_too_far(0x90);  // the string defined by 'a' is 257; 258 does not exist yet
    kwkwk_too_far.put('a', 9);
    kwkwk_too_far.put('b', 9);
    kwkwk_too_far.put(259, 9);
    struct Row {
        std::string data, expected;
    };
    const Row rows[] = {
        {"", "invalid compress header"},
        {std::string("\x1f", 1), "invalid compress header"},
        {std::string("\x1f\x9d", 2), "invalid compress header"},
        {std::string("\x1f\x8b\x08\x00", 4), "invalid compress header"},  // gzip
        {"plain text, not compressed\n", "invalid compress header"},
        {wide, "unsupported compress code width (17 bits; 9 to 16 supported)"},
        {narrow, "unsupported compress code width (8 bits; 9 to 16 supported)"},
        {ahead.finish(), "corrupt compress stream (code 300 is beyond the next free code 257)"},
        {kwkwk_too_far.finish(), "corrupt compress stream (code 259 is beyond the next free code 258)"},
        {first_not_byte.finish(), "corrupt compress stream (the first code 258 is not a byte)"},
        {first_clear.finish(), "corrupt compress stream (the first code 256 is not a byte)"},
        // A cut leaving a whole byte of a 9-bit code.
        {good.substr(0, 3 + 9 + 1), "incomplete compress stream (the input ends inside a code)"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(unlzw(r.data), "error: I/O error: " + r.expected) << r.expected;
        EXPECT_EQ(unlzw(r.data, 1, 1), "error: I/O error: " + r.expected) << r.expected;
    }
    // A stream cut at a code boundary is indistinguishable from a shorter one: what was
    // decoded so far is the text.
    const std::string text = "abcdefgh";
    const std::string z = lzw_encode(text);  // 8 byte codes: one full 9-byte group
    EXPECT_EQ(unlzw(z.substr(0, 3 + 9)), text);
    EXPECT_EQ(unlzw(z.substr(0, 3)), "");
}

// The original tool, where it is installed: its streams over many sizes, widths and
// table resets decode to the input.
class CompressTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v compress >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "the compress program is not installed (Debian package ncompress)";
        char pattern[] = "/tmp/lzw-test-XXXXXX";
        const char* d = ::mkdtemp(pattern);
        ASSERT_NE(d, nullptr);
        dir_ = d;
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // compress -c with the given options, run on text written to a file.
    std::string compress(const std::string& text, const std::string& options = "") {
        const std::string in = dir_ + "/in", out = dir_ + "/out.Z";
        std::ofstream(in, std::ios::binary) << text;
        const std::string cmd = "compress -c " + options + " < " + in + " > " + out;
        const int rc = std::system(cmd.c_str());
        // Exit status 2 only says the output is not smaller than the input.
        EXPECT_TRUE(rc == 0 || WEXITSTATUS(rc) == 2) << cmd;
        std::ifstream f(out, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::string dir_;
};

TEST_F(CompressTool, StreamsOfTheToolDecodeToTheirInput) {
    const std::string text = sample(2000000, 5, false);
    const std::string noise = sample(400000, 9, true);
    // Text, then noise that makes the ratio fall and the tool clear its table, then text again:
    // several clears, and every width change after each of them.
    std::string alternating;
    for (int k = 0; k < 4; ++k)
        alternating += text.substr(k * 300000, 300000) + noise.substr(k * 90000, 90000);
    struct Row {
        std::string what, input, options;
    };
    std::vector<Row> rows = {
        {"empty", "", ""},
        {"one byte", "z", ""},
        {"repeated byte", std::string(300000, 'a'), ""},
        {"text", text, ""},
        {"noise", noise, ""},
        {"text and noise alternating", alternating, ""},
        {"alternating, 12 bits", alternating, "-b12"},
    };
    // Not 9 bits: this tool's 9-bit streams are unreadable by its own reader and by gzip.
    for (unsigned bits = 10; bits <= 16; ++bits)
        rows.push_back(
            {"text, " + std::to_string(bits) + " bits", text.substr(0, 400000), "-b" + std::to_string(bits)});
    // Sizes around the first width changes.
    for (std::size_t n : {255u, 256u, 257u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 4097u})
        rows.push_back({"noise of " + std::to_string(n) + " bytes", noise.substr(0, n), ""});
    for (const Row& r : rows) {
        const std::string z = compress(r.input, r.options);
        EXPECT_TRUE(same_text(unlzw(z, 65536, 32768), r.input)) << r.what;
        EXPECT_TRUE(same_text(unlzw(z, 7, 5), r.input)) << r.what;
    }
}

TEST_F(CompressTool, OurTestWriterMatchesTheToolByteForByte) {
    // Below a full table the tool never clears, and its code choices are the greedy ones: the
    // writer these tests rely on then produces the identical stream.
    for (const std::string& input : {std::string("abababab"), std::string(20000, 'q'),
                                     sample(40000, 13, false), sample(3000, 17, true)}) {
        EXPECT_TRUE(same_text(lzw_encode(input), compress(input))) << input.size();
        EXPECT_TRUE(same_text(lzw_encode(input, {11, true, 0}), compress(input, "-b11"))) << input.size();
    }
}

TEST_F(CompressTool, RealObservationFileDecodes) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    std::ifstream f(shared_data_dir() / "zimm0010.21o", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    const std::string text = s.str();
    ASSERT_GT(text.size(), 1000000u);
    EXPECT_TRUE(same_text(unlzw(compress(text), 65536, 32768), text));
}

}  // namespace
