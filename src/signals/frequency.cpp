#include "signals/frequency.hpp"

#include <array>

namespace kestrune {

namespace {

constexpr double kL1 = 1575420000.0;
constexpr double kL2 = 1227600000.0;
constexpr double kL5 = 1176450000.0;
constexpr double kE6 = 1278750000.0;
constexpr double kE5b = 1207140000.0;

// Channels of the GLONASS slots 1..24 (antipodal satellites share a channel).
constexpr std::array<std::int8_t, 24> kGlonassFcn{1,  -4, 5,  6, 1, -4, 5,  6, -2, -7, 0, -1,
                                                  -2, -7, 0, -1, 4, -3, 3, 2, 4,  -3, 3, 2};

}  // namespace

std::optional<double> signal_frequency(char32_t letter, std::uint8_t band,
                                       std::optional<std::int8_t> fcn) noexcept {
    switch (letter) {
        case U'G':
            switch (band) {
                case 1: return kL1;
                case 2: return kL2;
                case 5: return kL5;
                default: return std::nullopt;
            }
        case U'R': {
            // FDMA: each satellite transmits on its own channel k around the centre.
            const double k = static_cast<double>(fcn.value_or(0));
            switch (band) {
                case 1: return k * 562500.0 + 1602000000.0;
                case 2: return k * 437500.0 + 1246000000.0;
                case 3: return 1202025000.0;
                default: return std::nullopt;
            }
        }
        case U'E':
            switch (band) {
                case 1: return kL1;
                case 5: return kL5;
                case 6: return kE6;
                case 7: return kE5b;
                case 8: return 1191795000.0;
                default: return std::nullopt;
            }
        case U'C':
            switch (band) {
                case 1: return kL1;
                case 2: return 1561098000.0;
                case 5: return kL5;
                case 6: return 1268520000.0;
                case 7: return kE5b;
                default: return std::nullopt;
            }
        case U'J':
            switch (band) {
                case 1: return kL1;
                case 2: return kL2;
                case 5: return kL5;
                case 6: return kE6;
                default: return std::nullopt;
            }
        case U'S':
            switch (band) {
                case 1: return kL1;
                case 5: return kL5;
                default: return std::nullopt;
            }
        case U'I':
            switch (band) {
                case 5: return kL5;
                case 9: return 2492028000.0;
                default: return std::nullopt;
            }
        default: return std::nullopt;
    }
}

std::int8_t default_glonass_fcn(std::uint32_t slot) noexcept {
    return (slot >= 1 && slot <= kGlonassFcn.size()) ? kGlonassFcn[slot - 1] : 0;
}

}  // namespace kestrune
