#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "rinex/obs_reader/fields.hpp"
#include "rinex/obs_reader/records.hpp"
#include "utils/parallel/pool.hpp"
#include "utils/text/digits.hpp"

namespace kestrune::rinex {

namespace {

struct SystemCodes {
    bool declared = false;  // the header has a type list for the system (possibly empty)
    bool has_duplicates = false;
    std::vector<PackedCode> codes;
    std::vector<std::uint32_t> kept;  // the fields converted, ascending
};

std::array<SystemCodes, 8> system_codes(const ObsHeader& h, ObsKinds kinds) {
    std::array<SystemCodes, 8> out;
    for (const auto& [system, list] : h.obs_types) {
        SystemCodes& s = out[static_cast<std::size_t>(system)];
        s.declared = true;
        for (const ObservationCode& c : list) {
            const PackedCode p = pack_code(c);
            for (const PackedCode q : s.codes) s.has_duplicates |= (q == p);
            if (kinds == ObsKinds::All || c.kind == ObservationKind::Snr)
                s.kept.push_back(static_cast<std::uint32_t>(s.codes.size()));
            s.codes.push_back(p);
        }
    }
    return out;
}

// "G05" without trimming or re-parsing; anything else through the shared parser.
std::optional<Satellite> satellite_of(std::string_view id) noexcept {
    if (text::is_digit(id[1]) && text::is_digit(id[2])) {
        if (const auto sys = parse_system_letter(static_cast<unsigned char>(id[0])))
            return Satellite{*sys, static_cast<std::uint32_t>((id[1] - '0') * 10 + (id[2] - '0'))};
    }
    return parse_satellite(id);
}

struct EpochLine {
    Epoch epoch;
    std::uint8_t flag = 0;
    std::uint32_t satellites = 0;
    std::optional<double> clock_offset;
};

EpochLine parse_epoch_line(std::string_view s) noexcept {
    using fields::cut;
    EpochLine e;
    e.epoch.year = fields::int_or<std::int32_t>(cut(s, 2, 6), 2000, text::parse_i32);
    e.epoch.month = fields::int_or<std::uint32_t>(cut(s, 7, 9), 1, text::parse_u32);
    e.epoch.day = fields::int_or<std::uint32_t>(cut(s, 10, 12), 1, text::parse_u32);
    e.epoch.hour = fields::int_or<std::uint32_t>(cut(s, 13, 15), 0, text::parse_u32);
    e.epoch.minute = fields::int_or<std::uint32_t>(cut(s, 16, 18), 0, text::parse_u32);
    e.epoch.second = fields::float_or(cut(s, 19, 30), 0.0);
    e.flag = fields::int_or<std::uint8_t>(cut(s, 31, 32), 0, text::parse_u8);
    e.satellites = fields::int_or<std::uint32_t>(cut(s, 32, 35), 0, text::parse_u32);
    if (s.size() >= 56) e.clock_offset = fields::parse_value(fields::trim(cut(s, 41, 56)));
    return e;
}

void read_satellite_line(std::string_view s, const io::FieldNumbers* numbers,
                         const std::array<SystemCodes, 8>& systems, ObsStoreBuilder& out) {
    if (s.size() < 3) return;
    const auto sat = satellite_of(s.substr(0, 3));
    if (!sat) return;
    const SystemCodes& sc = systems[static_cast<std::size_t>(sat->system)];
    if (!sc.declared) return;
    out.begin_satellite(*sat);
    if (numbers != nullptr) {
        // The very numbers the F14.3 text would have parsed to: an exact mantissa divided by an
        // exact power of ten, the sign applied after.
        for (const std::uint32_t i : sc.kept) {
            if (i >= numbers->count) break;
            if (numbers->present[i] == 0) continue;
            const std::int64_t t = numbers->thousandths[i];
            const double magnitude = static_cast<double>(t < 0 ? 0 - static_cast<std::uint64_t>(t)
                                                               : static_cast<std::uint64_t>(t)) /
                                     text::kPow10[3];
            const double value = t < 0 ? -magnitude : magnitude;
            const unsigned lli = fields::indicator(numbers->flags[2 * i]);
            const unsigned ssi = fields::indicator(numbers->flags[2 * i + 1]);
            const auto indicators = static_cast<std::uint8_t>(lli | (ssi << 4));
            if (sc.has_duplicates)
                out.put_observation(sc.codes[i], value, indicators);
            else
                out.add_observation(sc.codes[i], value, indicators);
        }
        out.end_satellite(/*keep_if_empty=*/true);
        return;
    }
    for (const std::uint32_t i : sc.kept) {
        const std::size_t at = 3 + 16 * std::size_t{i};
        if (at >= s.size()) break;
        double value;
        std::uint8_t indicators;
        if (!fields::parse_observation(s, at, value, indicators)) continue;
        if (sc.has_duplicates)
            out.put_observation(sc.codes[i], value, indicators);
        else
            out.add_observation(sc.codes[i], value, indicators);
    }
    out.end_satellite(/*keep_if_empty=*/true);
}

// The records to the end of the input; true when it ended inside one (before the last of the
// satellite lines its epoch line announced).
Result<bool> read_records(io::LineSource& lines, const std::array<SystemCodes, 8>& systems,
                          ObsStoreBuilder& out) {
    io::Line line;
    for (;;) {
        const auto more = lines.next(line);
        if (!more) return std::unexpected(more.error());
        if (!*more) return false;
        if (line.text.empty() || line.text.front() != '>') continue;
        if (line.text.size() < 32)
            return make_error(ErrorKind::RinexParse, "Epoch line too short", {}, line.index);
        const EpochLine e = parse_epoch_line(line.text);
        // Event records (2-5) carry special lines, not satellites: consume and drop them.
        const bool event = e.flag >= 2 && e.flag <= 5;
        if (!event) out.begin_record(e.epoch, e.flag, e.clock_offset);
        for (std::uint32_t k = 0; k < e.satellites; ++k) {
            const auto sat_line = lines.next(line);
            if (!sat_line) return std::unexpected(sat_line.error());
            if (!*sat_line) {
                if (!event) out.end_record();
                return true;
            }
            if (!event) read_satellite_line(line.text, lines.numbers(), systems, out);
        }
        if (!event) out.end_record();
    }
}

// Where the pieces of a body begin: about every piece_bytes, at the start of a line that
// begins with '>'.
std::vector<std::size_t> piece_starts(std::string_view body, std::size_t piece_bytes) {
    std::vector<std::size_t> starts{0};
    for (std::size_t at = piece_bytes; at < body.size();) {
        const std::size_t next = body.find("\n>", at - 1);
        if (next == std::string_view::npos) break;
        starts.push_back(next + 1);
        at = next + 1 + piece_bytes;
    }
    return starts;
}

}  // namespace

Result<void> read_records_v3(io::LineSource& lines, ObsStoreBuilder& out, ObsKinds kinds) {
    const auto ended = read_records(lines, system_codes(out.header(), kinds), out);
    if (!ended) return std::unexpected(ended.error());
    return {};
}

bool read_records_v3_pieces(std::string_view body, ObsStoreBuilder& out, ObsKinds kinds,
                            std::size_t piece_bytes) {
    const std::array<SystemCodes, 8> systems = system_codes(out.header(), kinds);
    const std::vector<std::size_t> starts = piece_starts(body, piece_bytes);
    const std::size_t n = starts.size();
    std::vector<std::unique_ptr<ObsStoreBuilder>> parts(n);
    std::vector<std::uint8_t> clean(n, 0);
    parallel::parallel_for(n, [&](std::size_t k) {
        const std::size_t end = k + 1 < n ? starts[k + 1] : body.size();
        io::MemorySource text(body.substr(starts[k], end - starts[k]));
        io::LineSource lines(text);
        parts[k] = std::make_unique<ObsStoreBuilder>(ObsHeader{});
        const auto ended = read_records(lines, systems, *parts[k]);
        // A record running on into the next piece would take that piece's first lines as its
        // satellites, and an error is reported with its place in the whole text.
        clean[k] = ended && (!*ended || k + 1 == n);
    });
    if (std::find(clean.begin(), clean.end(), 0) != clean.end()) return false;
    std::vector<ObsStoreBuilder*> views(n);
    for (std::size_t k = 0; k < n; ++k) views[k] = parts[k].get();
    out.append(views);
    return true;
}

}  // namespace kestrune::rinex
