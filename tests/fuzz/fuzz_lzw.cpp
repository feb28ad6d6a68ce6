// The Unix compress (.Z) stage: any bytes as an LZW stream, read in small and large pieces.
#include <string_view>

#include "fuzz_input.hpp"
#include "io/lzw.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const std::size_t buffer : {std::size_t{5}, std::size_t{32768}}) {
        kestrune::io::MemorySource raw(bytes);
        kestrune::io::LzwSource z(raw, buffer);
        (void)fuzz::drain(z);
    }
    return 0;
}
