#include "signals/frequency.hpp"

#include <array>

#include "rinex/types/gnss_types.hpp"

namespace kestrune {

namespace {

using BandRow = std::array<std::optional<double>, kBandCount>;  // Hz by band digit

constexpr double kL1 = 1575420000.0;   // GPS L1, Galileo E1, BeiDou B1C, QZSS, SBAS
constexpr double kL2 = 1227600000.0;   // GPS and QZSS L2
constexpr double kL5 = 1176450000.0;   // L5, E5a, B2a
constexpr double kE6 = 1278750000.0;   // Galileo E6, QZSS L6
constexpr double kE5b = 1207140000.0;  // Galileo E5b, BeiDou B2b
constexpr double kE5 = 1191795000.0;   // Galileo E5 AltBOC
constexpr double kB1I = 1561098000.0;  // BeiDou B1I
constexpr double kB3 = 1268520000.0;   // BeiDou B3I
constexpr double kS = 2492028000.0;    // NavIC S band
constexpr double kG3 = 1202025000.0;   // GLONASS G3 (CDMA, no channels)
constexpr std::nullopt_t no = std::nullopt;

// clang-format off
//                               0   1    2     3    4   5    6    7     8    9
constexpr BandRow kGps{{         no, kL1, kL2,  no,  no, kL5, no,  no,   no,  no}};
constexpr BandRow kGalileo{{     no, kL1, no,   no,  no, kL5, kE6, kE5b, kE5, no}};
constexpr BandRow kBeiDou{{      no, kL1, kB1I, no,  no, kL5, kB3, kE5b, no,  no}};
constexpr BandRow kQzss{{        no, kL1, kL2,  no,  no, kL5, kE6, no,   no,  no}};
constexpr BandRow kSbas{{        no, kL1, no,   no,  no, kL5, no,  no,   no,  no}};
constexpr BandRow kNavic{{       no, no,  no,   no,  no, kL5, no,  no,   no,  kS}};
constexpr BandRow kGlonassCdma{{ no, no,  no,   kG3, no, no,  no,  no,   no,  no}};
// clang-format on

// Channels of the GLONASS slots 1..24 (antipodal satellites share a channel).
constexpr std::array<std::int8_t, 24> kGlonassFcn{1,  -4, 5, 6,  1, -4, 5, 6, -2, -7, 0, -1,
                                                  -2, -7, 0, -1, 4, -3, 3, 2, 4,  -3, 3, 2};

}  // namespace

std::optional<double> signal_frequency(char32_t letter, std::uint8_t band,
                                       std::optional<std::int8_t> fcn) noexcept {
    if (band >= kBandCount) return std::nullopt;
    switch (letter) {
        case U'G':
            return kGps[band];
        case U'E':
            return kGalileo[band];
        case U'C':
            return kBeiDou[band];
        case U'J':
            return kQzss[band];
        case U'S':
            return kSbas[band];
        case U'I':
            return kNavic[band];
        case U'R': {
            // FDMA on G1 and G2: each satellite transmits on its own channel k.
            const double k = static_cast<double>(fcn.value_or(0));
            if (band == 1) return k * 562500.0 + 1602000000.0;
            if (band == 2) return k * 437500.0 + 1246000000.0;
            return kGlonassCdma[band];
        }
        default:
            return std::nullopt;
    }
}

std::int8_t default_glonass_fcn(std::uint32_t slot) noexcept {
    return (slot >= 1 && slot <= kGlonassFcn.size()) ? kGlonassFcn[slot - 1] : 0;
}

}  // namespace kestrune
