#pragma once
// Streamed gzip decoding (RFC 1952) over a byte source. Every member is decoded in turn, so
// concatenated members read as one text, as gzip -d reads them. Zero bytes after the last
// member (block padding) are ignored; anything else there must be a valid member.
//
// A reader that takes the whole text may ask for it at once (whole()): the compressed input
// is then held in memory and inflated in one pass, 2-3x faster than streaming. Only intact
// input that the last trailer sizes goes that way; anything else is streamed as before, so
// damaged files fail with the same words at the same byte. One difference remains: the
// one-pass inflater decodes a few codes the streaming one refuses as invalid literal/length
// codes (found by fuzzing); such a member is taken only when the text it gives still has the
// trailer's CRC-32 and length.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error/gnss_error.hpp"
#include "io/byte_source.hpp"
#include "io/input_window.hpp"

namespace kestrune::io {

class GzipSource final : public ByteSource {
public:
    // A file name or comment of this many bytes or more is refused.
    static constexpr std::size_t kMaxHeaderField = 65535;

    // The whole text at once only while no more than this much input has been read, so that
    // a look at the first decoded bytes (sniffing a nested encoding) does not prevent it.
    static constexpr std::size_t kRewindBytes = 65536;
    // Larger inputs, or texts claiming more, are always streamed.
    static constexpr std::size_t kMaxWholeInput = std::size_t{256} << 20;
    static constexpr std::size_t kMaxWholeText = std::size_t{1} << 30;

    // packed_size: the bytes `compressed` gives in all, when known (0: unknown), so that the
    // whole input is read into memory at once.
    static constexpr std::size_t kInputBuffer = 32768;
    explicit GzipSource(ByteSource& compressed, std::size_t input_buffer = kInputBuffer,
                        std::uint64_t packed_size = 0);
    ~GzipSource() override;
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    [[nodiscard]] Result<std::size_t> read(std::span<char> out) override;
    // Reads the rest of the compressed input and inflates every member from the start; empty
    // (and reads go on streaming where they were) for input read too far already, damaged,
    // cut off, too large, or members the last trailer does not size. After it, reads continue
    // from this text.
    [[nodiscard]] std::optional<std::string_view> whole() override;

private:
    enum class State : std::uint8_t { Header, Body, Done };

    // Long buffers, from malloc and handed back to free.
    struct Free {
        void operator()(char* p) const noexcept;
    };
    using Buffer = std::unique_ptr<char[], Free>;

    // The compressed bytes as the source below gives them, the first kRewindBytes kept, so
    // that the input can be inflated whole from its start after a few streamed reads.
    class Rewind final : public ByteSource {
    public:
        Rewind(ByteSource& below, std::uint64_t size_hint) noexcept : below_(below), size_hint_(size_hint) {}
        [[nodiscard]] Result<std::size_t> read(std::span<char> out) override;
        // The whole input, read to its end after the kept bytes; empty when they were not
        // kept or it exceeds kMaxWholeInput. Either way reads go on from where they were.
        [[nodiscard]] std::optional<std::span<const unsigned char>> all();

    private:
        ByteSource& below_;
        std::uint64_t size_hint_;          // bytes below gives in all, when known (else 0)
        std::vector<unsigned char> kept_;  // every byte given so far, while keeping_
        Buffer all_;                       // the input read ahead by all()
        std::size_t all_size_ = 0;
        std::size_t pos_ = 0;  // next byte of all_ to give, once replaying
        bool keeping_ = true;
        bool replaying_ = false;  // reads give all_[pos_...] before going below again
        bool ended_ = false;      // below has ended (or failed, with error_)
        std::optional<GnssError> error_;
    };
    struct Whole {
        Buffer text;
        std::size_t size = 0;
    };

    // Every member of an input held in memory, checked as the streamed reads check it; empty
    // at anything they would refuse or that the last trailer does not size.
    static std::optional<Whole> inflate_all(std::span<const unsigned char> in);
    Result<std::size_t> stream(std::span<char> out);
    Result<bool> read_header();  // false when the input ended cleanly before a member
    Result<void> read_trailer();

    struct Inflater;
    Rewind rewind_;
    InputWindow in_;
    std::unique_ptr<Inflater> z_;
    State state_ = State::Header;
    bool first_member_ = true;
    std::uint32_t crc_ = 0;
    std::uint32_t size_ = 0;   // decoded length modulo 2^32
    std::uint64_t given_ = 0;  // decoded bytes read so far
    bool failed_ = false;      // a read has failed: the text is not whole
    std::optional<Whole> whole_;
};

// The decoded length recorded in the last member's trailer of the gzip file open at fd
// (modulo 2^32), when the compressed size makes it possible; 0 otherwise. A capacity hint only.
[[nodiscard]] std::size_t gzip_size_hint(int fd, std::uint64_t compressed_size);

}  // namespace kestrune::io
