#include "io/file_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

FileInput::FileInput(Opened opened) : fd_(std::move(opened.fd)) {
    stages_.push_back(std::make_unique<FdSource>(fd_.get()));
}

void FileInput::push(std::unique_ptr<ByteSource> stage) {
    if (stage) stages_.push_back(std::move(stage));
    auto peek = std::make_unique<PeekSource>(*stages_.back());
    text_ = peek.get();
    stages_.push_back(std::move(peek));
}

bool FileInput::hold_whole(std::size_t max_text) {
    // A text of unknown length (a pipe, a trailer out of range) is streamed.
    return decoded() && size_hint_ > 0 && size_hint_ <= max_text &&
           stages_[stages_.size() - 2]->whole().has_value();
}

Result<std::string_view> FileInput::read_all(std::string& storage) {
    // The stage under the text's look-ahead: what it peeked is the start of that stage's text.
    if (stages_.size() >= 2)
        if (const auto all = stages_[stages_.size() - 2]->whole()) return *all;
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    storage.clear();
    for (;;) {
        const std::size_t have = storage.size();
        // The first read takes the hinted whole text, later ones double the room.
        const std::size_t want = std::max(kBlock, have < size_hint_ ? size_hint_ + 1 - have : have);
        Result<std::size_t> got = std::size_t{0};
        storage.resize_and_overwrite(have + want, [&](char* p, std::size_t) {
            got = text_->read(std::span<char>(p + have, want));
            return have + (got ? *got : 0);
        });
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return std::string_view(storage);
    }
}

std::expected<FileInput, OpenError> FileInput::open(const std::string& path, Encoding encoding) {
    auto opened = open_raw(path);
    if (!opened) return std::unexpected(opened.error());
    const std::uint64_t size = opened->size;
    FileInput input(std::move(*opened));
    input.push(make_decoder(encoding, *input.stages_.back(), size));
    input.size_hint_ = decoded_size_hint(encoding, input.fd_.get(), size);
    return input;
}

std::expected<FileInput, OpenError> FileInput::open_sniffed(const std::string& path) {
    auto opened = open_raw(path);
    if (!opened) return std::unexpected(opened.error());
    const std::uint64_t size = opened->size;
    FileInput input(std::move(*opened));
    input.push(nullptr);
    // Only the outermost stage's size is known from the file.
    input.size_hint_ =
        decoded_size_hint(encoding_by_content(input.text_head(kSniffBytes)), input.fd_.get(), size);
    for (std::size_t stage = 0; stage < kMaxStages; ++stage) {
        const Encoding encoding = encoding_by_content(input.text_head(kSniffBytes));
        if (encoding == Encoding::Plain) break;
        // Only the outermost stage reads the file, whose size is known.
        input.push(make_decoder(encoding, *input.stages_.back(), stage == 0 ? size : 0));
    }
    return input;
}

}  // namespace kestrune::io
