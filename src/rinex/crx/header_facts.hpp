#pragma once
// What the decoder needs from the embedded RINEX header: its major version and the number
// (and names) of the observation types, per system for RINEX 3 and 4, common for RINEX 2.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::crx {

// G R E C J S I: the systems a satellite list can name.
inline constexpr std::size_t kSystems = 7;
// PRN 00-99 of each system.
inline constexpr std::size_t kPrns = 100;
inline constexpr std::size_t kMaxDeclaredTypes = 999;

// Index of a system letter; a blank is GPS in RINEX 2 lists.
[[nodiscard]] std::optional<std::size_t> system_index(char letter) noexcept;
[[nodiscard]] char system_letter(std::size_t index) noexcept;

// The count written in the header decides the number of fields; the names serve messages.
struct TypeList {
    std::size_t count = 0;
    std::vector<std::string> names;

    [[nodiscard]] std::string name(std::size_t i) const {
        return i < names.size() ? names[i] : "observation " + std::to_string(i + 1);
    }
};

class HeaderFacts {
public:
    // One header line; lines without a label of interest are passed over.
    void take(std::string_view line);

    [[nodiscard]] int rinex_major() const noexcept { return major_; }
    // RINEX 2: the types of every system; RINEX 3/4: per system, none when not declared.
    [[nodiscard]] const std::optional<TypeList>& types(std::size_t system) const noexcept {
        return major_ == 2 ? v2_ : v3_[system];
    }
    [[nodiscard]] bool has_types() const noexcept;

private:
    int major_ = 0;
    std::optional<TypeList> v2_;
    std::array<std::optional<TypeList>, kSystems> v3_;
    std::optional<std::size_t> continued_;  // system whose type list goes on
};

}  // namespace kestrune::crx
