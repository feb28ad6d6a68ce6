#include "io/file_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/path.hpp"

namespace kestrune::io {

struct FileInput::Opened {
    UniqueFd fd;
    std::uint64_t size = 0;  // 0 for anything without a size (a pipe)
};

GnssError to_io_error(const OpenError& e) {
    if (e.step == OpenStep::Name)
        return GnssError{ErrorKind::Io, "file name contained an unexpected NUL byte", {}, 0};
    return io_error_from_errno(e.os_error);
}

std::expected<FileInput::Opened, OpenError> FileInput::open_raw(const std::string& path) {
    if (!is_openable_path(path)) return std::unexpected(OpenError{OpenStep::Name, EINVAL});
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(OpenError{OpenStep::Metadata, errno});
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(OpenError{OpenStep::Open, errno});
    return Opened{std::move(fd), static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0)};
}

FileInput::FileInput(Opened opened, Encoding encoding)
    : fd_(std::move(opened.fd)),
      raw_(std::make_unique<FdSource>(fd_.get())),
      decoder_(make_decoder(encoding, *raw_)),
      size_hint_(decoded_size_hint(encoding, fd_.get(), opened.size)) {}

std::expected<FileInput, OpenError> FileInput::open(const std::string& path, Encoding encoding) {
    auto opened = open_raw(path);
    if (!opened) return std::unexpected(opened.error());
    return FileInput(std::move(*opened), encoding);
}

std::expected<FileInput, OpenError> FileInput::open_sniffed(const std::string& path) {
    auto opened = open_raw(path);
    if (!opened) return std::unexpected(opened.error());
    char head[kSniffBytes];
    const ssize_t n = ::pread(opened->fd.get(), head, sizeof head, 0);
    const Encoding encoding =
        encoding_by_content(std::span<const char>(head, n > 0 ? static_cast<std::size_t>(n) : 0));
    return FileInput(std::move(*opened), encoding);
}

}  // namespace kestrune::io
