#pragma once
// Buffered text-line source for the orbit reader: lines split at '\n', the '\n' and one '\r'
// before it removed, every line checked to be UTF-8.

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/gnss_error.hpp"

namespace kestrune::sp3 {

class LineSource {
public:
    // Io with the system's text when the file cannot be opened.
    [[nodiscard]] static Result<LineSource> open(const std::string& path);

    // The next line, valid until the following call; false at the end of the input or on a
    // failure, which error() then holds.
    [[nodiscard]] bool next(std::string_view& line);
    [[nodiscard]] const std::optional<GnssError>& error() const noexcept { return error_; }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    explicit LineSource(std::FILE* f);
    bool refill();

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<std::array<char, 8192>> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::string carry_;  // a line that spans buffer refills
    bool done_ = false;
    std::optional<GnssError> error_;
};

}  // namespace kestrune::sp3
