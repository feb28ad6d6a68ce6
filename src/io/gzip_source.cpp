/*
 * Decodes gzip input in two ways. Streaming uses read_header, a zlib raw-DEFLATE inflater and
 * read_trailer, which walk member after member through the input buffer in_ and check each
 * trailer's CRC-32 and length. Whole decoding uses Rewind, which keeps the first compressed bytes
 * read so that all() can replay them and read in the rest, and inflate_all, which decodes every
 * member at once with libdeflate. whole() takes the second way only if streaming has not failed
 * and the one-pass text covers what was already given; read() then copies from that text at offset
 * given_.
 */
#include "io/gzip_source.hpp"

#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kestrune::io {

namespace {

constexpr unsigned char kFlagHcrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
// Bits 5 to 7 of FLG must be zero; a header that sets any of them is refused.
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

// Reads four bytes as a little-endian 32-bit value, the byte order of gzip's trailer fields.
std::uint32_t le32(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Where the DEFLATE data of the member whose header starts at `at` begins, under the rules
// read_header() applies; empty for anything it would refuse or a header cut off.
std::optional<std::size_t> member_body(std::span<const unsigned char> in, std::size_t at) {
    // ID1, ID2, CM, FLG, four MTIME bytes, XFL and OS come before any optional field.
    constexpr std::size_t kFixed = 10;
    const std::size_t start = at;
    // The caller keeps at within in, so these subtractions cannot wrap, and comparing lengths this
    // way avoids overflowing at + len.
    if (in.size() - at < kFixed) return std::nullopt;
    const unsigned char* h = in.data() + at;
    // Only compression method 8, DEFLATE, is accepted.
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || (h[3] & kFlagReserved) != 0) return std::nullopt;
    const unsigned char flags = h[3];
    at += kFixed;
    if (flags & kFlagExtra) {
        if (in.size() - at < 2) return std::nullopt;
        const std::size_t len = in[at] | (static_cast<std::size_t>(in[at + 1]) << 8);
        at += 2;
        if (in.size() - at < len) return std::nullopt;
        at += len;
    }
    // Name and comment must end with a NUL within kMaxHeaderField bytes, the NUL included, which
    // is the same limit read_header applies.
    for (const unsigned char field : {kFlagName, kFlagComment}) {
        if (!(flags & field)) continue;
        const std::size_t room = std::min(in.size() - at, GzipSource::kMaxHeaderField);
        const void* nul = std::memchr(in.data() + at, 0, room);
        if (nul == nullptr) return std::nullopt;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - in.data()) + 1;
    }
    if (flags & kFlagHcrc) {
        if (in.size() - at < 2) return std::nullopt;
        // The header CRC covers every header byte from ID1 up to here, and its low 16 bits must
        // equal the two stored bytes.
        const auto hcrc = crc32(0L, in.data() + start, static_cast<uInt>(at - start));
        if ((in[at] | (static_cast<std::uint32_t>(in[at + 1]) << 8)) != (hcrc & 0xFFFFu)) return std::nullopt;
        at += 2;
    }
    return at;
}

