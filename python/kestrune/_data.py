"""What the report needs from the extension, gathered in one place.

Everything the summary, the plots and the files read comes from `load`: the observation file,
the orbits (precise or broadcast), the multipath analysis with its estimates as columns (the
module's column export: no Python object per estimate), the cycle slips, the SNR wavelet
analysis, the Fresnel footprints and the module's quality check with its figures as plain
values. Nothing else in the package calls the module's analyses directly.
"""
from __future__ import annotations

import gzip
import io
import math
import tempfile
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from datetime import UTC, datetime
from pathlib import Path
from typing import Any

import numpy as np

import kestrune_mp as km

from . import _inputs

SYSTEM_ORDER = "GRECJIS"   # the usual order of constellations in a station report
SHORT_NAMES = {"GPS": "G", "GLO": "R", "GAL": "E", "BDS": "C", "QZS": "J", "SBS": "S", "IRN": "I",
               "MIX": "M"}
SNR_ELEVATION_STEP = 5.0   # degrees: the bins of SNR against elevation
# The SNR picture wants satellites that cross the sky: a ground reflection's ripple shows as the
# elevation changes. Geostationary ones are left out by their PRNs (every SBAS satellite, the
# BeiDou GEOs, QZSS's GEO), and, where orbits place them, any whose elevation moves less than
# this over its analysed series.
SNR_MIN_ELEVATION_SWEEP = 10.0   # degrees
SNR_SWEEP_SAMPLES = 13           # epochs of a series at which the orbits are asked
GEOSTATIONARY_PRNS = {"C": set(range(1, 6)) | set(range(59, 64)), "J": {7}}
# Estimates that orbits could not place keep the analysis's placeholder direction.
PLACEHOLDER_ELEVATION, PLACEHOLDER_AZIMUTH = 45.0, 0.0


class InputError(Exception):
    """An input the report cannot use; its text is the one line the user sees."""


def system_key(letter: str) -> tuple[int, str]:
    return (SYSTEM_ORDER.index(letter) if letter in SYSTEM_ORDER else len(SYSTEM_ORDER), letter)


def satellite_key(sat: str) -> tuple[int, str, str]:
    return (*system_key(sat[0]), sat[1:].zfill(3))


def signal_key(label: str) -> tuple[int, str, str, str]:
    """GPSM1C: system order, band digit, then attribute."""
    return (*system_key(SHORT_NAMES.get(label[:3], "?")), label[4], label)


@dataclass
class Estimates:
    """The multipath estimates as columns, one entry per estimate."""
    time: np.ndarray        # s since 1970-01-01 in the file's own time scale (float64)
    satellite: np.ndarray   # index into `satellites` (int32)
    satellites: list[str]   # "G05", in system then PRN order
    signal: np.ndarray      # index into `labels` (int32)
    labels: list[str]       # signal labels such as "GPSM1C", in system, band, attribute order
    value: np.ndarray       # code multipath, m
    elevation: np.ndarray   # degrees; NaN where no orbit placed the estimate
    azimuth: np.ndarray     # degrees clockwise from north; NaN where unplaced
    snr: np.ndarray         # dB-Hz of the signal's SNR observation; NaN where none

    def __len__(self) -> int:
        return len(self.value)


@dataclass
class Orbits:
    path: Path
    data: Any               # Sp3Data or NavData
    label: str              # one line for the station table


