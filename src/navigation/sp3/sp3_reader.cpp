#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "io/file_input.hpp"
#include "io/file_kind.hpp"
#include "io/line_source.hpp"
#include "navigation/sp3/sp3_data.hpp"
#include "utils/text/parse.hpp"

namespace kestrune::orbits {

namespace {

// The missing-clock marker is 999999.999999; anything past this bound is taken as it.
constexpr double kClockMissingBound = 900000.0;
constexpr double kMissingClock = 999999.999999;

// Orbit files are read in 8 KiB pieces, and a line end takes one '\r' before its '\n' only,
// as this reader has always split them.
constexpr std::size_t kReadBuffer = 8192;
constexpr io::CarriageReturns kLineEnds = io::CarriageReturns::OneBeforeNewline;

// Byte field [begin, end) of a line, clamped to the line, trimmed.
std::string_view field(std::string_view line, std::size_t begin, std::size_t end) {
    if (begin >= line.size()) return {};
    return text::trim(line.substr(begin, std::min(end, line.size()) - begin));
}

std::optional<double> parse_double(std::string_view s) {
    auto v = text::parse_f64(s);
    if (!v) return std::nullopt;
    return *v;
}

// SP3 satellite identifiers: a blank system letter followed by a PRN means GPS ("  1" is
// G01), as the format has always defined it for files written without a letter. A blank
// before a letter (" E5") is only padding.
std::optional<Satellite> parse_sp3_satellite(std::string_view id) {
    if (auto sat = parse_satellite(id)) return sat;
    if (id.empty() || id.front() != ' ') return std::nullopt;
    std::array<char, 3> buf{'G', ' ', ' '};
    std::copy(id.begin() + 1, id.end(), buf.begin() + 1);
    return parse_satellite(std::string_view(buf.data(), id.size()));
}

// Date and time of an epoch line ("*  2021  1  1  0  0  0.00000000"); nothing when the six
// fields do not read or the time is no finite number.
std::optional<Epoch> parse_epoch_line(std::string_view line) {
    const std::string_view body = line.size() > 3 ? line.substr(3, 28) : std::string_view{};
    const auto e = parse_epoch_words(body);
    if (!e) return std::nullopt;
    if (!std::isfinite(julian_date(*e))) return std::nullopt;
    return e;
}

// Maps satellites to their orbit slot while reading; PRNs below kDirectPrns by direct index.
class OrbitSlots {
    static constexpr std::uint32_t kDirectPrns = 256;

public:
    OrbitSlots() : direct_(kSystemCount * kDirectPrns, -1) {}

    Sp3Orbit& get(std::vector<Sp3Orbit>& orbits, const Satellite& sat) {
        const auto sys = static_cast<std::size_t>(sat.system);
        if (sat.prn < kDirectPrns) {
            std::int32_t& slot = direct_[sys * kDirectPrns + sat.prn];
            if (slot < 0) {
                slot = static_cast<std::int32_t>(orbits.size());
                orbits.push_back(Sp3Orbit{sat, {}, {}, {}, {}});
            }
            return orbits[static_cast<std::size_t>(slot)];
        }
        for (auto& o : orbits)
            if (o.satellite == sat) return o;
        orbits.push_back(Sp3Orbit{sat, {}, {}, {}, {}});
        return orbits.back();
    }

private:
    std::vector<std::int32_t> direct_;
};

}  // namespace

Sp3Orbit make_orbit(const Satellite& sat, std::vector<Sp3Record> records) {
    // A record without a finite time key has no place in time and would break the ordering.
    std::erase_if(records, [](const Sp3Record& r) { return !std::isfinite(julian_date(r.epoch)); });
    const std::size_t n = records.size();
    Sp3Orbit orbit{sat, {}, std::vector<double>(n), std::vector<double>(n), std::vector<std::uint32_t>(n)};
    for (std::size_t i = 0; i < n; ++i) orbit.jd[i] = julian_date(records[i].epoch);
    std::iota(orbit.file_order.begin(), orbit.file_order.end(), 0U);
    if (!std::is_sorted(orbit.jd.begin(), orbit.jd.end())) {
        std::stable_sort(orbit.file_order.begin(), orbit.file_order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return orbit.jd[a] < orbit.jd[b]; });
        std::vector<Sp3Record> sorted;
        std::vector<double> jd;
        sorted.reserve(n);
        jd.reserve(n);
        for (auto i : orbit.file_order) {
            sorted.push_back(records[i]);
            jd.push_back(orbit.jd[i]);
        }
        records = std::move(sorted);
        orbit.jd = std::move(jd);
    }
    for (std::size_t i = 0; i < n; ++i) orbit.tau[i] = orbit.jd[i] * 86400.0;
    orbit.records = std::move(records);
    return orbit;
}

