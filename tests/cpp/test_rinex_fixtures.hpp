#pragma once
// Small RINEX texts written by the tests, and reading them from memory.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "gzip_fixture.hpp"
#include "io/line_source.hpp"
#include "rinex/obs_reader/obs_reader.hpp"

namespace rinex_fixture {

// Contents padded to 60 columns (characters, not bytes), then the label.
inline std::string hline(std::string_view content, std::string_view label) {
    std::string s(content);
    std::size_t chars = 0;
    for (const char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars < 60) s.append(60 - chars, ' ');
    s += label;
    s += '\n';
    return s;
}

inline std::string version_line(std::string_view version, char system = 'M') {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%9s%11s%-20s%c", std::string(version).c_str(), "", "OBSERVATION DATA",
                  system);
    return hline(buf, "RINEX VERSION / TYPE");
}

// A 16-column observation field: value right-aligned in 14 columns, then the indicators.
inline std::string field(std::string_view value, char lli = ' ', char ssi = ' ') {
    std::string s(value.size() < 14 ? 14 - value.size() : 0, ' ');
    s += value;
    s += lli;
    s += ssi;
    return s;
}

// "> 2020 01 01 00 00  0.0000000  0  2" (35 characters) with an optional clock offset.
inline std::string v3_epoch(int y, int mo, int d, int h, int mi, double s, int flag, int nsat,
                            const char* clock = nullptr) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "> %4d %02d %02d %02d %02d%11.7f  %d%3d", y, mo, d, h, mi, s, flag, nsat);
    std::string line = buf;
    if (clock != nullptr) {
        line.resize(41, ' ');
        line += clock;
    }
    return line + "\n";
}

// " 21  1  1  0  0  0.0000000  0  3G01G02G03" style epoch line of RINEX 2.
inline std::string v2_epoch(int yy, int mo, int d, int h, int mi, double s, int flag, int nsat,
                            std::string_view sats) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " %02d %2d %2d %2d %2d%11.7f  %d%3d", yy, mo, d, h, mi, s, flag, nsat);
    return std::string(buf) + std::string(sats) + "\n";
}

inline std::string v3_header(std::string_view gps_types = "G    4 C1C L1C S1C C2W") {
    return version_line("3.04") + hline(gps_types, "SYS / # / OBS TYPES") + hline("", "END OF HEADER");
}

inline kestrune::Result<kestrune::rinex::ObsStorePtr> read_text(std::string_view text,
                                                                std::size_t buffer = 64) {
    kestrune::io::MemorySource src(text);
    kestrune::io::LineSource lines(src, buffer);
    return kestrune::rinex::read_obs_stream(lines);
}

// gzip members for the compressed-input cases.
using gzip_fixture::gzip_member;
using gzip_fixture::MemberOptions;

}  // namespace rinex_fixture

namespace rinex_fixture {

// Two stores hold the same records (epoch, flag, clock, entries) in the same order.
inline void expect_same_records(const kestrune::rinex::ObsStore& a, const kestrune::rinex::ObsStore& b) {
    ASSERT_EQ(a.records().size(), b.records().size());
    for (std::size_t r = 0; r < a.records().size(); ++r) {
        const kestrune::rinex::EpochRecord& x = a.records()[r];
        const kestrune::rinex::EpochRecord& y = b.records()[r];
        ASSERT_EQ(x.epoch, y.epoch) << "record " << r;
        ASSERT_EQ(x.flag, y.flag);
        ASSERT_EQ(x.clock_offset, y.clock_offset);
        ASSERT_EQ(x.entry_begin, y.entry_begin);
        ASSERT_EQ(x.entry_end, y.entry_end);
    }
}

// Two stores hold the same header fields that matter and the same records, entries and
// observations in the same order.
inline void expect_same_store(const kestrune::rinex::ObsStore& a, const kestrune::rinex::ObsStore& b) {
    using namespace kestrune;
    using namespace kestrune::rinex;
    EXPECT_EQ(a.header().version, b.header().version);
    EXPECT_EQ(a.header().marker_name, b.header().marker_name);
    EXPECT_EQ(a.header().obs_types, b.header().obs_types);
    EXPECT_EQ(a.header().obs_types_v2, b.header().obs_types_v2);
    EXPECT_EQ(a.header().comments, b.header().comments);
    ASSERT_EQ(a.num_entries(), b.num_entries());
    ASSERT_EQ(a.num_observations(), b.num_observations());
    expect_same_records(a, b);
    if (::testing::Test::HasFatalFailure()) return;
    for (std::size_t e = 0; e < a.num_entries(); ++e) {
        ASSERT_EQ(a.entry(e).satellite, b.entry(e).satellite);
        const SatObservations p = a.observations(a.entry(e));
        const SatObservations q = b.observations(b.entry(e));
        ASSERT_EQ(p.size(), q.size());
        for (std::size_t k = 0; k < p.size(); ++k) {
            ASSERT_EQ(p.packed_code(k), q.packed_code(k));
            const Observation u = p.observation(k), v = q.observation(k);
            // Bit-identical values (NaN included).
            ASSERT_EQ(std::memcmp(&u.value, &v.value, sizeof(double)), 0);
            ASSERT_EQ(u.lli, v.lli);
            ASSERT_EQ(u.ssi, v.ssi);
        }
    }
}

}  // namespace rinex_fixture