@dataclass
class SiteData:
    obs: Any
    obs_path: Path
    orbits: list[Orbits]
    results: Any                           # AnalysisResults
    placed: tuple[int, int] | None         # (placed, not placed) estimates, None without orbits
    estimates: Estimates
    slips: list[Any]                       # CycleSlip objects
    snr: dict[str, Any]                    # analyze_snr_wavelets' result
    cutoff: float                          # elevation mask, degrees
    antenna_height: float                  # m above the reflector
    antenna_height_given: bool = False     # the user gave it (the reflector section checks it)
    footprints: list[dict[str, Any]] = field(default_factory=list)
    check: Any = None                      # the module's QualityReport, where the build has one
    quality: dict[str, Any] = field(default_factory=dict)   # what quality.json holds
    # What the figures show, from the quality check where there is one:
    mp_bins: dict[str, list[dict[str, Any]]] = field(default_factory=dict)   # label -> 10° bins above the mask
    sky_cells: list[dict[str, Any]] = field(default_factory=list)            # all signals above the mask
    completeness: list[dict[str, Any]] = field(default_factory=list)         # per system and signal
    completeness_of: str = ""                                                # what was counted
    snr_stationary: set[str] = field(default_factory=set)   # left out of the SNR picture
    obstruction: list[dict[str, Any]] = field(default_factory=list)   # sky cells: expected, tracked

    @property
    def masked(self) -> bool:
        """Whether the quality figures stand under the elevation mask (orbits and a position)."""
        return bool(self.quality.get("elevations"))

    @property
    def has_elevations(self) -> bool:
        return self.placed is not None and self.placed[0] > 0


# ---- inputs ------------------------------------------------------------------------------------

def _head(raw: bytes) -> str:
    """The first bytes of a file as text, through gzip when packed; '' when not readable so."""
    if raw[:2] == b"\x1f\x8b":
        try:
            with gzip.GzipFile(fileobj=io.BytesIO(raw)) as f:
                raw = f.read(4096)
        except (OSError, EOFError):
            return ""
    return raw[:4096].decode("latin-1")


def _first_bytes(path: Path) -> bytes:
    """Enough of a regular file for `_head` (a gzip member's start holds 4 KiB of text)."""
    try:
        with path.open("rb") as f:
            return f.read(65536)
    except OSError:
        return b""


def _file_kind(raw: bytes) -> str | None:
    """'navigation', 'orbits', 'observations' or None (unknown), from the first header line."""
    head = _head(raw)
    first = head.splitlines()[0] if head else ""
    if first.startswith("CRINEX") or (first[60:80].startswith("RINEX VERSION") and first[20:21] == "O"):
        return "observations"
    if first[60:80].startswith("RINEX VERSION"):
        return "navigation" if first[20:21] in "NGH" or "NAV" in first[20:60] else "other RINEX"
    if first.startswith("#") and first[1:2] in "abcd":
        return "orbits"
    return None


KIND_TEXT = {"navigation": "a broadcast navigation file", "orbits": "an SP3 orbit file",
             "other RINEX": "a RINEX file of another kind", "observations": "an observation file"}
# What reading an observation file with no epochs says (write_snr_table with a path says it too).
NO_EPOCHS = "no observation epochs in it (not a RINEX observation file?)"


def _check_file(path: Path, what: str) -> bytes | None:
    """Refuses what no reader can take; the whole content of a stream (a pipe such as
    `<(zcat file)`, a named FIFO, /dev/stdin), read here once since it cannot be read twice;
    None for a regular file."""
    text = str(path)
    why = _inputs.unusable(text)
    if why is not None and why.startswith("a folder"):
        raise InputError(f"{what} {path}: is a folder, not a file")
    if why is not None:
        raise InputError(f"{what} {path}: {why}")
    if not path.exists():
        raise InputError(f"{what} {path}: no such file")
    if not _inputs.is_stream(text):
        return None
    try:
        with path.open("rb") as f:
            return f.read()
    except OSError as e:
        raise InputError(f"{what} {path}: {e.strerror or e}") from None


def _checked_observation_file(path: Path) -> bytes | None:
    """The checks of an observation file before it is read; a stream's bytes, None for a
    regular file."""
    data = _check_file(path, "observation file")
    kind = _file_kind(_first_bytes(path) if data is None else data[:65536])
    if kind not in (None, "observations"):
        raise InputError(f"observation file {path}: this is {KIND_TEXT[kind]}, not RINEX observations")
    return data


