"""What the report needs from the extension, gathered in one place.

Everything the summary, the plots and the files read comes from `load`: the observation file,
the orbits, the multipath analysis with its estimates as columns, the cycle slips, the SNR
wavelet analysis, the Fresnel footprints and the quality figures as plain values. The figures
are computed here from the module's analyses; nothing else in the package calls the module's
analyses directly.
"""
from __future__ import annotations

import gzip
import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from datetime import UTC, datetime
from pathlib import Path
from typing import Any

import numpy as np

import kestrune_mp as km

SYSTEM_ORDER = "GRECJIS"   # the usual order of constellations in a station report
SHORT_NAMES = {"GPS": "G", "GLO": "R", "GAL": "E", "BDS": "C", "QZS": "J", "SBS": "S", "IRN": "I",
               "MIX": "M"}
ELEVATION_STEP = 10.0      # degrees: the bins of multipath RMS against elevation
AZIMUTH_STEP = 10.0        # degrees: the sky-plot cells
SNR_ELEVATION_STEP = 5.0   # degrees: the bins of SNR against elevation
# Estimates that orbits could not place keep the analysis's placeholder direction.
PLACEHOLDER_ELEVATION, PLACEHOLDER_AZIMUTH = 45.0, 0.0
SCHEMA_VERSION = 1
# What this build of the module offers beyond the analyses every build has: the quality check
# with its columnar exports, and broadcast navigation files as orbits.
HAS_QUALITY = hasattr(km, "check_quality") and hasattr(km, "estimate_columns")
HAS_NAV = hasattr(km, "read_nav")
_optional: Any = km   # reaches the names that only some builds have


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
    data: Any               # Sp3Data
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
    footprints: list[dict[str, Any]] = field(default_factory=list)
    check: Any = None                      # the module's QualityReport, where the build has one
    quality: dict[str, Any] = field(default_factory=dict)   # what quality.json holds
    # What the figures show, from the quality check where there is one:
    mp_bins: dict[str, list[dict[str, Any]]] = field(default_factory=dict)   # label -> 10° bins above the mask
    sky_cells: list[dict[str, Any]] = field(default_factory=list)            # all signals above the mask
    completeness: list[dict[str, Any]] = field(default_factory=list)         # per system and signal
    completeness_of: str = ""                                                # what was counted

    @property
    def has_elevations(self) -> bool:
        return self.placed is not None and self.placed[0] > 0


# ---- inputs ------------------------------------------------------------------------------------

def _head(path: Path) -> str:
    """The first bytes of a file as text, through gzip when packed; '' when not readable so."""
    try:
        with path.open("rb") as f:
            raw = f.read(4096)
        if raw[:2] == b"\x1f\x8b":
            with gzip.open(path, "rb") as f:
                raw = f.read(4096)
    except (OSError, EOFError):
        return ""
    return raw.decode("latin-1")


def _file_kind(path: Path) -> str | None:
    """'navigation', 'orbits', 'observations' or None (unknown), from the first header line."""
    head = _head(path)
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


def _check_file(path: Path, what: str) -> None:
    if not path.exists():
        raise InputError(f"{what} {path}: no such file")
    if path.is_dir():
        raise InputError(f"{what} {path}: is a folder, not a file")


def read_observations(path: Path) -> Any:
    _check_file(path, "observation file")
    kind = _file_kind(path)
    if kind not in (None, "observations"):
        raise InputError(f"observation file {path}: this is {KIND_TEXT[kind]}, not RINEX observations")
    try:
        obs = km.read_rinex_obs(str(path))
    except (OSError, ValueError) as e:
        raise InputError(f"observation file {path}: {e}") from None
    if obs.num_epochs == 0:
        raise InputError(f"observation file {path}: no observation epochs in it "
                         "(not a RINEX observation file?)")
    return obs


