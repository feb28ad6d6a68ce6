#include "analysis/reflection/snr_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "utils/parallel/pool.hpp"
#include "utils/text/fixed.hpp"
#include "utils/text/pieces.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::reflection {

namespace {

constexpr std::array<std::uint8_t, 6> kColumnBands{6, 1, 2, 5, 7, 8};
constexpr double kSecondsPerDay = 86400.0;
constexpr double kRateSpan = 600.0;  // s: neighbours further apart give no elevation rate
constexpr std::size_t kRowBytes = 112;
// A row's label, ten numbers of at most text::kFixedBytes each (their widths are smaller) and
// the line's end.
constexpr std::size_t kRowRoom = 3 + 10 * text::kFixedBytes + 1;

// Attributes in the order a column takes them, per system and band: the civil, continuously
// tracked signal first (GPS L2C before the semi-codeless W, P, D, Y), then pilots before data.
std::string_view preference(GnssSystem system, std::uint8_t band) noexcept {
    switch (system) {
        case GnssSystem::GPS:
            if (band == 1) return "CXLSWPYM";
            if (band == 2) return "LXSWPDYCM";
            if (band == 5) return "QXI";
            return "";
        case GnssSystem::GLONASS:
            return (band == 1 || band == 2) ? "CP" : "";
        case GnssSystem::Galileo:
            if (band == 1 || band == 6) return "CXBAZ";
            return "QXI";
        case GnssSystem::BeiDou:
            if (band == 1 || band == 5 || band == 8) return "PXD";
            if (band == 7) return "IXQDPZ";
            return "IXQA";
        default:
            return "";
    }
}

// The tables' satellite number: GPS 1-99, GLONASS 101-199, Galileo 201-299, BeiDou 301-399.
std::optional<std::int32_t> table_number(const Satellite& s) noexcept {
    if (s.prn < 1 || s.prn > 99) return std::nullopt;
    const auto prn = static_cast<std::int32_t>(s.prn);
    switch (s.system) {
        case GnssSystem::GPS:
            return prn;
        case GnssSystem::GLONASS:
            return 100 + prn;
        case GnssSystem::Galileo:
            return 200 + prn;
        case GnssSystem::BeiDou:
            return 300 + prn;
        default:
            return std::nullopt;
    }
}

// Rank of a code in its column's order; attributes the order does not name come after, by letter.
int rank(GnssSystem system, const ObservationCode& c) noexcept {
    const std::string_view order = preference(system, c.band);
    const std::size_t at = order.find(c.attribute);
    return at == std::string_view::npos ? 64 + static_cast<unsigned char>(c.attribute) : static_cast<int>(at);
}

// The column of each band (kColumnBands' position), -1 for bands no column holds.
constexpr std::array<std::int8_t, 16> kColumnOfBand = [] {
    std::array<std::int8_t, 16> c{};
    c.fill(-1);
    for (std::size_t k = 0; k < kColumnBands.size(); ++k) c[kColumnBands[k]] = static_cast<std::int8_t>(k);
    return c;
}();

struct SatelliteRows {
    std::string text;
    std::size_t rows = 0;
    SnrColumnCodes columns;
};

// One satellite's rows. times holds each record's unix seconds, worked out once for all
// satellites.
SatelliteRows satellite_rows(const rinex::ObsStore& store, std::size_t index,
                             const orbits::OrbitSource& orbits, const geometry::LocalFrame& frame,
                             const SnrLayout& layout, std::span<const double> times, double day_start,
                             std::int32_t number) {
    SatelliteRows out;
    const Satellite sat = store.satellites()[index];
    out.columns.satellite = sat;
    const auto track = orbits.track(sat);
    if (!track) return out;
    const auto entries = store.track(index);
    const auto records = store.records();

    // The code of each column: the best-ranked SNR code of the band the satellite sends.
    std::array<std::optional<rinex::PackedCode>, kColumnBands.size()> column{};
    std::array<int, kColumnBands.size()> best{};
    for (const rinex::TrackEntry& te : entries) {
        const rinex::SatObservations obs = store.observations(store.entry(te.entry));
        for (std::size_t i = 0; i < obs.size(); ++i) {
            const rinex::PackedCode p = obs.packed_code(i);
            if (rinex::packed_kind(p) != ObservationKind::Snr || !(obs.value(i) > 0.0)) continue;
            const ObservationCode c = rinex::unpack_code(p);
            const int k = kColumnOfBand[c.band];
            if (k < 0 || preference(sat.system, c.band).empty()) continue;
            const auto col = static_cast<std::size_t>(k);
            const int r = rank(sat.system, c);
            if (!column[col] || r < best[col]) {
                column[col] = p;
                best[col] = r;
            }
        }
    }
    if (std::none_of(column.begin(), column.end(), [](const auto& c) { return c.has_value(); })) return out;
    for (const auto& c : column)
        if (c) out.columns.codes.push_back(rinex::unpack_code(*c));

    // The satellite's place at each epoch with SNR, then the rows the layout keeps.
    std::vector<double> time, elevation, azimuth;
    std::vector<std::array<double, kColumnBands.size()>> snr;
    time.reserve(entries.size());
    elevation.reserve(entries.size());
    azimuth.reserve(entries.size());
    snr.reserve(entries.size());
    for (const rinex::TrackEntry& te : entries) {
        const rinex::SatObservations obs = store.observations(store.entry(te.entry));
        std::array<double, kColumnBands.size()> row{};
        std::array<bool, kColumnBands.size()> seen{};
        bool any = false;
        // Each column's value is that of the first observation of its code.
        for (std::size_t i = 0; i < obs.size(); ++i) {
            const rinex::PackedCode p = obs.packed_code(i);
            const int k = kColumnOfBand[rinex::unpack_code(p).band];
            if (k < 0) continue;
            const auto col = static_cast<std::size_t>(k);
            if (!column[col] || *column[col] != p || seen[col]) continue;
            seen[col] = true;
            if (obs.value(i) > 0.0) {
                row[col] = obs.value(i);
                any = true;
            }
        }
        if (!any) continue;
        const auto pos = track->position(records[te.record].epoch);
        if (!pos) continue;
        const geometry::AzEl azel = geometry::azimuth_elevation(frame, *pos);
        time.push_back(times[te.record]);
        elevation.push_back(azel.elevation);
        azimuth.push_back(azel.azimuth);
        snr.push_back(row);
    }
    out.text.reserve(time.size() * kRowBytes / 2);
    const std::size_t n = time.size();
    const std::array<char, 3> label{number >= 100 ? static_cast<char>('0' + number / 100) : ' ',
                                    number >= 10 ? static_cast<char>('0' + number / 10 % 10) : ' ',
                                    static_cast<char>('0' + number % 10)};
    for (std::size_t j = 0; j < n; ++j) {
        const double e = elevation[j];
        if (!(e > layout.min) || !(e <= layout.max)) continue;
        // Central difference of the neighbours, one-sided at an arc's ends.
        const std::size_t a = (j > 0 && time[j] - time[j - 1] <= kRateSpan) ? j - 1 : j;
        const std::size_t b = (j + 1 < n && time[j + 1] - time[j] <= kRateSpan) ? j + 1 : j;
        const double rate = b > a ? (elevation[b] - elevation[a]) / (time[b] - time[a]) : 0.0;
        const double sod = time[j] - day_start;
        // One row at a time into a buffer with room for the widest numbers.
        std::array<char, kRowRoom> row;  // left unset: each byte used is written first
        char* at = std::copy(label.begin(), label.end(), row.data());
        at = text::put_fixed(at, e, 5, 11);
        at = text::put_fixed(at, azimuth[j], 5, 11);
        at = text::put_fixed(at, sod, sod == std::floor(sod) ? 0 : 3, 10);
        at = text::put_fixed(at, rate, 6, 11);
        for (const double v : snr[j]) at = text::put_fixed(at, v, 3, 8);
        *at++ = '\n';
        out.text.append(row.data(), static_cast<std::size_t>(at - row.data()));
        ++out.rows;
    }
    return out;
}

}  // namespace

