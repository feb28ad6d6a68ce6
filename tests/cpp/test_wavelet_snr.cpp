/*
 * Exercises analyze_satellite and analyze_snr_wavelets on observation stores built in memory. A
 * Sky maps record times to satellites and their (code, value) pairs, add_track fills one
 * satellite's samples from snr_db, and build feeds a Sky to ObsStoreBuilder. The tests fix which
 * signal-strength code is chosen, the forty-value threshold and the conversion to amplitude before
 * detrending. They also cover arc splitting at gaps, time sorting, thinning and bin limits, and
 * ordering by satellite text. Results must agree across thread counts and between the two entry
 * points.
 */
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/spectral/band_power.hpp"
#include "analysis/spectral/detrend.hpp"
#include "analysis/spectral/snr_wavelets.hpp"
#include "rinex/types/obs_store.hpp"
#include "utils/time/epoch.hpp"

namespace {

using kestrune::ObservationCode;
using kestrune::Satellite;

// Both helpers dereference the parse result, so each id or code text used here must parse.
Satellite sat(const char* text) {
    return *kestrune::parse_satellite(text);
}
ObservationCode code(const char* text) {
    return *kestrune::parse_observation_code(text);
}

// Whole days go into day and the remainder into hour, minute and second, keeping the fraction:
// 3725.5 s gives hour 1, minute 2, second 5.5.
kestrune::Epoch epoch_at(double seconds) {
    kestrune::Epoch e{2024, 3, 1, 0, 0, 0.0};
    const auto whole = static_cast<long>(seconds);
    e.day += static_cast<std::uint32_t>(whole / 86400);
    e.hour = static_cast<std::uint32_t>(whole % 86400 / 3600);
    e.minute = static_cast<std::uint32_t>(whole % 3600 / 60);
    e.second = static_cast<double>(whole % 60) + (seconds - static_cast<double>(whole));
    return e;
}

// Per record time (s after the start): per satellite, its (code, value) observations.
using Sky =
    std::map<double, std::vector<std::pair<Satellite, std::vector<std::pair<ObservationCode, double>>>>>;

// Records are added in the map's ascending time order, each satellite closed with
// end_satellite(false), and the finished result is dereferenced.
kestrune::rinex::ObsStorePtr build(const Sky& sky) {
    kestrune::rinex::ObsStoreBuilder b{kestrune::rinex::ObsHeader{}};
    for (const auto& [t, sats] : sky) {
        b.begin_record(epoch_at(t), 0, std::nullopt);
        for (const auto& [s, obs] : sats) {
            b.begin_satellite(s);
            for (const auto& [c, v] : obs)
                b.add_observation(c, kestrune::rinex::Observation{v, std::nullopt, std::nullopt});
            b.end_satellite(false);
        }
        b.end_record();
    }
    return *std::move(b).finish();
}

// An SNR-like track: slow elevation trend plus an interference oscillation, in dB-Hz.
double snr_db(double t) {
    // The trend's sine turns at 1/4000 rad/s, a period near 25 000 s; the oscillation's 1/9 rad/s
    // gives a period near 57 s.
    return 40.0 + 5.0 * std::sin(t / 4000.0) + 0.8 * std::sin(t / 9.0);
}

void add_track(Sky& sky, const char* id, const std::vector<const char*>& codes, double start, std::size_t n,
               double step) {
    for (std::size_t i = 0; i < n; ++i) {
        const double t = start + step * static_cast<double>(i);
        std::vector<std::pair<ObservationCode, double>> obs;
        // A code whose second character is '1' gets the base value and any other code 3 dB less,
        // so band-1 and other codes differ in value.
        for (const char* c : codes) obs.emplace_back(code(c), snr_db(t) + (c[1] == '1' ? 0.0 : -3.0));
        sky[t].emplace_back(sat(id), std::move(obs));
    }
}

// Every setting stays at its default except the bands; in the one-arc test an empty list yields
// the bands of period_bands for the interval.
kestrune::spectral::SnrWaveletConfig config_with(std::vector<kestrune::spectral::PeriodBand> bands = {}) {
    kestrune::spectral::SnrWaveletConfig c;
    c.bands = std::move(bands);
    return c;
}

TEST(SnrWavelets, ChoosesBandOneThenLowestCodeText) {
    struct Row {
        std::vector<const char*> codes;
        std::string chosen;
    };
    // Band 1 wins first, then the lowest text: S1C before S1W, and with no band-1 code S2W before
    // S5Q. C1C is passed over though it is band 1 and sorts first, as it is no signal-strength
    // code.
    for (const Row& r : {Row{{"S2W", "S1W", "S1C"}, "S1C"}, Row{{"S5Q", "S2W"}, "S2W"},
                         Row{{"S1X", "S1W"}, "S1W"}, Row{{"S5X", "S2W", "S1C", "C1C"}, "S1C"}}) {
        Sky sky;
        add_track(sky, "G05", r.codes, 0.0, 60, 1.0);
        const auto res = kestrune::spectral::analyze_satellite(*build(sky), sat("G05"), 1.0, config_with());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->code, r.chosen);
        EXPECT_EQ(res->satellite, "G05");
    }
}

