#include "io/gzip_source.hpp"

#include <unistd.h>
#include <zlib.h>

#include <limits>

namespace kestrune::io {

namespace {

constexpr unsigned char kFlagHcrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kFlagReserved = 0xE0;
// DEFLATE cannot expand data by more than this factor, which bounds a trailer's claim.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

std::unexpected<GnssError> gz_error(const char* text) {
    return make_error(ErrorKind::Io, text);
}
std::unexpected<GnssError> bad_header() {
    return gz_error("invalid gzip header");
}
std::unexpected<GnssError> bad_checksum() {
    return gz_error("corrupt gzip stream does not have a matching checksum");
}

}  // namespace

struct GzipSource::Inflater {
    z_stream s{};
    bool ok = false;
    Inflater() { ok = inflateInit2(&s, -MAX_WBITS) == Z_OK; }  // raw DEFLATE; the wrapper is ours
    ~Inflater() {
        if (ok) inflateEnd(&s);
    }
};

GzipSource::GzipSource(ByteSource& compressed, std::size_t input_buffer)
    : in_(compressed, input_buffer), z_(std::make_unique<Inflater>()) {}

GzipSource::~GzipSource() = default;

Result<bool> GzipSource::read_header() {
    std::uint32_t hcrc = crc32(0L, Z_NULL, 0);
    // Reads one header byte, folding it into the header checksum; EOF inside a header is a
    // malformed header.
    auto byte = [&]() -> Result<unsigned char> {
        const auto b = in_.next_byte();
        if (!b) return std::unexpected(b.error());
        if (*b < 0) return bad_header();
        const auto c = static_cast<unsigned char>(*b);
        hcrc = crc32(hcrc, &c, 1);
        return c;
    };

    const auto first = in_.next_byte();
    if (!first) return std::unexpected(first.error());
    if (*first < 0) {
        if (first_member_) return bad_header();
        return false;  // clean end after the last member
    }
    if (*first == 0 && !first_member_) {
        // Zero padding after the last member, as tape and block devices leave it.
        for (;;) {
            const auto b = in_.next_byte();
            if (!b) return std::unexpected(b.error());
            if (*b < 0) return false;
            if (*b != 0) return bad_header();
        }
    }
    {
        const auto c = static_cast<unsigned char>(*first);
        hcrc = crc32(hcrc, &c, 1);
    }
    unsigned char fixed[9];  // ID2, CM, FLG, MTIME(4), XFL, OS
    for (unsigned char& f : fixed) {
        const auto b = byte();
        if (!b) return std::unexpected(b.error());
        f = *b;
    }
    if (*first != 0x1f || fixed[0] != 0x8b || fixed[1] != 8 || (fixed[2] & kFlagReserved) != 0)
        return bad_header();
    const unsigned char flags = fixed[2];
    if (flags & kFlagExtra) {
        const auto lo = byte();
        if (!lo) return std::unexpected(lo.error());
        const auto hi = byte();
        if (!hi) return std::unexpected(hi.error());
        for (unsigned len = *lo | (static_cast<unsigned>(*hi) << 8); len > 0; --len) {
            const auto b = byte();
            if (!b) return std::unexpected(b.error());
        }
    }
    for (const unsigned char field : {kFlagName, kFlagComment}) {
        if (!(flags & field)) continue;
        for (std::size_t len = 0;; ++len) {
            if (len >= kMaxHeaderField) return gz_error("gzip header field too long");
            const auto b = byte();
            if (!b) return std::unexpected(b.error());
            if (*b == 0) break;
        }
    }
    if (flags & kFlagHcrc) {
        const std::uint32_t expected = hcrc & 0xFFFFu;
        const auto lo = in_.next_byte();
        if (!lo) return std::unexpected(lo.error());
        const auto hi = in_.next_byte();
        if (!hi) return std::unexpected(hi.error());
        if (*lo < 0 || *hi < 0) return bad_header();
        if ((static_cast<std::uint32_t>(*lo) | (static_cast<std::uint32_t>(*hi) << 8)) != expected)
            return bad_checksum();
    }
    first_member_ = false;
    return true;
}

Result<void> GzipSource::read_trailer() {
    unsigned char t[8];
    for (unsigned char& c : t) {
        const auto b = in_.next_byte();
        if (!b) return std::unexpected(b.error());
        if (*b < 0) return bad_checksum();  // the trailer is cut off: nothing to check against
        c = static_cast<unsigned char>(*b);
    }
    const auto le32 = [](const unsigned char* p) {
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    };
    if (le32(t) != crc_ || le32(t + 4) != size_) return bad_checksum();
    return {};
}

Result<std::size_t> GzipSource::read(std::span<char> out) {
    if (!z_->ok) return gz_error("out of memory");
    for (;;) {
        switch (state_) {
            case State::Done:
                return std::size_t{0};
            case State::Header: {
                const auto more = read_header();
                if (!more) return std::unexpected(more.error());
                if (!*more) {
                    state_ = State::Done;
                    continue;
                }
                inflateReset(&z_->s);
                crc_ = crc32(0L, Z_NULL, 0);
                size_ = 0;
                state_ = State::Body;
                continue;
            }
            case State::Body:
                break;
        }
        if (out.empty()) return std::size_t{0};
        if (in_.empty()) {
            const auto more = in_.fill();
            if (!more) return std::unexpected(more.error());
            if (!*more) return gz_error("incomplete deflate stream");
        }
        z_stream& s = z_->s;
        s.next_in = in_.bytes.data() + in_.pos;
        s.avail_in = static_cast<uInt>(in_.end - in_.pos);
        const std::size_t want = std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max());
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = static_cast<uInt>(want);
        const int rc = inflate(&s, Z_NO_FLUSH);
        in_.pos = in_.end - s.avail_in;
        const std::size_t produced = want - s.avail_out;
        if (produced > 0) {
            crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(produced));
            size_ += static_cast<std::uint32_t>(produced);
        }
        if (rc == Z_STREAM_END) {
            const auto trailer = read_trailer();
            if (!trailer) return std::unexpected(trailer.error());
            state_ = State::Header;
        } else if (rc == Z_MEM_ERROR) {
            return gz_error("out of memory");
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return gz_error("corrupt deflate stream");
        }
        if (produced > 0) return produced;
    }
}

std::size_t gzip_size_hint(int fd, std::uint64_t compressed_size) {
    if (compressed_size < 18) return 0;
    unsigned char t[4];
    if (::pread(fd, t, 4, static_cast<off_t>(compressed_size - 4)) != 4) return 0;
    const std::uint64_t isize = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<std::uint64_t>(t[3]) << 24);
    return isize <= compressed_size * kMaxDeflateRatio ? static_cast<std::size_t>(isize) : 0;
}

}  // namespace kestrune::io
