"""The reference reflectometry tool (gnssrefl, an optional peer, never a dependency) run offline
on an SNR table, and its arcs set beside ours. Used by the optional comparison test and by
benchmarks/bench_reflection.py.

Offline the tool needs a folder tree of its own: $REFL_CODE/input/<station>.json (its station
settings) with gpt_1wA.pickle (its troposphere grid, shipped in its wheel), the table under
$REFL_CODE/<year>/snr/<station>/, and $ORBITS; everything lives in a scratch folder.
"""
from __future__ import annotations

import contextlib
import importlib.util
import io
import json
import shutil
from datetime import datetime, timezone
from pathlib import Path
from typing import Any

COLUMNS = ["year", "doy", "height", "sat", "hours", "azimuth", "amplitude", "elevation_min",
           "elevation_max", "points", "frequency", "rise", "edot_factor", "peak_to_noise",
           "duration", "mjd", "refraction"]
MATCH_SECONDS = 600.0   # its arc and ours are the same pass when their times are this close


def available() -> bool:
    return importlib.util.find_spec("gnssrefl") is not None


def environment(root: Path) -> dict[str, str]:
    """The variables that point the tool at a scratch tree (the caller sets them)."""
    return {"REFL_CODE": str(root / "refl"), "ORBITS": str(root / "orbits"), "EXE": str(root / "exe")}


def prepare(root: Path, table: Path, settings: dict[str, Any]) -> tuple[str, int, int]:
    """The scratch tree for one table (ssssDDD0.YY.snrNN[.gz]); (station, year, doy)."""
    station, doy, year = table.name[:4], int(table.name[4:7]), 2000 + int(table.name[9:11])
    inputs = root / "refl" / "input"
    snr = root / "refl" / str(year) / "snr" / station
    for d in (inputs, snr, root / "orbits", root / "exe"):
        d.mkdir(parents=True, exist_ok=True)
    spec = importlib.util.find_spec("gnssrefl")
    assert spec is not None and spec.origin is not None
    shutil.copy(Path(spec.origin).parent / "gpt_1wA.pickle", inputs)
    (inputs / f"{station}.json").write_text(json.dumps(settings))
    shutil.copy(table, snr / table.name)
    return station, year, doy


def gnssir(station: str, year: int, doy: int) -> None:
    """Its height step, its chatter kept off the terminal."""
    from gnssrefl.gnssir_cl import gnssir as run

    with contextlib.redirect_stdout(io.StringIO()):
        run(station, year, doy)


def results(root: Path, station: str, year: int, doy: int) -> tuple[list[dict], list[dict]]:
    """Its accepted arcs and the ones its quality control failed."""
    folder = root / "refl" / str(year) / "results" / station

    def rows(path: Path) -> list[dict]:
        if not path.exists():
            return []
        return [dict(zip(COLUMNS, map(float, line.split())))
                for line in path.read_text().splitlines() if line.strip() and not line.startswith("%")]

    return rows(folder / f"{doy:03d}.txt"), rows(folder / "failQC" / f"{doy:03d}.txt")


def failed_test(row: dict, settings: dict[str, Any]) -> str:
    """The quality test one of its rejected arcs failed, told from the figures it keeps."""
    e1, e2, ediff = settings["e1"], settings["e2"], settings["ediff"]
    if row["elevation_min"] - e1 > ediff or e2 - row["elevation_max"] > ediff:
        return "elevation_edges"
    if row["duration"] > settings["delTmax"]:
        return "duration"
    amp = dict(zip(settings["freqs"], settings["reqAmp"])).get(int(row["frequency"]), 0.0)
    if not row["amplitude"] >= amp:
        return "amplitude"
    if not row["peak_to_noise"] >= settings["PkNoise"]:
        return "peak_to_noise"
    return "height_window_edge"


def _satellite(number: float) -> str:
    n = int(number)
    system, prn = ("G", n) if n < 100 else ("R", n - 100) if n < 200 else ("E", n - 200) if n < 300 else ("C", n - 300)
    return f"{system}{prn:02d}"


def compare(ours: list[dict], accepted: list[dict], rejected: list[dict], settings: dict[str, Any],
            year: int, doy: int) -> dict[str, Any]:
    """Its accepted arcs matched by ours (satellite, frequency, rising or setting, mid-arc times
    within 10 min), the height differences, and the arcs we accept that it rejects, with its
    test."""
    day = datetime(year, 1, 1, tzinfo=timezone.utc).timestamp() + (doy - 1) * 86400.0

    def find(row: dict, arcs: list[dict]) -> dict | None:
        best = None
        for a in arcs:
            if (a["satellite"], a["frequency"], a["rising"]) != (_satellite(row["sat"]), int(row["frequency"]), row["rise"] > 0):
                continue
            dt = abs(a["time"] - day - row["hours"] * 3600.0)
            if dt <= MATCH_SECONDS and (best is None or dt < best[0]):
                best = (dt, a)
        return None if best is None else best[1]

    mine = [a for a in ours if a["accepted"]]
    pairs = [(row, find(row, mine)) for row in accepted]
    matched = [(row, a) for row, a in pairs if a is not None]
    diffs = [a["height"] - row["height"] for row, a in matched]
    theirs_rejected_ours_accepted = []
    for row in rejected:
        a = find(row, mine)
        if a is not None:
            theirs_rejected_ours_accepted.append({
                "satellite": a["satellite"], "frequency": a["frequency"], "rising": a["rising"],
                "epoch": a["epoch"], "its_test": failed_test(row, settings), "its_height": row["height"],
                "height": a["height"], "amplitude": a["amplitude"], "its_amplitude": row["amplitude"],
                "peak_to_noise": a["peak_to_noise"], "its_peak_to_noise": row["peak_to_noise"],
                "elevations": (a["elevation_min"], a["elevation_max"]),
                "its_elevations": (row["elevation_min"], row["elevation_max"]),
                "duration": a["duration"] / 60.0, "its_duration": row["duration"]})
    # Each arc it rejects beside ours, accepted or not: the test each failed ("" for accepted,
    # None when we have no such arc).
    rejected_tests = []
    for row in rejected:
        a = find(row, ours)
        rejected_tests.append({"satellite": _satellite(row["sat"]), "frequency": int(row["frequency"]),
                               "rising": row["rise"] > 0, "hours": row["hours"],
                               "its_test": failed_test(row, settings),
                               "our_test": None if a is None else a["rejection"],
                               "its": row, "ours": a})
    return {"accepted": len(accepted), "matched": len(matched), "ours_accepted": len(mine),
            "rejected_tests": rejected_tests,
            "differences": diffs, "unmatched": [row for row, a in pairs if a is None],
            "rejected_by_it_accepted_by_us": theirs_rejected_ours_accepted}