// Room for n bytes, or null. A long buffer asks for huge pages: the first touch of each
// small page costs more than inflating into it on some machines (virtual ones above all).
char* allocate(std::size_t n) noexcept {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    // Below 4 MiB plain malloc is used, asked for at least one byte so that n == 0 does not come
    // back as a null pointer read as failure.
    if (n < 2 * kHugePage) return static_cast<char*>(std::malloc(std::max<std::size_t>(n, 1)));
    // aligned_alloc needs a size that is a multiple of the alignment; a 5 MiB request rounds up to
    // 6 MiB.
    const std::size_t rounded = (n + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    if (p != nullptr) (void)::madvise(p, rounded, MADV_HUGEPAGE);  // a hint; refused, pages stay small
#endif
    return static_cast<char*>(p);
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

}  // namespace

struct GzipSource::Inflater {
    z_stream s{};
    bool ok = false;
    // ok records whether initialisation worked; when it did not, stream() reports out of memory
    // and whole() declines.
    Inflater() { ok = inflateInit2(&s, -MAX_WBITS) == Z_OK; }  // raw DEFLATE; the wrapper is ours
    ~Inflater() {
        if (ok) inflateEnd(&s);
    }
};

GzipSource::GzipSource(ByteSource& compressed, std::size_t input_buffer, std::uint64_t packed_size)
    : rewind_(compressed, packed_size), in_(rewind_, input_buffer), z_(std::make_unique<Inflater>()) {}

GzipSource::~GzipSource() = default;

void GzipSource::Free::operator()(char* p) const noexcept {
    std::free(p);
}

Result<std::size_t> GzipSource::Rewind::read(std::span<char> out) {
    // After all() has taken the rest of the input, reads are served from that copy starting past
    // what was already handed out, then the held error or the end.
    if (replaying_) {
        if (pos_ < all_size_) {
            const std::size_t n = std::min(out.size(), all_size_ - pos_);
            std::memcpy(out.data(), all_.get() + pos_, n);
            pos_ += n;
            return n;
        }
        if (error_) return std::unexpected(*error_);
        if (ended_) return std::size_t{0};
    }
    const auto n = below_.read(out);
    // While keeping, each read's bytes are copied until kRewindBytes would be exceeded or a read
    // fails; the copy is then dropped for good and all() can no longer replay.
    if (keeping_) {
        if (n && kept_.size() + *n <= kRewindBytes) {
            kept_.insert(kept_.end(), out.data(), out.data() + *n);
        } else {
            keeping_ = false;
            // Swapping with an empty vector releases the capacity, which clear() would keep.
            std::vector<unsigned char>().swap(kept_);
        }
    }
    return n;
}

std::optional<std::span<const unsigned char>> GzipSource::Rewind::all() {
    // There is only one attempt: once keeping stopped or replay began, the bytes already given
    // cannot be recovered.
    if (!keeping_ || replaying_) return std::nullopt;
    constexpr std::size_t kFirstRead = std::size_t{1} << 20;
    // One more byte than the file holds, so that its end shows as a read of nothing.
    std::size_t room = size_hint_ > 0 && size_hint_ < kMaxWholeInput
                           ? static_cast<std::size_t>(size_hint_) + 1
                           : std::max(kFirstRead, 2 * kept_.size());
    room = std::max(room, kept_.size() + 1);
    all_.reset(allocate(room));
    if (!all_) return std::nullopt;
    if (!kept_.empty()) std::memcpy(all_.get(), kept_.data(), kept_.size());
    all_size_ = kept_.size();
    // The streaming side already received the kept bytes, so replayed reads start after them.
    pos_ = kept_.size();  // what was given already
    std::vector<unsigned char>().swap(kept_);
    keeping_ = false;
    replaying_ = true;
    for (;;) {
        // The buffer doubles up to kMaxWholeInput. At that cap, or when allocation fails, the loop
        // leaves ended_ false, so all() declines while reads go on from below_ after the replayed
        // bytes.
        if (all_size_ == room) {
            if (room >= kMaxWholeInput) break;
            const std::size_t larger = std::min(kMaxWholeInput, 2 * room);
            Buffer grown(allocate(larger));
            if (!grown) break;
            std::memcpy(grown.get(), all_.get(), all_size_);
            all_ = std::move(grown);
            room = larger;
        }
        const auto n = below_.read(std::span<char>(all_.get() + all_size_, room - all_size_));
        if (!n) {
            error_ = n.error();
            ended_ = true;
            break;
        }
        if (*n == 0) {
            ended_ = true;
            break;
        }
        all_size_ += *n;
    }
    // A read error stays in error_ for the replaying read that reaches it, and all() gives
    // nothing.
    if (!ended_ || error_) return std::nullopt;
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(all_.get()), all_size_);
}

std::optional<GzipSource::Whole> GzipSource::inflate_all(std::span<const unsigned char> in) {
    constexpr std::size_t kTrailer = 8;
    // Fewer than 18 bytes cannot hold a 10-byte header and an 8-byte trailer.
    if (in.size() < 18) return std::nullopt;
    // The last member's length; a single member (the usual file) fills exactly this, more
    // members are only taken when they fit in it.
    const std::size_t cap = le32(in.data() + in.size() - 4);
    // ISIZE is only the length modulo 2^32, so a claim larger than DEFLATE could expand the whole
    // input to, such as above 1032 MB from 1 MB, is refused instead of allocated.
    if (cap > kMaxWholeText || cap > in.size() * kMaxDeflateRatio) return std::nullopt;
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    if (!d) return std::nullopt;
    Whole w{Buffer(allocate(cap)), 0};
    if (!w.text) return std::nullopt;
    for (std::size_t at = 0; at < in.size();) {
        // Zero bytes count as padding only after at least one member; at offset 0 a zero byte
        // fails member_body.
        if (at > 0 && in[at] == 0) {
            // Zero padding after the last member, as the streamed reads take it.
            if (std::any_of(in.begin() + static_cast<std::ptrdiff_t>(at), in.end(),
                            [](unsigned char c) { return c != 0; }))
                return std::nullopt;
            break;
        }
        const auto body = member_body(in, at);
        if (!body) return std::nullopt;
        std::size_t used = 0;
        std::size_t got = 0;
        // Decodes one member into the rest of the buffer. used tells how many compressed bytes it
        // took, which locates the trailer, and output beyond cap fails the whole pass.
        if (libdeflate_deflate_decompress_ex(d.get(), in.data() + *body, in.size() - *body,
                                             w.text.get() + w.size, cap - w.size, &used,
                                             &got) != LIBDEFLATE_SUCCESS)
            return std::nullopt;
        at = *body + used;
        if (in.size() - at < kTrailer) return std::nullopt;
        // Each member's CRC-32 and length are checked against its own output only.
        const std::uint32_t crc = libdeflate_crc32(0, w.text.get() + w.size, got);
        if (le32(in.data() + at) != crc || le32(in.data() + at + 4) != static_cast<std::uint32_t>(got))
            return std::nullopt;
        w.size += got;
        at += kTrailer;
    }
    return w;
}

