// The real observation files beside the repository, checked against their manifest.

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "rinex/obs_reader/obs_queries.hpp"
#include "shared_data.hpp"
#include "test_rinex_fixtures.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using file_fixture::file_bytes;
using file_fixture::gunzip_file;

// Joins the per-system satellite counts into text such as "G14 R10": each system's letter followed
// by its count. The order is whatever satellites_by_system yields, and the manifest strings follow
// it. An empty store gives "".
std::string satellites_text(const ObsStore& s) {
    std::string out;
    for (const auto& [system, count] : satellites_by_system(s)) {
        // The space goes before every item except the first, so the text never starts or ends with
        // a space.
        if (!out.empty()) out += ' ';
        out += letter(system);
        out += std::to_string(count);
    }
    return out;
}

// Joins codes the same way, in the vector's order, e.g. "C1C C2P L1C", so a whole code list
// compares as one string.
std::string codes_text(const std::vector<ObservationCode>& codes) {
    std::string out;
    for (const auto& c : codes) {
        if (!out.empty()) out += ' ';
        out += to_string(c);
    }
    return out;
}

// Each row gives the expected values for one file in the shared data directory: its version text,
// record count, per-system satellite counts, and the interval that epoch_interval reports. Every
// record flag must also be 0, 1 or 6.
TEST(RinexRealFiles, AgreeWithTheManifest) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    struct Row {
        const char* file;
        const char* version;
        std::size_t epochs;
        const char* satellites;  // per system, in satellite order
        double interval;         // of the first two records
    };
    // The pixel6 interval is written as a difference of the two epochs' seconds, about 11.9999984,
    // because EXPECT_EQ compares doubles exactly and a literal 12.0 would not match.
    const Row rows[] = {
        {"zimm0010.21o", "2.11", 2880, "G31", 30.0},
        {"york0440.15o.gz", "2.11", 2880, "G30", 30.0},
        {"delf0010.21o", "2.11", 105, "G14 R10", 30.0},
        {"npaz3550.21o", "2.11", 129, "G10 R10", 30.0},
        {"07590920.05o", "2.10", 120, "G11", 30.0},
        {"bahr1620.04o", "2.10", 120, "G9", 30.0},
        {"yamatogawa_rover.obs", "2.10", 203, "G10", 2.0},  // 1 s data whose first gap is 2 s
        {"yamatogawa_master.obs", "2.10", 193, "G9", 1.0},
        {"mixed211.05o", "2.10", 7, "E1 G4 R2", 18.0},
        {"ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz", "3.05", 2880, "C29 E22 G31 J3 R23 S5", 30.0},
        {"CEBR00ESP_R_20182000000_01D_30S_MO.rnx.gz", "3.03", 2880, "C19 E20 G32 R25 S5", 30.0},
        {"OB712480.23O.gz", "3.04", 2880, "E23 G31", 30.0},
        {"CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz", "3.03", 4675, "E15 R4", 15.0},
        {"GRAS00FRA_R_20223151700_15M_01S_MO.rnx.gz", "3.04", 900, "C9 E8 G10 R9 S1", 1.0},
        {"pdel0010.21o", "3.02", 67, "G12 R8", 30.0},
        {"ccj22100.21o", "3.04", 120, "E8 G10 J4 R9", 30.0},
        {"slac1350.obs", "3.03", 121, "E6 G10 R11", 30.0},
        {"pixel6.23o", "3.03", 48, "E4 G10 R6", 27.0002739 - 15.0002755},
        {"KMS300DNK_R_20221591000_01H_30S_MO.rnx", "4.00", 19, "C15 E9 G10 J1 R9 S7", 30.0},
        {"observation_v3.22o", "3.05", 5, "C11 E10 G13 R12", 10.0},
    };
    for (const Row& r : rows) {
        const std::string path = (shared_data_dir() / r.file).string();
        const auto store = read_obs_file(path);
        // ASSERT ends the whole test, so a file that fails to read leaves the rows after it
        // unchecked; the error text names the cause.
        ASSERT_TRUE(store) << r.file << ": " << store.error().text();
        // The result holds a store pointer, hence the double dereference.
        const ObsStore& s = **store;
        EXPECT_EQ(to_string(s.header().version), r.version) << r.file;
        EXPECT_EQ(s.records().size(), r.epochs) << r.file;
        EXPECT_EQ(satellites_text(s), r.satellites) << r.file;
        EXPECT_EQ(epoch_interval(s), r.interval) << r.file;
        // Any record flag other than 0, 1 or 6 in these files fails the test, and the failure is
        // reported without the file name.
        for (const EpochRecord& rec : s.records())
            EXPECT_TRUE(rec.flag == 0 || rec.flag == 1 || rec.flag == 6);
    }
}

