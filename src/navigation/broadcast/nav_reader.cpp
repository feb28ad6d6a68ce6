// The RINEX navigation reader: one pass over the lines, records assembled from fixed 19-column
// fields (Fortran D exponents, fields that run together and short last lines read as written),
// then per satellite the healthy ephemerides sorted into message streams.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "io/file_input.hpp"
#include "io/line_source.hpp"
#include "io/prefetch_source.hpp"
#include "navigation/broadcast/nav_data.hpp"
#include "navigation/broadcast/nav_time.hpp"
#include "utils/parallel/pool.hpp"
#include "utils/text/parse.hpp"

namespace kestrune::broadcast {

namespace {

constexpr std::size_t kFieldWidth = 19;
// Three fields on a record's first line, four on each of up to ten more.
constexpr std::size_t kMaxLines = 11;
constexpr std::size_t kMaxFields = 3 + 4 * (kMaxLines - 1);
constexpr double kKm = 1000.0;
// Square roots of semi-major axes (sqrt(m)) of orbits about the Earth: its radius and the
// Moon's distance.
constexpr double kMinSqrtA = 2500.0;
constexpr double kMaxSqrtA = 20000.0;
constexpr double kMaxSpeed = 12000.0;   // m/s, above the escape speed at the surface
constexpr double kMaxLunisolar = 0.01;  // m/s^2, ten thousand times the Sun's and Moon's pull
constexpr double kBdtToGpst = 14.0;     // BDT = GPST - 14 s
// The fields a Keplerian record is read for: clock and orbit (0-20), and the health words of
// the legacy (24) and BeiDou CNAV (28, 32) layouts; accuracies, group delays and transmission
// times are not used.
constexpr std::uint64_t kKeplerianFields = ((std::uint64_t{1} << 21) - 1) | (std::uint64_t{1} << 24) |
                                           (std::uint64_t{1} << 28) | (std::uint64_t{1} << 32);
// Decoded text of at least this many bytes is inflated ahead on a second thread; below it the
// thread costs more than the overlap gains (a day's station file is about 2 MB).
constexpr std::size_t kPrefetchBytes = 4 << 20;
// About the text of one record, to reserve room for the ephemerides from the file's size.
constexpr std::size_t kBytesPerRecord = 400;

// Where the numbers of a record's lines start: version 2 lines are one column shorter in front.
struct Layout {
    std::size_t first;         // first field of the record's first line
    std::size_t continuation;  // first field of the following lines
};
constexpr Layout kLayoutV2{22, 3};
constexpr Layout kLayoutV3{23, 4};

enum class RecordKind : std::uint8_t { Eph, Sto, Eop, Ion };

struct RawRecord {
    RecordKind kind = RecordKind::Eph;
    Satellite sat;
    std::optional<NavMessage> message;  // named by a version 4 record line
    std::string_view message_text;      // the same as written, for the counts
    Epoch epoch;
    bool epoch_ok = false;
    std::string name;  // STO: the time-mark name ("GAGP")
    std::size_t lines = 0;
    std::uint64_t wanted = ~std::uint64_t{0};  // the fields worth parsing, by slot
    std::array<double, kMaxFields> v{};
    std::array<bool, kMaxFields> has{};

