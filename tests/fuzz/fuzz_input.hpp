#pragma once
// Shared pieces of the fuzz harnesses: the input as a file the readers open by path (an
// anonymous memory file, so no disk is touched), and a drain of a byte source.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/byte_source.hpp"

namespace fuzz {

// One memory file per process, rewritten for every input; its path is /proc/self/fd/N.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {}
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // The file holding exactly these bytes; empty when it cannot be written.
    std::string hold(const std::uint8_t* data, std::size_t size) {
        if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return {};
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return {};
            done += static_cast<std::size_t>(n);
        }
        return "/proc/self/fd/" + std::to_string(fd_);
    }

private:
    int fd_;
};

// Reads a source to its end or its first error; returns the byte count.
inline std::size_t drain(kestrune::io::ByteSource& src) {
    std::vector<char> buf(4096);
    std::size_t total = 0;
    for (;;) {
        const auto n = src.read(buf);
        if (!n || *n == 0) return total;
        total += *n;
    }
}

}  // namespace fuzz