def _read_checked(path: Path, data: bytes | None) -> Any:
    try:
        obs = km.read_rinex_obs(str(path)) if data is None else km.read_rinex_obs_bytes(data, path.name)
    except (OSError, ValueError) as e:
        raise InputError(f"observation file {path}: {e}") from None
    if obs.num_epochs == 0:
        raise InputError(f"observation file {path}: {NO_EPOCHS}")
    return obs


def read_observations(path: Path) -> Any:
    return _read_checked(path, _checked_observation_file(path))


def observation_input(path: Path) -> Any:
    """For a module function that reads an observation file itself: the path of a regular file
    that passes read_observations' checks (the function reads only what it needs; it fails with
    NO_EPOCHS where read_observations would), or a stream's RinexObsData, read here once."""
    data = _checked_observation_file(path)
    return str(path) if data is None else _read_checked(path, data)


def _read_orbit_file(reader: Callable[[str], Any], path: Path, data: bytes | None) -> Any:
    """The orbit readers take paths: a stream's bytes, read once, are staged in a private
    temporary file under the stream's name."""
    if data is None:
        return reader(str(path))
    with tempfile.TemporaryDirectory(prefix="kestrune-") as folder:
        staged = Path(folder) / (path.name or "orbits")
        staged.write_bytes(data)
        return reader(str(staged))


def read_orbits(path: Path) -> Orbits:
    data = _check_file(path, "orbit file")
    kind = _file_kind(_first_bytes(path) if data is None else data[:65536])
    if kind == "navigation":
        try:
            nav = _read_orbit_file(km.read_nav, path, data)
        except (OSError, ValueError) as e:
            raise InputError(f"orbit file {path}: {e}") from None
        if nav.num_ephemerides == 0:
            raise InputError(f"orbit file {path}: no usable ephemerides in it")
        return Orbits(path, nav, f"{path.name} (broadcast navigation, {nav.num_satellites} satellites, "
                                 f"{nav.num_ephemerides} ephemerides)")
    if kind in ("observations", "other RINEX"):
        raise InputError(f"orbit file {path}: this is {KIND_TEXT[kind]}, not orbits")
    try:
        sp3 = _read_orbit_file(km.read_sp3, path, data)
    except (OSError, ValueError) as e:
        raise InputError(f"orbit file {path}: {e}") from None
    # The epochs the file holds, not the count its header declares (a cut or damaged file
    # keeps the whole day's count).
    if sp3.epochs_read == 0:
        raise InputError(f"orbit file {path}: no orbit records in it")
    return Orbits(path, sp3, f"{path.name} ({sp3.num_satellites} satellites, {epochs_text(sp3)}, "
                             f"{sp3.interval:g} s)")


def epochs_text(sp3: Any) -> str:
    """The epochs read, and the header's declared count where it differs."""
    text = f"{sp3.epochs_read} epochs"
    if sp3.num_epochs != sp3.epochs_read:
        text += f" (its header declares {sp3.num_epochs})"
    return text


# ---- columns -----------------------------------------------------------------------------------

def unix_seconds(iso: str) -> float:
    return datetime.fromisoformat(iso).timestamp()


def _unplaced_to_nan(elevation: np.ndarray, azimuth: np.ndarray, placed: bool) -> None:
    unplaced = (elevation == PLACEHOLDER_ELEVATION) & (azimuth == PLACEHOLDER_AZIMUTH)
    if not placed:
        unplaced[:] = True
    elevation[unplaced] = np.nan
    azimuth[unplaced] = np.nan


def _ordered(names: list[str], key: Callable[[str], Any]) -> tuple[list[str], np.ndarray]:
    """The names in report order, and the map from their given indices to that order."""
    ordered = sorted(names, key=key)
    where = {n: i for i, n in enumerate(ordered)}
    return ordered, np.array([where[n] for n in names] or [0], dtype=np.int32)


def _times_by_satellite(time: np.ndarray, index: np.ndarray, names: Sequence[str],
                        into: dict[str, list[np.ndarray]]) -> None:
    order = np.argsort(index, kind="stable")
    bounds = np.searchsorted(index[order], np.arange(len(names) + 1))
    for k, name in enumerate(names):
        if bounds[k + 1] > bounds[k]:
            into.setdefault(name, []).append(time[order[bounds[k]:bounds[k + 1]]])


