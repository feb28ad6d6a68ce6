/*
 * Exercises the observation store and its builder directly, without any parsing. It covers code
 * and indicator packing, how a record's entries are replaced while it is built, per-satellite
 * tracks, copying chosen records into a new store, the epoch interval and the version text. A
 * builder is driven as begin_record, then begin_satellite, observations and end_satellite for each
 * satellite, then end_record, and finally finish on an rvalue, which yields the store.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rinex/types/obs_store.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;

constexpr Satellite G05{GnssSystem::GPS, 5};
constexpr Satellite G10{GnssSystem::GPS, 10};
constexpr Satellite C01{GnssSystem::BeiDou, 1};
constexpr Satellite R300{GnssSystem::GLONASS, 300};  // beyond the fast lookup table
constexpr ObservationCode C1C{ObservationKind::Code, 1, 'C'};
constexpr ObservationCode L1C{ObservationKind::Phase, 1, 'C'};
constexpr ObservationCode S2W{ObservationKind::Snr, 2, 'W'};

// Every test epoch falls on the same day, so only the time of day varies.
Epoch at(std::uint32_t hour, std::uint32_t minute, double second) {
    return Epoch{2024, 3, 1, hour, minute, second};
}

// (satellite, values of its observations) per record, in entry order.
std::vector<std::pair<Satellite, std::vector<double>>> record_contents(const ObsStore& s, std::size_t r) {
    std::vector<std::pair<Satellite, std::vector<double>>> out;
    // Keeps both entry order and observation order, so both are part of each comparison.
    for (const SatEntry& e : s.entries(s.records()[r])) {
        std::vector<double> v;
        const SatObservations obs = s.observations(e);
        for (std::size_t k = 0; k < obs.size(); ++k) v.push_back(obs.value(k));
        out.emplace_back(e.satellite, v);
    }
    return out;
}

TEST(ObsStoreCodes, PackingKeepsEveryFieldAndIndicatorsKeepAbsence) {
    // The round trip also covers unusual fields: a Channel kind, band 0 and a non-ASCII attribute
    // byte.
    for (const ObservationCode c : {C1C, L1C, S2W, ObservationCode{ObservationKind::Channel, 9, '~'},
                                    ObservationCode{ObservationKind::Doppler, 0, '\xC3'}}) {
        EXPECT_EQ(unpack_code(pack_code(c)), c) << to_string(c);
    }
    struct Row {
        std::optional<std::uint8_t> lli, ssi;
    };
    for (const Row r :
         {Row{std::nullopt, std::nullopt}, Row{0, std::nullopt}, Row{std::nullopt, 9}, Row{7, 0}}) {
        // One byte holds both indicators yet keeps absence apart from 0, as Row{0, nullopt} shows.
        const std::uint8_t packed = pack_indicators(r.lli, r.ssi);
        const double value = 1.5;
        // A one-observation view over single values, used here only for its indicator accessors.
        const SatObservations view(&value, nullptr, &packed, 1);
        EXPECT_EQ(view.lli(0), r.lli);
        EXPECT_EQ(view.ssi(0), r.ssi);
    }
}

TEST(ObsStoreBuilder, ReplacementRulesOfOneRecord) {
    ObsStoreBuilder b{ObsHeader{}};
    b.begin_record(at(0, 0, 0), 0, std::nullopt);
    for (const Satellite s : {G05, R300, G10}) {
        b.begin_satellite(s);
        // Each value is the satellite's PRN, which makes later replacements visible.
        b.add_observation(C1C, Observation{double(s.prn), std::nullopt, std::nullopt});
        b.end_satellite(true);
    }
    // G05 again: its later line replaces the first, the second value of C1C replaces the first.
    b.begin_satellite(G05);
    // put_observation takes an already packed code and packed indicators. The second C1C replaces
    // the first in its own slot, indicators included, so C1C stays before L1C.
    b.put_observation(pack_code(C1C), 1.0, pack_indicators(1, std::nullopt));
    b.put_observation(pack_code(L1C), 2.0, pack_indicators(std::nullopt, std::nullopt));
    b.put_observation(pack_code(C1C), 3.0, pack_indicators(std::nullopt, 5));
    b.end_satellite(true);
    // R300 again but empty and not to be kept when empty: the earlier entry stays.
    b.begin_satellite(R300);
    b.end_satellite(false);
    // C01 empty but kept: it counts as a satellite.
    b.begin_satellite(C01);
    b.end_satellite(true);
    // R300 again with data: replaces the earlier one even beyond the lookup table.
    b.begin_satellite(R300);
    b.add_observation(S2W, Observation{40.0, std::nullopt, std::nullopt});
    b.end_satellite(true);
    b.end_record();
    const auto store = std::move(b).finish();
    ASSERT_TRUE(store);
    const ObsStore& s = **store;

    // A replaced satellite moves to the end of the record: G05 lands after G10, and R300 after
    // C01. The four counted observations exclude replaced entries.
    const std::vector<std::pair<Satellite, std::vector<double>>> expected = {
        {G10, {10.0}}, {G05, {3.0, 2.0}}, {C01, {}}, {R300, {40.0}}};
    EXPECT_EQ(record_contents(s, 0), expected);
    const SatObservations g05 = s.observations(s.entries(s.records()[0])[1]);
    EXPECT_EQ(g05.observation(*g05.find(C1C)), (Observation{3.0, std::nullopt, 5}));
    EXPECT_FALSE(g05.find(S2W));
    EXPECT_EQ(s.num_observations(), 4u);
    const std::vector<Satellite> sats(s.satellites().begin(), s.satellites().end());
    // The store's satellite list is not in file order: C01 comes first although G05 appeared
    // first.
    EXPECT_EQ(sats, (std::vector<Satellite>{C01, G05, G10, R300}));
}

TEST(ObsStoreBuilder, TracksListEveryAppearanceInFileOrder) {
    ObsStoreBuilder b{ObsHeader{}};
    // Record 2 has no satellites and shares record 0's time. end_satellite(false) still keeps the
    // other entries because each holds a value.
    const std::vector<std::vector<Satellite>> plan = {{G10, G05}, {G05}, {}, {G05, G10}};
    for (std::size_t r = 0; r < plan.size(); ++r) {
        // Records out of time order and duplicated: the store keeps the file's order.
        b.begin_record(at(0, 0, r == 2 ? 0.0 : 30.0 * double(r)), 0, std::nullopt);
        for (const Satellite s : plan[r]) {
            b.begin_satellite(s);
            b.add_observation(C1C, Observation{double(r), std::nullopt, std::nullopt});
            b.end_satellite(false);
        }
        b.end_record();
    }
    const auto store = std::move(b).finish();
    ASSERT_TRUE(store);
    const ObsStore& s = **store;
    ASSERT_EQ(s.records().size(), 4u);
    const auto records_of = [&](Satellite sat) {
        std::vector<std::uint32_t> out;
        for (const TrackEntry& t : s.track(*s.satellite_index(sat))) {
            EXPECT_EQ(s.entry(t.entry).satellite, sat);
            // Each value equals its record index, so this checks that every track entry points
            // into the right record.
            EXPECT_EQ(s.observations(s.entry(t.entry)).value(0), double(t.record));
            out.push_back(t.record);
        }
        return out;
    };
    EXPECT_EQ(records_of(G05), (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(records_of(G10), (std::vector<std::uint32_t>{0, 3}));
    EXPECT_FALSE(s.satellite_index(C01));
}

TEST(ObsStoreSelect, KeepsTheChosenRecordsWhole) {
    ObsStoreBuilder b{ObsHeader{}};
    for (std::uint32_t r = 0; r < 5; ++r) {
        // Record 3 has flag 6 and record 2 has a clock offset, so the copy must carry both.
        b.begin_record(at(0, 0, 30.0 * r), r == 3 ? 6 : 0, r == 2 ? std::optional(1e-3) : std::nullopt);
        b.begin_satellite(G05);
        b.add_observation(C1C, Observation{double(r), r, std::nullopt});
        b.add_observation(S2W, Observation{40.0 + r, std::nullopt, 9});
        b.end_satellite(true);
        b.begin_satellite(C01);  // empty satellites stay
        b.end_satellite(true);
        b.end_record();
    }
    const auto full = std::move(b).finish().value();
    const std::size_t keep[] = {0, 2, 3};
    const auto thin = select_records(*full, keep).value();
    ASSERT_EQ(thin->records().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const EpochRecord& x = thin->records()[i];
        const EpochRecord& y = full->records()[keep[i]];
        EXPECT_EQ(x.epoch, y.epoch);
        EXPECT_EQ(x.flag, y.flag);
        EXPECT_EQ(x.clock_offset, y.clock_offset);
        EXPECT_EQ(record_contents(*thin, i), record_contents(*full, keep[i]));
        const SatObservations o = thin->observations(thin->entries(x)[0]);
        EXPECT_EQ(o.observation(0), (Observation{double(keep[i]), std::uint8_t(keep[i]), std::nullopt}));
        EXPECT_EQ(o.observation(1), (Observation{40.0 + double(keep[i]), std::nullopt, 9}));
    }
    EXPECT_EQ(thin->track(*thin->satellite_index(G05)).size(), 3u);
    // The kept records 0 and 2 lie at 0 s and 60 s.
    EXPECT_EQ(epoch_interval(*thin), 60.0);
}

TEST(EpochInterval, ExactSpacingOfTheFirstTwoRecordsElseHeader) {
    struct Row {
        std::vector<Epoch> epochs;
        std::optional<double> header;
        std::optional<double> expected;
    };
    // The interval is the absolute difference of the first two epochs. The header value is used
    // only with fewer than two records, and equal epochs give 0 even with a header of 30. The
    // third row crosses a year boundary and still gives 30.
    const Row rows[] = {
        // Julian-date differences would give 29.999998211860657 and 0.99999... here.
        {{at(0, 0, 0), at(0, 0, 30)}, 10.0, 30.0},
        {{at(12, 59, 59), at(13, 0, 0)}, std::nullopt, 1.0},
        {{Epoch{2020, 12, 31, 23, 59, 45}, Epoch{2021, 1, 1, 0, 0, 15}}, std::nullopt, 30.0},
        {{at(0, 0, 30), at(0, 0, 0), at(0, 1, 0)}, std::nullopt, 30.0},  // reversed: absolute
        {{at(0, 0, 0), at(0, 0, 0)}, 30.0, 0.0},                         // duplicates say 0
        {{at(0, 0, 0)}, 15.0, 15.0},
        {{}, std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        ObsHeader h;
        h.interval = r.header;
        ObsStoreBuilder b{h};
        for (const Epoch& e : r.epochs) {
            b.begin_record(e, 0, std::nullopt);
            b.end_record();
        }
        const auto store = std::move(b).finish();
        ASSERT_TRUE(store);
        EXPECT_EQ(epoch_interval(**store), r.expected);
    }
}

TEST(RinexVersion, TextHasTwoMinorDigits) {
    // The minor number prints with at least two digits: 0 gives "00", while 255 keeps its three
    // digits. The default version is 3.05.
    EXPECT_EQ(to_string(RinexVersion{}), "3.05");
    EXPECT_EQ(to_string(RinexVersion{2, 11}), "2.11");
    EXPECT_EQ(to_string(RinexVersion{4, 0}), "4.00");
    EXPECT_EQ(to_string(RinexVersion{3, 255}), "3.255");
}

}  // namespace
