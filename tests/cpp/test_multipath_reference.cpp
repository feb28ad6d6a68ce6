// The block-wise walk of the analysis against straightforward record-by-record references,
// on a random store several blocks long, whole and thinned.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "analysis/multipath/combination.hpp"
#include "analysis/multipath/slips.hpp"
#include "signals/frequency.hpp"
#include "test_multipath_store.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using namespace kestrune::multipath;
using namespace mp_fixture;

// 700 records: mostly 30 s apart, with some long gaps and a repeated epoch; each satellite
// carries a random subset of its codes; values wander with occasional jumps and lost locks.
ObsStorePtr random_store() {
    std::mt19937 rng(20240301);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const std::vector<std::pair<const char*, std::vector<const char*>>> sats = {
        {"G01", {"C1C", "C2W", "L1C", "L2W", "L5Q", "S1C", "D1C"}},
        {"G02", {"C1C", "C5Q", "L1C", "L2W", "L5Q"}},
        {"E11", {"C1C", "C5Q", "L1C", "L5Q", "L7Q", "S5Q"}},
        {"R05", {"C1C", "C2C", "L1C", "L2C", "L3Q"}},
        {"C30", {"C2I", "C7I", "L2I", "L7I", "L6I"}},
    };
    std::map<std::string, double> level;
    std::vector<Rec> recs;
    double t = 0.0;
    for (int r = 0; r < 700; ++r) {
        Rec rec{at(t), {}};
        for (const auto& [sat, codes] : sats) {
            if (u(rng) < 0.1) continue;  // absent from this record
            SatObs s{sat, {}};
            for (const char* c : codes) {
                if (u(rng) < 0.15) continue;
                double& v = level[std::string(sat) + c];
                v += (u(rng) - 0.5) * (c[0] == 'L' ? 2.0 : 1.0) + (u(rng) < 0.01 ? 40.0 : 0.0);
                const std::optional<std::uint8_t> lli =
                    c[0] == 'L' && u(rng) < 0.01 ? std::optional<std::uint8_t>(1 + (r % 3)) : std::nullopt;
                s.obs.push_back({c, v, lli});
            }
            rec.sats.push_back(std::move(s));
        }
        recs.push_back(std::move(rec));
        t += r % 97 == 96 ? 400.0 : r % 131 == 130 ? 0.0 : u(rng) < 0.05 ? 300.0 : 30.0;
    }
    ObsHeader h;
    h.glonass_slots[5] = 3;
    return build(recs, h);
}

std::optional<double> freq_of(const ObsHeader& h, const Satellite& s, std::uint8_t band) {
    return satellite_frequencies(h, s)[band];
}

// The slip detector as the text describes it: one record after the other, state in maps.
std::vector<DetectedSlip> reference_slips(const ObsStore& store, std::size_t step, const MultipathConfig& c) {
    struct State {
        Epoch epoch;
        std::map<std::uint32_t, std::pair<std::uint32_t, double>> iono;  // phase -> (partner, value)
        std::map<std::uint32_t, double> code_phase;
    };
    std::map<std::string, State> states;
    std::vector<DetectedSlip> out;
    const auto records = store.records();
    for (std::size_t r = 0; r < records.size(); r += step) {
        for (const SatEntry& e : store.entries(records[r])) {
            const Satellite& sat = e.satellite;
            const SatObservations obs = store.observations(e);
            std::vector<ObservationCode> codes;
            for (std::size_t i = 0; i < obs.size(); ++i) codes.push_back(obs.code(i));
            std::sort(codes.begin(), codes.end(),
                      [](const auto& a, const auto& b) { return code_text_key(a) < code_text_key(b); });
            const auto value = [&](const ObservationCode& code) { return obs.value(*obs.find(code)); };
            for (const ObservationCode& p : codes) {
                const auto lli = obs.lli(*obs.find(p));
                if (p.kind == ObservationKind::Phase && lli && (*lli & 3u)) {
                    out.push_back({{p, {}}, 1, sat, records[r].epoch, 1.0, 0.0, SlipMethod::LossOfLock});
                }
            }
            State now{records[r].epoch, {}, {}};
            for (const ObservationCode& p : codes) {
                if (p.kind != ObservationKind::Phase) continue;
                const auto f1 = freq_of(store.header(), sat, p.band);
                if (!f1) continue;
                for (std::uint8_t b : band_preference(sat.system)) {
                    const auto f2 = freq_of(store.header(), sat, b);
                    if (b == p.band || !f2 || !separable(*f1, *f2)) continue;
                    const ObservationCode* q = nullptr;
                    for (const ObservationCode& x : codes) {
                        if (x.kind == ObservationKind::Phase && x.band == b && !q) q = &x;
                    }
                    if (!q) continue;
                    const double iono = ((value(p) * 299792458.0 / *f1) - (value(*q) * 299792458.0 / *f2)) /
                                        ((*f1 * *f1) / (*f2 * *f2) - 1.0);
                    now.iono[code_text_key(p)] = {code_text_key(*q), iono};
                    break;
                }
            }
            for (const ObservationCode& code : codes) {
                const ObservationCode l{ObservationKind::Phase, code.band, code.attribute};
                const auto f = freq_of(store.header(), sat, code.band);
                if (code.kind != ObservationKind::Code || !obs.find(l) || !f) continue;
                now.code_phase[code_text_key(code)] = value(l) * (299792458.0 / *f) - value(code);
            }
            const std::string key = to_string(sat);
            if (const auto it = states.find(key); it != states.end()) {
                const double dt = std::fabs(seconds_between(it->second.epoch, now.epoch));
                if (dt >= 0.001 && dt <= c.slip_max_gap_seconds) {
                    const double ti = c.ion_delta_base + dt * c.ion_delta_rate;
                    for (const auto& [p, pv] : now.iono) {
                        const auto old = it->second.iono.find(p);
                        if (old == it->second.iono.end() || old->second.first != pv.first) continue;
                        const double jump = std::fabs(pv.second - old->second.second);
                        if (jump > ti) {
                            out.push_back({{unpack_code(0), unpack_code(0)},
                                           2,
                                           sat,
                                           now.epoch,
                                           jump,
                                           ti,
                                           SlipMethod::GeometryFree});
                            for (const ObservationCode& x : codes) {
                                if (code_text_key(x) == p) out.back().codes[0] = x;
                                if (code_text_key(x) == pv.first) out.back().codes[1] = x;
                            }
                        }
                    }
                    const double tc = c.cp_delta_base + dt * c.cp_delta_rate;
                    for (const auto& [k, d] : now.code_phase) {
                        const auto old = it->second.code_phase.find(k);
                        if (old == it->second.code_phase.end()) continue;
                        const double jump = std::fabs(d - old->second);
                        if (jump > tc) {
                            for (const ObservationCode& x : codes) {
                                if (code_text_key(x) != k) continue;
                                out.push_back(
                                    {{ObservationCode{ObservationKind::Phase, x.band, x.attribute}, x},
                                     2,
                                     sat,
                                     now.epoch,
                                     jump,
                                     tc,
                                     SlipMethod::CodePhase});
                            }
                        }
                    }
                }
            }
            states[key] = std::move(now);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const DetectedSlip& a, const DetectedSlip& b) {
        const auto ka =
            std::make_tuple(unix_millis(a.epoch), to_string(a.satellite), code_text_key(a.codes[0]));
        const auto kb =
            std::make_tuple(unix_millis(b.epoch), to_string(b.satellite), code_text_key(b.codes[0]));
        return ka < kb;
    });
    return out;
}

