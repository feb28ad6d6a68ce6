// RINEX 3 records read in pieces side by side give the store of one reading of the text, and
// a text whose pieces would read otherwise (a record running on past its piece, an error) is
// left to that one reading.

#include <gtest/gtest.h>

#include <string>

#include "file_fixture.hpp"
#include "rinex/obs_reader/header_parser.hpp"
#include "rinex/obs_reader/records.hpp"
#include "shared_data.hpp"
#include "test_rinex_fixtures.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using rinex_fixture::expect_same_store;
using rinex_fixture::field;
using rinex_fixture::hline;
using rinex_fixture::v3_epoch;
using rinex_fixture::v3_header;

ObsHeader header_of(const std::string& text) {
    io::MemorySource src(text);
    io::LineSource lines(src);
    return read_obs_header(lines).value();
}

// The body read as one text.
ObsStorePtr read_as_one(const std::string& header, const std::string& body, ObsKinds kinds) {
    io::MemorySource src(body);
    io::LineSource lines(src);
    ObsStoreBuilder b(header_of(header));
    EXPECT_TRUE(read_records_v3(lines, b, kinds));
    return std::move(b).finish().value();
}

// The body in pieces of about piece_bytes, or null when they are refused.
ObsStorePtr read_in_pieces(const std::string& header, const std::string& body, ObsKinds kinds,
                           std::size_t piece_bytes) {
    ObsStoreBuilder b(header_of(header));
    if (!read_records_v3_pieces(body, b, kinds, piece_bytes)) {
        EXPECT_EQ(std::move(b).finish().value()->records().size(), 0u) << "refused pieces leave nothing";
        return nullptr;
    }
    return std::move(b).finish().value();
}

std::string records(int count) {
    std::string body;
    for (int r = 0; r < count; ++r) {
        body += v3_epoch(2020, 1, 1, r / 120, r / 2 % 60, 30.0 * (r % 2), r % 7 == 3 ? 1 : 0, 3);
        body += "G05" + field(std::to_string(20000000 + r) + ".125", '1') + field("1.5") +
                field("45.0", ' ', '7') + "\r\n";
        body += "G06" + field("") + field("2.5") + "\n";
        // The same satellite twice in one record: the later line is kept.
        body += (r % 5 == 0 ? "G06" : "R01") + field("3.5") + field("") + field("40.25") + "\n";
        if (r % 11 == 0) body += v3_epoch(2020, 1, 1, 0, 0, 0, 4, 1) + hline("an event's line", "COMMENT");
    }
    return body;
}

TEST(RinexPieces, GiveTheStoreOfOneReading) {
    const std::string header = v3_header("G    4 C1C L1C S1C S2W");
    const std::string body = "a line before the first epoch\n" + records(200);
    for (const ObsKinds kinds : {ObsKinds::All, ObsKinds::SnrOnly}) {
        const ObsStorePtr one = read_as_one(header, body, kinds);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{97}, std::size_t{1000}, body.size()}) {
            SCOPED_TRACE(piece);
            const ObsStorePtr pieces = read_in_pieces(header, body, kinds, piece);
            ASSERT_NE(pieces, nullptr);
            expect_same_store(*one, *pieces);
        }
    }
}

TEST(RinexPieces, AreRefusedWhereTheyWouldReadOtherwise) {
    const std::string header = v3_header("G    4 C1C L1C S1C S2W");
    const std::string texts[] = {
        // Four satellites announced, three lines: the next epoch line is taken as the fourth.
        records(20) + v3_epoch(2020, 1, 2, 0, 0, 0, 0, 4) + "G05" + field("1.0") + "\nG06" + field("2.0") +
            "\nG07" + field("3.0") + "\n" + records(20),
        // An event whose special line starts like an epoch line.
        records(20) + v3_epoch(2020, 1, 2, 0, 0, 0, 3, 1) + "> 2020 01 02 00 00 30.0000000  0  1\n" + "G05" +
            field("1.0") + "\n" + records(20),
        // A short epoch line far into the text, and text that is no UTF-8.
        records(40) + "> 2020 01 02\n" + records(2),
        records(40) + "G05 \xff\n" + records(2),
    };
    for (const std::string& body : texts) {
        // A piece at every epoch line.
        EXPECT_EQ(read_in_pieces(header, body, ObsKinds::All, 1), nullptr);
        // One piece is the one reading: only an error refuses it.
        const bool damaged =
            body.find('\xff') != std::string::npos || body.find("> 2020 01 02\n") != std::string::npos;
        EXPECT_EQ(read_in_pieces(header, body, ObsKinds::All, body.size()) == nullptr, damaged);
    }
}

TEST(RinexPieces, LargePlainFilesReadAsAStream) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    // Read whole, in pieces, from a plain file of megabytes; as a stream from memory.
    const file_fixture::TempDir dir;
    for (const char* name :
         {"ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz", "CEBR00ESP_R_20182000000_01D_30S_MO.rnx.gz"}) {
        SCOPED_TRACE(name);
        const std::string text = file_fixture::gunzip_file(shared_data_dir() / name);
        const std::string path = dir.write("plain.rnx", text);
        for (const ObsKinds kinds : {ObsKinds::All, ObsKinds::SnrOnly}) {
            io::MemorySource src(text);
            io::LineSource lines(src);
            const auto stream = read_obs_stream(lines, 0, kinds);
            const auto file = read_obs_file(path, kinds);
            ASSERT_TRUE(stream && file);
            expect_same_store(**stream, **file);
        }
    }
}

}  // namespace
