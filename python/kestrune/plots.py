"""The report's figures. Each function takes the data it shows and returns its matplotlib
Figure, drawn by the Agg backend (nothing is shown on screen); `png` renders one."""
from __future__ import annotations

import io
import math
from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.collections import LineCollection
from matplotlib.ticker import NullLocator

from ._data import SNR_ELEVATION_STEP, Estimates, elevation_bins, ellipse_points, system_key, unix_seconds

DPI = 100
PERIOD_TICKS_S = [30, 60, 120, 300, 600, 1200, 1800, 3600, 7200, 14400]
POINT_LIMIT = 20_000   # points drawn per panel; the binned curves always use every estimate
SYSTEM_NAMES = {"G": "GPS", "R": "GLONASS", "E": "Galileo", "C": "BeiDou", "J": "QZSS", "S": "SBAS", "I": "NavIC"}
SYSTEM_COLOURS = {"G": "tab:blue", "R": "tab:red", "E": "tab:green", "C": "tab:orange",
                  "J": "tab:purple", "S": "tab:gray", "I": "tab:brown"}


GRID_COLUMNS = 2   # panels per row: at page width a panel then keeps its fonts readable


def _grid(n: int, width: float = 3.6, height: float = 2.8) -> tuple[Figure, list[Any]]:
    cols = min(GRID_COLUMNS, max(1, n))
    rows = max(1, math.ceil(n / cols))
    fig = Figure(figsize=(width * cols, height * rows + 0.6), dpi=DPI, layout="constrained")
    axes = fig.subplots(rows, cols, squeeze=False).ravel().tolist()
    for ax in axes[n:]:
        ax.set_visible(False)
    return fig, axes[:n]


def _thin(index: np.ndarray, limit: int = POINT_LIMIT) -> np.ndarray:
    """At most `limit` of the indices, evenly spread, so dense days plot as fast as short ones."""
    if len(index) <= limit:
        return index
    return index[np.linspace(0, len(index) - 1, limit).astype(np.int64)]


def _placed(est: Estimates) -> np.ndarray:
    return ~np.isnan(est.elevation)


def _systems(est: Estimates, shown: np.ndarray | None = None) -> list[tuple[str, list[int]]]:
    """(system short name, indices of its signal labels) in report order; with `shown`, only
    the systems with an estimate it selects (a panel with nothing placed is left out)."""
    present = set(np.unique(est.signal[shown]).tolist()) if shown is not None else set(range(len(est.labels)))
    out: dict[str, list[int]] = {}
    for k, label in enumerate(est.labels):
        out.setdefault(label[:3], []).append(k)
    return [(system, signals) for system, signals in out.items() if present.intersection(signals)]


def multipath_elevation(est: Estimates, bins: Mapping[str, Sequence[dict[str, Any]]],
                        cutoff: float | None = None) -> Figure:
    """Multipath against elevation per signal, one panel per system: the placed estimates as
    points and, per signal, the RMS per 10° elevation bin above the mask (`bins`: label ->
    [{lo, hi, count, rms}], the quality figures) as a line with the gid "binned-rms-<label>"."""
    placed = _placed(est)
    systems = _systems(est, placed)
    fig, axes = _grid(len(systems), 4.6, 3.4)
    fig.suptitle("Code multipath against elevation, per signal")
    for ax, (system, signals) in zip(axes, systems):
        spread = 0.0
        for colour, k in enumerate(signals):
            label = est.labels[k]
            shown = _thin(np.flatnonzero((est.signal == k) & placed))
            ax.plot(est.elevation[shown], est.value[shown], ",", color=f"C{colour}", alpha=0.3)
            if len(shown):
                spread = max(spread, float(np.percentile(np.abs(est.value[shown]), 99.5)))
            mine = bins.get(label, [])
            ax.plot([(b["lo"] + b["hi"]) / 2 for b in mine], [b["rms"] for b in mine], "o-", color=f"C{colour}",
                    markeredgecolor="black", markersize=4, label=f"{label} RMS", gid=f"binned-rms-{label}")
        if cutoff:
            ax.axvline(cutoff, color="gray", linestyle=":", linewidth=1)
        if spread > 0:
            # A few wild estimates near the horizon would flatten everything else.
            ax.set_ylim(-1.2 * spread, 1.2 * spread)
        ax.set_title(system)
        ax.set_xlim(0, 90)
        ax.set_xlabel("Elevation (°)")
        ax.set_ylabel("Multipath (m)")
        ax.grid(alpha=0.3)
        ax.legend(loc="upper right", fontsize="x-small")
    return fig


