/*
 * Chooses how an input's bytes are decoded, by its file name or by its first two bytes, and builds
 * the matching decoding stage over a raw source. Plain input gets no stage, so callers read the
 * raw source directly. It also estimates the decoded length from the raw size, for reserving
 * capacity.
 */
#include "io/encoding.hpp"

#include "io/gzip_source.hpp"
#include "io/lzw.hpp"
#include "io/path.hpp"

namespace kestrune::io {

Encoding encoding_by_name(std::string_view path) noexcept {
    return extension_of(path) == "gz" ? Encoding::Gzip : Encoding::Plain;
}

Encoding encoding_by_content(std::span<const char> head) noexcept {
    // Input shorter than two bytes, or not starting with 0x1F, is plain; for example, a one-byte
    // file is never taken as compressed.
    if (head.size() < 2 || head[0] != '\x1f') return Encoding::Plain;
    if (head[1] == '\x8b') return Encoding::Gzip;
    if (head[1] == '\x9d') return Encoding::Compress;
    return Encoding::Plain;
}

std::unique_ptr<ByteSource> make_decoder(Encoding encoding, ByteSource& raw, std::uint64_t raw_size) {
    switch (encoding) {
        case Encoding::Plain:
            return nullptr;
        case Encoding::Gzip:
            // Only gzip is given raw_size, which its whole-input read uses to size its buffer.
            return std::make_unique<GzipSource>(raw, GzipSource::kInputBuffer, raw_size);
        case Encoding::Compress:
            return std::make_unique<LzwSource>(raw);
    }
    return nullptr;
}

std::size_t decoded_size_hint(Encoding encoding, int fd, std::uint64_t size) {
    switch (encoding) {
        case Encoding::Plain:
            return static_cast<std::size_t>(size);
        case Encoding::Gzip:
            return gzip_size_hint(fd, size);
        case Encoding::Compress:
            return 0;  // compress keeps no length of its text
    }
    return 0;
}

}  // namespace kestrune::io
