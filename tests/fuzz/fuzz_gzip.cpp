// The gzip stage: any bytes as a gzip stream (members, header fields, trailers), read in
// small and large pieces, and taken whole: whenever the whole text is offered and the
// streamed reads succeed, they must give exactly it. (The one-pass inflater takes a few
// malformed Huffman codes the streaming one refuses; the text it gives then still has the
// trailer's CRC-32 and length.)
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "io/gzip_source.hpp"

namespace {

// The streamed text, or empty with ok false at an error.
std::string streamed(std::string_view bytes, bool& ok) {
    kestrune::io::MemorySource raw(bytes);
    kestrune::io::GzipSource gz(raw);
    std::string out;
    char buf[4096];
    for (;;) {
        const auto n = gz.read(buf);
        ok = n.has_value();
        if (!n || *n == 0) return out;
        out.append(buf, *n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const std::size_t buffer : {std::size_t{7}, std::size_t{32768}}) {
        kestrune::io::MemorySource raw(bytes);
        kestrune::io::GzipSource gz(raw, buffer);
        (void)fuzz::drain(gz);
    }
    kestrune::io::MemorySource raw(bytes);
    kestrune::io::GzipSource gz(raw);
    char look[2];
    if (const auto n = gz.read(look); n && *n > 0) {
        if (const auto whole = gz.whole()) {
            bool ok = false;
            const std::string text = streamed(bytes, ok);
            if ((ok && text != *whole) || fuzz::drain(gz) != whole->size() - *n) std::abort();
        }
    }
    return 0;
}
