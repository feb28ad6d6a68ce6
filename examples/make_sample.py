"""Writes the bundled sample: a synthetic station morning and the orbits that match it.

    python examples/make_sample.py [output folder]     (default: examples/data)

Everything comes from one fixed seed, so the files come out identical byte for byte on every
run. The station KEST is a made-up site at mid-latitude with its antenna 2 m above flat ground
and a building to the north-east that hides low satellites there. Four hours at 30 s of GPS
(L1 C/A, L2 semi-codeless) and Galileo (E1, E5a) are simulated from circular orbits:

    pseudorange = range + c (dt_rx - dt_sat) + troposphere + ionosphere + multipath + noise
    phase       = range + c (dt_rx - dt_sat) + troposphere - ionosphere + N wavelength + noise

with the ionosphere scaled by 1/f^2, integer ambiguities per satellite and band, code
multipath from a nearby reflector that fades with elevation, and C/N0 rising with elevation
with the interference ripple of the ground reflection below the antenna. Two cycle slips are
planted: one on GPS L2 flagged by the receiver's loss-of-lock indicator, one on Galileo E5a
that the receiver missed. The orbit file is SP3-c, 15-minute records with two hours of margin
on either side of the observations, and the same orbits come as a RINEX 3 navigation file
(broadcast ephemerides every two hours). The observations are written twice: as RINEX 3 and as the
Compact RINEX 3 that station archives ship (by compact_rinex.py beside this file), both gzip'd.
"""
import gzip
import math
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from compact_rinex import compact  # noqa: E402

SEED = 20240301
C = 299792458.0
GM = 3.986005e14                # m^3/s^2
OMEGA_EARTH = 7.2921151467e-5   # rad/s
WGS84_A = 6378137.0
WGS84_E2 = 0.0066943799901413165

# Station: made up, mid-latitude, on flat ground.
MARKER = "KEST"
SITE_LAT, SITE_LON, SITE_HEIGHT = 46.9132, 9.4377, 812.0   # degrees, degrees, metres
ANTENNA_HEIGHT = 2.0            # m above the reflecting ground (and above the marker)
# A building: azimuth range (degrees) where satellites below the given elevation are hidden.
BLOCKED_AZIMUTH = (40.0, 95.0)
BLOCKED_BELOW = 18.0
ELEVATION_MASK = 5.0            # degrees; the receiver tracks nothing lower

START = (2024, 3, 1, 6, 0, 0)   # GPS time
INTERVAL = 30.0                 # s
EPOCHS = 480                    # four hours
ORBIT_STEP = 900.0              # s
ORBIT_MARGIN = 7200.0           # s of orbit records before and after the observations

OBS_NAME = "KEST00XXX_R_20240610600_04H_30S_MO.rnx.gz"
CRX_NAME = "KEST00XXX_R_20240610600_04H_30S_MO.crx.gz"
SP3_NAME = "KEST0SIM_20240610400_08H_15M_ORB.sp3"
NAV_NAME = "KEST00XXX_R_20240610600_04H_MN.rnx"

# Broadcast ephemerides: a reference time every two hours over the orbit file's span.
NAV_STEP = 7200.0               # s
GM_GALILEO = 3.986004418e14     # m^3/s^2, the constant Galileo's user algorithm is defined with

# Per signal: system letter, band, observation codes (code, phase, SNR), frequency (Hz),
# code noise at zenith (m), code multipath amplitude at the mask (m), C/N0 at zenith (dB-Hz).
SIGNALS = {
    "G": [
        ("1", "C1C", "L1C", "S1C", 1575.42e6, 0.15, 0.45, 50.0),
        ("2", "C2W", "L2W", "S2W", 1227.60e6, 0.22, 0.40, 43.0),
    ],
    "E": [
        ("1", "C1C", "L1C", "S1C", 1575.42e6, 0.12, 0.35, 48.0),
        ("5", "C5Q", "L5Q", "S5Q", 1176.45e6, 0.08, 0.20, 51.0),
    ],
}
SYSTEM_SHORT = {"G": "GPS", "E": "GAL"}

# Walker constellations: (system, PRNs, planes, semi-major axis m, inclination deg, phasing deg).
CONSTELLATIONS = [
    ("G", list(range(1, 25)), 6, 26559700.0, 55.0, 15.0),
    ("E", [2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 19, 21, 24, 25, 26, 27, 29, 30, 31, 33, 36],
     3, 29599801.0, 56.0, 15.0),
]