TEST(SnrWavelets, NeedsFortyPositiveValues) {
    Sky sky;
    add_track(sky, "G01", {"S1C"}, 0.0, 39, 1.0);
    add_track(sky, "G02", {"S1C"}, 0.0, 40, 1.0);
    // 45 records of G03, six of them zero, negative or NaN: 39 usable.
    add_track(sky, "G03", {"S1C"}, 0.0, 45, 1.0);
    // t = 3 gets 0, t = 10 gets -1, and 11, 20, 30 and 44 get NaN, leaving 39 usable values, one
    // short.
    for (double t : {3.0, 10.0, 11.0, 20.0, 30.0, 44.0})
        for (auto& [s, obs] : sky[t])
            if (s == sat("G03"))
                obs[0].second =
                    t == 3.0 ? 0.0 : (t == 10.0 ? -1.0 : std::numeric_limits<double>::quiet_NaN());
    add_track(sky, "G04", {"C1C", "L1C"}, 0.0, 60, 1.0);  // no signal-strength code
    const auto store = build(sky);
    EXPECT_FALSE(kestrune::spectral::analyze_satellite(*store, sat("G01"), 1.0, config_with()));
    EXPECT_FALSE(kestrune::spectral::analyze_satellite(*store, sat("G03"), 1.0, config_with()));
    EXPECT_FALSE(kestrune::spectral::analyze_satellite(*store, sat("G04"), 1.0, config_with()));
    EXPECT_FALSE(
        kestrune::spectral::analyze_satellite(*store, sat("E07"), 1.0, config_with()));  // not in the store
    // Exactly 40 values pass, and as one 40-sample arc they also get band power.
    const auto forty = kestrune::spectral::analyze_satellite(*store, sat("G02"), 1.0, config_with());
    ASSERT_TRUE(forty);
    EXPECT_EQ(forty->t.size(), 40u);
    EXPECT_FALSE(forty->bp_t.empty());
}

// One arc of 50 samples at 1 s: every sample falls in its own bin, so the binned band power
// is the arc's band power itself; times start at zero with t0 the absolute start.
TEST(SnrWavelets, ResidualsAndBandPowerOfOneArc) {
    Sky sky;
    add_track(sky, "R07", {"S1P"}, 600.0, 50, 1.0);
    const auto res = kestrune::spectral::analyze_satellite(*build(sky), sat("R07"), 1.0, config_with());
    ASSERT_TRUE(res);
    // t0 is the absolute start in Unix seconds; t counts seconds from it.
    const double t0 = kestrune::unix_seconds(epoch_at(600.0));
    EXPECT_EQ(res->t0, t0);
    std::vector<double> t, amp;
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(res->t[i], static_cast<double>(i));
        t.push_back(t0 + static_cast<double>(i));
        // The dB-Hz values are compared as amplitudes 10^(dB/20), the form that is detrended.
        amp.push_back(std::pow(10.0, snr_db(600.0 + static_cast<double>(i)) / 20.0));
    }
    const auto d = kestrune::spectral::detrend_arc(t, amp, 9);
    ASSERT_TRUE(d);
    EXPECT_EQ(res->orders, std::vector<std::size_t>{d->order});
    // One arc gives one fitted order, and the residuals match to 1e-9, not bit for bit.
    for (std::size_t i = 0; i < 50; ++i) EXPECT_NEAR(res->v[i], d->residual[i], 1e-9);

    const auto bands = kestrune::spectral::period_bands(1.0);
    // Uses dj 0.125 on the residuals; with one sample per bin, each of the four bands must equal
    // this bit for bit.
    const auto bp = kestrune::spectral::band_power(res->v, 1.0, bands, 0.125);
    ASSERT_TRUE(bp);
    ASSERT_EQ(res->bp_t, res->t);
    ASSERT_EQ(res->bp_power.size(), 4u);
    for (std::size_t b = 0; b < 4; ++b) EXPECT_EQ(res->bp_power[b], (*bp)[b]);
}

