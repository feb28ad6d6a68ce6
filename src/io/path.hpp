#pragma once
// Paths as the readers take them: the one check before a name goes to the system, and the
// parts of a name that decide how its bytes are decoded.

#include <optional>
#include <string_view>

namespace kestrune::io {

// False for a path the system cannot be handed whole: at a NUL byte the name would end,
// and the file its prefix names would be opened instead.
[[nodiscard]] bool is_openable_path(std::string_view path) noexcept;

// The last component of a path, as a file name ("a/b/site.obs" -> "site.obs", "x/." -> "x");
// nothing for "", "/" or a path ending in "..".
[[nodiscard]] std::optional<std::string_view> last_component(std::string_view path) noexcept;

// The extension of the last component ("site.rnx.gz" -> "gz"); empty when it has none
// (".gz" alone has none, nor does "site.").
[[nodiscard]] std::string_view extension_of(std::string_view path) noexcept;

}  // namespace kestrune::io