const Sp3Orbit* find_orbit(const Sp3Data& data, const Satellite& sat) noexcept {
    auto it = std::lower_bound(data.orbits.begin(), data.orbits.end(), sat,
                               [](const Sp3Orbit& o, const Satellite& s) { return o.satellite < s; });
    if (it == data.orbits.end() || !(it->satellite == sat)) return nullptr;
    return &*it;
}

Result<Sp3Data> read_sp3(const std::string& path) {
    // Orbit products ship gzip'd or compressed under any name: the content decides.
    auto input = io::FileInput::open_sniffed(path);
    if (!input) return std::unexpected(io::to_io_error(input.error()));
    input->hold_whole(io::kWholeTextBytes);  // inflated in one pass: orbit files are small
    io::LineSource lines(input->bytes(), kReadBuffer, kLineEnds);

    Sp3Data data;
    OrbitSlots slots;
    std::optional<Epoch> current;
    io::Line next;
    for (;;) {
        const auto more = lines.next(next);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const std::string_view line = next.text;
        // A RINEX file given for orbits is refused by name rather than read as no orbits.
        if (next.index == 0 && !io::is_sp3_first_line(line))
            if (const auto kind = io::announced_kind(line))
                return make_error(ErrorKind::InvalidFileFormat, "SP3 orbit file", *kind);
        if (line.empty()) continue;
        const char first = line[0];
        if (first == '#') {
            if (line.size() < 60) continue;
            if (line[1] == '#') {
                data.interval = parse_double(field(line, 24, 38)).value_or(900.0);
            } else if (line[1] >= 'a' && line[1] <= 'd') {
                auto n = text::parse_u64(field(line, 32, 39));
                data.num_epochs = n ? *n : 0;
            }
        } else if (first == '*') {
            // Records after an unreadable epoch line have no known epoch: they are skipped
            // rather than filed under the previous one.
            current = parse_epoch_line(line);
        } else if (first == 'P') {
            if (!current || line.size() < 60) continue;
            auto sat = parse_sp3_satellite(line.substr(1, 3));
            if (!sat) continue;
            const double x = parse_double(field(line, 4, 18)).value_or(0.0) * 1000.0;
            const double y = parse_double(field(line, 18, 32)).value_or(0.0) * 1000.0;
            const double z = parse_double(field(line, 32, 46)).value_or(0.0) * 1000.0;
            // 0,0,0 is the format's marker for a bad or absent position, not the geocentre.
            if (x == 0.0 && y == 0.0 && z == 0.0) continue;
            const double clock = parse_double(field(line, 46, 60)).value_or(kMissingClock);
            std::optional<double> kept_clock;
            if (std::fabs(clock) <= kClockMissingBound) kept_clock = clock;
            slots.get(data.orbits, *sat).records.push_back(Sp3Record{*current, {x, y, z}, kept_clock});
        }
    }
    for (auto& orbit : data.orbits) orbit = make_orbit(orbit.satellite, std::move(orbit.records));
    std::sort(data.orbits.begin(), data.orbits.end(),
              [](const Sp3Orbit& a, const Sp3Orbit& b) { return a.satellite < b.satellite; });
    return data;
}

}  // namespace kestrune::orbits
