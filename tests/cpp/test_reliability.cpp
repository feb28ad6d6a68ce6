// Input as it comes from the field: a byte-order mark, files of another kind announced on the
// first line, and records out of time order or repeated.
#include <gtest/gtest.h>

#include <cmath>

#include "io/byte_source.hpp"
#include "io/file_kind.hpp"
#include "io/line_source.hpp"
#include "rinex/types/obs_store.hpp"

namespace {

using namespace kestrune;

TEST(ByteOrderMark, OnlyTheFirstLineLosesIt) {
    io::MemorySource src(
        "\xEF\xBB\xBF"
        "first\n\xEF\xBB\xBF"
        "second\n");
    io::LineSource lines(src);
    io::Line line;
    ASSERT_TRUE(*lines.next(line));
    EXPECT_EQ(line.text, "first");
    ASSERT_TRUE(*lines.next(line));
    EXPECT_EQ(line.text,
              "\xEF\xBB\xBF"
              "second");
}

TEST(FileKind, FirstLinesAreNamed) {
    const auto version_line = [&](char type) {
        std::string l =
            "     3.05" + std::string(11, ' ') + type + std::string(39, ' ') + "RINEX VERSION / TYPE";
        return l;
    };
    EXPECT_EQ(io::announced_kind(version_line('N')), "RINEX navigation file (type 'N')");
    EXPECT_EQ(io::announced_kind(version_line('m')), "RINEX meteorological file (type 'm')");
    EXPECT_EQ(io::announced_kind(version_line('O')), "RINEX observation file (type 'O')");
    EXPECT_EQ(io::announced_kind("#dP2021  1  1  0  0  0.00000000      96 ORBIT"), "SP3-d orbit file");
    EXPECT_EQ(io::announced_kind("#eP2021"), std::nullopt);
    EXPECT_EQ(io::announced_kind("# comment"), std::nullopt);
    EXPECT_TRUE(io::is_observation_type(U'O'));
    EXPECT_TRUE(io::is_observation_type(U' '));
    EXPECT_FALSE(io::is_observation_type(U'N'));
}

// Records at the given seconds past 00:00, satellite G(prn) with one value each.
rinex::ObsStorePtr store_of(std::initializer_list<std::pair<double, std::vector<std::uint32_t>>> records) {
    rinex::ObsStoreBuilder b{rinex::ObsHeader{}};
    for (const auto& [second, prns] : records) {
        b.begin_record(Epoch{2021, 1, 1, 0, static_cast<std::uint32_t>(second / 60),
                             second - 60 * std::floor(second / 60)},
                       0, std::nullopt);
        for (const std::uint32_t prn : prns) {
            b.begin_satellite(Satellite{GnssSystem::GPS, prn});
            b.add_observation(ObservationCode{ObservationKind::Snr, 1, 'C'},
                              rinex::Observation{second + prn, {}, {}});
            b.end_satellite(true);
        }
        b.end_record();
    }
    return *std::move(b).finish();
}

TEST(TimeOrder, RecordsAreSortedAndRepeatedEpochsMerged) {
    const auto forward = store_of({{0, {1}}, {30, {1}}, {60, {1}}});
    EXPECT_TRUE(rinex::runs_forward(*forward));

    const auto messy = store_of({{60, {1}}, {0, {1, 2}}, {30, {1}}, {0, {2, 3}}});
    EXPECT_FALSE(rinex::runs_forward(*messy));
    const auto ordered = *rinex::time_ordered(*messy);
    EXPECT_TRUE(rinex::runs_forward(*ordered));
    ASSERT_EQ(ordered->records().size(), 3u);
    EXPECT_EQ(ordered->records()[0].epoch.second, 0.0);
    EXPECT_EQ(ordered->records()[2].epoch.minute, 1u);
    // The epoch at 0 s once: G01 and G02 from its first record, G03 from its second.
    const auto first = ordered->entries(ordered->records()[0]);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].satellite.prn, 1u);
    EXPECT_EQ(first[1].satellite.prn, 2u);
    EXPECT_EQ(first[2].satellite.prn, 3u);
    EXPECT_EQ(ordered->observations(first[1]).value(0), 2.0);  // from the first record, not the later one
    EXPECT_EQ(messy->records().size(), 4u);                    // the store itself is untouched
}

}  // namespace
