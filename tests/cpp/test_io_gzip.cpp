#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drain_fixture.hpp"
#include "gzip_fixture.hpp"
#include "io/gzip_source.hpp"

namespace {

using namespace kestrune::io;
using gzip_fixture::gzip_member;
using gzip_fixture::MemberOptions;

// Everything the decoder yields, or its error text.
std::string gunzip(const std::string& data, std::size_t chunk = 5) {
    MemorySource raw(data);
    GzipSource gz(raw, 7);  // tiny buffers: headers and trailers straddle refills
    return drain_fixture::drain(gz, chunk);
}

// The text as a reader that takes it whole gets it: a look at its first bytes (as sniffing a
// nested encoding does), then the whole text at once when the decoder offers it, else the
// rest streamed (or its error text). Reads after the whole text give what follows the look.
std::string gunzip_whole(const std::string& data) {
    MemorySource raw(data);
    GzipSource gz(raw, 7);
    char look[2];
    const auto n = gz.read(look);
    if (!n) return "error: " + n.error().text();
    if (const auto whole = gz.whole()) {
        EXPECT_EQ(drain_fixture::drain(gz), whole->substr(*n));
        return std::string(*whole);
    }
    const std::string rest = drain_fixture::drain(gz);
    return rest.starts_with("error: ") ? rest : std::string(look, *n) + rest;
}

std::string sample_text(std::size_t lines) {
    std::string s;
    for (std::size_t i = 0; i < lines; ++i) s += "line " + std::to_string(i * 7919) + " of the sample text\n";
    return s;
}

TEST(Gzip, DecodesEveryMemberAndEveryHeaderField) {
    const std::string a = sample_text(300), b = "second member\n", c = sample_text(3);
    struct Row {
        std::string data, expected;
    };
    const Row rows[] = {
        {gzip_member(a), a},
        {gzip_member(a, {"site0010.20o", "a comment", "XY\x04\0abcd", true}), a},
        {gzip_member(""), ""},
        // Concatenated members read as one text, as gzip -d reads them.
        {gzip_member(a) + gzip_member(b, {"b.txt", "", "", true}) + gzip_member(c), a + b + c},
        {gzip_member(a) + gzip_member("") + gzip_member(b), a + b},
        // Zero padding after the last member is ignored.
        {gzip_member(b) + std::string(700, '\0'), b},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(gunzip(r.data), r.expected);
        EXPECT_EQ(gunzip(r.data, 65536), r.expected);
        EXPECT_EQ(gunzip_whole(r.data), r.expected);
    }
}

TEST(Gzip, FailuresCarryTheDecompressorTexts) {
    const std::string a = sample_text(200);
    const std::string good = gzip_member(a);
    const std::string body_cut = good.substr(0, good.size() / 2);
    std::string bad_crc = good;
    bad_crc[bad_crc.size() - 6] ^= 0x55;
    std::string bad_size = good;
    bad_size[bad_size.size() - 1] ^= 0x01;
    std::string bad_hcrc = gzip_member(a, {"n", "", "", true});
    bad_hcrc[12] ^= 0x01;
    std::string bad_deflate = good;
    bad_deflate[10] = '\xff';  // reserved block type 3
    std::string bad_method = good;
    bad_method[2] = 7;
    std::string bad_flags = good;
    bad_flags[3] = '\x20';
    struct Row {
        std::string data, expected;
    };
    const Row rows[] = {
        {"", "invalid gzip header"},
        {"plain text, not gzip\n", "invalid gzip header"},
        {good.substr(0, 6), "invalid gzip header"},
        {bad_method, "invalid gzip header"},
        {bad_flags, "invalid gzip header"},
        {gzip_member(a, {std::string(GzipSource::kMaxHeaderField, 'n'), "", "", false}),
         "gzip header field too long"},
        {gzip_member(a, {"", std::string(70000, 'c'), "", false}), "gzip header field too long"},
        {bad_deflate, "corrupt deflate stream"},
        {body_cut, "incomplete deflate stream"},
        {good.substr(0, 10), "incomplete deflate stream"},
        {bad_crc, "corrupt gzip stream does not have a matching checksum"},
        {bad_size, "corrupt gzip stream does not have a matching checksum"},
        {bad_hcrc, "corrupt gzip stream does not have a matching checksum"},
        {good.substr(0, good.size() - 3), "corrupt gzip stream does not have a matching checksum"},
        // A damaged later member fails the same way as a damaged first one.
        {good + body_cut, "incomplete deflate stream"},
        {good + bad_crc, "corrupt gzip stream does not have a matching checksum"},
        {good + "trailing garbage", "invalid gzip header"},
        {good + std::string(10, '\0') + "x", "invalid gzip header"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(gunzip(r.data), "error: I/O error: " + r.expected) << r.expected;
        EXPECT_EQ(gunzip_whole(r.data), "error: I/O error: " + r.expected) << r.expected;
    }
    // A name one byte below the limit is still accepted.
    EXPECT_EQ(gunzip(gzip_member(a, {std::string(GzipSource::kMaxHeaderField - 1, 'n'), "", "", false})), a);
}

TEST(Gzip, WholeTextAtOnceOnlyBeforeTheInputIsReadFar) {
    // Bytes that hardly compress, so that the compressed input is about as long as the text.
    std::string noise(3 * GzipSource::kRewindBytes, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    const std::string packed = gzip_member(noise);
    {
        MemorySource raw(packed);
        GzipSource gz(raw, 7);
        char look[2];
        ASSERT_TRUE(gz.read(look));
        const auto whole = gz.whole();
        ASSERT_TRUE(whole);
        EXPECT_EQ(*whole, noise);
    }
    MemorySource raw(packed);
    GzipSource gz(raw);
    std::string first(2 * GzipSource::kRewindBytes, '\0');
    std::size_t have = 0;
    while (have < first.size()) {
        const auto n = gz.read(std::span<char>(first.data() + have, first.size() - have));
        ASSERT_TRUE(n && *n > 0);
        have += *n;
    }
    EXPECT_FALSE(gz.whole());
    EXPECT_EQ(first + drain_fixture::drain(gz), noise);
}

}  // namespace
