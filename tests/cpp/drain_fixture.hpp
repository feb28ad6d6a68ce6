#pragma once
// Every byte a source yields, read `chunk` bytes at a time, or its error text.
#include <string>
#include <vector>

#include "io/byte_source.hpp"

namespace drain_fixture {

inline std::string drain(kestrune::io::ByteSource& src, std::size_t chunk = 4096) {
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        const auto n = src.read(buf);
        if (!n) return "error: " + n.error().text();
        if (*n == 0) return out;
        out.append(buf.data(), *n);
    }
}

}  // namespace drain_fixture
