"""`kestrune report` on the ESBC day (24 h, six constellations), figures included: where the
time goes, stage by stage, against the 10 s budget and against the module's own analysis.

    .venv/bin/python benchmarks/bench_report.py [--runs 3] [--orbits FILE]

Orbits: the day's broadcast navigation file where this build reads them, else the day's SP3.
Each run is a fresh process running the command as a user does (imports included); the stage
times come from the command's own progress hooks. Prints min / median / max over the runs, and
the ratio of the whole command to the bare read + analyze() + compute_elevations of the same
files measured in the same run, and the command's processor time (steadier than wall time on a
shared machine).
"""
import argparse
import json
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import kestrune_mp as km
from common import DATA, spread

ESBC = DATA / "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz"
NAV = DATA / "nav" / "ESBC00DNK_R_20201770000_01D_MN.rnx.gz"
SP3 = DATA / "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz"
BUDGET = 10.0   # s, the whole command on this day

CHILD = """
import json, sys, time
start = time.perf_counter()
from pathlib import Path
from kestrune import _data, report
marks = [("imports", start)]
step = lambda name: marks.append((name, time.perf_counter()))
site = _data.load(Path(sys.argv[1]), [Path(sys.argv[2])], step=step)
report.write(site, Path(sys.argv[3]), step=step)
marks.append(("end", time.perf_counter()))
print(json.dumps([(a, y - x) for (a, x), (_, y) in zip(marks, marks[1:])]))
"""


def bare(orbits):
    start = time.perf_counter()
    obs = km.read_rinex_obs(str(ESBC))
    source = km.read_nav(str(orbits)) if orbits == NAV else km.read_sp3(str(orbits))
    results = km.MultipathAnalyzer(obs).analyze()
    results.compute_elevations(source, obs.approx_position)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--orbits", default=None)
    args = parser.parse_args()
    if not ESBC.exists():
        print(f"skipped: {ESBC} is absent")
        return
    orbits = args.orbits or (NAV if hasattr(km, "read_nav") else SP3)
    print(f"kestrune report {ESBC.name} --orbits {orbits.name}, {args.runs} runs")
    walls, cpus, stages = [], [], {}
    for _ in range(args.runs):
        with tempfile.TemporaryDirectory() as out:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            child = subprocess.run([sys.executable, "-c", CHILD, str(ESBC), str(orbits), out],
                                   capture_output=True, text=True, check=True)
            walls.append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        for name, seconds in json.loads(child.stdout):
            stages.setdefault(name, []).append(seconds)
    for name, times in stages.items():
        print(f"  {name:<22} {statistics.median(times):7.3f} s")
    lo, med, hi = spread(walls)
    base = statistics.median(bare(orbits) for _ in range(args.runs))
    print(f"  whole command (process) {lo:.2f} / {med:.2f} / {hi:.2f} s (min / median / max); budget {BUDGET:g} s: "
          f"{med / BUDGET:.2f} of it")
    # On a shared machine wall time swings with the neighbours' load; processor time less so.
    print(f"  processor time of the command {statistics.median(cpus):.2f} s (all threads)")
    print(f"  read + analyze + elevations alone {base:.2f} s; command / that = {med / base:.1f}")


if __name__ == "__main__":
    main()