def read_orbits(path: Path) -> Orbits:
    _check_file(path, "orbit file")
    kind = _file_kind(path)
    if kind == "navigation":
        if not HAS_NAV:
            raise InputError(f"orbit file {path}: broadcast navigation files are not read by this "
                             "build of kestrune_mp; give an SP3 file")
        try:
            nav = _optional.read_nav(str(path))
        except (OSError, ValueError) as e:
            raise InputError(f"orbit file {path}: {e}") from None
        if nav.num_ephemerides == 0:
            raise InputError(f"orbit file {path}: no usable ephemerides in it")
        return Orbits(path, nav, f"{path.name} (broadcast navigation, {nav.num_satellites} satellites, "
                                 f"{nav.num_ephemerides} ephemerides)")
    if kind in ("observations", "other RINEX"):
        raise InputError(f"orbit file {path}: this is {KIND_TEXT[kind]}, not orbits")
    try:
        sp3 = km.read_sp3(str(path))
    except (OSError, ValueError) as e:
        raise InputError(f"orbit file {path}: {e}") from None
    if sp3.num_epochs == 0:
        raise InputError(f"orbit file {path}: no orbit records in it")
    return Orbits(path, sp3, f"{path.name} ({sp3.num_satellites} satellites, {sp3.num_epochs} epochs, "
                             f"{sp3.interval:g} s)")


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


def estimate_columns(results: Any, placed: bool) -> Estimates:
    """The estimates as columns; unplaced ones (the analysis's placeholder) get NaN directions."""
    if HAS_QUALITY:
        return _exported_columns(results, placed)
    return _object_columns(results, placed)


def _exported_columns(results: Any, placed: bool) -> Estimates:
    """From the module's column export: no Python object per estimate."""
    cols = _optional.estimate_columns(results)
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


def _object_columns(results: Any, placed: bool) -> Estimates:
    """From the estimate objects, for builds without the column export."""
    estimates = results.estimates
    n = len(estimates)
    epochs = [e.epoch for e in estimates]
    sats = [e.satellite for e in estimates]
    # An estimate names its pseudorange code; the statistics give the signal label of each.
    label_of = {(s.system, s.code): s.signal for s in results.statistics}
    pairs = [(e.system, e.signal) for e in estimates]
    signals = [label_of.get(p) or f"{p[0]}??M{p[1][1:]}" for p in pairs]
    times: dict[str, float] = {iso: unix_seconds(iso) for iso in dict.fromkeys(epochs)}
    satellites = sorted(set(sats), key=satellite_key)
    labels = sorted(set(signals), key=signal_key)
    sat_index = {s: i for i, s in enumerate(satellites)}
    label_index = {s: i for i, s in enumerate(labels)}
    elevation = np.fromiter((e.elevation for e in estimates), np.float64, n)
    azimuth = np.fromiter((e.azimuth for e in estimates), np.float64, n)
    _unplaced_to_nan(elevation, azimuth, placed)
    snr = np.fromiter((math.nan if e.snr is None else e.snr for e in estimates), np.float64, n)
    return Estimates(
        time=np.fromiter((times[t] for t in epochs), np.float64, n),
        satellite=np.fromiter((sat_index[s] for s in sats), np.int32, n),
        satellites=satellites,
        signal=np.fromiter((label_index[s] for s in signals), np.int32, n),
        labels=labels,
        value=np.fromiter((e.mp_value for e in estimates), np.float64, n),
        elevation=elevation, azimuth=azimuth, snr=snr)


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


def ellipse_points(centre: float, a: float, b: float, azimuth: float, n: int = 36) -> np.ndarray:
    """(n + 1, 2) east/north points (m) of a footprint ellipse, closed: major axis `a` along
    the azimuth, its centre `centre` metres from the antenna foot."""
    az = math.radians(azimuth)
    along = np.array([math.sin(az), math.cos(az)])
    across = np.array([math.cos(az), -math.sin(az)])
    s = np.linspace(0.0, 2 * math.pi, n + 1)
    return centre * along + np.outer(a * np.cos(s), along) + np.outer(b * np.sin(s), across)


# ---- quality figures ---------------------------------------------------------------------------

def _rms(values: np.ndarray) -> float:
    return float(np.sqrt(np.mean(values * values)))


def elevation_bins(step: float = ELEVATION_STEP) -> np.ndarray:
    return np.arange(0.0, 90.0 + step / 2, step)


