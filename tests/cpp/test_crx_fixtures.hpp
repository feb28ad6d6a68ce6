#pragma once
// Small Compact RINEX texts written by the tests: the two CRINEX lines, embedded RINEX
// headers, epoch lines and their character differences.

#include <string>
#include <string_view>

#include "rinex/crx/decoder.hpp"
#include "test_rinex_fixtures.hpp"

namespace crx_fixture {

using rinex_fixture::hline;

inline std::string crinex_lines(std::string_view version) {
    return hline(std::string(version) + std::string(20 - version.size(), ' ') + "COMPACT RINEX FORMAT",
                 "CRINEX VERS   / TYPE") +
           hline("RNX2CRX ver.4.1.0                       01-Jan-24 00:00", "CRINEX PROG / DATE");
}

// RINEX 3.04 header: GPS C1C L1C S1C, GLONASS C1C L1C.
inline std::string rinex3_header() {
    return rinex_fixture::version_line("3.04") + hline("G    3 C1C L1C S1C", "SYS / # / OBS TYPES") +
           hline("R    2 C1C L1C", "SYS / # / OBS TYPES") + hline("", "END OF HEADER");
}

// RINEX 2.11 header: C1 L1 L2 P2 S1 S2 (two observation lines per satellite).
inline std::string rinex2_header() {
    return rinex_fixture::version_line("2.11") +
           hline("     6    C1    L1    L2    P2    S1    S2", "# / TYPES OF OBSERV") +
           hline("", "END OF HEADER");
}

// What the compressor writes for `now` after `before`: ' ' where a character stays, '&' where
// it becomes blank, the new character elsewhere; trailing blanks dropped.
inline std::string text_diff(std::string_view before, std::string_view now) {
    std::string d;
    for (std::size_t i = 0; i < std::max(before.size(), now.size()); ++i) {
        const char a = i < before.size() ? before[i] : ' ';
        const char b = i < now.size() ? now[i] : ' ';
        d += a == b ? ' ' : (b == ' ' ? '&' : b);
    }
    while (!d.empty() && d.back() == ' ') d.pop_back();
    return d;
}

// "> 2024 01 01 00 mm ss.sssssss  f nnn" as RINEX 3 writes it, without the line end.
inline std::string v3_epoch(int minute, double second, int flag, int count) {
    std::string s = rinex_fixture::v3_epoch(2024, 1, 1, 0, minute, second, flag, count);
    s.pop_back();
    return s;
}

// The Compact RINEX 3 epoch line: the RINEX one, then the satellites from column 42.
inline std::string crx3_epoch(int minute, double second, int flag, std::string_view sats) {
    std::string s = v3_epoch(minute, second, flag, static_cast<int>(sats.size() / 3));
    s.resize(41, ' ');
    return s + std::string(sats);
}

// " 24  1  1  0 mm ss.sssssss  f nn" then the satellites on the same line, however many.
inline std::string v2_epoch(int minute, double second, int flag, std::string_view sats) {
    std::string s =
        rinex_fixture::v2_epoch(24, 1, 1, 0, minute, second, flag, static_cast<int>(sats.size() / 3), sats);
    s.pop_back();
    return s;
}

// Everything decoded, or "error: " and the error's text.
inline std::string decode(const std::string& crx) {
    const auto r = kestrune::crx::decode_text(crx);
    if (!r) return "error: " + r.error().text();
    return *r;
}

}  // namespace crx_fixture
