/*
 * Evaluates broadcast ephemerides. Keplerian elements pass through anomaly's Kepler solve, then
 * harmonic corrections and a node rotation to an Earth-fixed position; BeiDou geostationary
 * satellites instead get a tilt and an Earth rotation. The clock reuses the same anomaly for its
 * relativistic term. GLONASS state vectors are integrated by rk4_step, which calls derivative
 * through advance four times per step, and system_constants supplies mu and the rotation rate to
 * both Keplerian paths.
 */
#include "navigation/broadcast/orbit_models.hpp"

#include <cmath>

namespace kestrune::broadcast {

namespace {

constexpr double kSpeedOfLight = 299792458.0;  // m/s

// WGS84 rotation rate of GPS, QZSS, Galileo and NavIC; BeiDou and GLONASS use 7.292115e-5.
constexpr double kOmegaGps = 7.2921151467e-5;
constexpr double kOmegaBds = 7.292115e-5;
constexpr double kMuGps = 3.986005e14;
constexpr double kMuGal = 3.986004418e14;

// BeiDou geostationary orbits are broadcast in an inclined frame: -5 degrees about x.
constexpr double kBdsGeoTilt = -5.0 * 3.14159265358979323846 / 180.0;

constexpr int kKeplerIterations = 30;
constexpr double kKeplerTolerance = 1e-14;

// GLONASS ICD (2008) constants of the PZ-90 equations of motion.
constexpr double kGloMu = 398600.4418e9;   // m^3/s^2
constexpr double kGloAe = 6378136.0;       // m
constexpr double kGloJ2 = 1082625.75e-9;   // -C20
constexpr double kGloOmega = 7.292115e-5;  // rad/s

// Newton iteration on E - e sin E = M, starting from E = M. It stops once a correction is below
// 1e-14 rad, or after 30 rounds, and returns the last estimate either way.
double eccentric_anomaly(double m, double e) noexcept {
    double ek = m;
    for (int i = 0; i < kKeplerIterations; ++i) {
        const double d = (ek - e * std::sin(ek) - m) / (1.0 - e * std::cos(ek));
        ek -= d;
        if (std::fabs(d) < kKeplerTolerance) break;
    }
    return ek;
}

struct Anomaly {
    double a;   // semi-major axis at tk, m
    double ek;  // eccentric anomaly, rad
};

// Mean motion is sqrt(mu/a0³) plus delta_n plus half of delta_n_dot times tk, and the semi-major
// axis drifts by a_dot times tk. With both rates zero, this reduces to the legacy GPS model.
Anomaly anomaly(const Keplerian& k, double mu, double tk) noexcept {
    const double a0 = k.sqrt_a * k.sqrt_a;
    const double n0 = std::sqrt(mu / (a0 * a0 * a0));
    const double n = n0 + k.delta_n + 0.5 * k.delta_n_dot * tk;
    return {a0 + k.a_dot * tk, eccentric_anomaly(k.m0 + n * tk, k.e)};
}

using State = MotionState;

// Right-hand side of the equations of motion in the rotating frame. It combines central
// attraction, the J2 term (z gets 3 - 5z²/r² where x and y get 1 - 5z²/r²), centrifugal and
// Coriolis terms in x and y only, and the broadcast acceleration.
State derivative(const State& s, const double acc[3]) noexcept {
    const double x = s.p[0], y = s.p[1], z = s.p[2];
    const double r2 = x * x + y * y + z * z;
    const double r = std::sqrt(r2);
    const double mu_r3 = kGloMu / (r2 * r);
    const double j2 = 1.5 * kGloJ2 * kGloMu * kGloAe * kGloAe / (r2 * r2 * r);
    const double z2r2 = 5.0 * z * z / r2;
    const double w2 = kGloOmega * kGloOmega;
    State d{};
    d.p[0] = s.v[0];
    d.p[1] = s.v[1];
    d.p[2] = s.v[2];
    d.v[0] = -mu_r3 * x - j2 * x * (1.0 - z2r2) + w2 * x + 2.0 * kGloOmega * s.v[1] + acc[0];
    d.v[1] = -mu_r3 * y - j2 * y * (1.0 - z2r2) + w2 * y - 2.0 * kGloOmega * s.v[0] + acc[1];
    d.v[2] = -mu_r3 * z - j2 * z * (3.0 - z2r2) + acc[2];
    return d;
}

// Euler move of a state by h times a derivative, which gives the intermediate points of the
// Runge-Kutta step.
State advance(const State& s, const State& d, double h) noexcept {
    State out{};
    for (int c = 0; c < 3; ++c) {
        out.p[c] = s.p[c] + h * d.p[c];
        out.v[c] = s.v[c] + h * d.v[c];
    }
    return out;
}

}  // namespace

// BeiDou shares the Galileo mu value but uses its own rotation rate, and any system not listed
// falls back to the GPS pair.
SystemConstants system_constants(GnssSystem s) noexcept {
    switch (s) {
        case GnssSystem::Galileo:
            return {kMuGal, kOmegaGps};
        case GnssSystem::BeiDou:
            return {kMuGal, kOmegaBds};
        case GnssSystem::GLONASS:
        case GnssSystem::SBAS:
            return {kGloMu, kGloOmega};
        default:
            return {kMuGps, kOmegaGps};
    }
}

geometry::Ecef keplerian_position(const Keplerian& k, GnssSystem s, double t) noexcept {
    const SystemConstants c = system_constants(s);
    const double tk = t - k.toe;
    const Anomaly an = anomaly(k, c.mu, tk);
    const double sin_e = std::sin(an.ek);
    const double cos_e = std::cos(an.ek);
    // atan2 keeps the true anomaly in the correct quadrant.
    const double nu = std::atan2(std::sqrt(1.0 - k.e * k.e) * sin_e, cos_e - k.e);
    const double phi = nu + k.omega;
    const double s2 = std::sin(2.0 * phi);
    const double c2 = std::cos(2.0 * phi);
    const double u = phi + k.cus * s2 + k.cuc * c2;
    const double r = an.a * (1.0 - k.e * cos_e) + k.crs * s2 + k.crc * c2;
    const double i = k.i0 + k.idot * tk + k.cis * s2 + k.cic * c2;
    const double xp = r * std::cos(u);
    const double yp = r * std::sin(u);
    const double cos_i = std::cos(i);
    const double sin_i = std::sin(i);

    if (!k.geo) {
        // Node longitude in Earth-fixed terms: Earth rotation is removed both over tk and over the
        // seconds of week at toe.
        const double om = k.omega0 + (k.omega_dot - c.omega_e) * tk - c.omega_e * k.toe_sow;
        const double co = std::cos(om);
        const double so = std::sin(om);
        return {xp * co - yp * cos_i * so, xp * so + yp * cos_i * co, yp * sin_i};
    }
    // BeiDou B1I ICD 5.2.4.12: the node in inertial terms, then Rz(omega_e tk) Rx(-5 deg).
    const double om = k.omega0 + k.omega_dot * tk - c.omega_e * k.toe_sow;
    const double co = std::cos(om);
    const double so = std::sin(om);
    const double xg = xp * co - yp * cos_i * so;
    const double yg = xp * so + yp * cos_i * co;
    const double zg = yp * sin_i;
    const double ct = std::cos(kBdsGeoTilt);
    const double st = std::sin(kBdsGeoTilt);
    // Rx by -5 degrees acts on y and z only; the rotation over tk follows.
    const double y1 = ct * yg + st * zg;
    const double z1 = -st * yg + ct * zg;
    const double rot = c.omega_e * tk;
    const double cr = std::cos(rot);
    const double sr = std::sin(rot);
    return {cr * xg + sr * y1, -sr * xg + cr * y1, z1};
}

double keplerian_clock(const Keplerian& k, GnssSystem s, double t) noexcept {
    const SystemConstants c = system_constants(s);
    const double dt = t - k.toc;
    const Anomaly an = anomaly(k, c.mu, t - k.toe);
    // Relativistic F = -2 sqrt(mu)/c², applied as F e sqrt(a) sin E. The polynomial counts from
    // toc, while the anomaly counts from toe.
    const double f = -2.0 * std::sqrt(c.mu) / (kSpeedOfLight * kSpeedOfLight);
    return k.af0 + k.af1 * dt + k.af2 * dt * dt + f * k.e * std::sqrt(an.a) * std::sin(an.ek);
}

MotionState rk4_step(const MotionState& s, const double acc[3], double h) noexcept {
    const State k1 = derivative(s, acc);
    const State k2 = derivative(advance(s, k1, 0.5 * h), acc);
    const State k3 = derivative(advance(s, k2, 0.5 * h), acc);
    const State k4 = derivative(advance(s, k3, h), acc);
    State out = s;
    for (int c = 0; c < 3; ++c) {
        out.p[c] += h / 6.0 * (k1.p[c] + 2.0 * k2.p[c] + 2.0 * k3.p[c] + k4.p[c]);
        out.v[c] += h / 6.0 * (k1.v[c] + 2.0 * k2.v[c] + 2.0 * k3.v[c] + k4.v[c]);
    }
    return out;
}

geometry::Ecef state_vector_position(const StateVector& sv, double t) noexcept {
    const double span = t - sv.tb;
    // Steps take the sign of span, so integration runs backward when t is before tb. For span =
    // -150 s: step is -60, whole is 2, and rest is -150 + 120 = -30 s.
    const double step = span < 0.0 ? -kMaxStep : kMaxStep;
    const auto whole = static_cast<long>(std::floor(std::fabs(span) / kMaxStep));
    State s{{sv.pos[0], sv.pos[1], sv.pos[2]}, {sv.vel[0], sv.vel[1], sv.vel[2]}};
    for (long i = 0; i < whole; ++i) s = rk4_step(s, sv.acc, step);
    const double rest = span - static_cast<double>(whole) * step;
    // When t falls exactly on a whole step, no zero-length step is taken.
    if (rest != 0.0) s = rk4_step(s, sv.acc, rest);
    return {s.p[0], s.p[1], s.p[2]};
}

double state_vector_clock(const StateVector& s, double t) noexcept {
    // Clock offset is linear from tb: bias plus drift times the elapsed time.
    return s.clock_bias + s.clock_drift * (t - s.tb);
}

}  // namespace kestrune::broadcast
