// The gzip stage: any bytes as a gzip stream (members, header fields, trailers), read in
// small and large pieces.
#include <string_view>

#include "fuzz_input.hpp"
#include "io/gzip_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const std::size_t buffer : {std::size_t{7}, std::size_t{32768}}) {
        kestrune::io::MemorySource raw(bytes);
        kestrune::io::GzipSource gz(raw, buffer);
        (void)fuzz::drain(gz);
    }
    return 0;
}