Result<SnrLayout> snr_layout(std::int32_t number) {
    switch (number) {
        case 66:
            return SnrLayout{66, 0.0, 30.0};
        case 88:
            return SnrLayout{88, 0.0, 90.0};
        case 99:
            return SnrLayout{99, 5.0, 30.0};
        case 50:
            return SnrLayout{50, 0.0, 10.0};
        default:
            return make_error(ErrorKind::Configuration, "SNR table layout " + std::to_string(number) +
                                                            " is none of 66 (below 30 degrees), 88 (all), "
                                                            "99 (5-30 degrees), 50 (below 10 degrees)");
    }
}

Result<SnrTableText> snr_table_text(const rinex::ObsStore& store, const orbits::OrbitSource& orbits,
                                    const geometry::Ecef& receiver, const SnrLayout& layout,
                                    const std::string& source_name) {
    if (!rinex::runs_forward(store)) {
        const auto ordered = rinex::time_ordered(store);
        if (!ordered) return std::unexpected(ordered.error());
        return snr_table_text(**ordered, orbits, receiver, layout, source_name);
    }
    SnrTableText out;
    const auto records = store.records();
    const Epoch first = records.empty() ? Epoch{1970, 1, 1, 0, 0, 0.0} : records.front().epoch;
    const double day_start = std::floor(unix_seconds(first) / kSecondsPerDay) * kSecondsPerDay;
    const geometry::LocalFrame frame = geometry::local_frame(receiver);
    const auto sats = store.satellites();
    std::vector<std::int32_t> numbers(sats.size(), 0);
    std::string unnumbered;
    for (std::size_t i = 0; i < sats.size(); ++i) {
        if (const auto n = table_number(sats[i]))
            numbers[i] = *n;
        else
            unnumbered += " " + to_string(sats[i]);
    }
    std::vector<double> times(records.size());
    for (std::size_t r = 0; r < records.size(); ++r) times[r] = unix_seconds(records[r].epoch);
    auto parts = parallel::parallel_map(sats.size(), [&](std::size_t i) {
        if (numbers[i] == 0) return SatelliteRows{};
        return satellite_rows(store, i, orbits, frame, layout, times, day_start, numbers[i]);
    });
    if (!unnumbered.empty())
        out.notes.push_back("no satellite number in the tables' convention, left out:" + unnumbered);

    std::size_t bytes = 0;
    for (const SatelliteRows& p : parts) bytes += p.text.size();
    std::string& text = out.text;
    text.reserve(bytes + parts.size() * 32 + 512);
    text += "% SNR table, layout " + std::to_string(layout.number) + ", of " + source_name + "\n";
    text +=
        "% columns: satellite, elevation and azimuth (degrees, geometric), seconds of the day, "
        "elevation rate (degrees/s), SNR S6 S1 S2 S5 S7 S8 (dB-Hz, 0 for none)\n";
    text += "% day " + std::to_string(first.year) + " " + std::to_string(day_of_year(first)) + "\n";
    for (const SatelliteRows& p : parts) {
        if (p.rows == 0) continue;
        text += "% codes " + to_string(p.columns.satellite);
        for (const ObservationCode& c : p.columns.codes) text += " " + to_string(c);
        text += '\n';
    }
    for (SatelliteRows& p : parts) {
        if (p.rows == 0) continue;
        text += p.text;
        out.rows += p.rows;
        out.columns.push_back(std::move(p.columns));
    }
    return out;
}

