// Analyzer settings, epoch thinning, the sampling interval and the choice of signal pairs.

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/multipath/config.hpp"
#include "analysis/multipath/selection.hpp"
#include "test_multipath_store.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using namespace kestrune::multipath;
using namespace mp_fixture;

TEST(MultipathSettings, CodeListsAreNormalisedOrRejectedWithTheEntryAsGiven) {
    struct Row {
        std::vector<std::string> entries;
        std::vector<std::string> expected;
        const char* message;
    };
    const Row rows[] = {
        {{" c1c\t", "gc1c", "L2W"}, {"C1C", "GC1C", "L2W"}, nullptr},
        {{}, {}, nullptr},
        {{"C1C", "C1"}, {}, "include_codes entry 'C1' must be a 3-char code ('C1C') or system+code ('GC1C')"},
        {{"gc1cx"}, {}, "include_codes entry 'gc1cx' must be a 3-char code ('C1C') or system+code ('GC1C')"},
        {{"q1c"}, {}, "include_codes entry 'q1c' is not a valid signal code"},
        {{"ZC1C"}, {}, "include_codes entry 'ZC1C' has an unknown system prefix"},
        // The code part is examined before the prefix.
        {{"Z11C"}, {}, "include_codes entry 'Z11C' is not a valid signal code"},
        {{"\xc3\xa9"
          "C1"},
         {},
         "include_codes entry '\xc3\xa9"
         "C1' is not a valid signal code"},
    };
    for (const Row& r : rows) {
        const auto got = parse_code_list("include_codes", r.entries);
        if (r.message == nullptr) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, r.expected);
        } else {
            ASSERT_FALSE(got) << r.message;
            EXPECT_EQ(got.error().text(), r.message);
        }
    }
}

TEST(MultipathSettings, SystemsTakeTheFirstCharacterAndSkipTheRest) {
    using S = GnssSystem;
    EXPECT_EQ(parse_system_list(std::vector<std::string>{"GLONASS"}), std::vector<S>{S::GPS});
    // "Galileo" starts with G: only the first character counts.
    EXPECT_EQ(parse_system_list(std::vector<std::string>{"r", "E", "Galileo", "c", "R"}),
              (std::vector<S>{S::GLONASS, S::Galileo, S::GPS, S::BeiDou, S::GLONASS}));
    EXPECT_TRUE(parse_system_list(std::vector<std::string>{"x", "", "9"}).empty());
}

TEST(MultipathThinning, StepIsTheCeilingAndSmallLimitsKeepEverything) {
    struct Row {
        std::size_t n;
        std::optional<std::uint64_t> max;
        std::size_t step, kept;
    };
    const Row rows[] = {
        {2880, 1000, 3, 960},      {10, 3, 4, 3}, {10, 0, 1, 10}, {10, 10, 1, 10}, {10, 20, 1, 10},
        {10, std::nullopt, 1, 10}, {0, 5, 1, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(thin_step(r.n, r.max), r.step) << r.n;
        EXPECT_EQ(thinned_count(r.n, r.step), r.kept) << r.n;
    }
}

TEST(MultipathInterval, MedianOfExactSpacingsThenHeaderThenThirtySeconds) {
    struct Row {
        std::vector<double> seconds;  // record epochs after 2021-01-01
        std::optional<double> header;
        std::size_t step;
        double expected;
    };
    const double nan = std::nan("");
    // 50 spacings of 10 s, 50 of 30 s, then one of 1 s: only the first 101 records count,
    // and the 100 spacings have 30 s as their upper middle value (one more would give 10 s).
    std::vector<double> window;
    for (int i = 0; i <= 50; ++i) window.push_back(10.0 * i);
    for (int i = 1; i <= 50; ++i) window.push_back(500.0 + 30.0 * i);
    window.push_back(window.back() + 1.0);
    const Row rows[] = {
        {window, std::nullopt, 1, 30.0},
        // Exactly 30 s, not the 29.999998 s of a Julian-date difference.
        {{0, 30, 60, 90}, std::nullopt, 1, 30.0},
        {{86370, 86400, 86430}, std::nullopt, 1, 30.0},
        // Repeated first epochs are ignored; an even count takes the upper middle value.
        {{0, 0, 0, 15, 45}, std::nullopt, 1, 30.0},
        {{0, 1, 3, 6, 10}, std::nullopt, 1, 3.0},
        {{0, 30, 60, 90, 120}, std::nullopt, 2, 60.0},
        {{0}, 15.0, 1, 15.0},
        {{0}, std::nullopt, 1, 30.0},
        {{0, 0}, 0.0, 1, 0.001},
        {{}, nan, 1, 0.001},
    };
    for (const Row& r : rows) {
        std::vector<Rec> recs;
        for (double s : r.seconds) recs.push_back({at(s), {}});
        ObsHeader h;
        h.interval = r.header;
        EXPECT_EQ(estimate_interval(*build(recs, h), r.step), r.expected) << r.seconds.size();
    }
}

struct Expect {
    const char* code;
    const char* phase1;
    const char* phase2;
    const char* snr;  // nullptr: none
};

// One record per count: codes with a count below it are absent there.
std::vector<SignalPair> pairs_of(const char* satellite, const std::vector<std::pair<const char*, int>>& codes,
                                 const MultipathConfig& config = {}, ObsHeader header = {}) {
    int most = 0;
    for (const auto& c : codes) most = std::max(most, c.second);
    std::vector<Rec> recs;
    for (int r = 0; r < most; ++r) {
        SatObs s{satellite, {}};
        for (const auto& [text, count] : codes) {
            if (r < count) s.obs.push_back({text, 1.0});
        }
        recs.push_back({at(30.0 * r), {s}});
    }
    return select_signals(*build(recs, std::move(header)), 1, config);
}

void expect_pairs(const std::vector<SignalPair>& got, const std::vector<Expect>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(to_string(got[i].code), want[i].code) << what;
        EXPECT_EQ(to_string(got[i].phase1), want[i].phase1) << what;
        EXPECT_EQ(to_string(got[i].phase2), want[i].phase2) << what;
        EXPECT_EQ(got[i].snr ? to_string(*got[i].snr) : std::string("-"), want[i].snr ? want[i].snr : "-")
            << what;
    }
}

