// Broadcast orbits on real navigation files: consecutive ephemerides meet at their changeover,
// and a track (which keeps its choice and its integrated states) answers exactly as the
// stateless lookup does, whatever order the epochs come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "navigation/broadcast/broadcast_orbits.hpp"
#include "navigation/broadcast/nav_time.hpp"
#include "navigation/broadcast/orbit_models.hpp"
#include "shared_data.hpp"

namespace kestrune::broadcast {
namespace {

constexpr double kGpsEpochUnix = 315964800.0;

// The calendar epoch of continuous GPS seconds (whole milliseconds).
Epoch epoch_of(double t) {
    const double unix = t + kGpsEpochUnix;
    const auto days = static_cast<std::int64_t>(std::floor(unix / 86400.0));
    double rest = unix - static_cast<double>(days) * 86400.0;
    // Civil date from days since 1970-01-01 (Hinnant's algorithm).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const auto y = static_cast<std::int32_t>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
    const auto hour = static_cast<std::uint32_t>(rest / 3600.0);
    rest -= hour * 3600.0;
    const auto minute = static_cast<std::uint32_t>(rest / 60.0);
    rest -= minute * 60.0;
    return Epoch{y, m, d, hour, minute, rest};
}

NavData read_shared(const char* name) {
    auto data = read_nav((shared_data_dir() / "nav" / name).string());
    EXPECT_TRUE(data.has_value()) << (data ? "" : data.error().text());
    return data ? std::move(*data) : NavData{};
}

TEST(BroadcastOrbits, GpsSecondsRoundTrip) {
    const Epoch e{2020, 6, 25, 13, 7, 30.0};
    EXPECT_EQ(epoch_of(gps_seconds(e)), e);
    EXPECT_EQ(gps_seconds(Epoch{1980, 1, 6, 0, 0, 0.0}), 0.0);
    EXPECT_EQ(leap_seconds_at(2016, 12), 17);
    EXPECT_EQ(leap_seconds_at(2017, 1), 18);
    EXPECT_EQ(leap_seconds_at(1980, 1), 0);
}

// Where two consecutive ephemerides of one message of a satellite are both valid, their
// positions at the changeover (the midpoint of their reference times) agree within 5 m: for
// the systems without precise orbits here (GPS, Galileo and GLONASS are checked against them).
// The merged multi-station file's SBAS records carry epochs off by their 16 s resolution and
// its NavIC ones come from several receivers: only its BeiDou and QZSS are held to this.
struct ContinuityCase {
    const char* file;
    std::string systems;  // letters whose changeovers must agree
};

TEST(BroadcastOrbits, ConsecutiveEphemeridesMeetAtTheChangeover) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    for (const ContinuityCase& c : {ContinuityCase{"ESBC00DNK_R_20201770000_01D_MN.rnx.gz", "CJS"},
                                    ContinuityCase{"BRD400DLR_S_20230710000_01D_MN.rnx.gz", "CJ"}}) {
        const char* name = c.file;
        const NavData data = read_shared(name);
        std::map<char, int> checked;
        for (const SatelliteEphemerides& sat : data.satellites) {
            const GnssSystem sys = sat.satellite.system;
            const double window = validity(sys);
            for (const MessageStream& s : sat.streams) {
                for (std::size_t i = 0; i + 1 < s.ephemerides.size(); ++i) {
                    if (s.ref[i + 1] - s.ref[i] > 2.0 * window) continue;
                    const double mid = 0.5 * (s.ref[i] + s.ref[i + 1]);
                    const geometry::Ecef a = ephemeris_position(s.ephemerides[i], sys, mid);
                    const geometry::Ecef b = ephemeris_position(s.ephemerides[i + 1], sys, mid);
                    const double d = std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
                    if (c.systems.find(letter(sys)) != std::string::npos) {
                        EXPECT_LE(d, 5.0) << name << " " << to_string(sat.satellite) << " "
                                          << message_name(s.message) << " at " << mid;
                    }
                    ++checked[letter(sys)];
                }
            }
        }
        EXPECT_GT(checked['C'], 100) << name;
        EXPECT_GT(checked['S'], 1000) << name;
        EXPECT_GT(checked['J'], 5) << name;
    }
}

TEST(BroadcastOrbits, TrackAnswersAsTheLookupInAnyOrder) {
    KESTRUNE_REQUIRE_SHARED_DATA();
    const NavData data = read_shared("ESBC00DNK_R_20201770000_01D_MN.rnx.gz");
    const BroadcastOrbits source(data);
    const double day = gps_seconds(Epoch{2020, 6, 25, 0, 0, 0.0});
    std::vector<double> times;
    for (int k = 0; k < 2880; ++k) times.push_back(day + 30.0 * k);
    std::mt19937 rng(7);
    std::vector<double> shuffled = times;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::size_t placed = 0;
    for (const SatelliteEphemerides& sat : data.satellites) {
        const std::string text = to_string(sat.satellite);
        for (const auto* order : {&times, &shuffled}) {
            auto track = source.track(sat.satellite);
            ASSERT_NE(track, nullptr);
            for (const double t : *order) {
                const Epoch e = epoch_of(t);
                const auto a = track->position(e);
                const auto b = get_position(data, text, e);
                ASSERT_EQ(a.has_value(), b.has_value()) << text << " " << t;
                if (!a) continue;
                ++placed;
                EXPECT_EQ(a->x, b->x) << text << " " << t;
                EXPECT_EQ(a->y, b->y) << text << " " << t;
                EXPECT_EQ(a->z, b->z) << text << " " << t;
            }
        }
    }
    EXPECT_GT(placed, 300000U);
    EXPECT_EQ(source.track(Satellite{GnssSystem::GPS, 99}), nullptr);
}

// The whole-step states a track keeps: integrating in one go and in pieces agree exactly, and a
// 60 s step integrates the GLONASS motion to well below a millimetre against 1 s steps.
TEST(BroadcastOrbits, RungeKuttaStepsOfAMinuteAreFineEnough) {
    StateVector sv;
    sv.tb = 1.0e9;
    const double pos[3] = {1.090894238281e7, -2.885726074219e6, 2.288353955078e7};
    const double vel[3] = {1.407806396484e3, 2.795855522156e3, -3.169984817505e2};
    for (int c = 0; c < 3; ++c) {
        sv.pos[c] = pos[c];
        sv.vel[c] = vel[c];
    }
    sv.acc[0] = -1.862645149231e-6;
    sv.acc[2] = -2.793967723846e-6;
    for (const double dt : {-900.0, -61.5, 0.0, 30.0, 899.0}) {
        const geometry::Ecef coarse = state_vector_position(sv, sv.tb + dt);
        MotionState s{{pos[0], pos[1], pos[2]}, {vel[0], vel[1], vel[2]}};
        const int n = std::max(1, static_cast<int>(std::fabs(dt)));
        for (int i = 0; i < n && dt != 0.0; ++i) s = rk4_step(s, sv.acc, dt / n);
        EXPECT_NEAR(coarse.x, s.p[0], 1e-3) << dt;
        EXPECT_NEAR(coarse.y, s.p[1], 1e-3) << dt;
        EXPECT_NEAR(coarse.z, s.p[2], 1e-3) << dt;
    }
}

}  // namespace
}  // namespace kestrune::broadcast