def presence(site: SiteData) -> dict[str, np.ndarray]:
    """Per satellite (system then PRN order) the epochs at which the observation store holds an
    SNR observation of any of its signals or the analysis a multipath estimate: every
    constellation the receiver tracked, SBAS and QZSS included, whether or not a multipath
    combination could be formed."""
    parts: dict[str, list[np.ndarray]] = {}
    for code in sorted({s["code"] for s in site.quality.get("signals", []) if s["kind"] == "snr"}):
        cols = site.obs.snr_columns(code)
        _times_by_satellite(np.asarray(cols["time"], dtype=np.float64), np.asarray(cols["satellite"], dtype=np.int64),
                            cols["satellites"], parts)
    est = site.estimates
    if len(est):
        _times_by_satellite(est.time, est.satellite.astype(np.int64), est.satellites, parts)
    return {sat: np.unique(np.concatenate(parts[sat])) for sat in sorted(parts, key=satellite_key)}


def estimate_columns(results: Any, placed: bool) -> Estimates:
    """The estimates as columns, from the module's column export (no Python object per
    estimate); unplaced ones (the analysis's placeholder) get NaN directions."""
    cols = km.estimate_columns(results)
    satellites, sat_map = _ordered(list(cols["satellites"]), satellite_key)
    labels, label_map = _ordered(list(cols["signals"]), signal_key)
    elevation = np.array(cols["elevation"], dtype=np.float64)
    azimuth = np.array(cols["azimuth"], dtype=np.float64)
    _unplaced_to_nan(elevation, azimuth, placed)
    return Estimates(
        time=np.asarray(cols["time"], dtype=np.float64),
        satellite=sat_map[np.asarray(cols["satellite"], dtype=np.int64)],
        satellites=satellites,
        signal=label_map[np.asarray(cols["signal"], dtype=np.int64)],
        labels=labels,
        value=np.asarray(cols["mp"], dtype=np.float64),
        elevation=elevation, azimuth=azimuth,
        snr=np.asarray(cols["snr"], dtype=np.float64))


# ---- Fresnel footprints ------------------------------------------------------------------------

def footprint_centre(elevation: float, antenna_height: float,
                     wavelength: float = km.GPS_L1_WAVELENGTH) -> float:
    """Horizontal distance (m) from the antenna foot to the centre of the first Fresnel zone:
    (h + λ/(2 sin e)) / tan e (Larson & Nievinski 2013, appendix). The specular point h/tan e
    lies nearer the antenna than the ellipse's centre."""
    e = math.radians(elevation)
    return (antenna_height + wavelength / (2.0 * math.sin(e))) / math.tan(e)


def footprints(est: Estimates, antenna_height: float) -> list[dict[str, Any]]:
    """Fresnel footprints along each satellite's track (its first signal's placed estimates),
    one per 10°×10° az/el cell, each with the distance `centre` of its ellipse's centre."""
    tracks = []
    placed = ~np.isnan(est.elevation)
    for k, sat in enumerate(est.satellites):
        mine = np.flatnonzero((est.satellite == k) & placed)
        if not len(mine):
            continue
        first_signal = est.signal[mine[0]]
        mine = mine[est.signal[mine] == first_signal]
        tracks.append((sat, est.azimuth[mine].tolist(), est.elevation[mine].tolist()))
    out: list[dict[str, Any]] = [dict(f) for f in km.fresnel_map(tracks, antenna_height)] if tracks else []
    for f in out:
        f["centre"] = footprint_centre(f["el"], antenna_height)
    return out


FRESNEL_MAP_SECTOR = 30.0   # degrees of azimuth: one zone drawn per satellite and sector


