#include "analysis/reflection/snr_table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "io/file_input.hpp"
#include "io/line_source.hpp"
#include "signals/frequency.hpp"
#include "utils/parallel/pool.hpp"
#include "utils/text/digits.hpp"
#include "utils/text/parse.hpp"
#include "utils/text/pieces.hpp"

namespace kestrune::reflection {

namespace {

using text::parse_f64;
using text::parse_i32;
using text::trim_start;

constexpr std::size_t kFirstSnrColumn = 5;
constexpr std::array<std::uint8_t, 6> kColumnBands{6, 1, 2, 5, 7, 8};
constexpr std::size_t kMaxColumns = kFirstSnrColumn + kColumnBands.size();
constexpr double kSecondsPerDay = 86400.0;

// Days from 1970-01-01 to the first of January of a year (proleptic Gregorian).
std::int64_t days_to_year(std::int64_t y) {
    const std::int64_t p = y - 1;
    return 365 * (y - 1970) + (p / 4 - p / 100 + p / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

// "mchl0110.25.snr66.gz" (station, day of the year, two-digit year, layout) or the older
// "p0410010.snr.gz" (no year).
void name_facts(const std::string& path, SnrTable& t) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() < 12 || name[8] != '.') return;
    const auto doy = parse_i32(std::string_view(name).substr(4, 3));
    if (!doy || *doy < 1 || *doy > 366) return;
    std::size_t k = 0;
    if (name.compare(9, 3, "snr") == 0) {
        k = 12;
    } else if (name.size() >= 15 && name[11] == '.' && name.compare(12, 3, "snr") == 0) {
        const auto yy = parse_i32(std::string_view(name).substr(9, 2));
        if (!yy) return;
        t.year = *yy < 80 ? 2000 + *yy : 1900 + *yy;
        k = 15;
    } else {
        return;
    }
    t.station = name.substr(0, 4);
    t.day = *doy;
    const std::size_t first = k;
    while (k < name.size() && name[k] >= '0' && name[k] <= '9') ++k;
    if (k > first) t.layout = parse_i32(std::string_view(name).substr(first, k - first)).value_or(0);
    t.day_start = static_cast<double>(days_to_year(t.year) + t.day - 1) * kSecondsPerDay;
}

std::optional<Satellite> satellite_of(std::int32_t n) {
    if (n >= 1 && n < 100) return Satellite{GnssSystem::GPS, static_cast<std::uint32_t>(n)};
    if (n > 100 && n < 200) return Satellite{GnssSystem::GLONASS, static_cast<std::uint32_t>(n - 100)};
    if (n > 200 && n < 300) return Satellite{GnssSystem::Galileo, static_cast<std::uint32_t>(n - 200)};
    if (n > 300 && n < 400) return Satellite{GnssSystem::BeiDou, static_cast<std::uint32_t>(n - 300)};
    return std::nullopt;
}

// Lines starting with '%' are comments; two say more than the file name and the columns can:
// "% day YYYY DDD" (the day the seconds count from) and "% codes G05 S1C S2L S5Q" (the codes a
// satellite's columns hold, in column order, as the writer here puts them).
void header_line(std::string_view text, SnrTable& t, std::vector<ObservationCode>& codes) {
    const auto word = [&text]() {
        text = trim_start(text);
        const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
        const std::string_view w = text.substr(0, end);
        text = text.substr(end);
        return w;
    };
    const std::string_view key = word();
    if (key == "day") {
        const auto year = parse_i32(word());
        const auto doy = parse_i32(word());
        if (!year || !doy || *doy < 1 || *doy > 366) return;
        t.year = *year;
        t.day = *doy;
        t.day_start = static_cast<double>(days_to_year(t.year) + t.day - 1) * kSecondsPerDay;
    } else if (key == "codes") {
        const auto sat = parse_satellite(word());
        if (!sat) return;
        std::int32_t number = 0;
        for (std::int32_t n = 1; n < 400 && number == 0; ++n)
            if (const auto s = satellite_of(n); s && *s == *sat) number = n;
        if (number == 0) return;
        for (std::string_view w = word(); !w.empty(); w = word()) {
            const auto c = parse_observation_code(w);
            if (!c || c->kind != ObservationKind::Snr) continue;
            for (std::size_t col = 0; col < kColumnBands.size(); ++col)
                if (kColumnBands[col] == c->band)
                    codes[static_cast<std::size_t>(number) * kColumnBands.size() + col] = *c;
        }
    }
}

}  // namespace

ObservationCode table_code(GnssSystem system, std::uint8_t band) noexcept {
    char attribute = 'X';
    if ((system == GnssSystem::GPS && band == 1) || system == GnssSystem::GLONASS) attribute = 'C';
    return ObservationCode{ObservationKind::Snr, band, attribute};
}

namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 16;  // text parsed per task
// Series slots: one per satellite number and SNR column.
constexpr std::size_t kSatelliteNumbers = 400;
constexpr std::size_t kSlots = kSatelliteNumbers * kColumnBands.size();

constexpr std::size_t slot_of(std::int32_t number, std::size_t column) noexcept {
    return static_cast<std::size_t>(number) * kColumnBands.size() + column;
}

// One data line's numbers.
struct Row {
    std::array<double, kMaxColumns> v{};
    std::uint32_t count = 0;
};

// What one piece of the text holds: its rows, its '%' lines, its line count, and the first
// line that does not read (with the reason), numbered within the piece.
struct Piece {
    std::vector<Row> rows;
    std::vector<std::uint32_t> samples;  // per slot: the SNR values above zero
    std::vector<std::string_view> comments;
    std::uint64_t lines = 0;
    std::optional<std::pair<std::uint64_t, std::string>> error;
};

// A number as the tables write it: optional sign, digits with an optional point, at most
// kMaxSimpleDigits of them, so that the digits are an exact double and one division by an
// exact power of ten rounds correctly, as parse_f64 rounds. Returns the byte after it, or
// null for anything else (an exponent, a long number, a stray byte), which the general scan
// then reads.
constexpr int kMaxSimpleDigits = 15;

const char* simple_number(const char* p, const char* end, double& out) noexcept {
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fraction = 0;
    unsigned d;
    for (; p != end && (d = text::digit_value(*p)) <= 9; ++p, ++digits) mantissa = mantissa * 10 + d;
    if (p != end && *p == '.') {
        for (++p; p != end && (d = text::digit_value(*p)) <= 9; ++p, ++fraction) mantissa = mantissa * 10 + d;
    }
    digits += fraction;
    if (digits == 0 || digits > kMaxSimpleDigits) return nullptr;
    if (p != end && *p != ' ' && *p != '\t') return nullptr;
    const double v = static_cast<double>(mantissa) / text::kPow10[fraction];
    out = negative ? -v : v;
    return p;
}

// The numbers of a line of plain ASCII numbers and blanks; false when the line holds
// anything else, for the general scan to read (and to report in its words).
bool simple_row(std::string_view line, Row& row) noexcept {
    const char* p = line.data();
    const char* const end = p + line.size();
    while (row.count < kMaxColumns) {
        while (p != end && (*p == ' ' || *p == '\t')) ++p;
        if (p == end) break;
        p = simple_number(p, end, row.v[row.count]);
        if (p == nullptr) return false;
        ++row.count;
    }
    return true;
}

// The numbers of any line: fields are split at spaces and tabs after Unicode white space.
std::optional<std::string> general_row(std::string_view line, Row& row) {
    std::string_view rest = line;
    while (row.count < kMaxColumns) {
        rest = trim_start(rest);
        if (rest.empty()) break;
        const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
        const auto number = parse_f64(rest.substr(0, end));
        if (!number) return "'" + std::string(rest.substr(0, end)) + "' is not a number";
        row.v[row.count++] = *number;
        rest = rest.substr(end);
    }
    return std::nullopt;
}

void parse_piece(std::string_view text, Piece& piece) {
    piece.rows.reserve(text.size() / 80 + 1);
    piece.samples.assign(kSlots, 0);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        std::string_view line = text.substr(at, (nl == std::string_view::npos ? text.size() : nl) - at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::uint64_t index = piece.lines++;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('%')) {
            piece.comments.push_back(line.substr(1));
            continue;
        }
        // Read in place; a line that gives no row takes its slot back.
        Row& row = piece.rows.emplace_back();
        if (!simple_row(line, row)) {
            row = Row{};
            if (auto bad = general_row(line, row)) {
                piece.error.emplace(index, std::move(*bad));
                return;
            }
        }
        if (row.count == 0) {
            piece.rows.pop_back();
            continue;
        }
        if (row.count <= kFirstSnrColumn) {
            piece.error.emplace(index, "fewer than six numbers");
            return;
        }
        if (row.v[0] != std::floor(row.v[0]) || !satellite_of(static_cast<std::int32_t>(row.v[0]))) {
            piece.error.emplace(index, "no satellite is numbered " + std::to_string(row.v[0]));
            return;
        }
        const auto number = static_cast<std::int32_t>(row.v[0]);
        for (std::size_t c = kFirstSnrColumn; c < row.count; ++c)
            if (row.v[c] > 0.0) ++piece.samples[slot_of(number, c - kFirstSnrColumn)];
    }
}

}  // namespace