std::string describe(const DetectedSlip& s) {
    std::string out = to_string(s.satellite) + " " + std::to_string(unix_millis(s.epoch)) + " " +
                      std::string(method_text(s.method));
    for (const ObservationCode& c : s.code_list()) out += " " + to_string(c);
    return out;
}

TEST(MultipathReference, SlipsMatchTheRecordByRecordDetector) {
    const auto store = random_store();
    for (std::size_t step : {1u, 2u, 3u}) {
        const MultipathConfig c;
        const auto want = reference_slips(*store, step, c);
        const auto got = find_cycle_slips(*store, step, c).slips;
        ASSERT_EQ(got.size(), want.size()) << step;
        std::size_t methods[3] = {};
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(describe(got[i]), describe(want[i])) << step << " " << i;
            EXPECT_EQ(got[i].magnitude, want[i].magnitude) << describe(got[i]);
            EXPECT_EQ(got[i].threshold, want[i].threshold) << describe(got[i]);
            ++methods[static_cast<int>(got[i].method)];
        }
        // The store exercises every test.
        EXPECT_GT(methods[0], 5u);
        EXPECT_GT(methods[1], 5u);
        EXPECT_GT(methods[2], 5u);
    }
}

TEST(MultipathReference, SeriesMatchTheRecordByRecordCombination) {
    const auto store = random_store();
    MultipathConfig all;
    all.systems = {GnssSystem::GPS, GnssSystem::Galileo, GnssSystem::GLONASS, GnssSystem::BeiDou};
    for (std::size_t step : {1u, 2u}) {
        const auto pairs = select_signals(*store, step, all);
        ASSERT_GE(pairs.size(), 8u);
        const auto series = build_series(*store, step, pairs);
        const auto records = store->records();
        std::vector<std::vector<MultipathSample>> want(pairs.size());
        for (std::size_t r = 0; r < records.size(); r += step) {
            for (const SatEntry& e : store->entries(records[r])) {
                const SatObservations obs = store->observations(e);
                for (std::size_t j = 0; j < pairs.size(); ++j) {
                    const SignalPair& p = pairs[j];
                    if (!(p.satellite == e.satellite)) continue;
                    const auto c = obs.find(p.code), l1 = obs.find(p.phase1), l2 = obs.find(p.phase2);
                    if (!c || !l1 || !l2) continue;
                    const auto mp = multipath_value(obs.value(*c), obs.value(*l1), obs.value(*l2), p.lambda1,
                                                    p.lambda2, p.alpha);
                    if (!mp) continue;
                    std::optional<double> snr;
                    if (p.snr && obs.find(*p.snr)) snr = obs.value(*obs.find(*p.snr));
                    want[j].push_back(
                        {static_cast<std::uint32_t>(r / step), unix_millis(records[r].epoch), *mp, snr});
                }
            }
        }
        for (std::size_t j = 0; j < pairs.size(); ++j) {
            ASSERT_EQ(series[j].samples.size(), want[j].size()) << j;
            for (std::size_t i = 0; i < want[j].size(); ++i) {
                const MultipathSample& a = series[j].samples[i];
                const MultipathSample& b = want[j][i];
                EXPECT_EQ(std::tie(a.record, a.time_ms, a.value, a.snr),
                          std::tie(b.record, b.time_ms, b.value, b.snr));
            }
        }
    }
}

}  // namespace
