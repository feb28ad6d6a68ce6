/*
 * Checks the observation queries against one small RINEX 3 store read from text. It covers which
 * codes each system really observed, how a system is chosen from text, how many satellites each
 * system has, and which SNR codes and SNR time series a satellite yields. Each test reads its own
 * copy through fixture(), and the queries only read that store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "rinex/obs_reader/obs_queries.hpp"
#include "test_rinex_fixtures.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using rinex_fixture::field;
using rinex_fixture::hline;
using rinex_fixture::v3_epoch;
using rinex_fixture::version_line;

// Turns codes into their text so whole lists can be compared against string literals.
std::vector<std::string> texts(const std::vector<ObservationCode>& codes) {
    std::vector<std::string> out;
    for (const auto& c : codes) out.push_back(to_string(c));
    return out;
}

// G05 has S1C, S2W, S5Q; a zero S2W at the first epoch, a NaN S5Q at the second; G07 only S5Q
// (all zero); R declared but silent; C01 with C2I only.
ObsStorePtr fixture() {
    // G's declared order S5Q C1C S2W L1C S1C D1C fixes the field mapping. G05 reads S5Q=40.0,
    // C1C=2.0e7, S2W=0.000, L1C=1.0, S1C=45.25 and D1C=-5 at 00:00:00.5, then S5Q=NaN, S2W=38.5
    // and S1C=-1.0 at 00:00:30.5, then S5Q=41.0 at 00:01:00.5.
    const std::string text =
        version_line("3.04") + hline("G    6 S5Q C1C S2W L1C S1C D1C", "SYS / # / OBS TYPES") +
        hline("R    2 C1C S1C", "SYS / # / OBS TYPES") + hline("C    1 C2I", "SYS / # / OBS TYPES") +
        hline("", "END OF HEADER") + v3_epoch(2020, 1, 1, 0, 0, 0.5, 0, 3) + "G05" + field("40.0") +
        field("2.0e7") + field("0.000") + field("1.0") + field("45.25") + field("-5") + "\n" + "G07" +
        field("0.0") + "\n" + "C01" + field("3.0") + "\n" + v3_epoch(2020, 1, 1, 0, 0, 30.5, 0, 2) + "G05" +
        field("nan") + field("") + field("38.5") + field("") + field("-1.0") + "\n" + "G07" + field("-3.0") +
        "\n" + v3_epoch(2020, 1, 1, 0, 1, 0.5, 0, 1) + "G05" + field("41.0") + "\n";
    auto store = rinex_fixture::read_text(text);
    EXPECT_TRUE(store);
    return store.value();
}

TEST(RinexQueries, ObservationTypesComeFromTheData) {
    const auto s = fixture();
    // Each GPS code with at least one value appears once, listed in text order rather than in the
    // header's order.
    EXPECT_EQ(texts(observation_types(*s, GnssSystem::GPS)),
              (std::vector<std::string>{"C1C", "D1C", "L1C", "S1C", "S2W", "S5Q"}));
    EXPECT_TRUE(observation_types(*s, GnssSystem::GLONASS).empty());  // declared, never observed
    EXPECT_EQ(texts(observation_types(*s, GnssSystem::BeiDou)), (std::vector<std::string>{"C2I"}));
    struct Row {
        std::string_view text;
        GnssSystem system;
    };
    // The rows show that only the first character counts, in either case and with no trimming:
    // "Cx" is BeiDou, while " C" and anything unknown, empty or non-ASCII fall back to GPS.
    for (const Row r : {Row{"G", GnssSystem::GPS}, Row{"gps", GnssSystem::GPS}, Row{"", GnssSystem::GPS},
                        Row{"X", GnssSystem::GPS}, Row{"é", GnssSystem::GPS}, Row{"r", GnssSystem::GLONASS},
                        Row{"Cx", GnssSystem::BeiDou}, Row{" C", GnssSystem::GPS}})
        EXPECT_EQ(system_of_text(r.text), r.system) << r.text;
    // GLONASS has no pair because no R satellite appears in any record; GPS counts G05 and G07
    // once each across all epochs.
    const auto counts = satellites_by_system(*s);
    EXPECT_EQ(counts, (std::vector<std::pair<GnssSystem, std::uint32_t>>{{GnssSystem::BeiDou, 1},
                                                                         {GnssSystem::GPS, 2}}));
}

TEST(RinexQueries, SnrCodesListEveryCodeSeriesOnlyPositiveValues) {
    const auto s = fixture();
    const Satellite g05{GnssSystem::GPS, 5}, g07{GnssSystem::GPS, 7}, c01{GnssSystem::BeiDou, 1};
    // Each SNR code the satellite has a value for is listed, whatever the value: G07's S5Q holds
    // only 0.0 and -3.0.
    EXPECT_EQ(texts(snr_codes(*s, g05)), (std::vector<std::string>{"S1C", "S2W", "S5Q"}));
    EXPECT_EQ(texts(snr_codes(*s, g07)), (std::vector<std::string>{"S5Q"}));
    EXPECT_TRUE(snr_codes(*s, c01).empty());
    EXPECT_TRUE(snr_codes(*s, Satellite{GnssSystem::GPS, 99}).empty());

    // Seconds since the Unix epoch, keeping the fractional half second.
    const double t0 = unix_seconds(Epoch{2020, 1, 1, 0, 0, 0.5});
    EXPECT_EQ(t0, 1577836800.5);
    // There is one series per SNR code with a kept value, in code order. Values of zero or below
    // are dropped, so S1C keeps only 45.25 and S2W only 38.5, while S5Q keeps all three epochs.
    const auto all = snr_series(*s, g05);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(to_string(all[0].code), "S1C");
    EXPECT_EQ(all[0].times, (std::vector<double>{t0}));  // -1.0 at the second epoch is left out
    EXPECT_EQ(all[0].values, (std::vector<double>{45.25}));
    EXPECT_EQ(to_string(all[1].code), "S2W");
    EXPECT_EQ(all[1].times, (std::vector<double>{t0 + 30.0}));  // 0.000 at the first is left out
    EXPECT_EQ(all[1].values, (std::vector<double>{38.5}));
    EXPECT_EQ(to_string(all[2].code), "S5Q");
    EXPECT_EQ(all[2].times, (std::vector<double>{t0, t0 + 30.0, t0 + 60.0}));
    ASSERT_EQ(all[2].values.size(), 3u);
    EXPECT_TRUE(std::isnan(all[2].values[1]));  // a NaN is not a non-positive value

    // The code text matches without regard to case, and a code the satellite never observed gives
    // no series.
    const auto one = snr_series(*s, g05, parse_snr_code("s2w"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].values, all[1].values);
    EXPECT_TRUE(snr_series(*s, g05, parse_snr_code("S7Q")).empty());
    EXPECT_TRUE(snr_series(*s, g07).empty());  // listed by snr_codes, but never positive
    EXPECT_TRUE(snr_series(*s, c01).empty());

    // Only three-character SNR codes parse. Other kinds, wrong lengths and non-ASCII text fail,
    // while surrounding spaces and lower case are accepted.
    for (const std::string_view bad : {"L1C", "S1", "S1CX", "", "xyz", "S1é"})
        EXPECT_FALSE(parse_snr_code(bad)) << bad;
    EXPECT_TRUE(parse_snr_code(" s1c "));
}

}  // namespace
