#include <gtest/gtest.h>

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
    for (const Row& r : rows) EXPECT_EQ(gunzip(r.data), "error: I/O error: " + r.expected) << r.expected;
    // A name one byte below the limit is still accepted.
    EXPECT_EQ(gunzip(gzip_member(a, {std::string(GzipSource::kMaxHeaderField - 1, 'n'), "", "", false})), a);
}

}  // namespace
