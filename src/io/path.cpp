#include "io/path.hpp"

namespace kestrune::io {

bool is_openable_path(std::string_view path) noexcept {
    return path.find('\0') == std::string_view::npos;
}

std::optional<std::string_view> last_component(std::string_view path) noexcept {
    std::optional<std::string_view> last;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        last = part;
    }
    if (last && *last == "..") return std::nullopt;
    return last;
}

std::string_view extension_of(std::string_view path) noexcept {
    const auto name = last_component(path);
    if (!name) return {};
    const std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name->substr(dot + 1);
}

}  // namespace kestrune::io