// Records in file order, not time order (a spliced file): the last band-power time lies before
// the first, so the bin edges run downwards; a sample falls into bin (edges at or below it) - 1
// all the same.
// Records written out of time order (a spliced file) are analysed as the same records in time
// order would be: three blocks of 50 s with gaps between them give three arcs.
TEST(SnrWavelets, RecordsOutOfTimeOrderAreAnalysedInTimeOrder) {
    // Each start adds 50 one-second records in the order given; sorted, the starts 500, 300 and 0
    // leave gaps of 251 and 151 s, hence three arcs.
    const auto store_of = [](std::initializer_list<double> starts) {
        kestrune::rinex::ObsStoreBuilder b{kestrune::rinex::ObsHeader{}};
        for (const double start : starts)
            for (std::size_t i = 0; i < 50; ++i) {
                const double t = start + static_cast<double>(i);
                b.begin_record(epoch_at(t), 0, std::nullopt);
                b.begin_satellite(sat("G05"));
                b.add_observation(code("S1C"),
                                  kestrune::rinex::Observation{snr_db(t), std::nullopt, std::nullopt});
                b.end_satellite(false);
                b.end_record();
            }
        return *std::move(b).finish();
    };
    const auto messy =
        kestrune::spectral::analyze_satellite(*store_of({500.0, 300.0, 0.0}), sat("G05"), 1.0, config_with());
    const auto sorted =
        kestrune::spectral::analyze_satellite(*store_of({0.0, 300.0, 500.0}), sat("G05"), 1.0, config_with());
    ASSERT_TRUE(messy && sorted);
    EXPECT_EQ(sorted->orders.size(), 3u);
    // The spliced store's times come out ascending, and every output matches the sorted store
    // exactly.
    EXPECT_TRUE(std::is_sorted(messy->t.begin(), messy->t.end()));
    EXPECT_EQ(messy->t0, sorted->t0);
    EXPECT_EQ(messy->t, sorted->t);
    EXPECT_EQ(messy->v, sorted->v);
    EXPECT_EQ(messy->orders, sorted->orders);
    EXPECT_EQ(messy->bp_t, sorted->bp_t);
    EXPECT_EQ(messy->bp_power, sorted->bp_power);
}

TEST(SnrWavelets, ShortArcsAreDetrendedButHaveNoBandPower) {
    Sky sky;
    // Two 30-sample arcs pass the 40-value threshold together, though neither is long enough for
    // band power; each still gets its own detrending order.
    add_track(sky, "E11", {"S1X"}, 0.0, 30, 1.0);
    add_track(sky, "E11", {"S1X"}, 500.0, 30, 1.0);
    const auto res = kestrune::spectral::analyze_satellite(*build(sky), sat("E11"), 1.0, config_with());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->t.size(), 60u);
    EXPECT_EQ(res->orders.size(), 2u);
    EXPECT_TRUE(res->bp_t.empty());
}

TEST(SnrWavelets, ThinsToTheSampleLimitAndBinsToTheBinLimit) {
    struct Row {
        std::size_t values, analysed;
    };
    // 25000 values are thinned by a whole step of 2 to 12500, while 20000 are kept, so t[1] shows
    // the step; both are binned to 96 band-power times.
    for (const Row r : {Row{25000, 12500}, Row{20000, 20000}}) {
        Sky sky;
        add_track(sky, "G10", {"S1C"}, 0.0, r.values, 1.0);
        // A single 20–40 s band, so bp_power has one row.
        const std::vector<kestrune::spectral::PeriodBand> bands = {{20.0, 40.0}};
        const auto res =
            kestrune::spectral::analyze_satellite(*build(sky), sat("G10"), 1.0, config_with(bands));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->t.size(), r.analysed);
        EXPECT_EQ(res->t[1], static_cast<double>(r.values / r.analysed));
        EXPECT_EQ(res->bp_t.size(), 96u);
        ASSERT_EQ(res->bp_power.size(), 1u);
        EXPECT_EQ(res->bp_power[0].size(), 96u);
    }
}