def main_signals(est: Estimates, cutoff: float | None = None) -> list[int]:
    """Per constellation, the index of the multipath signal with the most placed estimates
    (above `cutoff`); a constellation with none has no entry."""
    placed = _placed(est)
    if cutoff:
        placed &= est.elevation >= cutoff
    counts = np.bincount(est.signal[placed], minlength=len(est.labels)) if len(est) else np.zeros(len(est.labels))
    best: dict[str, int] = {}
    for k, label in enumerate(est.labels):
        if counts[k] and (label[:3] not in best or counts[k] > counts[best[label[:3]]]):
            best[label[:3]] = k
    return list(best.values())


def multipath_time(est: Estimates, cutoff: float | None = None) -> Figure:
    """Multipath against time per satellite: for each constellation's main signal (the one
    with the most placed estimates), one row per satellite, each estimate above the mask a
    dot coloured by its magnitude (gid "mp-time-<label>"; at most POINT_LIMIT per panel). A
    reflector shows as the same satellites lighting up at the same hours day after day."""
    signals = main_signals(est, cutoff)
    fig = Figure(figsize=(10, 1.2 + 2.4 * max(1, len(signals))), dpi=DPI, layout="constrained")
    axes = fig.subplots(max(1, len(signals)), 1, squeeze=False, sharex=True).ravel().tolist()
    t0 = float(est.time.min()) if len(est) else 0.0
    mesh = None
    for ax, k in zip(axes, signals):
        label = est.labels[k]
        mine = (est.signal == k) & _placed(est)
        if cutoff:
            mine &= est.elevation >= cutoff
        shown = _thin(np.flatnonzero(mine))
        sats = sorted(set(est.satellite[shown].tolist()))
        row = {s: r for r, s in enumerate(sats)}
        mesh = ax.scatter((est.time[shown] - t0) / 3600, [row[s] for s in est.satellite[shown].tolist()],
                          c=np.abs(est.value[shown]), s=2, cmap="plasma", vmin=0.0, vmax=1.0, gid=f"mp-time-{label}")
        ax.set_yticks(range(len(sats)))
        ax.set_yticklabels([est.satellites[s] for s in sats], fontsize=7)
        ax.set_ylim(-1, len(sats))
        ax.invert_yaxis()
        ax.set_title(f"{label}: |multipath| per satellite above the mask", fontsize="medium")
        ax.grid(axis="x", alpha=0.3)
    axes[-1].set_xlabel("Hours since the first epoch")
    if mesh is not None:
        fig.colorbar(mesh, ax=axes, label="|Multipath| (m)", shrink=0.8)
    return fig


def _sky_mesh(grid: np.ndarray, az_step: float, el_step: float, **mesh: Any) -> tuple[Figure, Any, Any]:
    """A polar sky plot of per-cell values (rows of el_step degrees from the horizon, columns of
    az_step from north): azimuth clockwise from north, zenith at the centre; (figure, axes, mesh)."""
    fig = Figure(figsize=(6.4, 5.6), dpi=DPI, layout="constrained")
    ax: Any = fig.add_subplot(projection="polar")   # a PolarAxes
    ax.set_theta_zero_location("N")
    ax.set_theta_direction(-1)
    theta = np.radians(np.arange(0, 360 + az_step / 2, az_step))
    radius = 90.0 - np.arange(0, 90 + el_step / 2, el_step)
    drawn = ax.pcolormesh(theta, radius, np.ma.masked_invalid(grid), shading="flat", **mesh)
    ax.set_ylim(0, 90)
    ax.set_yticks([0, 30, 60, 80])
    ax.set_yticklabels(["90°", "60°", "30°", "10°"])
    return fig, ax, drawn