def thinned_footprints(fps: Sequence[dict[str, Any]], sector: float = FRESNEL_MAP_SECTOR) -> list[dict[str, Any]]:
    """The footprints the map draws: per satellite and azimuth sector, the one at the lowest
    elevation (the largest and farthest zone, where a reflector matters most), in the given
    order. Thousands of overlapping ellipses read as a blot; these keep every direction."""
    lowest: dict[tuple[str, int], int] = {}
    for k, f in enumerate(fps):
        key = (f["sat"], int(f["az"] % 360.0 // sector))
        if key not in lowest or f["el"] < fps[lowest[key]]["el"]:
            lowest[key] = k
    return [fps[k] for k in sorted(lowest.values())]


PASS_BREAK = 600.0   # s: a satellite hidden this long (behind a mast, a tree) is on a new pass


def pass_footprints(est: Estimates, antenna_height: float, interval: float) -> list[dict[str, Any]]:
    """One footprint per satellite pass, at the pass's lowest elevation that gives a zone (the
    largest and farthest, where a reflector matters most). A pass is a continuous stretch of the
    satellite's placed estimates (its first signal's, as `footprints` takes them): a break of
    longer than PASS_BREAK (or 1.5 intervals) ends it. Each footprint carries its pass's first and last
    epoch."""
    out: list[dict[str, Any]] = []
    placed = ~np.isnan(est.elevation)
    for k, sat in enumerate(est.satellites):
        mine = np.flatnonzero((est.satellite == k) & placed)
        if not len(mine):
            continue
        mine = mine[est.signal[mine] == est.signal[mine[0]]]
        mine = mine[np.argsort(est.time[mine], kind="stable")]
        t = est.time[mine]
        cuts = np.flatnonzero(np.diff(t) > max(PASS_BREAK, 1.5 * interval)) + 1
        for run in np.split(mine, cuts):
            zones = km.fresnel_map([(sat, est.azimuth[run].tolist(), est.elevation[run].tolist())], antenna_height)
            if not zones:
                continue
            low: dict[str, Any] = dict(min(zones, key=lambda z: float(z["el"])))
            low["centre"] = footprint_centre(low["el"], antenna_height)
            low["first"], low["last"] = float(est.time[run[0]]), float(est.time[run[-1]])
            out.append(low)
    return out


def ellipse_points(centre: float, a: float, b: float, azimuth: float, n: int = 36) -> np.ndarray:
    """(n + 1, 2) east/north points (m) of a footprint ellipse, closed: major axis `a` along
    the azimuth, its centre `centre` metres from the antenna foot."""
    az = math.radians(azimuth)
    along = np.array([math.sin(az), math.cos(az)])
    across = np.array([math.cos(az), -math.sin(az)])
    s = np.linspace(0.0, 2 * math.pi, n + 1)
    return centre * along + np.outer(a * np.cos(s), along) + np.outer(b * np.sin(s), across)


# ---- where the sky is blocked -----------------------------------------------------------------

OBSTRUCTION_EVERY = 300.0          # s between the epochs looked at: the sky moves little in 5 min
OBSTRUCTION_AZ, OBSTRUCTION_EL = 10.0, 5.0   # degrees: the cells


def tracked_samples(obs: Any, every: float = OBSTRUCTION_EVERY) -> tuple[list[float], set[tuple[str, float]]]:
    """The recorded epochs every `every` seconds from the first (unix s), and the (satellite,
    epoch) pairs among them with an SNR value present: what the receiver tracked."""
    first = unix_seconds(obs.first_epoch().to_iso())
    times: set[float] = set()
    tracked: set[tuple[str, float]] = set()
    for system in obs.satellites_by_system():
        for code in obs.observation_types(system):
            if code[0] != "S":
                continue
            cols = obs.snr_columns(system + code)
            t = np.round(np.asarray(cols["time"], dtype=np.float64), 3)
            keep = np.abs(np.remainder(t - first + every / 2, every) - every / 2) < 1e-3
            sats = list(cols["satellites"])
            chosen = t[keep].tolist()
            times.update(chosen)
            tracked.update(zip((sats[i] for i in np.asarray(cols["satellite"])[keep].tolist()), chosen))
    return sorted(times), tracked


def obstruction(obs: Any, orbits: Sequence[Any], position: Any, every: float = OBSTRUCTION_EVERY) -> list[dict[str, Any]]:
    """Per 10° azimuth × 5° elevation cell above the horizon: how often a satellite the receiver
    tracks somewhere in the file stood there at a recorded epoch (`expected`), and how often it
    was tracked there (`tracked`, an SNR value present). A blocked horizon or a new building
    shows as cells where satellites stood and were not tracked. Satellites never tracked in the
    file are left out: a receiver that does not follow a constellation's newer satellites would
    otherwise paint the whole sky. Positions from the first orbit file that has one."""
    times, tracked = tracked_samples(obs, every)
    sats = sorted({sat for sat, _ in tracked}, key=satellite_key)
    cells: dict[tuple[float, float], list[int]] = {}
    for t in times:
        epoch = km.Epoch.parse(iso(t))
        for sat in sats:
            place = next((p for p in (o.get_position(sat, epoch) for o in orbits) if p is not None), None)
            if place is None:
                continue
            az, el = km.calculate_azel(position, place)
            if el < 0.0:
                continue
            key = (OBSTRUCTION_AZ * math.floor(az % 360.0 / OBSTRUCTION_AZ),
                   min(90.0 - OBSTRUCTION_EL, OBSTRUCTION_EL * math.floor(el / OBSTRUCTION_EL)))
            cell = cells.setdefault(key, [0, 0])
            cell[0] += 1
            cell[1] += (sat, t) in tracked
    return [{"az": az, "el": el, "expected": n, "tracked": k} for (az, el), (n, k) in sorted(cells.items())]


# ---- small helpers ---------------------------------------------------------------------------

def elevation_bins(step: float) -> np.ndarray:
    return np.arange(0.0, 90.0 + step / 2, step)


def iso(t: float) -> str:
    """Seconds since 1970 as the module's ISO 8601 text (milliseconds, Z)."""
    return datetime.fromtimestamp(float(t), UTC).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


# ---- the whole gathering -----------------------------------------------------------------------

def load(obs_path: Path, orbit_paths: Sequence[Path] = (), *, cutoff: float = 10.0,
         antenna_height: float = 2.0, step: Callable[[str], None] = lambda name: None) -> SiteData:
    """Reads, analyses and places everything the report shows. `step(name)` is called as each
    long stage begins (for a progress display)."""
    step("reading observations")
    obs = read_observations(obs_path)
    step("reading orbits")
    orbits = [read_orbits(p) for p in orbit_paths]
    step("multipath analysis")
    # Every constellation of the file, as the quality check analyses them.
    systems = sorted(obs.satellites_by_system(), key=system_key)
    results = km.MultipathAnalyzer(obs, elevation_cutoff=cutoff, systems=systems).analyze()
    placed = None
    if orbits:
        position = obs.approx_position
        if position is None:
            raise InputError(f"observation file {obs_path}: no approximate position in its header, "
                             "so orbits cannot place the satellites")
        step("elevations")
        # Every file together, per satellite: precise orbits where they cover, else broadcast.
        placed = results.compute_elevations([o.data for o in orbits], position)
        if placed[0] == 0 and placed[1] > 0:
            first, last = obs.first_epoch(), obs.last_epoch()
            names = ", ".join(o.path.name for o in orbits)
            raise InputError(f"orbits {names} do not cover the observations ({first} .. {last}): "
                             "orbits of another day?")
    step("estimates")
    est = estimate_columns(results, placed is not None and placed[0] > 0)
    slips = results.cycle_slips
    step("SNR wavelets")
    snr = km.analyze_snr_wavelets(obs)
    site = SiteData(obs, obs_path, orbits, results, placed, est, slips, snr, cutoff, antenna_height)
    site.snr_stationary = stationary_satellites(snr, obs, [o.data for o in orbits])
    if site.has_elevations and obs.approx_position is not None:
        step("Fresnel zones")
        site.footprints = footprints(est, antenna_height)
        site.obstruction = obstruction(obs, [o.data for o in orbits], obs.approx_position)
    step("quality figures")
    site.check = km.check_quality(obs, [o.data for o in orbits] or None, elevation_cutoff=cutoff)
    site.quality = site.check.to_dict()
    for entry in site.quality["orbits"]:   # what each file placed, by its name
        data = orbits[entry["source"]].data
        entry["file"] = orbits[entry["source"]].path.name
        if entry["kind"] == "precise":   # the epochs read, and the header's count beside them
            entry["epochs"] = data.epochs_read
            entry["declared_epochs"] = data.num_epochs
    site.completeness_of = "pseudoranges above the mask"
    _figures(site, "code")
    # What the report itself adds to the quality figures: its inputs and what it wrote.
    site.quality["report"] = {
        "observations": obs_path.name, "orbits": [o.path.name for o in orbits],
        "placed": None if placed is None else {"placed": placed[0], "unplaced": placed[1]},
        "estimates": len(est), "cycle_slips": len(slips), "antenna_height": antenna_height,
        "footprints": len(site.footprints),
    }
    return site


def _elevation_sweep(t: np.ndarray, orbits: Sequence[Any], position: Any, sat: str) -> float | None:
    """How far (degrees) the satellite's elevation moves over the times `t` (unix s), from the
    first orbits that place it; None where none does."""
    picks = t[np.linspace(0, len(t) - 1, min(len(t), SNR_SWEEP_SAMPLES)).astype(np.int64)]
    epochs = [km.Epoch.parse(iso(x)) for x in picks.tolist()]
    for data in orbits:
        elevations = [km.compute_elevation(data, position, sat, e) for e in epochs]
        known = [e for e in elevations if e is not None]
        if len(known) >= 2:
            return max(known) - min(known)
    return None


def stationary_satellites(snr: dict[str, Any], obs: Any, orbits: Sequence[Any]) -> set[str]:
    """The satellites of the SNR analysis that stand (nearly) still in the sky: geostationary by
    their PRN, or, where orbits place them, with an elevation that moves less than
    SNR_MIN_ELEVATION_SWEEP over their analysed series."""
    position = obs.approx_position
    out = set()
    for sat, res in snr["residuals"].items():
        if sat[0] == "S" or (sat[1:].isdigit() and int(sat[1:]) in GEOSTATIONARY_PRNS.get(sat[0], ())):
            out.add(sat)
            continue
        if not orbits or position is None or len(res["t"]) < 2:
            continue
        sweep = _elevation_sweep(res["t0"] + np.asarray(res["t"], dtype=np.float64), orbits, position, sat)
        if sweep is not None and sweep < SNR_MIN_ELEVATION_SWEEP:
            out.add(sat)
    return out


def _figures(site: SiteData, kind: str) -> None:
    """What the figures show, from the quality figures: multipath bins per signal, the sky
    cells of all signals together, completeness of one kind of observation."""
    cells: dict[tuple[float, float], list[float]] = {}
    for m in site.quality["multipath"]:
        site.mp_bins[m["signal"]] = [{"lo": b["elevation_min"], "hi": b["elevation_max"], "count": b["count"],
                                      "rms": b["rms"]} for b in m["bins"]]
        for c in m["cells"]:
            cell = cells.setdefault((c["azimuth_min"], c["elevation_min"]), [0, 0.0])
            cell[0] += c["count"]
            cell[1] += c["count"] * c["rms"] ** 2
    site.sky_cells = [{"az": az, "el": el, "count": int(n), "rms": math.sqrt(sq / n)}
                      for (az, el), (n, sq) in sorted(cells.items()) if n]
    site.completeness = [{"system": s["system"], "code": s["code"], "present": s["present"],
                          "expected": s["expected"], "percent": s["completeness"],
                          "constellation": s.get("completeness_constellation")}
                         for s in sorted(site.quality["signals"], key=lambda s: (system_key(s["system"]), s["code"][1:]))
                         if s["kind"] == kind and s["completeness"] is not None]


