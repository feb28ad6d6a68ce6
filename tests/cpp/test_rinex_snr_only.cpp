// Reading for the SNR alone: the records, their satellites and entries of a full read, and the
// full read's SNR values, whatever else a file holds or lacks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared_data.hpp"
#include "test_rinex_fixtures.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using rinex_fixture::field;
using rinex_fixture::hline;
using rinex_fixture::v2_epoch;
using rinex_fixture::v3_epoch;
using rinex_fixture::v3_header;
using rinex_fixture::version_line;

Result<ObsStorePtr> read_text(std::string_view text, ObsKinds kinds) {
    io::MemorySource src(text);
    io::LineSource lines(src, 64);
    return read_obs_stream(lines, 0, kinds);
}

// The SNR-only store is the full one with every value of another kind taken out.
void expect_snr_part(const ObsStore& all, const ObsStore& snr) {
    rinex_fixture::expect_same_records(all, snr);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(all.num_entries(), snr.num_entries());
    ASSERT_EQ(std::vector<Satellite>(all.satellites().begin(), all.satellites().end()),
              std::vector<Satellite>(snr.satellites().begin(), snr.satellites().end()));
    for (std::size_t e = 0; e < all.num_entries(); ++e) {
        ASSERT_EQ(all.entry(e).satellite, snr.entry(e).satellite);
        const SatObservations p = all.observations(all.entry(e));
        const SatObservations q = snr.observations(snr.entry(e));
        std::size_t k = 0;
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (p.code(i).kind != ObservationKind::Snr) continue;
            ASSERT_LT(k, q.size()) << "entry " << e;
            ASSERT_EQ(p.packed_code(i), q.packed_code(k));
            const Observation u = p.observation(i), v = q.observation(k);
            ASSERT_EQ(std::memcmp(&u.value, &v.value, sizeof(double)), 0);
            ASSERT_EQ(u.lli, v.lli);
            ASSERT_EQ(u.ssi, v.ssi);
            ++k;
        }
        ASSERT_EQ(k, q.size()) << "entry " << e;
    }
}

void expect_same_reading(const std::string& text) {
    const auto all = read_text(text, ObsKinds::All);
    const auto snr = read_text(text, ObsKinds::SnrOnly);
    ASSERT_EQ(all.has_value(), snr.has_value());
    if (!all) {
        EXPECT_EQ(all.error().text(), snr.error().text());
        return;
    }
    expect_snr_part(**all, **snr);
}

std::string v2_header(std::string_view types) {
    return version_line("2.11", 'M') + hline(types, "# / TYPES OF OBSERV") + hline("", "END OF HEADER");
}

TEST(RinexSnrOnly, RinexThreeRecordsAsAFullRead) {
    const std::string head = v3_header("G    5 C1C L1C S1C S2W S1C");  // S1C twice: the later wins
    const std::string texts[] = {
        // A satellite twice in a record (the later, without SNR, replaces the earlier), one with
        // no SNR, one with a blank line, a line cut inside a field.
        head + v3_epoch(2020, 1, 1, 0, 0, 0, 0, 5) + "G05" + field("1.0") + field("2.0") + field("45.0") +
            "\nG06" + field("3.0") + field("") + field("") + field("41.5", ' ', '7') + "\nG07\nG05" +
            field("4.0") + "\nG08" + field("5.0") + field("6.0") + field("40.2") + field("38.0") +
            field("39.0") + "\n" + v3_epoch(2020, 1, 1, 0, 0, 30, 0, 2) + "G05" + field("") + field("") +
            "   44.25\nG09" + field("x") + field("1.0") + field("4e1") + "\n",
        // Event records and text between records.
        head + "a stray line\n" + v3_epoch(2020, 1, 1, 0, 0, 0, 4, 1) + hline("G05 in a comment", "COMMENT") +
            v3_epoch(2020, 1, 1, 0, 0, 30, 6, 1) + "G05" + field("1.0") + field("") + field("33.0") + "\n",
        // A record whose satellites run past the end of the input.
        head + v3_epoch(2020, 1, 1, 0, 0, 0, 0, 3) + "G05" + field("") + field("") + field("30.0") + "\n",
        // A short epoch line fails alike.
        head + v3_epoch(2020, 1, 1, 0, 0, 0, 0, 1) + "G05" + field("1.0") + "\n> 2020 01 01\n",
    };
    for (const std::string& text : texts) expect_same_reading(text);
}

TEST(RinexSnrOnly, RinexTwoBlocksAsAFullRead) {
    // A satellite with values but no SNR stays (empty); one with no value at all is left out;
    // a satellite given twice keeps its later entry, SNR or not.
    const std::string head = v2_header("     6    C1    L1    S1    P2    S2    S1");
    std::string text = head + v2_epoch(21, 1, 1, 0, 0, 0.0, 0, 5, "G01G02G03G01G04");
    text += field("1.0") + field("2.0") + field("40.0") + field("3.0") + field("35.0") + "\n" +
            field("41.0") + "\n";
    text += field("1.0") + "\n\n";
    text += "\n\n";
    text += field("5.0") + "\n\n";
    text += field("") + field("") + field("") + field("") + field("") + "\n" + field("42.5", '1', '8') + "\n";
    text += v2_epoch(21, 1, 1, 0, 0, 30.0, 0, 2, "G02G03") + field("") + field("") + field("44.0") + "\n\n" +
            field("") + "\n" + field("39.0");
    expect_same_reading(text);
    const auto snr = read_text(text, ObsKinds::SnrOnly);
    ASSERT_TRUE(snr);
    // G01 (its later entry, no SNR), G02 (no SNR), G04; not G03.
    EXPECT_EQ((*snr)->records()[0].entry_end - (*snr)->records()[0].entry_begin, 3u);
}

TEST(RinexSnrOnly, RealFilesAsAFullRead) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    const char* files[] = {
        "zimm0010.21o",
        "delf0010.21o",
        "mixed211.05o",
        "yamatogawa_rover.obs",
        "pdel0010.21o",
        "pixel6.23o",
        "observation_v3.22o",
        "OB712480.23O.gz",
        "KMS300DNK_R_20221591000_01H_30S_MO.rnx",
        "hatanaka/delf0010.21d",
        "hatanaka/KMS300DNK_R_20221591000_01H_30S_MO.crx",
        "hatanaka/ESBC00DNK_R_20201770000_01D_30S_MO.crx.gz",
    };
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string path = (shared_data_dir() / name).string();
        const auto all = read_obs_file(path);
        const auto snr = read_obs_file(path, ObsKinds::SnrOnly);
        ASSERT_TRUE(all && snr);
        expect_snr_part(**all, **snr);
        EXPECT_LT((*snr)->num_observations(), (*all)->num_observations());
    }
}

}  // namespace