TEST(RinexRealFiles, CodesHeadersAndPeculiarities) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    // value() unwraps the result with no explicit check, so every file named below is expected to
    // read.
    const auto read = [](const char* name) {
        return read_obs_file((shared_data_dir() / name).string()).value();
    };

    // L5, C5 and S5 (and here P1, C2) are blank in every york record.
    const auto york = read("york0440.15o.gz");
    // york declares eleven RINEX 2 types, but only six GPS codes come back. Codes whose fields are
    // blank in every record are left out of observation_types.
    EXPECT_EQ(codes_text(observation_types(*york, GnssSystem::GPS)), "C1C C2P L1C L2C S1C S2C");
    EXPECT_EQ(york->header().obs_types_v2.size(), 11u);

    // BeiDou and NavIC are declared but deliver nothing.
    const auto ob71 = read("OB712480.23O.gz");
    EXPECT_EQ(ob71->header().obs_types.size(), 4u);
    // The header declares four systems, yet BeiDou yields no codes. observation_types reflects
    // delivered data, not the declared list.
    EXPECT_TRUE(observation_types(*ob71, GnssSystem::BeiDou).empty());
    EXPECT_EQ(codes_text(observation_types(*ob71, GnssSystem::GPS)),
              "C1C C1L C1W C2L C2W C5Q L1C L1L L2L L2W L5Q");
    // The file has no INTERVAL line. The 30 s in the manifest comes from the gap between its
    // records.
    EXPECT_FALSE(ob71->header().interval);

    const auto ceda = read("CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz");
    // A continuation line appends to the list started on the line before it.
    EXPECT_EQ(ceda->header().obs_types.at(GnssSystem::Galileo).size(), 15u);  // two header lines
    // The first GLONASS satellite in the store's satellite order.
    const Satellite first_glonass =
        *std::find_if(ceda->satellites().begin(), ceda->satellites().end(),
                      [](Satellite s) { return s.system == GnssSystem::GLONASS; });
    // snr_codes returns only the signal-strength codes that this one satellite carries.
    EXPECT_EQ(codes_text(snr_codes(*ceda, first_glonass)), "S1C S1P S2C S2P");

    // Clock offsets are never read from RINEX 2 epoch lines.
    const auto bahr = read("bahr1620.04o");
    // For every RINEX 2 record the clock_offset optional stays empty.
    for (const EpochRecord& r : bahr->records()) EXPECT_FALSE(r.clock_offset);

    const auto pixel = read("pixel6.23o");
    EXPECT_FALSE(pixel->header().approx_position);
    // The fractional seconds of the first epoch line are kept to all seven decimals.
    EXPECT_EQ(pixel->records()[0].epoch, (Epoch{2023, 11, 7, 23, 43, 15.0002755}));

    const auto kms = read("KMS300DNK_R_20221591000_01H_30S_MO.rnx");
    EXPECT_EQ(kms->header().marker_name, "KMS3");
    // Exact equality of all three coordinates, so the parsed doubles must match the literals bit
    // for bit.
    EXPECT_EQ(kms->header().approx_position, (std::array<double, 3>{3516213.438, 781859.8595, 5246037.966}));

    // 27 GPS types over three header lines.
    EXPECT_EQ(read("observation_v3.22o")->header().obs_types.at(GnssSystem::GPS).size(), 27u);

    const auto zimm = read("zimm0010.21o");
    EXPECT_EQ(zimm->header().receiver_type, "TRIMBLE NETR9");
    EXPECT_EQ(zimm->header().time_of_first_obs, (Epoch{2021, 1, 1, 0, 0, 0.0}));
}