def binned_rms(elevation: np.ndarray, value: np.ndarray, step: float = ELEVATION_STEP) -> list[dict[str, Any]]:
    """RMS of `value` per non-empty elevation bin [lo, hi) (90° falls in the last bin)."""
    edges = elevation_bins(step)
    index = np.clip(np.floor(elevation / step).astype(np.int64), 0, len(edges) - 2)
    out = []
    for k in range(len(edges) - 1):
        v = value[index == k]
        if len(v):
            out.append({"lo": float(edges[k]), "hi": float(edges[k + 1]), "count": int(len(v)), "rms": _rms(v)})
    return out


def sky_cells(est: Estimates, mask: np.ndarray) -> list[dict[str, Any]]:
    """Multipath RMS per azimuth × elevation cell over all signals, cells with data only."""
    az = np.mod(est.azimuth[mask], 360.0)
    el = est.elevation[mask]
    v = est.value[mask]
    nz = int(round(360.0 / AZIMUTH_STEP))
    ne = int(round(90.0 / ELEVATION_STEP))
    cell = (np.clip(np.floor(az / AZIMUTH_STEP), 0, nz - 1).astype(np.int64) * ne
            + np.clip(np.floor(el / ELEVATION_STEP), 0, ne - 1).astype(np.int64))
    counts = np.bincount(cell, minlength=nz * ne)
    sums = np.bincount(cell, weights=v * v, minlength=nz * ne)
    out = []
    for c in np.flatnonzero(counts):
        out.append({"az": float(c // ne * AZIMUTH_STEP), "el": float(c % ne * ELEVATION_STEP),
                    "count": int(counts[c]), "rms": float(math.sqrt(sums[c] / counts[c]))})
    return out


def _completeness(obs: Any) -> list[dict[str, Any]]:
    """SNR observations present per system and S code against those expected over each
    satellite's pass (its first to last epoch with that code, at the file's interval)."""
    interval = obs.interval or 30.0
    epochs = np.array(sorted({unix_seconds(e.to_iso()) for e in obs.epochs()}))
    counts: dict[tuple[str, str], list[int]] = {}
    for sat in obs.satellites():
        for series in obs.get_snr_series(sat.id):
            t = series.times
            if not t:
                continue
            expected = int(np.searchsorted(epochs, t[-1] + interval / 2) - np.searchsorted(epochs, t[0] - interval / 2))
            cell = counts.setdefault((sat.id[0], series.code), [0, 0])
            cell[0] += len(t)
            cell[1] += max(expected, len(t))
    out = []
    for (system, code), (present, expected) in sorted(counts.items(), key=lambda kv: (system_key(kv[0][0]), kv[0][1][1], kv[0][1])):
        out.append({"system": system, "code": code, "present": present, "expected": expected,
                    "percent": 100.0 * present / expected if expected else None})
    return out


def _gaps(times: np.ndarray, interval: float) -> list[dict[str, Any]]:
    steps = np.diff(times)
    out = []
    for k in np.flatnonzero(steps > 1.5 * interval):
        out.append({"start": iso(times[k]), "end": iso(times[k + 1]), "seconds": float(steps[k]),
                    "missing_epochs": int(round(steps[k] / interval)) - 1})
    return out


def iso(t: float) -> str:
    """Seconds since 1970 as the module's ISO 8601 text (milliseconds, Z)."""
    return datetime.fromtimestamp(float(t), UTC).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def quality(site: SiteData) -> dict[str, Any]:
    """The quality figures as plain values, in the layout of the module's quality check
    (schema version 1) as far as the multipath analysis can fill it, for builds without that
    check. Multipath counts, RMS and bins are over the placed estimates above the mask; the
    weighted RMS is the analysis's own over all its estimates; completeness per signal counts
    SNR observations over each satellite's pass."""
    obs, est = site.obs, site.estimates
    position = obs.approx_position
    first, last = obs.first_epoch(), obs.last_epoch()
    times = np.array(sorted({unix_seconds(e.to_iso()) for e in obs.epochs()}))
    interval = obs.interval
    expected = int(round((times[-1] - times[0]) / interval)) + 1 if interval and len(times) else len(times)
    above = ~np.isnan(est.elevation) & (est.elevation >= site.cutoff)
    notes = ["figures from the multipath analysis: this build of kestrune_mp has no quality check"]
    if not site.has_elevations:
        notes.append("no orbits placed the satellites: figures under the elevation mask are absent")
    multipath = []
    for s in sorted(site.results.statistics, key=lambda s: signal_key(s.signal)):
        k = est.labels.index(s.signal) if s.signal in est.labels else -1
        mine = (est.signal == k) & above if site.has_elevations else est.signal == k
        v, el = est.value[mine], est.elevation[mine]
        multipath.append({
            "signal": s.signal, "system": s.system, "code": s.code, "count": int(len(v)),
            "rms": _rms(v) if len(v) else None, "weighted_rms": s.weighted_rms,
            "mean": float(np.mean(v)) if len(v) else None,
            "bins": [{"elevation_min": b["lo"], "elevation_max": b["hi"], "count": b["count"], "rms": b["rms"]}
                     for b in binned_rms(el, v)] if site.has_elevations else [],
            "cells": [{"azimuth_min": c["az"], "elevation_min": c["el"], "count": c["count"], "rms": c["rms"]}
                      for c in sky_cells(est, mine)] if site.has_elevations else [],
        })
    by_test: dict[str, int] = {}
    for slip in site.slips:
        by_test[slip.method] = by_test.get(slip.method, 0) + 1
    signals = _completeness(obs)
    present = sum(r["present"] for r in signals)
    total = sum(r["expected"] for r in signals)
    completeness = 100.0 * obs.num_epochs / expected if expected else None
    return {
        "schema_version": SCHEMA_VERSION,
        "marker": obs.marker_name,
        "elevation_cutoff": site.cutoff,
        "elevations": site.has_elevations,
        "receiver": None if position is None else [position.x, position.y, position.z],
        "notes": notes,
        "completeness": {"epochs": completeness, "observations": 100.0 * present / total if total else None},
        "span": {
            "first": None if first is None else first.to_iso(),
            "last": None if last is None else last.to_iso(),
            "interval": interval, "records": obs.num_epochs, "epochs": int(len(times)),
            "expected_epochs": expected, "completeness": completeness,
            "gaps": _gaps(times, interval) if interval else [],
        },
        "signals": [{"system": r["system"], "code": r["code"], "kind": "snr", "present": r["present"],
                     "expected": r["expected"], "completeness": r["percent"]} for r in signals],
        "slips": {"events": len({(slip.satellite, slip.epoch) for slip in site.slips}), "by_test": by_test,
                  "by_signal": [{"signal": k, "slips": n} for k, n in site.results.cycle_slip_counts.items()]},
        "multipath": multipath,
    }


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
    results = km.MultipathAnalyzer(obs, elevation_cutoff=cutoff).analyze()
    placed = None
    placements: list[int] = []
    if orbits:
        position = obs.approx_position
        if position is None:
            raise InputError(f"observation file {obs_path}: no approximate position in its header, "
                             "so orbits cannot place the satellites")
        step("elevations")
        # Later orbit files fill what earlier ones could not place.
        placed = (0, results.total_estimates())
        for o in orbits:
            computed, failed = results.compute_elevations(o.data, position)
            placements.append(computed)
            placed = (max(placed[0], computed), min(placed[1], failed))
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
    if site.has_elevations and obs.approx_position is not None:
        step("Fresnel zones")
        site.footprints = footprints(est, antenna_height)
    step("quality figures")
    if HAS_QUALITY:
        # The orbits that placed the most estimates serve the check (it takes one source).
        best = max(range(len(orbits)), key=lambda k: placements[k]) if orbits else None
        site.check = _optional.check_quality(obs, None if best is None else orbits[best].data,
                                             elevation_cutoff=cutoff)
        site.quality = site.check.to_dict()
        kind, site.completeness_of = "code", "pseudoranges above the mask"
    else:
        site.quality = quality(site)
        kind, site.completeness_of = "snr", "SNR observations over each satellite's pass"
    _figures(site, kind)
    # What the report itself adds to the quality figures: its inputs and what it wrote.
    site.quality["report"] = {
        "observations": obs_path.name, "orbits": [o.path.name for o in orbits],
        "placed": None if placed is None else {"placed": placed[0], "unplaced": placed[1]},
        "estimates": len(est), "cycle_slips": len(slips), "antenna_height": antenna_height,
        "footprints": len(site.footprints),
    }
    return site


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
                          "expected": s["expected"], "percent": s["completeness"]}
                         for s in site.quality["signals"] if s["kind"] == kind and s["completeness"] is not None]


