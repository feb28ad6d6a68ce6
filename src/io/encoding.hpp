#pragma once
// How the bytes of an input encode its text, and the decoding stage each encoding puts
// between the raw bytes and the line source. Readers only pass an Encoding on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "io/byte_source.hpp"

namespace kestrune::io {

enum class Encoding : std::uint8_t {
    Plain,     // the bytes are the text
    Gzip,      // gzip members, read as one text
    Compress,  // Unix compress (.Z): LZW codes
};

// By the file name: the last component's extension "gz" (exactly) is Gzip, all else Plain.
[[nodiscard]] Encoding encoding_by_name(std::string_view path) noexcept;

// By the leading bytes, of which kSniffBytes are enough: the gzip magic 1F 8B is Gzip, the
// compress magic 1F 9D is Compress.
inline constexpr std::size_t kSniffBytes = 2;
[[nodiscard]] Encoding encoding_by_content(std::span<const char> head) noexcept;

// The stage that decodes `encoding` from `raw`; null when the raw bytes are the text.
// raw_size: the bytes raw gives in all, when known (0: unknown).
[[nodiscard]] std::unique_ptr<ByteSource> make_decoder(Encoding encoding, ByteSource& raw,
                                                       std::uint64_t raw_size = 0);

// The expected length of the decoded text of a file of `size` bytes open at fd; 0 when
// unknown. A capacity hint only.
[[nodiscard]] std::size_t decoded_size_hint(Encoding encoding, int fd, std::uint64_t size);

}  // namespace kestrune::io
