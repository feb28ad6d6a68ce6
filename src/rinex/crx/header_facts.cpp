#include "rinex/crx/header_facts.hpp"

#include <algorithm>

#include "utils/text/parse.hpp"

namespace kestrune::crx {

namespace {

constexpr std::size_t kLabelColumn = 60;

std::string_view cut(std::string_view s, std::size_t b, std::size_t e) noexcept {
    if (b >= s.size()) return {};
    return s.substr(b, std::min(e, s.size()) - b);
}

void add_words(std::string_view s, TypeList& out) {
    text::for_each_word(s, [&](std::string_view w) { out.names.emplace_back(w); });
}

// A count field; blank (a continuation line) or unreadable gives none.
std::optional<std::size_t> count_of(std::string_view field) {
    const auto n = text::parse_u32(text::trim(field));
    if (!n) return std::nullopt;
    return *n;
}

}  // namespace

std::optional<std::size_t> system_index(char letter) noexcept {
    switch (letter) {
        case ' ':
        case 'G':
            return 0;
        case 'R':
            return 1;
        case 'E':
            return 2;
        case 'C':
            return 3;
        case 'J':
            return 4;
        case 'S':
            return 5;
        case 'I':
            return 6;
        default:
            return std::nullopt;
    }
}

char system_letter(std::size_t index) noexcept {
    return "GRECJSI"[index < kSystems ? index : 0];
}

void HeaderFacts::take(std::string_view line) {
    const std::string_view label = text::trim(cut(line, kLabelColumn, line.size()));
    const std::string_view content = cut(line, 0, kLabelColumn);
    if (label == "RINEX VERSION / TYPE") {
        const std::string_view v = text::trim(cut(content, 0, 9));
        major_ = (!v.empty() && v.front() >= '0' && v.front() <= '9') ? v.front() - '0' : 0;
    } else if (label == "# / TYPES OF OBSERV") {
        // A count opens the list; continuation lines leave it blank.
        if (const auto n = count_of(cut(content, 0, 6)); n || !v2_) v2_ = TypeList{n.value_or(0), {}};
        add_words(cut(content, 6, kLabelColumn), *v2_);
    } else if (label == "SYS / # / OBS TYPES") {
        const char letter = content.empty() ? ' ' : content.front();
        if (letter != ' ') {
            continued_ = system_index(letter);
            if (continued_) v3_[*continued_] = TypeList{count_of(cut(content, 3, 6)).value_or(0), {}};
        }
        if (continued_) add_words(cut(content, 7, kLabelColumn), *v3_[*continued_]);
    }
}

bool HeaderFacts::has_types() const noexcept {
    if (major_ == 2) return v2_ && v2_->count > 0;
    for (const auto& t : v3_)
        if (t) return true;
    return false;
}

}  // namespace kestrune::crx