// The same observations read three ways must give the same store: from the .gz file, from a
// gunzipped copy, and from the gz bytes through read_obs_bytes. A gzip of two concatenated members
// must decode as the whole text.
TEST(RinexRealFiles, GzipPlainAndBytesGiveTheSameStore) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    // mkdtemp rewrites the six X characters in place, which is why the pattern is a writable
    // array.
    char dir_pattern[] = "/tmp/rinex-twin-XXXXXX";
    const std::string dir = ::mkdtemp(dir_pattern);
    for (const char* name : {"york0440.15o.gz", "GRAS00FRA_R_20223151700_15M_01S_MO.rnx.gz"}) {
        const std::string gz_path = (shared_data_dir() / name).string();
        const std::string text = gunzip_file(gz_path);
        const std::string plain_path = dir + "/twin.rnx";
        // The temporary ofstream is flushed and closed at the end of this statement, before the
        // read below opens the file.
        std::ofstream(plain_path, std::ios::binary) << text;
        const auto from_gz = read_obs_file(gz_path);
        const auto from_plain = read_obs_file(plain_path);
        ASSERT_TRUE(from_gz && from_plain) << name;
        rinex_fixture::expect_same_store(**from_gz, **from_plain);
        const std::string gz_bytes = file_bytes(gz_path);
        // The "sub/" prefix is ignored, because staging uses only the last path component. dir
        // serves as the staging directory.
        const auto from_bytes = read_obs_bytes(std::as_bytes(std::span(gz_bytes.data(), gz_bytes.size())),
                                               std::string("sub/") + name, dir);
        ASSERT_TRUE(from_bytes) << name;
        rinex_fixture::expect_same_store(**from_gz, **from_bytes);
        // The twin name is reused on the next pass, so it is removed here.
        std::remove(plain_path.c_str());
    }
    // A plain file compressed here, in two members.
    const std::string zimm = file_bytes((shared_data_dir() / "zimm0010.21o").string());
    // Splits just after the first newline at or past the middle, so each gzip member holds whole
    // lines.
    const std::size_t half = zimm.find('\n', zimm.size() / 2) + 1;
    const std::string two =
        rinex_fixture::gzip_member(zimm.substr(0, half)) + rinex_fixture::gzip_member(zimm.substr(half));
    const std::string two_path = dir + "/zimm0010.21o.gz";
    std::ofstream(two_path, std::ios::binary) << two;
    // Reading must continue past the end of the first member, or the records from the second half
    // would be lost.
    const auto from_two = read_obs_file(two_path);
    ASSERT_TRUE(from_two);
    rinex_fixture::expect_same_store(**from_two,
                                     *read_obs_file((shared_data_dir() / "zimm0010.21o").string()).value());
    std::remove(two_path.c_str());
    ::rmdir(dir.c_str());
}

TEST(RinexRealFiles, CompactRinexIsDecodedByItsLabel) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    // Whatever the name, the CRINEX label of the first line puts the decoder in front.
    struct Row {
        const char* crx;
        const char* plain;
        const char* version;
        std::size_t epochs;
    };
    const Row rows[] = {
        {"hatanaka/KMS300DNK_R_20221591000_01H_30S_MO.crx", "KMS300DNK_R_20221591000_01H_30S_MO.rnx", "4.00",
         19},
        {"hatanaka/delf0010.21d", "delf0010.21o", "2.11", 105},
    };
    for (const Row& r : rows) {
        // The reader chooses the Hatanaka decoder from the CRINEX label on the first line, not
        // from the .crx or .21d name.
        const auto crx = read_obs_file((shared_data_dir() / r.crx).string());
        ASSERT_TRUE(crx) << r.crx << ": " << crx.error().text();
        EXPECT_EQ(to_string((*crx)->header().version), r.version);
        EXPECT_EQ((*crx)->records().size(), r.epochs);
        const auto plain = read_obs_file((shared_data_dir() / r.plain).string());
        ASSERT_TRUE(plain);
        // Only the total observation count is compared with the plain twin, besides the version
        // and record count above.
        EXPECT_EQ((*crx)->num_observations(), (*plain)->num_observations()) << r.crx;
    }
}

}  // namespace
