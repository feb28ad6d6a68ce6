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

namespace detail {

void SlipDetector::begin(const Satellite& sat, const SatelliteFrequencies& freq, const CodeSlots& slots) {
    sat_ = sat;
    freq_ = freq;
    slots_ = &slots;
    info_.resize(slots.size());
    for (std::uint16_t s = 0; s < slots.size(); ++s) {
        const ObservationCode c = unpack_code(slots.code(s));
        std::uint16_t phase = kNoSlot;
        if (c.kind == ObservationKind::Code) {
            phase = slots.find(pack_code(ObservationCode{ObservationKind::Phase, c.band, c.attribute}));
        }
        info_[s] = SlotInfo{c.kind, c.band, static_cast<unsigned char>(c.attribute), phase};
    }
    // Which second bands can pair with each band depends only on the satellite's
    // frequencies; which of them is used depends on the record.
    for (std::uint8_t b = 0; b < 10; ++b) {
        candidates_[b].clear();
        if (!freq[b]) continue;
        wavelength_[b] = kSpeedOfLight / *freq[b];
        const double fb = *freq[b];
        for (std::uint8_t c : band_preference(sat.system)) {
            if (c == b || !freq[c] || !separable(fb, *freq[c])) continue;
            const double fc = *freq[c];
            candidates_[b].push_back({c, (fb * fb) / (fc * fc) - 1.0});
        }
    }
    iono_.assign(slots.size(), Iono{});
    cp_.assign(slots.size(), CodePhase{});
    appearance_ = 0;
}

void SlipDetector::step(std::uint32_t k, const RecordTimes& times, const SatelliteTrack& obs, std::uint32_t begin,
                        std::uint32_t end, const EntryPositions& pos, std::vector<DetectedSlip>& out) {
    const CodeSlots& slots = *slots_;
    const auto code_of = [&](std::uint16_t s) { return unpack_code(slots.code(s)); };
    const Epoch& epoch = times.epochs[k];
    const std::uint64_t now = ++appearance_;

    // The tests compare with the previous appearance when it is close enough in time.
    bool compare = false;
    double t_iono = 0.0;
    double t_cp = 0.0;
    if (now > 1) {
        const double dt = std::fabs(last_record_ + 1 == k ? times.gap[k]
                                                           : seconds_between(times.epochs[last_record_], epoch));
        compare = dt >= 0.001 && dt <= config_.slip_max_gap_seconds;
        if (compare) {
            t_iono = config_.ion_delta_base + dt * config_.ion_delta_rate;
            t_cp = config_.cp_delta_base + dt * config_.cp_delta_rate;
        }
    }
    last_record_ = k;

    // Loss of lock, and this record's phases per band (smallest attribute) and pseudoranges.
    phases_.clear();
    codes_.clear();
    std::uint32_t band_phase[10];
    std::fill(std::begin(band_phase), std::end(band_phase), UINT32_MAX);
    for (std::uint32_t i = begin; i < end; ++i) {
        const SlotInfo& si = info_[obs.slot(i)];
        if (si.kind == ObservationKind::Phase) {
            phases_.push_back(i);
            const std::uint32_t b = band_phase[si.band];
            if (b == UINT32_MAX || si.attribute < info_[obs.slot(b)].attribute) band_phase[si.band] = i;
            if (config_.check_lli) {
                const auto lli = obs.lli(i);
                if (lli && (*lli & 3u) != 0) {
                    out.push_back(
                        DetectedSlip{{code_of(obs.slot(i)), {}}, 1, sat_, epoch, 1.0, 0.0, SlipMethod::LossOfLock});
                }
            }
        } else if (si.kind == ObservationKind::Code) {
            codes_.push_back(i);
        }
    }

    // Geometry-free: the ionospheric delay of each phase against its partner band.
    for (std::uint32_t i : phases_) {
        const std::uint16_t p = obs.slot(i);
        const std::uint8_t b = info_[p].band;
        const Candidate* c = nullptr;
        for (const Candidate& cand : candidates_[b]) {
            if (band_phase[cand.band] != UINT32_MAX) {
                c = &cand;
                break;
            }
        }
        if (c == nullptr) continue;
        const std::uint32_t j = band_phase[c->band];
        const std::uint16_t q = obs.slot(j);
        const double geometry_free =
            (obs.value(i) * kSpeedOfLight / *freq_.hz[b]) - (obs.value(j) * kSpeedOfLight / *freq_.hz[c->band]);
        const double value = geometry_free / c->denominator;
        Iono& state = iono_[p];
        if (compare && state.seen + 1 == now && state.partner == q) {
            const double jump = std::fabs(value - state.value);
            if (jump > t_iono) {
                out.push_back(DetectedSlip{{code_of(p), code_of(q)}, 2, sat_, epoch, jump, t_iono,
                                           SlipMethod::GeometryFree});
            }
        }
        state = Iono{now, q, value};
    }

    // Code minus phase of each pseudorange with a phase of the same band and attribute.
    for (std::uint32_t i : codes_) {
        const std::uint16_t c = obs.slot(i);
        const SlotInfo& si = info_[c];
        if (!pos.has(si.phase) || !freq_.hz[si.band]) continue;
        const double value = obs.value(pos.at(si.phase)) * wavelength_[si.band] - obs.value(i);
        CodePhase& state = cp_[c];
        if (compare && state.seen + 1 == now) {
            const double jump = std::fabs(value - state.value);
            if (jump > t_cp) {
                out.push_back(DetectedSlip{{code_of(si.phase), code_of(c)}, 2, sat_, epoch, jump, t_cp,
                                           SlipMethod::CodePhase});
            }
        }
        state = CodePhase{now, value};
    }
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
    detail::SatelliteTrack track;
    detail::EntryPositions pos;
    std::vector<std::uint64_t> counts;
    detail::SlipDetector detector(config);
    const detail::RecordTimes times(store, step);
    const auto sats = store.satellites();
    for (std::size_t i = 0; i < sats.size(); ++i) {
        track.gather(store, i, step, slots, counts);
        detector.begin(sats[i], satellite_frequencies(store.header(), sats[i]), slots);
        for (const auto& e : track.entries()) {
            pos.load(track, e, slots.size());
            detector.step(e.record, times, track, e.begin, e.end, pos, slips);
        }
    }
    return detail::finish_report(std::move(slips));
}

}  // namespace kestrune