Result<SnrTable> read_snr_table(const std::string& path) {
    auto input = io::FileInput::open_sniffed(path);
    if (!input) return std::unexpected(io::to_io_error(input.error()));
    SnrTable table;
    name_facts(path, table);
    // The whole text first (tables are megabytes), then its pieces parsed side by side.
    std::string storage;
    const auto text = input->read_all(storage);
    if (!text) return std::unexpected(text.error());
    const std::string_view all = io::without_bom(*text);
    const std::vector<std::string_view> parts = text::line_pieces(all, kPieceBytes);
    std::vector<Piece> pieces(parts.size());
    parallel::parallel_for(parts.size(), [&](std::size_t k) { parse_piece(parts[k], pieces[k]); });

    // Codes the table's "% codes" lines name per satellite number and column (kind Code: none).
    std::vector<ObservationCode> codes(kSlots);
    std::uint64_t first_line = 0;
    for (const Piece& piece : pieces) {
        if (piece.error)
            return make_error(ErrorKind::InvalidFileFormat,
                              "SNR table line " + std::to_string(first_line + piece.error->first + 1) + ": " +
                                  piece.error->second);
        for (const std::string_view c : piece.comments) header_line(c, table, codes);
        first_line += piece.lines;
        table.rows += piece.rows.size();
    }
    // A series per slot that holds samples; their order does not matter, since satellite and
    // code order them at the end and no two share both.
    std::vector<std::int32_t> index(kSlots, -1);
    std::vector<std::size_t> lengths;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        std::size_t n = 0;
        for (const Piece& piece : pieces) n += piece.samples[slot];
        if (n == 0) continue;
        const auto number = static_cast<std::int32_t>(slot / kColumnBands.size());
        const std::size_t col = slot % kColumnBands.size();
        const Satellite sat = *satellite_of(number);  // checked as the line was read
        index[slot] = static_cast<std::int32_t>(table.series.size());
        lengths.push_back(n);
        PlacedSeries& s = table.series.emplace_back();
        s.satellite = sat;
        const ObservationCode named = codes[slot];
        s.code = named.kind == ObservationKind::Snr ? named : table_code(sat.system, kColumnBands[col]);
        const std::optional<std::int8_t> fcn =
            sat.system == GnssSystem::GLONASS ? std::optional(default_glonass_fcn(sat.prn)) : std::nullopt;
        s.wavelength = signal_frequency(static_cast<char32_t>(letter(sat.system)), s.code.band, fcn)
                           .transform([](double f) { return kSpeedOfLight / f; })
                           .value_or(0.0);
    }
    parallel::parallel_for(table.series.size(), [&](std::size_t k) {
        PlacedSeries& s = table.series[k];
        for (auto* x : {&s.time, &s.elevation, &s.azimuth, &s.snr}) x->resize(lengths[k]);
    });
    // Each piece writes its samples from where the pieces before it end, so every series keeps
    // the order of the lines.
    std::vector<std::vector<std::size_t>> starts(pieces.size(),
                                                 std::vector<std::size_t>(table.series.size()));
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        if (index[slot] < 0) continue;
        std::size_t at = 0;
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            starts[p][static_cast<std::size_t>(index[slot])] = at;
            at += pieces[p].samples[slot];
        }
    }
    const double day_start = table.day_start;
    parallel::parallel_for(pieces.size(), [&](std::size_t p) {
        std::vector<std::size_t>& next = starts[p];
        for (const Row& row : pieces[p].rows) {
            const auto& v = row.v;
            const auto number = static_cast<std::int32_t>(v[0]);
            const double t = day_start + v[3];
            for (std::size_t c = kFirstSnrColumn; c < row.count; ++c) {
                if (!(v[c] > 0.0)) continue;
                const auto k = static_cast<std::size_t>(index[slot_of(number, c - kFirstSnrColumn)]);
                PlacedSeries& s = table.series[k];
                const std::size_t i = next[k]++;
                s.time[i] = t;
                s.elevation[i] = v[1];
                s.azimuth[i] = v[2];
                s.snr[i] = v[c];
            }
        }
    });
    // Tables are written by epoch; a series out of time order is put in order, stably.
    parallel::parallel_for(table.series.size(), [&](std::size_t k) {
        PlacedSeries& s = table.series[k];
        if (std::is_sorted(s.time.begin(), s.time.end())) return;
        std::vector<std::size_t> order(s.time.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return s.time[a] < s.time[b]; });
        const auto permute = [&](std::vector<double>& x) {
            std::vector<double> y(x.size());
            for (std::size_t i = 0; i < order.size(); ++i) y[i] = x[order[i]];
            x = std::move(y);
        };
        permute(s.time);
        permute(s.elevation);
        permute(s.azimuth);
        permute(s.snr);
    });
    std::sort(table.series.begin(), table.series.end(), [](const PlacedSeries& a, const PlacedSeries& b) {
        if (a.satellite != b.satellite) return a.satellite < b.satellite;
        return code_text_key(a.code) < code_text_key(b.code);
    });
    return table;
}

}  // namespace kestrune::reflection