TEST(MultipathSelection, PhasesBandsAndSignalStrengthByPreference) {
    struct Row {
        const char* what;
        const char* satellite;
        std::vector<std::pair<const char*, int>> codes;
        std::vector<Expect> expected;
    };
    const Row rows[] = {
        {"first band of the list",
         "G01",
         {{"C1C", 1}, {"L1C", 1}, {"L2W", 1}, {"L5Q", 1}},
         {{"C1C", "L1C", "L2W", nullptr}}},
        {"band 2 pairs with band 1",
         "G01",
         {{"C2W", 1}, {"L2W", 1}, {"L1C", 1}},
         {{"C2W", "L2W", "L1C", nullptr}}},
        {"pseudoranges by band then attribute",
         "G01",
         {{"C5Q", 1}, {"C1W", 1}, {"C1C", 1}, {"L1C", 1}, {"L5Q", 1}},
         {{"C1C", "L1C", "L5Q", nullptr}, {"C1W", "L1C", "L5Q", nullptr}, {"C5Q", "L5Q", "L1C", nullptr}}},
        {"any phase of the band",
         "G01",
         {{"C1C", 1}, {"L1W", 1}, {"L2W", 1}},
         {{"C1C", "L1W", "L2W", nullptr}}},
        {"same attribute beats count",
         "G01",
         {{"C1C", 2}, {"L1C", 1}, {"L1W", 2}, {"L2W", 2}},
         {{"C1C", "L1C", "L2W", nullptr}}},
        {"then the count, then the attribute",
         "G01",
         {{"C1X", 3}, {"L1C", 2}, {"L1W", 3}, {"L1P", 3}, {"L2W", 3}},
         {{"C1X", "L1P", "L2W", nullptr}}},
        {"second phase by count then attribute",
         "G01",
         {{"C1C", 3}, {"L1C", 3}, {"L2W", 2}, {"L2L", 3}, {"L2X", 3}},
         {{"C1C", "L1C", "L2L", nullptr}}},
        {"no phase on the band", "G01", {{"C1C", 1}, {"L2W", 1}, {"L5Q", 1}}, {}},
        {"no second band", "G01", {{"C1C", 1}, {"L1C", 1}, {"L1W", 1}}, {}},
        {"snr of the same code",
         "G01",
         {{"C1C", 1}, {"L1C", 1}, {"L2W", 1}, {"S1W", 1}, {"S1C", 1}},
         {{"C1C", "L1C", "L2W", "S1C"}}},
        {"else smallest snr attribute of the band",
         "G01",
         {{"C1C", 1}, {"L1C", 1}, {"L2W", 1}, {"S1X", 1}, {"S1W", 1}, {"S2C", 1}},
         {{"C1C", "L1C", "L2W", "S1W"}}},
        // Band 1 and band 2 of BeiDou are 1.8 % apart in f^2: band 1 pairs with 7.
        {"beidou band ratio",
         "C19",
         {{"C1P", 1}, {"L1P", 1}, {"L2I", 1}, {"L7I", 1}, {"C2I", 1}},
         {{"C1P", "L1P", "L7I", nullptr}, {"C2I", "L2I", "L7I", nullptr}}},
        {"beidou band 1 without another band", "C19", {{"C1P", 1}, {"L1P", 1}, {"L2I", 1}}, {}},
        {"galileo prefers band 5",
         "E11",
         {{"C1C", 1}, {"L1C", 1}, {"L8Q", 1}, {"L5Q", 1}, {"L7Q", 1}},
         {{"C1C", "L1C", "L5Q", nullptr}}},
        {"band without a frequency", "G01", {{"C3X", 1}, {"L3X", 1}, {"L1C", 1}}, {}},
        {"mixed has no band list", "M01", {{"C1C", 1}, {"L1C", 1}, {"L2W", 1}}, {}},
    };
    MultipathConfig all;
    all.systems = {GnssSystem::GPS, GnssSystem::Galileo, GnssSystem::BeiDou, GnssSystem::Mixed};
    for (const Row& r : rows) expect_pairs(pairs_of(r.satellite, r.codes, all), r.expected, r.what);
}