namespace {

constexpr std::size_t kMemberBytes = std::size_t{1} << 18;  // text per gzip member
constexpr int kGzipWindow = 15 + 16;                        // 32 KiB window, gzip wrapper
constexpr int kGzipLevel = 6;

// One complete gzip member of the text; empty when zlib fails.
std::string gzip_member(std::string_view text) {
    z_stream z{};
    if (deflateInit2(&z, kGzipLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace

Result<void> write_table_file(const std::string& path, const std::string& text) {
    const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    const auto fail = [&](const std::string& why) {
        return make_error(ErrorKind::Io, "cannot write " + path + ": " + why);
    };
    // A gzip file may hold several members one after the other; readers join them. Members of
    // a quarter megabyte each are deflated side by side on the pool.
    std::vector<std::string_view> pieces;
    if (gz) {
        pieces = text::line_pieces(text, kMemberBytes);
        if (pieces.empty()) pieces.emplace_back();
    }
    const auto members =
        parallel::parallel_map(pieces.size(), [&](std::size_t i) { return gzip_member(pieces[i]); });
    for (const std::string& m : members)
        if (m.empty()) return fail("compression failed");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return fail("cannot open the file");
    bool ok = true;
    if (gz) {
        for (const std::string& m : members) ok = ok && std::fwrite(m.data(), 1, m.size(), f) == m.size();
    } else {
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    }
    if (std::fclose(f) != 0 || !ok) return fail("write failed");
    return {};
}

}  // namespace kestrune::reflection
