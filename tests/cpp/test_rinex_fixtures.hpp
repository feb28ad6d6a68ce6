#pragma once
// Small RINEX texts written by the tests, and reading them from memory.

#include <cstdio>
#include <string>
#include <string_view>

#include "rinex/obs_reader/line_source.hpp"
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
    std::snprintf(buf, sizeof buf, "%9s%11s%-20s%c", std::string(version).c_str(), "", "OBSERVATION DATA", system);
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

inline kestrune::Result<kestrune::ObsStorePtr> read_text(std::string_view text, std::size_t buffer = 64) {
    kestrune::MemorySource src(text);
    kestrune::LineSource lines(src, buffer);
    return kestrune::read_obs_stream(lines);
}

}  // namespace rinex_fixture