TEST(MultipathSelection, WavelengthsAndRatioFromTheCarrierFrequencies) {
    const auto pairs = pairs_of("G05", {{"C1C", 1}, {"L1C", 1}, {"L2W", 1}});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].satellite, sat("G05"));
    EXPECT_EQ(pairs[0].lambda1, 299792458.0 / 1575420000.0);
    EXPECT_EQ(pairs[0].lambda2, 299792458.0 / 1227600000.0);
    EXPECT_EQ(pairs[0].alpha, (1575420000.0 * 1575420000.0) / (1227600000.0 * 1227600000.0));
}

TEST(MultipathSelection, GlonassChannelFromTheHeaderElseTheBuiltInTable) {
    ObsHeader h;
    h.glonass_slots[1] = -7;
    struct Row {
        const char* satellite;
        double f1;
    };
    const Row rows[] = {
        {"R01", 1602e6 - 7 * 562500.0},  // header slot list
        {"R02", 1602e6 - 4 * 562500.0},  // built-in table
        {"R30", 1602e6},                 // outside the table: channel 0
    };
    MultipathConfig config;
    for (const Row& r : rows) {
        const auto pairs = pairs_of(r.satellite, {{"C1C", 1}, {"L1C", 1}, {"L2C", 1}}, config, h);
        ASSERT_EQ(pairs.size(), 1u) << r.satellite;
        EXPECT_EQ(pairs[0].lambda1, 299792458.0 / r.f1) << r.satellite;
    }
}

TEST(MultipathSelection, IncludeExcludeAndSystems) {
    const std::vector<std::pair<const char*, int>> codes = {{"C1C", 1}, {"C2W", 1}, {"L1C", 1}, {"L2W", 1}};
    struct Row {
        std::vector<std::string> include, exclude;
        std::vector<GnssSystem> systems;
        const char* satellite;
        std::vector<std::string> expected;
    };
    const std::vector<GnssSystem> gr = {GnssSystem::GPS, GnssSystem::GLONASS};
    const Row rows[] = {
        {{}, {}, gr, "G01", {"C1C", "C2W"}},
        {{"C1C"}, {}, gr, "G01", {"C1C"}},
        {{"GC1C"}, {}, gr, "G01", {"C1C"}},
        {{"GC1C"}, {}, gr, "R01", {}},
        {{"C1C"}, {}, gr, "R01", {"C1C"}},
        {{}, {"GC2W"}, gr, "G01", {"C1C"}},
        {{"C1C", "C2W"}, {"C1C"}, gr, "G01", {"C2W"}},
        {{"L1C"}, {}, gr, "G01", {}},
        {{}, {}, {GnssSystem::Galileo}, "G01", {}},
        {{}, {}, {}, "G01", {}},
    };
    for (const Row& r : rows) {
        MultipathConfig c;
        c.include_codes = r.include;
        c.exclude_codes = r.exclude;
        c.systems = r.systems;
        std::vector<std::string> got;
        for (const SignalPair& p : pairs_of(r.satellite, codes, c)) got.push_back(to_string(p.code));
        EXPECT_EQ(got, r.expected) << r.satellite << " " << r.include.size() << "/" << r.exclude.size();
    }
}

TEST(MultipathSelection, CensusCountsRecordsOfTheAnalysedEpochsOnly) {
    // L1W is in records 1 and 3 only, which thinning by 2 leaves out.
    std::vector<Rec> recs;
    for (int r = 0; r < 4; ++r) {
        SatObs s{"G07", {{"C1C", 1.0}, {"L2W", 1.0}}};
        if (r % 2 == 1) s.obs.push_back({"L1W", 1.0});
        if (r == 0) s.obs.push_back({"L1C", 1.0});
        recs.push_back({at(30.0 * r), {s}});
    }
    const auto store = build(recs);
    const auto full = code_census(*store, 1);
    ASSERT_EQ(full.size(), 1u);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const CodeCount& c : full[0].codes) got.emplace_back(to_string(c.code), c.count);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"C1C", 4}, {"L1C", 1}, {"L1W", 2}, {"L2W", 4}}));
    // Over all records L1W is observed more often and wins; over records 0 and 2 only L1C exists.
    expect_pairs(select_signals(*store, 1, {}), {{"C1C", "L1C", "L2W", nullptr}}, "same attribute first");
    MultipathConfig only_x;
    only_x.include_codes = {"C1X"};
    EXPECT_TRUE(select_signals(*store, 2, only_x).empty());
    const auto thinned = code_census(*store, 2);
    ASSERT_EQ(thinned.size(), 1u);
    EXPECT_EQ(thinned[0].codes.size(), 3u);
}

}  // namespace
