#include "analysis/multipath/slips.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/multipath/track_scan.hpp"
#include "signals/frequency.hpp"

namespace kestrune {

namespace {

bool key_less(const SlipTimes::Key& a, const SlipTimes::Key& b) noexcept {
    if (a.satellite != b.satellite) return a.satellite < b.satellite;
    if (a.phase != b.phase) return a.phase < b.phase;
    return a.time_ms < b.time_ms;
}

// Orders codes of one kind by (band, attribute), as their texts compare.
void sort_slots(std::vector<std::uint16_t>& slots, const detail::CodeSlots& table) {
    std::sort(slots.begin(), slots.end(), [&](std::uint16_t a, std::uint16_t b) {
        return code_text_key(unpack_code(table.code(a))) < code_text_key(unpack_code(table.code(b)));
    });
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
    for (const DetectedSlip& s : slips) {
        const std::int64_t ms = unix_millis(s.epoch);
        for (const ObservationCode& c : s.code_list()) {
            if (c.kind == ObservationKind::Phase) keys_.push_back({s.satellite, pack_code(c), ms});
        }
    }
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

std::optional<std::uint8_t> slip_partner_band(GnssSystem system, const SatelliteFrequencies& freq,
                                              std::uint8_t band, std::uint16_t phase_bands) noexcept {
    const auto f1 = freq[band];
    if (!f1) return std::nullopt;
    for (std::uint8_t c : band_preference(system)) {
        if (c == band || (phase_bands & (1u << c)) == 0) continue;
        const auto f2 = freq[c];
        if (f2 && separable(*f1, *f2)) return c;
    }
    return std::nullopt;
}

double iono_value(double lp, double lq, double fb, double fc) noexcept {
    return ((lp * kSpeedOfLight / fb) - (lq * kSpeedOfLight / fc)) / ((fb * fb) / (fc * fc) - 1.0);
}

namespace detail {

void SlipDetector::begin(const Satellite& sat, const SatelliteFrequencies& freq, const CodeSlots& slots) {
    sat_ = sat;
    freq_ = freq;
    slots_ = &slots;
    phases_.clear();
    codes_.clear();
    for (std::uint16_t s = 0; s < slots.size(); ++s) {
        const ObservationKind k = packed_kind(slots.code(s));
        if (k == ObservationKind::Phase) phases_.push_back(s);
        if (k == ObservationKind::Code) codes_.push_back(s);
    }
    sort_slots(phases_, slots);
    sort_slots(codes_, slots);
    code_phase_.assign(slots.size(), kNoSlot);
    for (std::uint16_t c : codes_) {
        ObservationCode phase = unpack_code(slots.code(c));
        phase.kind = ObservationKind::Phase;
        code_phase_[c] = slots.find(pack_code(phase));
    }
    iono_.assign(slots.size(), Iono{});
    last_iono_.assign(slots.size(), Iono{});
    cp_.assign(slots.size(), CodePhase{});
    last_cp_.assign(slots.size(), CodePhase{});
    last_epoch_.reset();
}

void SlipDetector::step(const Epoch& epoch, const SatObservations& obs, const EntryPositions& pos,
                        std::vector<DetectedSlip>& out) {
    const CodeSlots& slots = *slots_;
    const auto code_of = [&](std::uint16_t s) { return unpack_code(slots.code(s)); };

    if (config_.check_lli) {
        for (std::uint16_t p : phases_) {
            if (!pos.has(p)) continue;
            const auto lli = obs.lli(pos.at(p));
            if (lli && (*lli & 3u) != 0) {
                out.push_back(DetectedSlip{{code_of(p), {}}, 1, sat_, epoch, 1.0, 0.0, SlipMethod::LossOfLock});
            }
        }
    }

    // This record's ionosphere and code-minus-phase values.
    std::uint16_t band_phase[10];
    std::fill(std::begin(band_phase), std::end(band_phase), kNoSlot);
    std::uint16_t phase_bands = 0;
    for (std::uint16_t p : phases_) {
        if (!pos.has(p)) continue;
        const std::uint8_t b = unpack_code(slots.code(p)).band;
        if (b < 10 && band_phase[b] == kNoSlot) {  // phases_ is by attribute within a band
            band_phase[b] = p;
            phase_bands = static_cast<std::uint16_t>(phase_bands | (1u << b));
        }
    }
    for (Iono& i : iono_) i.valid = false;
    for (std::uint16_t p : phases_) {
        if (!pos.has(p)) continue;
        const std::uint8_t b = unpack_code(slots.code(p)).band;
        const auto c = slip_partner_band(sat_.system, freq_, b, phase_bands);
        if (!c) continue;
        const std::uint16_t q = band_phase[*c];
        iono_[p] = Iono{q, true, iono_value(obs.value(pos.at(p)), obs.value(pos.at(q)), *freq_[b], *freq_[*c])};
    }
    for (CodePhase& c : cp_) c.valid = false;
    for (std::uint16_t c : codes_) {
        const std::uint16_t l = code_phase_[c];
        const auto f = freq_[unpack_code(slots.code(c)).band];
        if (!pos.has(c) || !pos.has(l) || !f) continue;
        cp_[c] = CodePhase{true, obs.value(pos.at(l)) * (kSpeedOfLight / *f) - obs.value(pos.at(c))};
    }

    if (last_epoch_) {
        const double dt = std::fabs(seconds_between(*last_epoch_, epoch));
        if (dt >= 0.001 && dt <= config_.slip_max_gap_seconds) {
            const double t_iono = config_.ion_delta_base + dt * config_.ion_delta_rate;
            for (std::uint16_t p : phases_) {
                const Iono& now = iono_[p];
                const Iono& before = last_iono_[p];
                if (!pos.has(p) || !now.valid || !before.valid || before.partner != now.partner) continue;
                const double jump = std::fabs(now.value - before.value);
                if (jump > t_iono) {
                    out.push_back(DetectedSlip{{code_of(p), code_of(now.partner)}, 2, sat_, epoch, jump, t_iono,
                                               SlipMethod::GeometryFree});
                }
            }
            const double t_cp = config_.cp_delta_base + dt * config_.cp_delta_rate;
            for (std::uint16_t c : codes_) {
                const CodePhase& now = cp_[c];
                const CodePhase& before = last_cp_[c];
                if (!now.valid || !before.valid) continue;
                const double jump = std::fabs(now.value - before.value);
                if (jump > t_cp) {
                    out.push_back(DetectedSlip{{code_of(code_phase_[c]), code_of(c)}, 2, sat_, epoch, jump, t_cp,
                                               SlipMethod::CodePhase});
                }
            }
        }
    }

    iono_.swap(last_iono_);
    cp_.swap(last_cp_);
    last_epoch_ = epoch;
}

SlipReport finish_report(std::vector<DetectedSlip> slips) {
    struct SortKey {
        std::int64_t ms;
        std::string sat;
        std::uint32_t code;
    };
    std::vector<SortKey> keys;
    keys.reserve(slips.size());
    for (const DetectedSlip& s : slips) {
        keys.push_back({unix_millis(s.epoch), to_string(s.satellite),
                        s.code_count > 0 ? code_text_key(s.codes[0]) : 0u});
    }
    std::vector<std::uint32_t> order(slips.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const SortKey& x = keys[a];
        const SortKey& y = keys[b];
        if (x.ms != y.ms) return x.ms < y.ms;
        if (const int c = x.sat.compare(y.sat); c != 0) return c < 0;
        return x.code < y.code;
    });

    SlipReport report;
    report.slips.reserve(slips.size());
    for (std::uint32_t i : order) report.slips.push_back(slips[i]);

    std::vector<std::pair<std::string, SlipCount>> counts;
    for (const DetectedSlip& s : report.slips) {
        if (s.code_count == 0) continue;
        std::string key = slip_count_key(s.satellite.system, s.codes[0]);
        auto it = std::lower_bound(counts.begin(), counts.end(), key,
                                   [](const auto& e, const std::string& k) { return e.first < k; });
        if (it == counts.end() || it->first != key) {
            it = counts.insert(it, {std::move(key), SlipCount{s.satellite.system, s.codes[0], 0}});
        }
        ++it->second.count;
    }
    for (auto& [key, c] : counts) report.counts.push_back(c);
    report.times = SlipTimes(report.slips);
    return report;
}

}  // namespace detail

SlipReport find_cycle_slips(const ObsStore& store, std::size_t step, const MultipathConfig& config) {
    std::vector<DetectedSlip> slips;
    detail::CodeSlots slots;
    detail::EntryPositions pos;
    std::vector<std::uint64_t> counts;
    detail::SlipDetector detector(config);
    const auto records = store.records();
    const auto sats = store.satellites();
    for (std::size_t i = 0; i < sats.size(); ++i) {
        detail::census_walk(store, i, step, slots, counts);
        pos.resize(slots.size());
        detector.begin(sats[i], satellite_frequencies(store.header(), sats[i]), slots);
        detail::for_each_analysed(store, i, step, [&](std::size_t k, const SatObservations& obs) {
            pos.load(obs, slots);
            detector.step(records[k * step].epoch, obs, pos, slips);
        });
    }
    return detail::finish_report(std::move(slips));
}

}  // namespace kestrune
