#pragma once
// Satellite position and clock from one broadcast ephemeris, by the model of its system's
// interface control document. Positions are Earth-fixed in the frame the message gives:
// WGS84, GTRF, CGCS2000 and PZ-90.11 agree to a few centimetres and are taken as one.

#include "geometry/coordinates.hpp"
#include "navigation/broadcast/nav_data.hpp"

namespace kestrune::broadcast {

// Gravitational constant and Earth rotation rate each system's user algorithm is defined with.
struct SystemConstants {
    double mu;       // m^3/s^2
    double omega_e;  // rad/s
};
[[nodiscard]] SystemConstants system_constants(GnssSystem s) noexcept;

// Keplerian orbit (IS-GPS-200 20.3.3.4.3 with the CNAV terms A-dot and delta-n-dot; the
// Galileo, QZSS and NavIC documents alike; BeiDou with its own rotation for geostationary
// satellites) at GPS time t (s).
[[nodiscard]] geometry::Ecef keplerian_position(const Keplerian& k, GnssSystem s, double t) noexcept;
// Satellite clock offset (s) at GPS time t: the polynomial and the relativistic eccentricity
// term, without group delays.
[[nodiscard]] double keplerian_clock(const Keplerian& k, GnssSystem s, double t) noexcept;

// Position and velocity in the Earth-fixed frame, m and m/s.
struct MotionState {
    double p[3];
    double v[3];
};
inline constexpr double kMaxStep = 60.0;  // s, longest integration step

// One fourth-order Runge-Kutta step of h seconds over the GLONASS equations of motion
// (central field, J2, Earth rotation, and the lunisolar accelerations `acc` as broadcast).
[[nodiscard]] MotionState rk4_step(const MotionState& s, const double acc[3], double h) noexcept;

// The state vector integrated to GPS time t: whole 60 s steps away from tb, then one shorter
// step to t. The states at whole steps are the same whatever t, so a caller may keep them.
[[nodiscard]] geometry::Ecef state_vector_position(const StateVector& s, double t) noexcept;
[[nodiscard]] double state_vector_clock(const StateVector& s, double t) noexcept;

}  // namespace kestrune::broadcast
