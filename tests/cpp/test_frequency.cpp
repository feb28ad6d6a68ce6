/*
 * Checks signal_frequency against a table of system letter, band and optional GLONASS frequency
 * channel, where each row expects either an exact carrier in hertz or no value. It also checks
 * default_glonass_fcn for slots 1 to 24 and for slots outside that range. A third test ties the
 * GPS L1 wavelength constant to the L1 frequency through the speed of light.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "signals/frequency.hpp"

namespace {

using kestrune::default_glonass_fcn;
using kestrune::signal_frequency;

// One expectation. An empty fcn means no channel is passed, and an empty hz means the call must
// return no frequency.
struct Row {
    char32_t letter;
    std::uint8_t band;
    std::optional<std::int8_t> fcn;
    std::optional<double> hz;
};

// For GLONASS bands 1 and 2 the rows follow base plus fcn times 562500 Hz or 437500 Hz. For
// example, R band 1 with fcn -7 gives 1602000000 - 7*562500 = 1598062500, and R band 2 with fcn 6
// gives 1246000000 + 6*437500 = 1248625000. A channel given with G is ignored, and the int8
// extremes -128 and 127 keep the same linear rule.
TEST(SignalFrequency, Table) {
    const Row rows[] = {
        {U'G', 1, {}, 1575420000.0},
        {U'G', 2, {}, 1227600000.0},
        {U'G', 5, {}, 1176450000.0},
        {U'G', 3, {}, {}},
        {U'G', 1, 3, 1575420000.0},
        {U'R', 1, {}, 1602000000.0},
        {U'R', 1, -7, 1598062500.0},
        {U'R', 2, 6, 1248625000.0},
        {U'R', 2, {}, 1246000000.0},
        {U'R', 3, 5, 1202025000.0},
        {U'R', 5, {}, {}},
        {U'R', 1, -128, 1602000000.0 - 128 * 562500.0},
        {U'R', 2, 127, 1246000000.0 + 127 * 437500.0},
        {U'E', 1, {}, 1575420000.0},
        {U'E', 2, {}, {}},
        {U'E', 5, {}, 1176450000.0},
        {U'E', 6, {}, 1278750000.0},
        {U'E', 7, {}, 1207140000.0},
        {U'E', 8, {}, 1191795000.0},
        {U'C', 1, {}, 1575420000.0},
        {U'C', 2, {}, 1561098000.0},
        {U'C', 5, {}, 1176450000.0},
        {U'C', 6, {}, 1268520000.0},
        {U'C', 7, {}, 1207140000.0},
        {U'C', 8, {}, {}},
        {U'J', 1, {}, 1575420000.0},
        {U'J', 2, {}, 1227600000.0},
        {U'J', 5, {}, 1176450000.0},
        {U'J', 6, {}, 1278750000.0},
        {U'J', 7, {}, {}},
        {U'S', 1, {}, 1575420000.0},
        {U'S', 5, {}, 1176450000.0},
        {U'S', 2, {}, {}},
        {U'I', 5, {}, 1176450000.0},
        {U'I', 9, {}, 2492028000.0},
        {U'I', 1, {}, {}},
        // Band 0 and 4, Mixed, lower case and unknown letters have no frequency.
        {U'G', 0, {}, {}},
        {U'E', 4, {}, {}},
        {U'M', 1, {}, {}},
        {U'g', 1, {}, {}},
        {U'r', 1, 1, {}},
        {U'X', 1, {}, {}},
        {U'G', 255, {}, {}},
    };
    // The unary plus promotes the uint8 band, so the failure message prints it as a number rather
    // than a character.
    for (const auto& r : rows)
        EXPECT_EQ(signal_frequency(r.letter, r.band, r.fcn), r.hz) << static_cast<char>(r.letter) << +r.band;
}

// The check is exact equality, so the constant must equal the division bit for bit, and the second
// line pins its literal value.
TEST(SignalFrequency, L1WavelengthConstant) {
    EXPECT_EQ(kestrune::kSpeedOfLight / *signal_frequency(U'G', 1, {}), kestrune::kGpsL1Wavelength);
    EXPECT_EQ(kestrune::kGpsL1Wavelength, 0.19029367279836487);
}

// The expected channels repeat in groups of eight: slot n and slot n+4 share a channel, for
// example slots 1 and 5 both give 1.
TEST(DefaultGlonassFcn, SlotsOneToTwentyFour) {
    const std::int8_t want[] = {1,  -4, 5, 6,  1, -4, 5, 6, -2, -7, 0, -1,
                                -2, -7, 0, -1, 4, -3, 3, 2, 4,  -3, 3, 2};
    // want is indexed from zero, so slot 1 reads want[0].
    for (std::uint32_t slot = 1; slot <= 24; ++slot)
        EXPECT_EQ(default_glonass_fcn(slot), want[slot - 1]) << slot;
    // Slot 0, slot 25 and the uint32 maximum lie outside the table and must give channel 0.
    for (std::uint32_t slot : {0u, 25u, 4294967295u}) EXPECT_EQ(default_glonass_fcn(slot), 0);
}

}  // namespace
