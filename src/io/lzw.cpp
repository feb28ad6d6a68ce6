#include "io/lzw.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace kestrune::io {

namespace {

constexpr unsigned char kMagic0 = 0x1F;
constexpr unsigned char kMagic1 = 0x9D;
constexpr unsigned kWidthMask = 0x1F;
constexpr unsigned kBlockMode = 0x80;
constexpr unsigned kClear = 256;      // in block mode: forget the dictionary
constexpr unsigned kFirstFree = 257;  // first entry after the bytes and the clear code
constexpr std::size_t kEntries = std::size_t{1} << LzwSource::kMaxBits;
constexpr unsigned kGroup = 8;  // codes per group

std::unexpected<GnssError> z_error(std::string text) {
    return make_error(ErrorKind::Io, std::move(text));
}
std::unexpected<GnssError> bad_header() {
    return z_error("invalid compress header");
}

}  // namespace

// The longest string is one byte per entry above the bytes plus the repeated first byte, so
// one entry-sized stack always holds it.
struct LzwSource::Table {
    std::uint16_t prefix[kEntries];
    unsigned char suffix[kEntries];
    unsigned char stack[kEntries];  // the current string, written backwards from the end
};

LzwSource::LzwSource(ByteSource& compressed, std::size_t input_buffer)
    : in_(compressed, input_buffer), table_(std::make_unique<Table>()), pending_(kEntries) {}

LzwSource::~LzwSource() = default;

Result<void> LzwSource::read_header() {
    unsigned char h[3];
    for (unsigned char& b : h) {
        const auto next = in_.next_byte();
        if (!next) return std::unexpected(next.error());
        if (*next < 0) return bad_header();
        b = static_cast<unsigned char>(*next);
    }
    if (h[0] != kMagic0 || h[1] != kMagic1) return bad_header();
    max_bits_ = h[2] & kWidthMask;
    block_mode_ = (h[2] & kBlockMode) != 0;
    if (max_bits_ < kMinBits || max_bits_ > kMaxBits)
        return z_error("unsupported compress code width (" + std::to_string(max_bits_) + " bits; " +
                       std::to_string(kMinBits) + " to " + std::to_string(kMaxBits) + " supported)");
    table_limit_ = 1u << max_bits_;
    set_width(kMinBits);
    free_ = block_mode_ ? kFirstFree : 256;
    old_code_ = -1;
    Table& t = *table_;
    for (unsigned c = 0; c < 256; ++c) {
        t.prefix[c] = 0;
        t.suffix[c] = static_cast<unsigned char>(c);
    }
    return {};
}

void LzwSource::set_width(unsigned bits) {
    n_bits_ = bits;
    // Widened to the largest width, the table just fills up. The starting 9 bits are never
    // taken for the largest, as the original tool has it: a 9-bit stream goes on in 10-bit
    // codes once its table is full.
    max_code_ = bits == max_bits_ && bits != kMinBits ? table_limit_ : (1u << bits) - 1;
}

void LzwSource::end_group() {
    skip_bits_ += static_cast<std::uint64_t>((kGroup - group_codes_) % kGroup) * n_bits_;
    group_codes_ = 0;
}

Result<bool> LzwSource::next_code(unsigned& code) {
    while (skip_bits_ > 0) {
        if (bit_count_ == 0) {
            if (in_.empty()) {
                const auto more = in_.fill();
                if (!more) return std::unexpected(more.error());
                if (!*more) return false;  // the padding of the last group may be cut off
            }
            // Whole bytes of padding are passed over without touching the bit buffer.
            const std::size_t bytes = std::min<std::uint64_t>(skip_bits_ / 8, in_.end - in_.pos);
            if (bytes > 0) {
                in_.pos += bytes;
                skip_bits_ -= 8 * bytes;
                continue;
            }
            bits_ = in_.bytes[in_.pos++];
            bit_count_ = 8;
        }
        const unsigned k = static_cast<unsigned>(std::min<std::uint64_t>(skip_bits_, bit_count_));
        bits_ >>= k;
        bit_count_ -= k;
        skip_bits_ -= k;
    }
    while (bit_count_ < n_bits_) {
        if (in_.empty()) {
            const auto more = in_.fill();
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                // The writer pads only the last byte: a whole byte or more left over is the
                // start of a code whose rest is missing.
                if (bit_count_ >= 8)
                    return z_error("incomplete compress stream (the input ends inside a code)");
                return false;
            }
        }
        bits_ |= static_cast<std::uint64_t>(in_.bytes[in_.pos++]) << bit_count_;
        bit_count_ += 8;
    }
    code = static_cast<unsigned>(bits_ & ((1u << n_bits_) - 1));
    bits_ >>= n_bits_;
    bit_count_ -= n_bits_;
    group_codes_ = (group_codes_ + 1) % kGroup;
    return true;
}

Result<void> LzwSource::expand(unsigned code) {
    Table& t = *table_;
    if (old_code_ < 0) {
        if (code >= 256)
            return z_error("corrupt compress stream (the first code " + std::to_string(code) +
                           " is not a byte)");
        first_char_ = static_cast<unsigned char>(code);
        old_code_ = static_cast<std::int32_t>(code);
        t.stack[kEntries - 1] = first_char_;
        pending_ = kEntries - 1;
        return {};
    }
    if (code == kClear && block_mode_) {
        end_group();
        // The next string fills the clear code's unused slot, so real entries start at 257
        // again, one behind the writer as always.
        free_ = kClear;
        set_width(kMinBits);
        return {};
    }
    const unsigned in_code = code;
    std::size_t sp = kEntries;
    if (code >= free_) {
        if (code > free_)
            return z_error("corrupt compress stream (code " + std::to_string(code) +
                           " is beyond the next free code " + std::to_string(free_) + ")");
        // The string being defined by this very code: the previous string and its first byte.
        t.stack[--sp] = first_char_;
        code = static_cast<unsigned>(old_code_);
    }
    while (code >= 256) {
        t.stack[--sp] = t.suffix[code];
        code = t.prefix[code];
    }
    first_char_ = static_cast<unsigned char>(code);
    t.stack[--sp] = first_char_;
    if (free_ < table_limit_) {
        t.prefix[free_] = static_cast<std::uint16_t>(old_code_);
        t.suffix[free_] = first_char_;
        ++free_;
    }
    old_code_ = static_cast<std::int32_t>(in_code);
    pending_ = sp;
    return {};
}

Result<std::size_t> LzwSource::read(std::span<char> out) {
    if (!header_done_) {
        const auto header = read_header();
        if (!header) return std::unexpected(header.error());
        header_done_ = true;
    }
    std::size_t produced = 0;
    while (produced < out.size()) {
        if (pending_ < kEntries) {
            const std::size_t n = std::min(kEntries - pending_, out.size() - produced);
            std::memcpy(out.data() + produced, table_->stack + pending_, n);
            pending_ += n;
            produced += n;
            continue;
        }
        if (done_) break;
        if (free_ > max_code_) {
            // One bit wider from the next group on.
            end_group();
            set_width(n_bits_ + 1);
        }
        unsigned code = 0;
        const auto got = next_code(code);
        if (!got) return std::unexpected(got.error());
        if (!*got) {
            done_ = true;
            break;
        }
        const auto expanded = expand(code);
        if (!expanded) return std::unexpected(expanded.error());
    }
    return produced;
}

}  // namespace kestrune::io