# Planted cycle slips: (system, band, time after start s, cycles, flagged by the receiver).
# Each lands on the highest satellite of its system at that moment.
SLIPS = [
    ("G", "2", 4350.0, -23, True),
    ("E", "5", 9630.0, 5, False),
]


def geodetic_to_ecef(lat, lon, h):
    phi, lam = math.radians(lat), math.radians(lon)
    n = WGS84_A / math.sqrt(1.0 - WGS84_E2 * math.sin(phi) ** 2)
    return ((n + h) * math.cos(phi) * math.cos(lam),
            (n + h) * math.cos(phi) * math.sin(lam),
            (n * (1.0 - WGS84_E2) + h) * math.sin(phi))


def julian_date(year, month, day, hour, minute, second):
    if month <= 2:
        year, month = year - 1, month + 12
    a = year // 100
    b = 2 - a + a // 4
    return (math.floor(365.25 * (year + 4716)) + math.floor(30.6001 * (month + 1)) + day + b - 1524.5
            + (hour + minute / 60.0 + second / 3600.0) / 24.0)


def calendar(t):
    """Calendar fields of START + t seconds (t may be negative, whole seconds)."""
    jd = julian_date(*START) + t / 86400.0
    z = math.floor(jd + 0.5)
    secs = round((jd + 0.5 - z) * 86400.0)
    if secs >= 86400:
        z, secs = z + 1, secs - 86400
    alpha = math.floor((z - 1867216.25) / 36524.25)
    a = z + 1 + alpha - alpha // 4
    b = a + 1524
    c = math.floor((b - 122.1) / 365.25)
    d = math.floor(365.25 * c)
    e = math.floor((b - d) / 30.6001)
    day = b - d - math.floor(30.6001 * e)
    month = e - 1 if e < 14 else e - 13
    year = c - 4716 if month > 2 else c - 4715
    return year, month, day, secs // 3600, secs % 3600 // 60, secs % 60


class Orbit:
    """A circular orbit, inertial plane fixed, turned into the Earth-fixed frame."""

    def __init__(self, radius, inclination, raan, arg_lat0, theta0):
        self.radius = radius
        self.motion = math.sqrt(GM / radius ** 3)
        self.ci, self.si = math.cos(math.radians(inclination)), math.sin(math.radians(inclination))
        self.raan = math.radians(raan)
        self.u0 = math.radians(arg_lat0)
        self.theta0 = theta0

    def position(self, t):
        u = self.u0 + self.motion * t
        node = self.raan - self.theta0 - OMEGA_EARTH * t   # node longitude in the Earth-fixed frame
        cu, su, cn, sn = math.cos(u), math.sin(u), math.cos(node), math.sin(node)
        r = self.radius
        return (r * (cu * cn - su * self.ci * sn), r * (cu * sn + su * self.ci * cn), r * su * self.si)


def build_satellites(rng):
    """Every satellite with its orbit and clock (offset s, drift s/s)."""
    jd0 = julian_date(*START)
    theta0 = math.radians((280.46061837 + 360.98564736629 * (jd0 - 2451545.0)) % 360.0)
    sats = []
    for system, prns, planes, radius, incl, phasing in CONSTELLATIONS:
        per_plane = len(prns) // planes
        raan0 = rng.uniform(0.0, 360.0)
        for k, prn in enumerate(prns):
            plane, slot = divmod(k, per_plane)
            orbit = Orbit(radius, incl, raan0 + plane * 360.0 / planes,
                          slot * 360.0 / per_plane + plane * phasing, theta0)
            clock = (rng.uniform(-4.0e-4, 4.0e-4), rng.uniform(-2.0e-12, 2.0e-12))
            sats.append((f"{system}{prn:02d}", orbit, clock))
    return sats


def topocentric(site, lat, lon, pos):
    phi, lam = math.radians(lat), math.radians(lon)
    dx, dy, dz = pos[0] - site[0], pos[1] - site[1], pos[2] - site[2]
    e = -math.sin(lam) * dx + math.cos(lam) * dy
    n = -math.sin(phi) * math.cos(lam) * dx - math.sin(phi) * math.sin(lam) * dy + math.cos(phi) * dz
    u = math.cos(phi) * math.cos(lam) * dx + math.cos(phi) * math.sin(lam) * dy + math.sin(phi) * dz
    az = math.degrees(math.atan2(e, n)) % 360.0
    el = math.degrees(math.atan2(u, math.hypot(e, n)))
    return az, el


