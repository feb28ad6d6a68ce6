#include "analysis/multipath/slips.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "analysis/multipath/track_scan.hpp"
#include "signals/frequency.hpp"

namespace kestrune {

namespace {

bool key_less(const SlipTimes::Key& a, const SlipTimes::Key& b) noexcept {
    if (a.satellite != b.satellite) return a.satellite < b.satellite;
    if (a.phase != b.phase) return a.phase < b.phase;
    return a.time_ms < b.time_ms;
}

}  // namespace

std::string_view method_text(SlipMethod m) noexcept {
    switch (m) {
        case SlipMethod::GeometryFree: return "gf";
        case SlipMethod::CodePhase: return "code_phase";
        case SlipMethod::LossOfLock: return "lli";
    }
    return "lli";
}

SlipTimes::SlipTimes(std::span<const DetectedSlip> slips) {
    std::vector<Key> keys;
    for (const DetectedSlip& s : slips) {
        const std::int64_t ms = unix_millis(s.epoch);
        for (const ObservationCode& c : s.code_list()) {
            if (c.kind == ObservationKind::Phase) keys.push_back({s.satellite, pack_code(c), ms});
        }
    }
    *this = SlipTimes(std::move(keys));
}

SlipTimes::SlipTimes(std::vector<Key> keys) : keys_(std::move(keys)) {
    std::sort(keys_.begin(), keys_.end(), key_less);
    keys_.erase(std::unique(keys_.begin(), keys_.end(),
                            [](const Key& a, const Key& b) { return !key_less(a, b) && !key_less(b, a); }),
                keys_.end());
}

std::span<const SlipTimes::Key> SlipTimes::of(const Satellite& sat, const ObservationCode& phase) const noexcept {
    const PackedCode p = pack_code(phase);
    const auto lo = std::lower_bound(keys_.begin(), keys_.end(), Key{sat, p, INT64_MIN}, key_less);
    auto hi = lo;
    while (hi != keys_.end() && hi->satellite == sat && hi->phase == p) ++hi;
    return {lo, hi};
}

bool SlipTimes::contains(const Satellite& sat, const ObservationCode& phase, std::int64_t time_ms) const noexcept {
    return std::binary_search(keys_.begin(), keys_.end(), Key{sat, pack_code(phase), time_ms}, key_less);
}

std::string slip_count_key(GnssSystem system, const ObservationCode& phase) {
    std::string key(short_name(system));
    key += to_string(phase);
    return key;
}

namespace detail {

std::vector<std::uint32_t> text_ranks(std::span<const Satellite> satellites) {
    std::vector<std::string> texts;
    texts.reserve(satellites.size());
    for (const Satellite& s : satellites) texts.push_back(to_string(s));
    std::vector<std::uint32_t> order(satellites.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
    std::vector<std::uint32_t> rank(satellites.size());
    for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
    return rank;
}

void SlipDetector::run(const Satellite& sat, std::uint32_t sat_rank, const SatelliteFrequencies& freq,
                       const CodeSlots& slots, const SatelliteColumns& columns, const RecordTimes& times,
                       std::vector<SlipEntry>& out) {
    const std::size_t n = columns.size();
    const std::size_t words = columns.words();
    const auto code_of = [&](std::uint16_t s) { return unpack_code(slots.code(s)); };
    const auto emit = [&](std::size_t e, SlipMethod method, std::uint8_t rank, ObservationCode first,
                          std::optional<ObservationCode> second, double magnitude, double threshold) {
        const std::uint32_t k = columns.record(e);
        DetectedSlip d{{first, second.value_or(ObservationCode{})}, static_cast<std::uint8_t>(second ? 2 : 1), sat,
                       times.epochs[k], magnitude, threshold, method};
        out.push_back(SlipEntry{d, times.ms[k], sat_rank, code_text_key(first), k, rank});
    };

    // Phase slots per band, smallest attribute first; pseudorange slots.
    std::array<std::vector<std::uint16_t>, 10> band_phases;
    std::vector<std::uint16_t> codes;
    for (std::uint16_t s = 0; s < slots.size(); ++s) {
        const ObservationCode c = code_of(s);
        if (c.kind == ObservationKind::Phase && c.band < 10) band_phases[c.band].push_back(s);
        if (c.kind == ObservationKind::Code) codes.push_back(s);
    }
    for (auto& list : band_phases) {
        std::sort(list.begin(), list.end(), [&](std::uint16_t a, std::uint16_t b) {
            return static_cast<unsigned char>(code_of(a).attribute) < static_cast<unsigned char>(code_of(b).attribute);
        });
    }

    // Loss of lock.
    if (config_.check_lli) {
        for (const auto& list : band_phases) {
            for (std::uint16_t p : list) {
                for_each_set(words, [&](std::size_t w) { return columns.present_word(p, w); }, [&](std::size_t e) {
                    const auto lli = columns.lli(p, e);
                    if (lli && (*lli & 3u) != 0) emit(e, SlipMethod::LossOfLock, 0, code_of(p), std::nullopt, 1.0, 0.0);
                });
            }
        }
    }

    // Which appearances are compared with their predecessor, and the thresholds.
    compare_.assign(n, 0);
    t_iono_.resize(n);
    t_cp_.resize(n);
    for (std::size_t e = 1; e < n; ++e) {
        const double dt = std::fabs(times.seconds(columns.record(e - 1), columns.record(e)));
        if (dt >= 0.001 && dt <= config_.slip_max_gap_seconds) {
            compare_[e] = 1;
            t_iono_[e] = config_.ion_delta_base + dt * config_.ion_delta_rate;
            t_cp_[e] = config_.cp_delta_base + dt * config_.cp_delta_rate;
        }
    }

    // Geometry-free: each phase against the first preferred band observed with it.
    band_mask_.assign(n, 0);
    for (std::uint8_t b = 0; b < 10; ++b) {
        for (std::uint16_t p : band_phases[b]) {
            for_each_set(words, [&](std::size_t w) { return columns.present_word(p, w); },
                         [&](std::size_t e) { band_mask_[e] = static_cast<std::uint16_t>(band_mask_[e] | (1u << b)); });
        }
    }
    for (std::uint8_t b = 0; b < 10; ++b) {
        if (band_phases[b].empty() || !freq[b]) continue;
        const double fb = *freq[b];
        // Candidate second bands in preference order, with f_b^2/f_c^2 - 1.
        std::array<std::pair<std::uint8_t, double>, 10> candidates{};
        std::size_t num_candidates = 0;
        for (std::uint8_t c : band_preference(sat.system)) {
            if (c == b || !freq[c] || !separable(fb, *freq[c])) continue;
            candidates[num_candidates++] = {c, (fb * fb) / (freq[c].value() * freq[c].value()) - 1.0};
        }
        if (num_candidates == 0) continue;
        for (std::uint16_t p : band_phases[b]) {
            std::size_t last = SIZE_MAX;  // previous appearance with a value
            std::uint16_t last_partner = kNoSlot;
            double last_value = 0.0;
            for_each_set(words, [&](std::size_t w) { return columns.present_word(p, w); }, [&](std::size_t e) {
                const std::pair<std::uint8_t, double>* c = nullptr;
                for (std::size_t i = 0; i < num_candidates; ++i) {
                    if (band_mask_[e] & (1u << candidates[i].first)) {
                        c = &candidates[i];
                        break;
                    }
                }
                if (c == nullptr) return;
                std::uint16_t q = kNoSlot;
                for (std::uint16_t s : band_phases[c->first]) {
                    if (columns.has(s, e)) {
                        q = s;
                        break;
                    }
                }
                const double fc = *freq[c->first];
                const double geometry_free =
                    (columns.value(p, e) * kSpeedOfLight / fb) - (columns.value(q, e) * kSpeedOfLight / fc);
                const double value = geometry_free / c->second;
                if (compare_[e] && last + 1 == e && last_partner == q) {
                    const double jump = std::fabs(value - last_value);
                    if (jump > t_iono_[e]) {
                        emit(e, SlipMethod::GeometryFree, 1, code_of(p), code_of(q), jump, t_iono_[e]);
                    }
                }
                last = e;
                last_partner = q;
                last_value = value;
            });
        }
    }

    // Code minus phase of each pseudorange with a phase of the same band and attribute.
    for (std::uint16_t c : codes) {
        const ObservationCode code = code_of(c);
        const std::uint16_t l =
            slots.find(pack_code(ObservationCode{ObservationKind::Phase, code.band, code.attribute}));
        if (l == kNoSlot || !freq[code.band]) continue;
        const double wavelength = kSpeedOfLight / *freq[code.band];
        std::size_t last = SIZE_MAX;
        double last_value = 0.0;
        for_each_set(
            words, [&](std::size_t w) { return columns.present_word(c, w) & columns.present_word(l, w); },
            [&](std::size_t e) {
                const double value = columns.value(l, e) * wavelength - columns.value(c, e);
                if (compare_[e] && last + 1 == e) {
                    const double jump = std::fabs(value - last_value);
                    if (jump > t_cp_[e]) emit(e, SlipMethod::CodePhase, 2, code_of(l), code, jump, t_cp_[e]);
                }
                last = e;
                last_value = value;
            });
    }
}

SlipReport finish_report(std::vector<SlipEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const SlipEntry& x, const SlipEntry& y) {
        if (x.ms != y.ms) return x.ms < y.ms;
        if (x.sat_rank != y.sat_rank) return x.sat_rank < y.sat_rank;
        if (x.code_key != y.code_key) return x.code_key < y.code_key;
        if (x.record != y.record) return x.record < y.record;
        return x.method_rank < y.method_rank;
    });

