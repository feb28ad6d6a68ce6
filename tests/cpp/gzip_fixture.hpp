#pragma once
// gzip members written field by field, so the tests control every header part.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace gzip_fixture {

struct MemberOptions {
    std::string name, comment, extra;
    bool header_crc = false;
};

inline void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One gzip member written field by field, so the tests control every header part.
inline std::string gzip_member(std::string_view text, const MemberOptions& o = {}) {
    std::string out = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\x03'};
    char flags = 0;
    if (o.header_crc) flags |= 0x02;
    if (!o.extra.empty()) {
        flags |= 0x04;
        out += static_cast<char>(o.extra.size() & 0xFF);
        out += static_cast<char>(o.extra.size() >> 8);
        out += o.extra;
    }
    if (!o.name.empty()) {
        flags |= 0x08;
        out += o.name + '\0';
    }
    if (!o.comment.empty()) {
        flags |= 0x10;
        out += o.comment + '\0';
    }
    out[3] = flags;
    if (o.header_crc) {
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
        out += static_cast<char>(crc & 0xFF);
        out += static_cast<char>((crc >> 8) & 0xFF);
    }
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string body(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(body.data());
    z.avail_out = static_cast<uInt>(body.size());
    deflate(&z, Z_FINISH);
    body.resize(z.total_out);
    deflateEnd(&z);
    out += body;
    put_le32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))));
    put_le32(out, static_cast<std::uint32_t>(text.size()));
    return out;
}

// A Unix compress (.Z) stream of literal codes only, nine bits each: valid while the reader's
// dictionary stays under 512 entries, so for texts of at most 255 bytes.
inline std::string compress_literals(std::string_view text) {
    std::string out = {'\x1f', '\x9d', '\x90'};  // block mode, codes up to 16 bits
    std::uint32_t acc = 0;
    unsigned bits = 0;
    for (const char c : text) {
        acc |= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << bits;
        for (bits += 9; bits >= 8; bits -= 8, acc >>= 8) out += static_cast<char>(acc & 0xFF);
    }
    if (bits > 0) out += static_cast<char>(acc & 0xFF);
    return out;
}

}  // namespace gzip_fixture