def signal_range(site, orbit, t):
    """Geometric range at reception time t: light time and Earth rotation during the flight."""
    rho = 2.2e7
    for _ in range(2):
        x, y, z = orbit.position(t - rho / C)
        turn = OMEGA_EARTH * rho / C
        xr, yr = math.cos(turn) * x + math.sin(turn) * y, -math.sin(turn) * x + math.cos(turn) * y
        rho = math.dist(site, (xr, yr, z))
    return rho


def vertical_ionosphere(t):
    """Vertical L1 delay (m): the morning rise of the ionosphere at the site's local time."""
    local_hours = (START[3] + t / 3600.0 + SITE_LON / 15.0) % 24.0
    return 1.0 + 3.0 * max(0.0, math.sin(math.pi * (local_hours - 6.0) / 14.0))


def ionosphere_mapping(el):
    ratio = WGS84_A / (WGS84_A + 350000.0) * math.cos(math.radians(el))
    return 1.0 / math.sqrt(1.0 - ratio * ratio)


def troposphere(el):
    s = math.sin(math.radians(el))
    return 2.35 * 1.001 / math.sqrt(0.002001 + s * s)


def receiver_clock(t):
    """Steered receiver clock (s): a small offset wandering by a nanosecond."""
    return 3.2e-8 + 1.0e-9 * math.sin(2.0 * math.pi * t / 5400.0)


def visible(az, el):
    if el < ELEVATION_MASK:
        return False
    return not (BLOCKED_AZIMUTH[0] <= az <= BLOCKED_AZIMUTH[1] and el < BLOCKED_BELOW)