std::optional<std::string_view> GzipSource::whole() {
    if (!whole_) {
        // Declines after a streaming error or when the inflater never initialised.
        if (failed_ || !z_->ok) return std::nullopt;
        const auto in = rewind_.all();
        if (!in) return std::nullopt;
        auto w = inflate_all(*in);
        // Reads continue at offset given_, so the one-pass text must reach at least as far as the
        // bytes already streamed.
        if (!w || w->size < given_) return std::nullopt;
        whole_ = std::move(*w);
    }
    return std::string_view(whole_->text.get(), whole_->size);
}

Result<std::size_t> GzipSource::read(std::span<char> out) {
    if (whole_) {
        const std::size_t n = std::min<std::uint64_t>(out.size(), whole_->size - given_);
        std::memcpy(out.data(), whole_->text.get() + given_, n);
        given_ += n;
        return n;
    }
    auto n = stream(out);
    // given_ counts every decoded byte handed out, the offset where a later switch to the whole
    // text resumes.
    if (n)
        given_ += *n;
    else
        failed_ = true;
    return n;
}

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

    // The first byte decides between a new member, a clean end and padding; end of input right
    // away is an error only before the first member.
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
    // The bytes are all read before they are checked, so each of them has been folded into the
    // header CRC.
    if (*first != 0x1f || fixed[0] != 0x8b || fixed[1] != 8 || (fixed[2] & kFlagReserved) != 0)
        return bad_header();
    const unsigned char flags = fixed[2];
    if (flags & kFlagExtra) {
        const auto lo = byte();
        if (!lo) return std::unexpected(lo.error());
        const auto hi = byte();
        if (!hi) return std::unexpected(hi.error());
        // FEXTRA is a 16-bit little-endian length followed by that many bytes, which are skipped
        // but still folded into the CRC.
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
        // The two stored CRC bytes are read with next_byte directly, so they stay out of the
        // checksum they are compared with.
        const auto lo = in_.next_byte();
        if (!lo) return std::unexpected(lo.error());
        const auto hi = in_.next_byte();
        if (!hi) return std::unexpected(hi.error());
        if (*lo < 0 || *hi < 0) return bad_header();
        if ((static_cast<std::uint32_t>(*lo) | (static_cast<std::uint32_t>(*hi) << 8)) != expected)
            return bad_checksum();
    }
    // From the second member on, end of input or zero bytes in place of a header mean a clean end.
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
    // size_ wraps at 2^32 as ISIZE does, so a 5 GiB member matches a trailer stating 1 GiB.
    if (le32(t) != crc_ || le32(t + 4) != size_) return bad_checksum();
    return {};
}

Result<std::size_t> GzipSource::stream(std::span<char> out) {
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
                // The inflater, running CRC and length are reset for each member, since every
                // member carries its own trailer.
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
        // Input is refilled only when the buffer is drained; fill() reporting no more means the
        // input ended inside a member.
        if (in_.empty()) {
            const auto more = in_.fill();
            if (!more) return std::unexpected(more.error());
            if (!*more) return gz_error("incomplete deflate stream");
        }
        z_stream& s = z_->s;
        s.next_in = in_.bytes.data() + in_.pos;
        s.avail_in = static_cast<uInt>(in_.end - in_.pos);
        // avail_out is a uInt, so one call asks for at most its maximum and a larger out is only
        // partly filled.
        const std::size_t want = std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max());
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = static_cast<uInt>(want);
        const int rc = inflate(&s, Z_NO_FLUSH);
        // Advances in_ past what inflate consumed.
        in_.pos = in_.end - s.avail_in;
        const std::size_t produced = want - s.avail_out;
        if (produced > 0) {
            crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(produced));
            size_ += static_cast<std::uint32_t>(produced);
        }
        // At a member's end its trailer is checked before the next header is read; bytes produced
        // in this call are still returned below.
        if (rc == Z_STREAM_END) {
            const auto trailer = read_trailer();
            if (!trailer) return std::unexpected(trailer.error());
            state_ = State::Header;
        } else if (rc == Z_MEM_ERROR) {
            return gz_error("out of memory");
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return gz_error("corrupt deflate stream");
        }
        // A call that produced nothing loops again instead of returning 0, which callers would
        // read as the end.
        if (produced > 0) return produced;
    }
}

std::size_t gzip_size_hint(int fd, std::uint64_t compressed_size) {
    // Fewer than 18 bytes cannot be a gzip member, so there is no hint.
    if (compressed_size < 18) return 0;
    unsigned char t[4];
    // The last four bytes are the final member's ISIZE, read by offset so the descriptor's
    // position does not move.
    if (::pread(fd, t, 4, static_cast<off_t>(compressed_size - 4)) != 4) return 0;
    const std::uint64_t isize = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<std::uint64_t>(t[3]) << 24);
    // ISIZE is used only when DEFLATE could produce it; 100 bytes claiming 200000 give 0, since
    // the bound is 103200.
    return isize <= compressed_size * kMaxDeflateRatio ? static_cast<std::size_t>(isize) : 0;
}

}  // namespace kestrune::io