TEST(SnrWavelets, SortedBySatelliteTextAndSameOnOneThread) {
    Sky sky;
    for (const char* id : {"G10", "R03", "G01", "C05", "E11"})
        add_track(sky, id, {"S1C", "S2W"}, 0.0, 300, 30.0);
    const auto store = build(sky);
    const std::vector<Satellite> sats = {sat("G10"), sat("R03"), sat("J01"),
                                         sat("G01"), sat("C05"), sat("E11")};
    const auto config = config_with();
    const auto all = kestrune::spectral::analyze_snr_wavelets(*store, sats, 30.0, config);
    std::vector<std::string> order;
    for (const auto& r : all) order.push_back(r.satellite);
    EXPECT_EQ(order, (std::vector<std::string>{"C05", "E11", "G01", "G10", "R03"}));
    // With parallelism limited to one, the serial run must reproduce the parallel residuals and
    // band power exactly.
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    const auto one = kestrune::spectral::analyze_snr_wavelets(*store, sats, 30.0, config);
    ASSERT_EQ(one.size(), all.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].v, all[i].v);
        EXPECT_EQ(one[i].bp_power, all[i].bp_power);
    }
}

// The whole-store pass of the many-satellite analysis gives each satellite what its own
// analysis gives: codes seen only with zero values, satellites asked for twice or missing,
// gaps, a PRN beyond the common range.
TEST(SnrWavelets, ManySatellitesAgreeWithOneAtATime) {
    Sky sky;
    // G07 has two arcs, 200 s from 0 and 100 s from 900 s; E30 has only band-5 and band-7 codes;
    // C300 has a PRN beyond the common range; R09's only code is zeroed below.
    add_track(sky, "G07", {"S1C", "S2W"}, 0.0, 200, 1.0);
    add_track(sky, "G07", {"S1C", "S2W"}, 900.0, 100, 1.0);
    add_track(sky, "E30", {"S5Q", "S7Q"}, 50.0, 150, 1.0);
    add_track(sky, "C300", {"S2I"}, 10.0, 80, 1.0);
    add_track(sky, "R09", {"S1P"}, 0.0, 120, 1.0);
    for (auto& [t, sats] : sky)  // R09's band-1 code never has a positive value
        for (auto& [s, obs] : sats)
            if (s == sat("R09")) obs[0].second = 0.0;
    const auto store = build(sky);
    // G07 is asked for twice and J02 is absent; each request is answered on its own, so G07
    // appears twice and J02 not at all.
    const std::vector<Satellite> sats = {sat("R09"), sat("G07"), sat("E30"),
                                         sat("G07"), sat("J02"), sat("C300")};
    const auto config = config_with();
    const auto all = kestrune::spectral::analyze_snr_wavelets(*store, sats, 1.0, config);
    std::vector<kestrune::spectral::SatelliteSnrResult> one;
    for (const auto& s : sats)
        if (auto r = kestrune::spectral::analyze_satellite(*store, s, 1.0, config))
            one.push_back(std::move(*r));
    // A stable sort by satellite text puts the one-at-a-time results in the whole-store order; the
    // two G07 results are compared field by field with the two from the whole-store pass.
    std::stable_sort(one.begin(), one.end(),
                     [](const auto& a, const auto& b) { return a.satellite < b.satellite; });
    ASSERT_EQ(all.size(), one.size());
    ASSERT_EQ(all.size(), 4u);  // C300, E30, G07 twice; R09 has no positive value of its code
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].satellite, one[i].satellite);
        EXPECT_EQ(all[i].code, one[i].code);
        EXPECT_EQ(all[i].t0, one[i].t0);
        EXPECT_EQ(all[i].t, one[i].t);
        EXPECT_EQ(all[i].v, one[i].v);
        EXPECT_EQ(all[i].orders, one[i].orders);
        EXPECT_EQ(all[i].bp_t, one[i].bp_t);
        EXPECT_EQ(all[i].bp_power, one[i].bp_power);
    }
    // Sorted by text, index 1 is E30, whose choice between S5Q and S7Q falls on the lower text.
    EXPECT_EQ(all[1].code, "S5Q");
}

}  // namespace