def multipath_sky(cells: Sequence[dict[str, Any]], az_step: float = 10.0, el_step: float = 10.0,
                  signals: Sequence[str] = ()) -> Figure:
    """Sky plot: multipath RMS of all signals per azimuth × elevation cell (polar: azimuth
    clockwise from north, zenith at the centre); `signals` the labels pooled, for the title."""
    nz, ne = int(round(360 / az_step)), int(round(90 / el_step))
    grid = np.full((ne, nz), np.nan)
    for c in cells:
        grid[int(c["el"] // el_step), int(c["az"] // az_step)] = c["rms"]
    fig, ax, mesh = _sky_mesh(grid, az_step, el_step, cmap="viridis")
    pooled = ", ".join(signals) if signals else "all signals"
    ax.set_title(f"Code multipath RMS by azimuth and elevation\npooled: {pooled}", fontsize="medium", wrap=True)
    fig.colorbar(mesh, ax=ax, label="Multipath RMS (m)", shrink=0.8)
    return fig


def snr_sky_cells(est: Estimates, cutoff: float | None = None, band: str = "1",
                  step: float = 10.0) -> tuple[list[str], list[dict[str, Any]]]:
    """Mean SNR (dB-Hz) per azimuth × elevation cell of the SNR beside every band-`band`
    pseudorange placed above the mask: (the signals pooled, [{az, el, count, mean}]). SBAS is
    left out: its few geostationary satellites would each pin one cell with an uplink's level."""
    signals = [k for k, label in enumerate(est.labels) if label[4] == band and not label.startswith("SBS")]
    mine = np.isin(est.signal, signals) & _placed(est) & ~np.isnan(est.snr)
    if cutoff:
        mine &= est.elevation >= cutoff
    az = np.floor(est.azimuth[mine] % 360.0 / step).astype(np.int64)
    el = np.minimum(np.floor(est.elevation[mine] / step).astype(np.int64), int(90 / step) - 1)
    index = el * int(360 / step) + az
    counts = np.bincount(index, minlength=int(360 / step) * int(90 / step))
    sums = np.bincount(index, weights=est.snr[mine], minlength=len(counts))
    cells = [{"az": step * (i % int(360 / step)), "el": step * (i // int(360 / step)), "count": int(counts[i]),
              "mean": float(sums[i] / counts[i])} for i in np.flatnonzero(counts).tolist()]
    pooled = sorted({est.labels[k] for k in np.unique(est.signal[mine]).tolist()}, key=est.labels.index)
    return pooled, cells


def snr_sky(pooled: Sequence[str], cells: Sequence[dict[str, Any]], step: float = 10.0) -> Figure:
    """Sky plot of the mean SNR per cell (`snr_sky_cells`): a weak sector is an obstruction
    that still lets signals through (foliage, a radome defect) or interference from one side."""
    grid = np.full((int(90 / step), int(360 / step)), np.nan)
    for c in cells:
        grid[int(c["el"] // step), int(c["az"] // step)] = c["mean"]
    fig, ax, mesh = _sky_mesh(grid, step, step, cmap="viridis", gid="snr-sky")
    names = ", ".join(f"S{label[4:]} ({label[:3]})" for label in pooled)
    ax.set_title(f"Mean SNR by azimuth and elevation\npooled: {names}", fontsize="medium", wrap=True)
    fig.colorbar(mesh, ax=ax, label="Mean SNR (dB-Hz)", shrink=0.8)
    return fig


def snr_elevation(est: Estimates) -> Figure:
    """SNR against elevation per signal (the SNR observation beside each pseudorange), one
    panel per system, with the mean per 5° bin (gid "binned-mean-<label>")."""
    placed = _placed(est) & ~np.isnan(est.snr)
    systems = _systems(est, placed)
    fig, axes = _grid(len(systems), 4.6, 3.4)
    fig.suptitle("SNR against elevation, per signal")
    edges = elevation_bins(SNR_ELEVATION_STEP)
    for ax, (system, signals) in zip(axes, systems):
        for colour, k in enumerate(signals):
            mine = np.flatnonzero((est.signal == k) & placed)
            shown = _thin(mine)
            ax.plot(est.elevation[shown], est.snr[shown], ",", color=f"C{colour}", alpha=0.3)
            index = np.clip(np.floor(est.elevation[mine] / SNR_ELEVATION_STEP).astype(np.int64), 0, len(edges) - 2)
            counts = np.bincount(index, minlength=len(edges) - 1)
            sums = np.bincount(index, weights=est.snr[mine], minlength=len(edges) - 1)
            has = counts > 0
            label = est.labels[k]
            ax.plot(((edges[:-1] + edges[1:]) / 2)[has], sums[has] / counts[has], "o-", color=f"C{colour}",
                    markeredgecolor="black", markersize=3, label=f"S{label[4:]} mean", gid=f"binned-mean-{label}")
        ax.set_title(system)
        ax.set_xlim(0, 90)
        ax.set_xlabel("Elevation (°)")
        ax.set_ylabel("SNR (dB-Hz)")
        ax.grid(alpha=0.3)
        ax.legend(loc="lower right", fontsize="x-small")
    return fig


def visibility(est: Estimates, slips: Sequence[Any], interval: float,
               presence: Mapping[str, np.ndarray] | None = None) -> Figure:
    """Satellite visibility over time, one row per satellite, with its cycle slips marked: bars
    where `presence` (satellite -> its epochs, from the observation store) has the satellite,
    or without it where the satellite has multipath estimates."""
    if presence is not None:
        sats = list(presence)
        seen = [np.asarray(presence[s], dtype=np.float64) for s in sats]
    else:
        sats = est.satellites
        seen = [np.unique(est.time[est.satellite == k]) for k in range(len(sats))]
    starts_of = [t[0] for t in seen if len(t)]
    t0 = float(min(starts_of)) if starts_of else 0.0
    fig = Figure(figsize=(10, max(3.0, 0.16 * len(sats) + 1.2)), dpi=DPI, layout="constrained")
    ax = fig.add_subplot()
    for k, sat in enumerate(sats):
        t = seen[k]
        if not len(t):
            continue
        breaks = np.flatnonzero(np.diff(t) > 1.5 * interval)
        starts = np.concatenate(([t[0]], t[breaks + 1]))
        stops = np.concatenate((t[breaks], [t[-1]])) + interval
        ax.broken_barh([((s - t0) / 3600, (e - s) / 3600) for s, e in zip(starts, stops)], (k - 0.35, 0.7),
                       color=SYSTEM_COLOURS.get(sat[0], "tab:gray"), gid=f"visible-{sat}")
    row = {s: k for k, s in enumerate(sats)}
    xs, ys = [], []
    for slip in slips:
        if slip.satellite in row:
            xs.append((unix_seconds(slip.epoch) - t0) / 3600)
            ys.append(row[slip.satellite])
    ax.plot(xs, ys, "kx", markersize=4, label="cycle slip", gid="slips")
    ax.set_yticks(range(len(sats)))
    ax.set_yticklabels(sats, fontsize=6)
    ax.set_ylim(-1, len(sats))
    ax.invert_yaxis()
    ax.set_xlabel("Hours since the first epoch")
    ax.set_ylabel("Satellite")
    ax.set_title("Satellite visibility and cycle slips")
    for letter in sorted({s[0] for s in sats}, key=system_key):
        ax.plot([], [], color=SYSTEM_COLOURS.get(letter, "tab:gray"), linewidth=6, label=SYSTEM_NAMES.get(letter, letter))
    ax.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize="small")
    return fig


def scalogram(sat: str, code: str, result: Mapping[str, Any]) -> Figure:
    """Wavelet power of one satellite's detrended SNR (the `scalogram` result), with its cone
    of influence and the 95 % red-noise significance contour."""
    t = np.asarray(result["t"], dtype=np.float64)
    periods = np.asarray(result["periods"], dtype=np.float64)
    power = np.asarray(result["power"], dtype=np.float64)
    significance = np.asarray(result["significance"], dtype=np.float64)
    coi = np.asarray(result["coi"], dtype=np.float64)
    hours = (t - t[0]) / 3600 if len(t) else t
    fig = Figure(figsize=(10, 4.2), dpi=DPI, layout="constrained")
    ax = fig.add_subplot()
    mesh = ax.pcolormesh(hours, periods / 60, power, cmap="magma", shading="nearest")
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = power / significance[:, None]
    if np.isfinite(ratio).any() and np.nanmax(ratio) >= 1.0:
        ax.contour(hours, periods / 60, ratio, levels=[1.0], colors="white", linewidths=1.0)
    ax.plot(hours, coi / 60, color="cyan", linestyle="--", label="cone of influence", gid="coi")
    ax.fill_between(hours, coi / 60, periods.max() / 60, color="white", alpha=0.25)
    ax.set_yscale("log")
    ax.set_ylim(periods.min() / 60, periods.max() / 60)
    # Plain numbers of seconds on the (minute) axis, not powers of ten.
    ticks = [p for p in PERIOD_TICKS_S if periods.min() <= p <= periods.max()]
    ax.set_yticks([p / 60 for p in ticks], [f"{p:g}" for p in ticks])
    ax.yaxis.set_minor_locator(NullLocator())
    ax.set_xlabel("Hours since the arc's start")
    ax.set_ylabel("Period (s)")
    ax.set_title(f"Wavelet power of the detrended SNR, {sat} {code} (white: 95 % significance)")
    fig.colorbar(mesh, ax=ax, label="Power ((SNR amplitude)²)")
    ax.legend(loc="lower right", fontsize="small")
    return fig


def fresnel_map(footprints: Sequence[dict[str, Any]], antenna_height: float, of: int | None = None) -> Figure:
    """First Fresnel zones around the antenna in local east/north metres, each ellipse centred
    at its zone's centre along the satellite's azimuth. The ellipses are one line collection
    (gid "footprints"), one closed outline per footprint in the given order."""
    fig = Figure(figsize=(7, 6.4), dpi=DPI, layout="constrained")
    ax = fig.add_subplot()
    outlines = [ellipse_points(f["centre"], f["a"], f["b"], f["az"]) for f in footprints]
    # Coloured by elevation: the low, far zones are the ones a reflector there would spoil.
    lines = LineCollection(outlines, cmap="viridis", linewidths=0.6, alpha=0.8, gid="footprints")
    lines.set_array(np.array([f["el"] for f in footprints], dtype=np.float64))
    ax.add_collection(lines)
    if footprints:
        fig.colorbar(lines, ax=ax, label="Elevation (°)", shrink=0.8)
    reach = max([1.0] + [f["centre"] + f["a"] for f in footprints])
    ax.plot([0], [0], "k^", label="antenna")
    ax.set_xlim(-reach * 1.05, reach * 1.05)
    ax.set_ylim(-reach * 1.05, reach * 1.05)
    ax.set_aspect("equal")
    ax.set_xlabel("East (m)")
    ax.set_ylabel("North (m)")
    drawn = f"{len(footprints)} of {of} zones drawn" if of is not None and of != len(footprints) else \
        f"{len(footprints)} zones"
    ax.set_title(f"First Fresnel zones, antenna {antenna_height:g} m above the ground (GPS L1): {drawn}",
                 fontsize="medium")
    ax.grid(alpha=0.3)
    ax.legend(loc="upper right", fontsize="small")
    return fig


def obstruction(cells: Sequence[dict[str, Any]], cutoff: float | None = None, az_step: float = 10.0,
                el_step: float = 5.0) -> Figure:
    """Sky plot of what the receiver missed: per azimuth × elevation cell, the share of the
    satellites standing there that it did not track (`cells`: az, el, expected, tracked). A
    blocked horizon shows as a red sector; the mesh's values are 100 · (1 − tracked/expected)."""
    nz, ne = int(round(360 / az_step)), int(round(90 / el_step))
    grid = np.full((ne, nz), np.nan)
    for c in cells:
        if c["expected"]:
            grid[int(c["el"] // el_step), int(c["az"] // az_step)] = 100.0 * (1.0 - c["tracked"] / c["expected"])
    fig, ax, mesh = _sky_mesh(grid, az_step, el_step, cmap="Reds", vmin=0.0, vmax=100.0, gid="missing")
    if cutoff:
        ring = np.linspace(0, 2 * math.pi, 181)
        ax.plot(ring, np.full_like(ring, 90.0 - cutoff), color="tab:blue", linestyle=":", linewidth=1,
                label=f"{cutoff:g}° mask")
        ax.legend(loc="lower left", bbox_to_anchor=(-0.1, -0.08), fontsize="small")
        ax.set_ylim(0, 90)   # the ring must not widen the sky
    ax.set_title("Not tracked where a satellite stood (every 5 min)", fontsize="medium")
    fig.colorbar(mesh, ax=ax, label="Missed (%)", shrink=0.8)
    return fig


def completeness(rows: Sequence[dict[str, Any]], counted: str = "observations") -> Figure:
    """Completeness per system and signal, percent of the observations expected; `counted`
    says which observations (for the title)."""
    fig = Figure(figsize=(max(5.0, 0.45 * len(rows) + 1.5), 4.0), dpi=DPI, layout="constrained")
    ax = fig.add_subplot()
    names = [f"{r['system']} {r['code']}" for r in rows]
    values = [r["percent"] if r["percent"] is not None else 0.0 for r in rows]
    ax.bar(range(len(rows)), values, color=[SYSTEM_COLOURS.get(r["system"], "tab:gray") for r in rows])
    ax.set_xticks(range(len(rows)))
    ax.set_xticklabels(names, rotation=60, ha="right", fontsize=8)
    ax.set_ylim(0, 105)
    ax.set_ylabel("Completeness (%)")
    ax.set_xlabel("System and signal")
    ax.set_title(f"Completeness per system and signal: {counted}")
    ax.grid(axis="y", alpha=0.3)
    return fig


def png(fig: Figure) -> bytes:
    """The figure as PNG bytes, drawn by Agg (figures here never touch pyplot or a screen)."""
    buffer = io.BytesIO()
    FigureCanvasAgg(fig).print_png(buffer)
    return buffer.getvalue()