def simulate(rng, trace=None):
    """The station morning: per epoch, the satellites in view and their observations.

    Returns (satellites, epochs, injected) where epochs is a list of (t, [(sat, fields)]) with
    fields the (value, loss-of-lock indicator, signal-strength digit) of every observation
    code of the satellite's system, in header order, and injected maps each
    multipath signal label to its list of injected code errors (multipath plus noise, m).
    When `trace` is a list, every satellite the simulation looks at gets a (t, satellite,
    azimuth, elevation, visible) entry per epoch, and every code error a (t, satellite, label,
    error) entry in trace's second list: `trace` = [geometry, errors].
    """
    site = geodetic_to_ecef(SITE_LAT, SITE_LON, SITE_HEIGHT)
    sats = build_satellites(rng)
    # Per satellite: phase offset of the code reflector and of the ground reflection, an
    # ionospheric gradient along the line of sight, and the ambiguities of its current pass.
    traits = {name: (rng.uniform(0.0, 2.0 * math.pi), rng.uniform(0.0, 2.0 * math.pi),
                     rng.uniform(0.85, 1.15)) for name, _, _ in sats}
    ambiguities = {}
    slip_targets = {}
    injected = {f"{SYSTEM_SHORT[s]}M{sig[1][1:]}": [] for s in SIGNALS for sig in SIGNALS[s]}
    epochs = []
    for i in range(EPOCHS):
        t = i * INTERVAL
        dt_rx = receiver_clock(t)
        iono_v = vertical_ionosphere(t)
        in_view = []
        for name, orbit, (clk0, clk1) in sats:
            pos = orbit.position(t)
            az, el = topocentric(site, SITE_LAT, SITE_LON, pos)
            if trace is not None:
                trace[0].append((t, name, az, el, visible(az, el)))
            if not visible(az, el):
                ambiguities.pop(name, None)     # a new pass starts with new ambiguities
                continue
            in_view.append((el, name, orbit, clk0 + clk1 * t, az))
        for system, band, at, cycles, flagged in SLIPS:
            if t == at:
                top = max((el, name) for el, name, *_ in in_view if name[0] == system)
                slip_targets[(top[1], band)] = (cycles, flagged)
        records = []
        for el, name, orbit, dt_sat, az in sorted(in_view, key=lambda v: ("GE".index(v[1][0]), v[1])):
            system = name[0]
            reflector_phase, ground_phase, iono_gradient = traits[name]
            rho = signal_range(site, orbit, t)
            common = rho + C * (dt_rx - dt_sat) + troposphere(el)
            iono_l1 = iono_v * iono_gradient * ionosphere_mapping(el)
            sin_el = math.sin(math.radians(el))
            fade = math.exp(-(el - ELEVATION_MASK) / 20.0)
            ambiguity = ambiguities.setdefault(
                name, [rng.randint(-300000, 300000) for _ in SIGNALS[system]])
            fields = []
            for b, (band, code, phase, snr, freq, noise0, mp0, cn0_zenith) in enumerate(SIGNALS[system]):
                wavelength = C / freq
                iono = iono_l1 * (1575.42e6 / freq) ** 2
                # Code multipath from a second, farther reflector, fading as the satellite climbs.
                mp = mp0 * fade * math.cos(4.0 * math.pi * 6.0 * sin_el / wavelength + reflector_phase)
                code_error = mp + rng.gauss(0.0, noise0 / math.sqrt(sin_el))
                injected[f"{SYSTEM_SHORT[system]}M{code[1:]}"].append(code_error)
                if trace is not None:
                    trace[1].append((t, name, f"{SYSTEM_SHORT[system]}M{code[1:]}", code_error))
                # Ground reflection below the antenna: the direct and reflected signals beat.
                ratio = 0.4 * math.exp(-el / 15.0)
                beat = 4.0 * math.pi * ANTENNA_HEIGHT * sin_el / wavelength + ground_phase
                ripple = 20.0 * math.log10(math.hypot(1.0 + ratio * math.cos(beat), ratio * math.sin(beat)))
                phase_mp = wavelength / (2.0 * math.pi) * math.atan2(ratio * math.sin(beat),
                                                                     1.0 + ratio * math.cos(beat))
                cn0 = cn0_zenith - 16.0 * (1.0 - sin_el) ** 2 + ripple + rng.gauss(0.0, 0.25)
                strength = min(9, max(1, int(cn0 // 6)))
                lli = None
                slip = slip_targets.pop((name, band), None)
                if slip is not None:
                    ambiguity[b] += slip[0]
                    lli = 1 if slip[1] else None
                pseudorange = common + iono + code_error
                carrier = (common - iono + phase_mp + rng.gauss(0.0, 0.002)) / wavelength + ambiguity[b]
                fields.append((pseudorange, None, strength))
                fields.append((carrier, lli, strength))
                fields.append((round(cn0, 1), None, strength))
            records.append((name, fields))
        epochs.append((t, records))
    return sats, epochs, injected


def header_line(content, label):
    return f"{content:<60}{label}\n"


def obs_file(epochs):
    site = geodetic_to_ecef(SITE_LAT, SITE_LON, SITE_HEIGHT)
    first, last = calendar(0.0), calendar((EPOCHS - 1) * INTERVAL)
    lines = [
        header_line(f"{'3.05':>9}{'':11}{'OBSERVATION DATA':<20}M", "RINEX VERSION / TYPE"),
        header_line(f"{'make_sample.py':<20}{'kestrune_mp':<20}20240301 120000 UTC", "PGM / RUN BY / DATE"),
        header_line("Synthetic station day: simulated, not observed", "COMMENT"),
        header_line("Antenna 2.0 m above flat ground; building to the NE", "COMMENT"),
        header_line(MARKER, "MARKER NAME"),
        header_line("KEST 00001", "MARKER NUMBER"),
        header_line("GEODETIC", "MARKER TYPE"),
        header_line(f"{'kestrune_mp':<20}Sample data", "OBSERVER / AGENCY"),
        header_line(f"{'0001':<20}{'KESTRUNE SIM':<20}1.0", "REC # / TYPE / VERS"),
        header_line(f"{'0001':<20}{'SIMANT          NONE':<20}", "ANT # / TYPE"),
        header_line(f"{site[0]:14.4f}{site[1]:14.4f}{site[2]:14.4f}", "APPROX POSITION XYZ"),
        header_line(f"{ANTENNA_HEIGHT:14.4f}{0.0:14.4f}{0.0:14.4f}", "ANTENNA: DELTA H/E/N"),
    ]
    for system, signals in SIGNALS.items():
        codes = [c for sig in signals for c in sig[1:4]]
        lines.append(header_line(f"{system}  {len(codes):3d} " + " ".join(codes), "SYS / # / OBS TYPES"))
    lines += [
        header_line("DBHZ", "SIGNAL STRENGTH UNIT"),
        header_line(f"{INTERVAL:10.3f}", "INTERVAL"),
        header_line("{:6d}{:6d}{:6d}{:6d}{:6d}{:13.7f}     GPS".format(*first), "TIME OF FIRST OBS"),
        header_line("{:6d}{:6d}{:6d}{:6d}{:6d}{:13.7f}     GPS".format(*last), "TIME OF LAST OBS"),
    ]
    for system, signals in SIGNALS.items():
        for sig in signals:
            lines.append(header_line(f"{system} {sig[2]} {0.0:8.5f}", "SYS / PHASE SHIFT"))
    lines += [header_line(f"{18:6d}", "LEAP SECONDS"), header_line("", "END OF HEADER")]
    for t, records in epochs:
        fields = calendar(t)
        lines.append("> {:4d} {:02d} {:02d} {:02d} {:02d}{:11.7f}  0{:3d}\n".format(*fields, len(records)))
        for name, obs in records:
            parts = [name]
            for value, lli, strength in obs:
                indicator = " " if lli is None else f"{lli:1d}"
                parts.append(f"{value:14.3f}{indicator}{strength:1d}")
            lines.append("".join(parts).rstrip() + "\n")
    return "".join(lines).encode("ascii")


def sp3_file(sats):
    start, stop = -ORBIT_MARGIN, (EPOCHS - 1) * INTERVAL + ORBIT_MARGIN
    count = int(math.ceil((stop - start) / ORBIT_STEP)) + 1
    first = calendar(start)
    jd = julian_date(*first)
    mjd = round(jd - 2400000.5 - (first[3] * 3600 + first[4] * 60 + first[5]) / 86400.0)
    day_fraction = (first[3] * 3600 + first[4] * 60 + first[5]) / 86400.0
    gps_seconds = round((jd - julian_date(1980, 1, 6, 0, 0, 0)) * 86400.0)
    week, sow = divmod(gps_seconds, 7 * 86400)
    names = [name for name, _, _ in sats]
    lines = [
        "#cP{:4d} {:2d} {:2d} {:2d} {:2d} {:11.8f} {:7d} ORBIT IGS20 CIR  KSTR\n".format(*first, count),
        f"## {week:4d} {sow:15.8f} {ORBIT_STEP:14.8f} {mjd:5d} {day_fraction:15.13f}\n",
    ]
    rows = max(5, math.ceil(len(names) / 17))
    for row in range(rows):
        chunk = "".join(names[row * 17:(row + 1) * 17]).ljust(51).replace("   ", "  0")
        lead = f"+  {len(names):3d}   " if row == 0 else "+        "
        lines.append(f"{lead}{chunk}\n")
    for row in range(rows):
        accuracy = "".join(f"{5:3d}" for _ in names[row * 17:(row + 1) * 17]).ljust(51).replace("   ", "  0")
        lines.append(f"++       {accuracy}\n")
    lines += [
        "%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n",
        "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n",
        "%f  1.2500000  1.025000000  0.00000000000  0.000000000000000\n",
        "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000\n",
        "%i    0    0    0    0      0      0      0      0         0\n",
        "%i    0    0    0    0      0      0      0      0         0\n",
        "/* SYNTHETIC CIRCULAR ORBITS FOR THE KESTRUNE_MP SAMPLE DAY\n",
        "/* NOT A PRODUCT OF ANY ANALYSIS CENTRE\n",
        "/*\n",
        "/*\n",
    ]
    for k in range(count):
        t = start + k * ORBIT_STEP
        lines.append("*  {:4d} {:2d} {:2d} {:2d} {:2d} {:11.8f}\n".format(*calendar(t)))
        for name, orbit, (clk0, clk1) in sats:
            x, y, z = orbit.position(t)
            clock = (clk0 + clk1 * t) * 1e6
            lines.append(f"P{name}{x / 1000.0:14.6f}{y / 1000.0:14.6f}{z / 1000.0:14.6f}{clock:14.6f}\n")
    lines.append("EOF\n")
    return "".join(lines).encode("ascii")


def nav_file(sats):
    """RINEX 3.05 navigation records that reproduce the circular orbits exactly: e = 0, the
    argument of latitude in M0, the node in the Earth-fixed terms of the user algorithm
    (Omega0 - omega_e * toe), and for Galileo the mean motion its own GM misses in delta-n."""
    lines = [
        header_line(f"{'     3.05':<20}{'N: GNSS NAV DATA':<20}M: MIXED", "RINEX VERSION / TYPE"),
        header_line(f"{'make_sample.py':<20}{'kestrune_mp':<20}20240301 120000 UTC", "PGM / RUN BY / DATE"),
        header_line("SYNTHETIC BROADCAST ORBITS FOR THE KESTRUNE_MP SAMPLE DAY", "COMMENT"),
        header_line(f"{18:6d}", "LEAP SECONDS"),
        header_line("", "END OF HEADER"),
    ]
    jd_start = julian_date(*START)
    start_gps = round((jd_start - julian_date(1980, 1, 6, 0, 0, 0)) * 86400.0)

    def fields(values, lead):
        return lead + "".join(f"{v:19.12e}" for v in values) + "\n"

    def angle(a):
        return math.remainder(a, 2.0 * math.pi)

    t = -ORBIT_MARGIN
    while t <= (EPOCHS - 1) * INTERVAL + ORBIT_MARGIN:
        week, sow = divmod(start_gps + round(t), 7 * 86400)
        stamp = "{:4d} {:02d} {:02d} {:02d} {:02d} {:02d}".format(*calendar(t))
        for name, orbit, (clk0, clk1) in sats:
            galileo = name[0] == "E"
            gm = GM_GALILEO if galileo else GM
            delta_n = orbit.motion - math.sqrt(gm / orbit.radius ** 3)
            m0 = angle(orbit.u0 + orbit.motion * t)
            node = angle(orbit.raan - orbit.theta0 - OMEGA_EARTH * t + OMEGA_EARTH * sow)
            issue = int(t // NAV_STEP) % 256
            lines.append(fields([clk0 + clk1 * t, clk1, 0.0], f"{name} {stamp}"))
            lines.append(fields([issue, 0.0, delta_n, m0], "    "))
            lines.append(fields([0.0, 0.0, 0.0, math.sqrt(orbit.radius)], "    "))
            lines.append(fields([sow, 0.0, node, 0.0], "    "))
            lines.append(fields([math.asin(orbit.si), 0.0, 0.0, 0.0], "    "))
            lines.append(fields([0.0, 517.0 if galileo else 1.0, week, 0.0], "    "))
            lines.append(fields([3.12 if galileo else 2.0, 0.0, 0.0, 0.0 if galileo else issue], "    "))
            lines.append(fields([sow - 30.0] if galileo else [sow - 30.0, 4.0], "    "))
        t += NAV_STEP
    return "".join(lines).encode("ascii")


def generate():
    """(observation file bytes gzip-compressed, orbit file bytes, injected code errors per label)."""
    rng = random.Random(SEED)
    sats, epochs, injected = simulate(rng)
    obs = gzip.compress(obs_file(epochs), compresslevel=9, mtime=0)
    return obs, sp3_file(sats), injected


def compact_obs(obs):
    """The gzip'd Compact RINEX of the gzip'd observation file."""
    text = compact(gzip.decompress(obs).decode("ascii"))
    return gzip.compress(text.encode("ascii"), compresslevel=9, mtime=0)


def main(argv):
    out = Path(argv[0]) if argv else Path(__file__).resolve().parent / "data"
    out.mkdir(parents=True, exist_ok=True)
    obs, sp3, injected = generate()
    crx = compact_obs(obs)
    (out / OBS_NAME).write_bytes(obs)
    (out / CRX_NAME).write_bytes(crx)
    (out / SP3_NAME).write_bytes(sp3)
    nav = nav_file(build_satellites(random.Random(SEED)))
    (out / NAV_NAME).write_bytes(nav)
    print(f"{out / OBS_NAME}: {len(obs)} bytes")
    print(f"{out / CRX_NAME}: {len(crx)} bytes")
    print(f"{out / SP3_NAME}: {len(sp3)} bytes")
    print(f"{out / NAV_NAME}: {len(nav)} bytes")
    for label, errors in sorted(injected.items()):
        rms = math.sqrt(sum(e * e for e in errors) / len(errors))
        print(f"  injected code error {label}: rms {rms:.3f} m over {len(errors)} samples")


if __name__ == "__main__":
    main(sys.argv[1:])
