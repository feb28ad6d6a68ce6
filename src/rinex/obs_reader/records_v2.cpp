#include <string>
#include <vector>

#include "rinex/obs_reader/fields.hpp"
#include "rinex/obs_reader/records.hpp"
#include "utils/text/digits.hpp"

namespace kestrune::rinex {

namespace {

constexpr std::size_t kSatsPerLine = 12;
constexpr std::size_t kFieldsPerLine = 5;

std::size_t ceil_div(std::size_t a, std::size_t b) noexcept {
    return (a + b - 1) / b;
}

// One epoch's lines, copied out of the line source's buffer (reused from block to block).
class Block {
public:
    void clear() {
        text_.clear();
        spans_.clear();
    }
    void add(std::string_view line) {
        spans_.emplace_back(text_.size(), line.size());
        text_.append(line);
    }
    [[nodiscard]] bool empty() const noexcept { return spans_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return spans_.size(); }
    [[nodiscard]] std::string_view operator[](std::size_t i) const noexcept {
        return std::string_view(text_).substr(spans_[i].first, spans_[i].second);
    }

private:
    std::string text_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// Slot text to satellite: "G05", " 5" (GPS), "R 1"; nothing for blank or unreadable slots.
std::optional<Satellite> slot_satellite(std::string_view slot) noexcept {
    const std::string_view t = fields::trim(slot);
    if (t.empty()) return std::nullopt;
    if (text::is_digit(t.front())) {
        // A bare number is a GPS satellite, as the oldest files write them.
        const auto prn = text::parse_u32(t);
        if (!prn) return std::nullopt;
        return Satellite{GnssSystem::GPS, *prn};
    }
    const std::size_t first = text::utf8_char_len(t);
    const auto sys = parse_system_letter(text::utf8_decode_first(t));
    if (!sys) return std::nullopt;
    const auto prn = text::parse_u32(fields::trim(t.substr(first)));
    if (!prn) return std::nullopt;
    return Satellite{*sys, *prn};
}

struct TypeColumns {
    std::vector<std::optional<PackedCode>> codes;  // per header type; none when unmapped
    std::vector<std::uint8_t> kept;                // per header type: its values are stored
    bool has_duplicates = false;
};

TypeColumns type_columns(const ObsHeader& h, ObsKinds kinds) {
    TypeColumns out;
    for (const std::string& name : h.obs_types_v2) {
        const auto code = v2_type_code(name);
        std::optional<PackedCode> p;
        if (code) {
            p = pack_code(*code);
            for (const auto& q : out.codes) out.has_duplicates |= (q == p);
        }
        out.codes.push_back(p);
        out.kept.push_back(code && (kinds == ObsKinds::All || code->kind == ObservationKind::Snr));
    }
    return out;
}

void decode_block(const Block& block, const TypeColumns& types, std::string& list, ObsStoreBuilder& out) {
    using fields::cut;
    const std::string_view head = block[0];
    const auto yy = fields::int_or<std::int32_t>(cut(head, 1, 3), 0, text::parse_i32);
    Epoch epoch;
    epoch.year = yy < 80 ? 2000 + yy : 1900 + yy;
    epoch.month = fields::int_or<std::uint32_t>(cut(head, 4, 6), 1, text::parse_u32);
    epoch.day = fields::int_or<std::uint32_t>(cut(head, 7, 9), 1, text::parse_u32);
    epoch.hour = fields::int_or<std::uint32_t>(cut(head, 10, 12), 0, text::parse_u32);
    epoch.minute = fields::int_or<std::uint32_t>(cut(head, 13, 15), 0, text::parse_u32);
    epoch.second = fields::float_or(cut(head, 15, 26), 0.0);
    const auto flag = fields::int_or<std::uint8_t>(cut(head, 26, 29), 0, text::parse_u8);
    const auto n = fields::int_or<std::uint32_t>(cut(head, 29, 32), 0, text::parse_u32);
    if (flag >= 2 && flag <= 5) return;  // event records are not observations

    // The satellite list: positions 32-68 of the epoch line and its continuation lines.
    const std::size_t list_lines = std::max<std::size_t>(1, ceil_div(n, kSatsPerLine));
    list.clear();
    for (std::size_t i = 0; i < list_lines && i < block.size(); ++i) list.append(cut(block[i], 32, 68));

    const std::size_t t_count = types.codes.size();
    const std::size_t lines_per_sat = ceil_div(t_count, kFieldsPerLine);
    out.begin_record(epoch, flag, std::nullopt);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t at = 3 * j;
        if (at >= list.size()) break;
        const auto sat = slot_satellite(cut(list, at, at + 3));
        if (!sat) continue;  // the slot still owns its observation lines
        out.begin_satellite(*sat);
        // A satellite with no value at all is left out; one whose values are all of kinds not
        // kept stays, empty, as it would with every kind kept.
        bool any = false;
        for (std::size_t t = 0; t < t_count; ++t) {
            if (!types.codes[t] || (any && !types.kept[t])) continue;
            const std::size_t li = list_lines + j * lines_per_sat + t / kFieldsPerLine;
            if (li >= block.size()) break;
            const std::string_view obs_line = block[li];
            const std::size_t pos = 16 * (t % kFieldsPerLine);
            if (obs_line.size() < pos + 14) continue;
            double value;
            std::uint8_t indicators;
            if (!fields::parse_observation(obs_line, pos, value, indicators)) continue;
            any = true;
            if (!types.kept[t]) continue;
            if (types.has_duplicates)
                out.put_observation(*types.codes[t], value, indicators);
            else
                out.add_observation(*types.codes[t], value, indicators);
        }
        out.end_satellite(/*keep_if_empty=*/any);
    }
    out.end_record();
}

}  // namespace

std::optional<ObservationCode> v2_type_code(std::string_view name) noexcept {
    if (name.size() != 2) return std::nullopt;
    const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    const char kind = upper(name[0]);
    const char band = name[1];
    if (band != '1' && band != '2' && band != '5') return std::nullopt;
    const std::uint8_t b = static_cast<std::uint8_t>(band - '0');
    const char attr = band == '5' ? 'X' : 'C';
    switch (kind) {
        case 'C':
            return ObservationCode{ObservationKind::Code, b, attr};
        case 'P':
            if (band == '5') return std::nullopt;
            return ObservationCode{ObservationKind::Code, b, 'P'};
        case 'L':
            return ObservationCode{ObservationKind::Phase, b, attr};
        case 'D':
            return ObservationCode{ObservationKind::Doppler, b, attr};
        case 'S':
            return ObservationCode{ObservationKind::Snr, b, attr};
        default:
            return std::nullopt;
    }
}

bool is_v2_epoch_line(std::string_view s) noexcept {
    return s.size() >= 29 && s[0] == ' ' && s[3] == ' ' && s[6] == ' ' && s[9] == ' ' && s[12] == ' ' &&
           text::is_digit(s[2]) && (s[1] == ' ' || text::is_digit(s[1])) && s[18] == '.';
}

Result<void> read_records_v2(io::LineSource& lines, ObsStoreBuilder& out, ObsKinds kinds) {
    const TypeColumns types = type_columns(out.header(), kinds);
    Block block;
    std::string list;  // scratch for the satellite list of each block
    io::Line line;
    for (;;) {
        const auto more = lines.next(line);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (is_v2_epoch_line(line.text)) {
            if (!block.empty()) decode_block(block, types, list, out);
            block.clear();
            block.add(line.text);
        } else if (!block.empty()) {
            block.add(line.text);
        }
    }
    if (!block.empty()) decode_block(block, types, list, out);
    return {};
}

}  // namespace kestrune::rinex