    SlipReport report;
    report.slips.reserve(entries.size());
    std::vector<SlipTimes::Key> keys;
    std::vector<std::pair<std::string, SlipCount>> counts;
    for (const SlipEntry& e : entries) {
        const DetectedSlip& s = e.slip;
        report.slips.push_back(s);
        for (const ObservationCode& c : s.code_list()) {
            if (c.kind == ObservationKind::Phase) keys.push_back({s.satellite, pack_code(c), e.ms});
        }
        std::string key = slip_count_key(s.satellite.system, s.codes[0]);
        auto it = std::lower_bound(counts.begin(), counts.end(), key,
                                   [](const auto& x, const std::string& k) { return x.first < k; });
        if (it == counts.end() || it->first != key) {
            it = counts.insert(it, {std::move(key), SlipCount{s.satellite.system, s.codes[0], 0}});
        }
        ++it->second.count;
    }
    for (auto& [key, c] : counts) report.counts.push_back(c);
    report.times = SlipTimes(std::move(keys));
    return report;
}

}  // namespace detail

SlipReport find_cycle_slips(const ObsStore& store, std::size_t step, const MultipathConfig& config) {
    std::vector<detail::SlipEntry> slips;
    detail::CodeSlots slots;
    detail::SatelliteColumns columns;
    detail::SlipDetector detector(config);
    const detail::RecordTimes times(store, step);
    const auto sats = store.satellites();
    const std::vector<std::uint32_t> ranks = detail::text_ranks(sats);
    for (std::size_t i = 0; i < sats.size(); ++i) {
        columns.gather(store, i, step, slots);
        detector.run(sats[i], ranks[i], satellite_frequencies(store.header(), sats[i]), slots, columns, times, slips);
    }
    return detail::finish_report(std::move(slips));
}

}  // namespace kestrune