    [[nodiscard]] double at(std::size_t i) const noexcept { return has[i] ? v[i] : 0.0; }
};

std::string_view field(std::string_view line, std::size_t begin, std::size_t width) {
    if (begin >= line.size()) return {};
    return text::trim(line.substr(begin, std::min(width, line.size() - begin)));
}

// A number as RINEX writes it: Fortran's D exponent taken as E; blank is absent.
std::optional<double> generic_number(std::string_view s) {
    if (s.empty() || s.size() > 40) return std::nullopt;
    char buf[40];
    for (std::size_t i = 0; i < s.size(); ++i) buf[i] = (s[i] == 'D' || s[i] == 'd') ? 'E' : s[i];
    const auto v = text::parse_f64(std::string_view(buf, s.size()));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return *v;
}

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::int64_t kExactMantissa = std::int64_t{1} << 53;

// Eight ASCII digits at p as their value, or nothing when one is not a digit (SWAR: the
// bytes are checked and combined pairwise in one 64-bit word).
std::optional<std::uint64_t> eight_digits(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const std::uint64_t d = w - 0x3030303030303030ULL;
    // Each byte must lie in '0'..'9': no borrow below '0' and no byte above 9 after it.
    if (((d | (d + 0x7676767676767676ULL)) & 0x8080808080808080ULL) != 0) return std::nullopt;
    std::uint64_t v = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFULL;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
    return (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
}

// The column layout nearly every writer uses, "-2.502929419279e-08" (sign or blank, one digit,
// a point, twelve digits, exponent letter, signed two-digit exponent), read without a loop.
std::optional<double> d19_12(std::string_view s) noexcept {
    if (s.size() != kFieldWidth || s[2] != '.' || (s[0] != ' ' && s[0] != '-') || s[1] < '0' || s[1] > '9')
        return std::nullopt;
    const char e = s[15];
    if ((e != 'e' && e != 'E' && e != 'D' && e != 'd') || (s[16] != '-' && s[16] != '+')) return std::nullopt;
    if (s[17] < '0' || s[17] > '9' || s[18] < '0' || s[18] > '9') return std::nullopt;
    const auto high = eight_digits(s.data() + 3);
    if (!high) return std::nullopt;
    std::uint64_t low = 0;
    for (std::size_t i = 11; i < 15; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        low = low * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    const auto mantissa = static_cast<std::uint64_t>(s[1] - '0') * 1000000000000ULL + *high * 10000ULL + low;
    const int exponent = (s[17] - '0') * 10 + (s[18] - '0');
    const int power = (s[16] == '-' ? -exponent : exponent) - 12;
    if (power < -22 || power > 22) return std::nullopt;
    const auto m = static_cast<double>(mantissa);
    const double v = power < 0 ? m / kPowersOfTen[-power] : m * kPowersOfTen[power];
    return s[0] == '-' ? -v : v;
}

// The written form of nearly every field ("-2.502929419279e-08", "  .999999999999D+09") read
// straight into an exact integer mantissa and a power of ten; when both are exact doubles one
// division rounds correctly. Anything else goes the general way.
std::optional<double> number(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end && *p == ' ') ++p;
    while (end > p && end[-1] == ' ') --end;
    if (p == end) return std::nullopt;
    const char* const start = p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::int64_t mantissa = 0;
    int digits = 0;
    int fraction = 0;
    bool point = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (++digits > 18)
                return generic_number(std::string_view(start, static_cast<std::size_t>(end - start)));
            mantissa = mantissa * 10 + (c - '0');
            if (point) ++fraction;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    int exponent = 0;
    if (p < end) {
        if (*p != 'E' && *p != 'e' && *p != 'D' && *p != 'd')
            return generic_number(std::string_view(start, static_cast<std::size_t>(end - start)));
        ++p;
        bool exp_negative = false;
        if (p < end && (*p == '-' || *p == '+')) exp_negative = *p++ == '-';
        if (p == end || end - p > 3)
            return generic_number(std::string_view(start, static_cast<std::size_t>(end - start)));
        for (; p < end; ++p) {
            if (*p < '0' || *p > '9') return std::nullopt;
            exponent = exponent * 10 + (*p - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    if (digits == 0) return std::nullopt;
    const int power = exponent - fraction;
    if (mantissa >= kExactMantissa || power < -22 || power > 22)
        return generic_number(std::string_view(start, static_cast<std::size_t>(end - start)));
    const auto m = static_cast<double>(mantissa);
    const double v = power < 0 ? m / kPowersOfTen[-power] : m * kPowersOfTen[power];
    return negative ? -v : v;
}

// A week number read as a floating-point field, truncated; 0, as for a missing field, when it
// is no number a week count can be (infinite, or beyond 64 bits: a damaged header).
std::int64_t week_number(double v) noexcept {
    return std::isfinite(v) && std::fabs(v) < 9.0e18 ? static_cast<std::int64_t>(v) : 0;
}

std::optional<double> number_at(std::string_view line, std::size_t begin, std::size_t width) {
    if (begin >= line.size()) return std::nullopt;
    const std::string_view s = line.substr(begin, std::min(width, line.size() - begin));
    if (const auto v = d19_12(s)) return v;
    return number(s);
}

void read_fields(RawRecord& r, std::string_view line, std::size_t begin, std::size_t slot,
                 std::size_t count) {
    for (std::size_t j = 0; j < count && slot + j < kMaxFields; ++j) {
        if ((r.wanted >> (slot + j) & 1U) == 0) continue;
        if (const auto x = number_at(line, begin + kFieldWidth * j, kFieldWidth)) {
            r.v[slot + j] = *x;
            r.has[slot + j] = true;
        }
    }
}

// Six blank-separated date words ("2020 06 25 04 00 00"); a two-digit year is 1980-2079.
std::optional<Epoch> epoch_words(std::string_view s) {
    auto e = parse_epoch_words(s);
    if (!e) return std::nullopt;
    if (e->year >= 0 && e->year < 80)
        e->year += 2000;
    else if (e->year >= 80 && e->year < 100)
        e->year += 1900;
    return e;
}

std::optional<NavMessage> parse_message(std::string_view s) {
    static constexpr std::array<std::pair<std::string_view, NavMessage>, 11> kNames{{
        {"LNAV", NavMessage::LNAV},
        {"CNAV", NavMessage::CNAV},
        {"CNV2", NavMessage::CNV2},
        {"INAV", NavMessage::INAV},
        {"FNAV", NavMessage::FNAV},
        {"D1", NavMessage::D1},
        {"D2", NavMessage::D2},
        {"CNV1", NavMessage::CNV1},
        {"CNV3", NavMessage::CNV3},
        {"FDMA", NavMessage::FDMA},
        {"SBAS", NavMessage::SBAS},
    }};
    for (const auto& [n, m] : kNames)
        if (n == s) return m;
    return std::nullopt;
}

bool is_geo_beidou(std::uint32_t prn) noexcept {
    return prn <= 5 || (prn >= 59 && prn <= 63);
}

// Health as each message states it; zero is healthy. Galileo's word holds the data-validity
// and health bits of E1-B and E5b (I/NAV) and of E5a (F/NAV) side by side.
constexpr std::uint32_t kGalileoInavHealth = 0x1C7;
constexpr std::uint32_t kGalileoFnavHealth = 0x038;

bool healthy_word(double h, std::uint32_t mask) {
    return (static_cast<std::uint32_t>(std::llround(std::fabs(h))) & mask) == 0;
}

// Brings a difference of seconds of week into [-half a week, half a week).
double wrap_week(double d) {
    return d - kSecondsPerWeek * std::floor(d / kSecondsPerWeek + 0.5);
}

// The Keplerian ephemeris of a record: its first line's epoch is the clock's reference time,
// written in the system's own time; the orbit's toe is a time of week that lies within half
// a week of it.
std::optional<Ephemeris> keplerian(const RawRecord& r, NavMessage msg) {
    for (std::size_t i = 4; i <= 19; ++i) {
        if (i == 11) continue;
        if (!r.has[i]) return std::nullopt;
    }
    const GnssSystem sys = r.sat.system;
    const bool cnav_toe_is_toc = (sys == GnssSystem::GPS || sys == GnssSystem::QZSS) &&
                                 (msg == NavMessage::CNAV || msg == NavMessage::CNV2);
    if (!cnav_toe_is_toc && !r.has[11]) return std::nullopt;

    // Only a closed orbit about the Earth can be propagated: an eccentricity outside [0, 1) or
    // a semi-major axis below the Earth's surface or beyond the Moon is a damaged record, as is
    // a toe that is no time of week (the week wrap would lose every digit of it).
    const double e = r.v[8], sqrt_a = r.v[10];
    if (!(e >= 0.0 && e < 1.0) || !(sqrt_a >= kMinSqrtA && sqrt_a <= kMaxSqrtA)) return std::nullopt;
    if (!cnav_toe_is_toc && !(r.v[11] >= -kSecondsPerWeek && r.v[11] <= 2.0 * kSecondsPerWeek))
        return std::nullopt;

    const double offset = sys == GnssSystem::BeiDou ? kBdtToGpst : 0.0;
    const double written = gps_seconds(r.epoch);
    const double toc_sow = written - kSecondsPerWeek * std::floor(written / kSecondsPerWeek);
    const double toe_sow = cnav_toe_is_toc ? toc_sow : r.v[11];

    Ephemeris eph;
    eph.message = msg;
    Keplerian& k = eph.kepler;
    k.toc = written + offset;
    k.toe = k.toc + wrap_week(toe_sow - toc_sow);
    k.toe_sow = toe_sow;
    k.af0 = r.at(0);
    k.af1 = r.at(1);
    k.af2 = r.at(2);
    const bool cnav = msg == NavMessage::CNAV || msg == NavMessage::CNV2 || msg == NavMessage::CNV1 ||
                      msg == NavMessage::CNV3;
    if (cnav) {
        k.a_dot = r.at(3);
        k.delta_n_dot = r.at(20);
    }
    k.crs = r.v[4];
    k.delta_n = r.v[5];
    k.m0 = r.v[6];
    k.cuc = r.v[7];
    k.e = r.v[8];
    k.cus = r.v[9];
    k.sqrt_a = r.v[10];
    k.cic = r.v[12];
    k.omega0 = r.v[13];
    k.cis = r.v[14];
    k.i0 = r.v[15];
    k.crc = r.v[16];
    k.omega = r.v[17];
    k.omega_dot = r.v[18];
    k.idot = r.v[19];
    k.geo = sys == GnssSystem::BeiDou && is_geo_beidou(r.sat.prn);
    eph.ref = k.toe;
    return eph;
}

std::optional<Ephemeris> state_vector(const RawRecord& r, NavMessage msg, double utc_to_gps) {
    static constexpr std::size_t kRequired[] = {3, 4, 7, 8, 11, 12};
    for (const std::size_t i : kRequired)
        if (!r.has[i]) return std::nullopt;
    Ephemeris eph;
    eph.message = msg;
    StateVector& s = eph.state;
    s.tb = gps_seconds(r.epoch) + utc_to_gps;
    // GLONASS broadcasts the lunisolar part of the acceleration, which the equations of motion
    // add to their own; SBAS broadcasts the whole kinematic acceleration, which the same
    // equations already give (adding it would count gravity twice).
    const bool lunisolar = msg == NavMessage::FDMA;
    for (std::size_t c = 0; c < 3; ++c) {
        s.pos[c] = r.at(3 + 4 * c) * kKm;
        s.vel[c] = r.at(4 + 4 * c) * kKm;
        s.acc[c] = lunisolar ? r.at(5 + 4 * c) * kKm : 0.0;
    }
    // A state no orbit about the Earth has (inside it, beyond the Moon, faster than escape, or
    // pushed harder than the Sun and Moon can) would integrate to NaN or to space: a damaged record.
    const double radius = std::hypot(s.pos[0], s.pos[1], s.pos[2]);
    if (!(radius >= kMinSqrtA * kMinSqrtA && radius <= kMaxSqrtA * kMaxSqrtA)) return std::nullopt;
    if (!(std::hypot(s.vel[0], s.vel[1], s.vel[2]) <= kMaxSpeed)) return std::nullopt;
    if (!(std::hypot(s.acc[0], s.acc[1], s.acc[2]) <= kMaxLunisolar)) return std::nullopt;
    s.clock_bias = r.at(0);
    s.clock_drift = r.at(1);
    eph.ref = s.tb;
    return eph;
}

// The message of a record of a file older than version 4.
NavMessage implied_message(const RawRecord& r) {
    switch (r.sat.system) {
        case GnssSystem::Galileo:
            return (r.has[20] && (static_cast<std::uint32_t>(std::llround(r.v[20])) & 2U) != 0)
                       ? NavMessage::FNAV
                       : NavMessage::INAV;
        case GnssSystem::BeiDou:
            return is_geo_beidou(r.sat.prn) ? NavMessage::D2 : NavMessage::D1;
        case GnssSystem::GLONASS:
            return NavMessage::FDMA;
        case GnssSystem::SBAS:
            return NavMessage::SBAS;
        default:
            return NavMessage::LNAV;
    }
}

bool is_healthy(const RawRecord& r, NavMessage msg) {
    switch (msg) {
        case NavMessage::SBAS:
            // Geostationary SBAS satellites often flag ranging as off while their broadcast
            // position is sound; positions here place satellites, they do not range.
            return true;
        case NavMessage::FDMA:
            return !r.has[6] || healthy_word(r.v[6], ~0U);
        case NavMessage::INAV:
            return !r.has[24] || healthy_word(r.v[24], kGalileoInavHealth);
        case NavMessage::FNAV:
            return !r.has[24] || healthy_word(r.v[24], kGalileoFnavHealth);
        case NavMessage::CNV1:
        case NavMessage::CNV2:
            if (r.sat.system == GnssSystem::BeiDou) return !r.has[32] || healthy_word(r.v[32], ~0U);
            return !r.has[24] || healthy_word(r.v[24], ~0U);
        case NavMessage::CNV3:
            return !r.has[28] || healthy_word(r.v[28], ~0U);
        default:
            return !r.has[24] || healthy_word(r.v[24], ~0U);
    }
}

// Preference among one satellite's messages: the legacy message first where a system has
// several, I/NAV before F/NAV.
int message_rank(NavMessage m) noexcept {
    switch (m) {
        case NavMessage::LNAV:
        case NavMessage::INAV:
        case NavMessage::D1:
        case NavMessage::FDMA:
        case NavMessage::SBAS:
            return 0;
        case NavMessage::FNAV:
        case NavMessage::D2:
        case NavMessage::CNAV:
            return 1;
        case NavMessage::CNV1:
            return 2;
        case NavMessage::CNV2:
            return 3;
        case NavMessage::CNV3:
            return 4;
    }
    return 5;
}

// What the first line says the file is; the error names anything that is not navigation.
struct FileKind {
    double version = 0.0;
    char type = ' ';
    char system = ' ';
};

Result<FileKind> file_kind(std::string_view first) {
    auto wrong = [](std::string got) {
        return make_error(ErrorKind::InvalidFileFormat, "a RINEX navigation file", std::move(got));
    };
    if (first.size() >= 2 && first[0] == '#' && first[1] >= 'a' && first[1] <= 'd')
        return wrong("an SP3 orbit file");
    const std::string_view label = first.size() > 60 ? text::trim(first.substr(60)) : std::string_view{};
    if (label == "CRINEX VERS   / TYPE") return wrong("a Compact RINEX (Hatanaka) observation file");
    if (label != "RINEX VERSION / TYPE") return wrong("a file without a RINEX header line");
    FileKind k;
    const auto version = number_at(first, 0, 9);
    if (!version) return wrong("a RINEX file with no readable version");
    k.version = *version;
    k.type = first.size() > 20 ? first[20] : ' ';
    k.system = first.size() > 40 ? first[40] : ' ';
    const std::string v = std::string(field(first, 0, 9));
    if (k.version < 3.0) {
        switch (k.type) {
            case 'N':
                k.system = 'G';
                return k;
            case 'G':
                k.system = 'R';
                return k;
            case 'H':
                k.system = 'S';
                return k;
            case 'E':
                k.system = 'E';
                return k;
            default:
                break;
        }
    } else if (k.type == 'N') {
        return k;
    }
    switch (k.type) {
        case 'O':
            return wrong("a RINEX " + v + " observation file");
        case 'M':
            return wrong("a RINEX " + v + " meteorological file");
        case 'C':
            return wrong("a RINEX " + v + " clock file");
        default:
            return wrong("a RINEX " + v + " file of type '" + std::string(1, k.type) + "'");
    }
}

// Maps satellites to their slot while reading; PRNs below 256 by direct index.
class SatelliteSlots {
    static constexpr std::uint32_t kDirectPrns = 256;

public:
    SatelliteSlots() : direct_(kSystemCount * kDirectPrns, -1) {}

    std::size_t get(std::vector<Satellite>& sats, const Satellite& sat) {
        const auto sys = static_cast<std::size_t>(sat.system);
        if (sat.prn < kDirectPrns) {
            std::int32_t& slot = direct_[sys * kDirectPrns + sat.prn];
            if (slot < 0) {
                slot = static_cast<std::int32_t>(sats.size());
                sats.push_back(sat);
            }
            return static_cast<std::size_t>(slot);
        }
        for (std::size_t i = 0; i < sats.size(); ++i)
            if (sats[i] == sat) return i;
        sats.push_back(sat);
        return sats.size() - 1;
    }

private:
    std::vector<std::int32_t> direct_;
};

class Reader {
public:
    Reader(const FileKind& kind, std::size_t size_hint)
        : kind_(kind), layout_(kind.version < 3.0 ? kLayoutV2 : kLayoutV3) {
        data_.version = kind.version;
        data_.system = kind.system;
        all_.reserve(size_hint / kBytesPerRecord);
        owner_.reserve(size_hint / kBytesPerRecord);
    }

    void header_line(std::string_view line) {
        const std::string_view label = line.size() > 60 ? text::trim(line.substr(60)) : std::string_view{};
        if (label == "IONOSPHERIC CORR") {
            std::vector<double> values;
            for (std::size_t j = 0; j < 4; ++j)
                values.push_back(number_at(line, 5 + 12 * j, 12).value_or(0.0));
            add_ionosphere(std::string(field(line, 0, 4)), std::move(values));
        } else if (label == "ION ALPHA" || label == "ION BETA") {
            std::vector<double> values;
            for (std::size_t j = 0; j < 4; ++j)
                values.push_back(number_at(line, 2 + 12 * j, 12).value_or(0.0));
            add_ionosphere(label == "ION ALPHA" ? "GPSA" : "GPSB", std::move(values));
        } else if (label == "TIME SYSTEM CORR") {
            add_time(TimeCorrection{std::string(field(line, 0, 4)), number_at(line, 5, 17).value_or(0.0),
                                    number_at(line, 22, 16).value_or(0.0),
                                    number_at(line, 38, 7).value_or(0.0),
                                    week_number(number_at(line, 45, 5).value_or(0.0))});
        } else if (label == "DELTA-UTC: A0,A1,T,W") {
            add_time(TimeCorrection{
                "GPUT", number_at(line, 3, 19).value_or(0.0), number_at(line, 22, 19).value_or(0.0),
                number_at(line, 41, 9).value_or(0.0), week_number(number_at(line, 50, 9).value_or(0.0))});
        } else if (label == "CORR TO SYSTEM TIME") {
            // Version 2 GLONASS files: the reference date (year, month, day) and -tau_c.
            TimeCorrection t{"GLUT", number_at(line, 21, 19).value_or(0.0), 0.0, 0.0, 0};
            const auto year = text::parse_i32(field(line, 0, 6));
            const auto month = text::parse_u32(field(line, 6, 6));
            const auto day = text::parse_u32(field(line, 12, 6));
            if (year && month && day) {
                const double ref = gps_seconds(Epoch{*year, *month, *day, 0, 0, 0.0});
                const double week = std::floor(ref / kSecondsPerWeek);
                t.ref_sow = ref - week * kSecondsPerWeek;
                t.ref_week = week_number(week);
            }
            add_time(std::move(t));
        } else if (label == "LEAP SECONDS") {
            if (const auto n = text::parse_i32(field(line, 0, 6))) data_.leap_seconds = *n;
        }
    }

    void data_line(std::string_view line) {
        if (text::trim(line).empty()) return;
        if (kind_.version >= 4.0 && line.starts_with('>')) {
            finish();
            start_v4(line);
            return;
        }
        if (awaiting_first_ && current_) {
            // The line after a version 4 record line: its epoch (and satellite for EPH).
            awaiting_first_ = false;
            first_line(line);
            return;
        }
        const std::size_t blank = layout_.continuation;
        const bool continuation = line.size() > blank && text::trim(line.substr(0, blank)).empty();
        if (!continuation) {
            finish();
            if (kind_.version >= 4.0) return;  // text outside a record
            current_.emplace();
            current_->kind = RecordKind::Eph;
            first_line(line);
            return;
        }
        if (!current_ || current_->lines == 0 || current_->lines >= kMaxLines) return;
        const std::size_t slot = 3 + 4 * (current_->lines - 1);
        read_fields(*current_, line, layout_.continuation, slot, 4);
        ++current_->lines;
    }

    NavData finish_all() {
        finish();
        std::sort(data_.record_counts.begin(), data_.record_counts.end());
        // Sorted by satellite, then message preference, then reference time (file order among
        // equals), as indices: the ephemerides themselves are moved once, into their streams.
        struct SortKey {
            Satellite sat;
            int rank;
            NavMessage message;
            double ref;
            std::uint32_t index;
        };
        std::vector<SortKey> keys(all_.size());
        for (std::uint32_t i = 0; i < keys.size(); ++i)
            keys[i] =
                SortKey{sats_[owner_[i]], message_rank(all_[i].message), all_[i].message, all_[i].ref, i};
        std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
            if (!(a.sat == b.sat)) return a.sat < b.sat;
            if (a.rank != b.rank) return a.rank < b.rank;
            if (a.message != b.message) return a.message < b.message;
            return a.ref < b.ref;
        });
        std::vector<std::uint32_t> order(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].index;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::uint32_t i = order[k];
            const Satellite& sat = sats_[owner_[i]];
            Ephemeris& e = all_[i];
            if (data_.satellites.empty() || !(data_.satellites.back().satellite == sat))
                data_.satellites.push_back(SatelliteEphemerides{sat, {}});
            auto& streams = data_.satellites.back().streams;
            if (streams.empty() || streams.back().message != e.message) {
                streams.push_back(MessageStream{e.message, {}, {}});
                std::size_t run = k;
                while (run < order.size() && owner_[order[run]] == owner_[i] &&
                       all_[order[run]].message == e.message)
                    ++run;
                streams.back().ref.reserve(run - k);
                streams.back().ephemerides.reserve(run - k);
            }
            MessageStream& s = streams.back();
            // A later copy of an ephemeris already held (a merged file's duplicates).
            if (!s.ref.empty() && s.ref.back() == e.ref) continue;
            s.ref.push_back(e.ref);
            s.ephemerides.push_back(std::move(e));
            ++data_.ephemeris_count;
        }
        return std::move(data_);
    }

private:
    void add_ionosphere(std::string name, std::vector<double> values) {
        for (const auto& [n, v] : data_.ionosphere)
            if (n == name) return;
        data_.ionosphere.emplace_back(std::move(name), std::move(values));
    }

    void add_time(TimeCorrection t) {
        for (const auto& c : data_.time_corrections)
            if (c.name == t.name) return;
        data_.time_corrections.push_back(std::move(t));
    }

    void count(RecordKind kind, char system, std::string_view message) {
        static constexpr std::string_view kKinds[] = {"EPH", "STO", "EOP", "ION"};
        std::string key;
        key.reserve(16);
        key.append(kKinds[static_cast<int>(kind)])
            .append(1, ' ')
            .append(1, system)
            .append(1, ' ')
            .append(message);
        if (last_count_ < data_.record_counts.size() && data_.record_counts[last_count_].first == key) {
            ++data_.record_counts[last_count_].second;
            return;
        }
        for (std::size_t i = 0; i < data_.record_counts.size(); ++i) {
            if (data_.record_counts[i].first == key) {
                ++data_.record_counts[i].second;
                last_count_ = i;
                return;
            }
        }
        last_count_ = data_.record_counts.size();
        data_.record_counts.emplace_back(std::move(key), 1);
    }

    // "> EPH G01 LNAV", "> STO C21 CNVX", "> ION E   IFNV".
    void start_v4(std::string_view line) {
        std::array<std::string_view, 4> words{};
        std::size_t n = 0;
        text::for_each_word(line.substr(1), [&](std::string_view w) {
            if (n < words.size()) words[n] = w;
            ++n;
        });
        RawRecord r;
        if (words[0] == "EPH")
            r.kind = RecordKind::Eph;
        else if (words[0] == "STO")
            r.kind = RecordKind::Sto;
        else if (words[0] == "EOP")
            r.kind = RecordKind::Eop;
        else if (words[0] == "ION")
            r.kind = RecordKind::Ion;
        else
            return;
        // The satellite may be a letter alone ("E   IFNV"): the message is the last word.
        const std::string_view sat_text = n >= 3 ? words[1] : std::string_view{};
        const std::string_view msg = n >= 3 ? words[2] : (n == 2 ? words[1] : std::string_view{});
        const auto system =
            sat_text.empty() ? std::nullopt : parse_system_letter(static_cast<unsigned char>(sat_text[0]));
        if (!system) return;
        r.sat.system = *system;
        if (const auto sat = parse_satellite(sat_text)) r.sat = *sat;
        r.message = parse_message(msg);
        r.message_text = msg;
        count(r.kind, letter(r.sat.system), msg);
        current_ = std::move(r);
        awaiting_first_ = true;
    }

    void first_line(std::string_view line) {
        RawRecord& r = *current_;
        r.lines = 1;
        if (r.kind == RecordKind::Eph && kind_.version < 3.0) {
            std::array<std::string_view, 7> words{};
            std::size_t n = 0;
            text::for_each_word(line.substr(0, std::min<std::size_t>(line.size(), 22)),
                                [&](std::string_view w) {
                                    if (n < words.size()) words[n] = w;
                                    ++n;
                                });
            const auto prn = text::parse_u32(words[0]);
            if (n != 7 || !prn) {
                current_.reset();
                return;
            }
            r.sat = Satellite{*parse_system_letter(static_cast<unsigned char>(kind_.system)), *prn};
            std::string date;
            for (std::size_t i = 1; i < 7; ++i) date.append(words[i]).append(1, ' ');
            const auto e = epoch_words(date);
            if (!e) {
                current_.reset();
                return;
            }
            r.epoch = *e;
            r.epoch_ok = true;
            read_fields(r, line, layout_.first, 0, 3);
            return;
        }
        if (r.kind == RecordKind::Eph) {
            const bool v4 = kind_.version >= 4.0;
            const auto sat =
                parse_satellite(text::trim(line.substr(0, std::min<std::size_t>(line.size(), 3))));
            if (!sat || (v4 && !(*sat == r.sat))) {
                current_.reset();
                return;
            }
            r.sat = *sat;
            if (!v4) {
                r.message_text = {};
                r.message.reset();
            }
        }
        if (r.kind == RecordKind::Eph && r.sat.system != GnssSystem::GLONASS &&
            r.sat.system != GnssSystem::SBAS)
            r.wanted = kKeplerianFields;
        if (line.size() > 4) {
            if (const auto e = epoch_words(line.substr(4, std::min<std::size_t>(line.size() - 4, 19)))) {
                r.epoch = *e;
                r.epoch_ok = true;
            }
        }
        if (r.kind == RecordKind::Sto) r.name = std::string(field(line, 24, 4));
        read_fields(r, line, layout_.first, 0, 3);
    }

    void finish() {
        if (!current_) return;
        RawRecord& r = *current_;
        if (r.kind == RecordKind::Eph) {
            finish_ephemeris(r);
        } else if (r.kind == RecordKind::Ion && r.epoch_ok) {
            finish_ionosphere(r);
        } else if (r.kind == RecordKind::Sto && !r.name.empty()) {
            const double written = gps_seconds(r.epoch);
            const double week = std::floor(written / kSecondsPerWeek);
            add_time(TimeCorrection{r.name, r.at(4), r.at(5), written - week * kSecondsPerWeek,
                                    week_number(week)});
        }
        current_.reset();
        awaiting_first_ = false;
    }

    // Version 4 ionosphere records under the names the version 3 header gives the same
    // parameters: Klobuchar's alpha and beta, NeQuick's three coefficients.
    void finish_ionosphere(const RawRecord& r) {
        const GnssSystem sys = r.sat.system;
        if (r.message_text == "IFNV") {
            add_ionosphere("GAL", {r.at(0), r.at(1), r.at(2), r.at(3)});
            return;
        }
        const bool klobuchar = r.message_text == "LNAV" || r.message_text == "D1D2" ||
                               (r.message_text == "CNVX" && sys != GnssSystem::BeiDou);
        if (!klobuchar) return;
        std::string prefix;
        switch (sys) {
            case GnssSystem::GPS:
                prefix = "GPS";
                break;
            case GnssSystem::QZSS:
                prefix = "QZS";
                break;
            case GnssSystem::BeiDou:
                prefix = "BDS";
                break;
            case GnssSystem::NavIC:
                prefix = "IRN";
                break;
            default:
                return;
        }
        add_ionosphere(prefix + "A", {r.at(0), r.at(1), r.at(2), r.at(3)});
        add_ionosphere(prefix + "B", {r.at(4), r.at(5), r.at(6), r.at(7)});
    }

    void finish_ephemeris(const RawRecord& r) {
        if (!r.epoch_ok) return;
        NavMessage msg;
        if (kind_.version >= 4.0) {
            if (!r.message) return;
            msg = *r.message;
        } else {
            msg = implied_message(r);
            count(RecordKind::Eph, letter(r.sat.system), message_name(msg));
        }
        if (!is_healthy(r, msg)) return;
        // GLONASS and SBAS broadcast states, the others Keplerian elements; a version 4 record
        // naming a message of the other kind (a GPS satellite with an SBAS message) would be
        // read as one kind and propagated as the other: a damaged record.
        const bool state_system = r.sat.system == GnssSystem::GLONASS || r.sat.system == GnssSystem::SBAS;
        const bool state_message = msg == NavMessage::FDMA || msg == NavMessage::SBAS;
        if (state_system != state_message) return;
        std::optional<Ephemeris> eph;
        switch (r.sat.system) {
            case GnssSystem::GLONASS: {
                const std::int32_t leap =
                    data_.leap_seconds.value_or(leap_seconds_at(r.epoch.year, r.epoch.month));
                eph = state_vector(r, msg, static_cast<double>(leap));
                break;
            }
            case GnssSystem::SBAS:
                eph = state_vector(r, msg, 0.0);
                break;
            case GnssSystem::Mixed:
                break;
            default:
                eph = keplerian(r, msg);
                break;
        }
        if (!eph) return;
        owner_.push_back(static_cast<std::uint32_t>(slots_.get(sats_, r.sat)));
        all_.push_back(*eph);
    }

    FileKind kind_;
    Layout layout_;
    NavData data_;
    std::optional<RawRecord> current_;
    bool awaiting_first_ = false;
    std::size_t last_count_ = 0;
    SatelliteSlots slots_;
    std::vector<Satellite> sats_;
    std::vector<Ephemeris> all_;        // in file order
    std::vector<std::uint32_t> owner_;  // each one's satellite, in sats_
};

}  // namespace

std::string_view message_name(NavMessage m) noexcept {
    static constexpr std::string_view kNames[] = {"LNAV", "CNAV", "CNV2", "INAV", "FNAV", "D1",
                                                  "D2",   "CNV1", "CNV3", "FDMA", "SBAS"};
    return kNames[static_cast<std::size_t>(m)];
}

const SatelliteEphemerides* find_satellite(const NavData& data, const Satellite& sat) noexcept {
    auto it =
        std::lower_bound(data.satellites.begin(), data.satellites.end(), sat,
                         [](const SatelliteEphemerides& s, const Satellite& x) { return s.satellite < x; });
    if (it == data.satellites.end() || !(it->satellite == sat)) return nullptr;
    return &*it;
}

Result<NavData> read_nav(const std::string& path) {
    auto input = io::FileInput::open_sniffed(path);
    if (!input) return std::unexpected(io::to_io_error(input.error()));
    // A large packed file is inflated on a second thread while its records are parsed, a
    // smaller one at once.
    std::optional<io::PrefetchSource> ahead;
    if (input->decoded() && input->size_hint() >= kPrefetchBytes && parallel::concurrency() > 1)
        ahead.emplace(input->bytes());
    else
        input->hold_whole(io::kWholeTextBytes);
    io::LineSource lines(ahead ? static_cast<io::ByteSource&>(*ahead) : input->bytes());

    io::Line next;
    auto more = lines.next(next);
    if (!more) return std::unexpected(more.error());
    if (!*more) return make_error(ErrorKind::InvalidFileFormat, "a RINEX navigation file", "an empty file");
    const auto kind = file_kind(next.text);
    if (!kind) return std::unexpected(kind.error());

    Reader reader(*kind, input->size_hint());
    bool in_header = true;
    for (;;) {
        more = lines.next(next);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const std::string_view line = next.text;
        if (in_header) {
            reader.header_line(line);
            if (line.size() > 60 && text::trim(line.substr(60)) == "END OF HEADER") in_header = false;
            continue;
        }
        reader.data_line(line);
    }
    return reader.finish_all();
}

}  // namespace kestrune::broadcast
