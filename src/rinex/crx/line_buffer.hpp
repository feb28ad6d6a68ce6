#pragma once
// Decoded RINEX text: whole lines, each ended by '\n', in one buffer that keeps its capacity
// from call to call. A line source hands the lines out one by one; a byte source can pass on
// text() as it is.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::crx {

class LineBuffer {
public:
    void clear() noexcept {
        text_.clear();
        ends_.clear();
    }
    [[nodiscard]] std::size_t size() const noexcept { return ends_.size(); }
    [[nodiscard]] bool empty() const noexcept { return ends_.empty(); }
    // Line i without its '\n'.
    [[nodiscard]] std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1] + 1;
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    // Every line, each ended by '\n'.
    [[nodiscard]] std::string_view text() const noexcept { return text_; }

    // A line as it is.
    void add(std::string_view line) {
        text_.append(line);
        end_line();
    }

    // A line built in place: open it, append text or blank columns to write into, close it.
    // Closing drops trailing blanks, as RINEX writers do.
    void open() noexcept { start_ = text_.size(); }
    void append(std::string_view s) { text_.append(s); }
    // n blank columns; the pointer is valid until the next call that adds text.
    [[nodiscard]] char* extend(std::size_t n) {
        const std::size_t at = text_.size();
        text_.append(n, ' ');
        return text_.data() + at;
    }
    // Columns of the open line so far.
    [[nodiscard]] std::size_t columns() const noexcept { return text_.size() - start_; }
    void close() {
        std::size_t end = text_.size();
        while (end > start_ && text_[end - 1] == ' ') --end;
        text_.resize(end);
        end_line();
    }

private:
    void end_line() {
        ends_.push_back(text_.size());
        text_.push_back('\n');
    }

    std::string text_;
    std::vector<std::size_t> ends_;  // offset of each line's '\n'
    std::size_t start_ = 0;          // where the open line begins
};

}  // namespace kestrune::crx
