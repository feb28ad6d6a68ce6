"""Multipath analysis speed: analyze() on a 30 s day and on a 1 Hz day, and compute_elevations.

    PYTHONPATH=build/mod python benchmarks/bench_multipath.py [--runs 5] [--no-1hz]

Prints, in one run:
  * analyze() on the ESBC day (30 s, six constellations): seconds, estimates per second;
  * analyze() on a 1 Hz day built on the fly from the 15-minute GRAS file (its 900 epochs
    shifted 96 times to fill 24 hours), the time ratio to the 30 s day and the ratio of the
    cost per estimate (1.0 is perfectly linear);
  * compute_elevations() on the ESBC estimates with the GRG orbits of that day: estimates per
    second, next to the module's own per-call compute_elevation() from Python for scale.
Each timing is min / median / max of several runs; the machine's noise is that spread.
Targets: ESBC analyze() <= 0.1 s; 1 Hz day <= 30 x the 30 s day; compute_elevations >=
2,000,000 estimates per second.
"""
import argparse
import gzip
import os
import statistics
from pathlib import Path

import kestrune_mp as km
from common import DATA, WORK, one_hz_day, spread, timed_with_result as timed

ESBC = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz"
ORBITS = "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz"


def fmt_s(times):
    return "{:9.4f} / {:9.4f} / {:9.4f} s".format(*spread(times))


def fmt_rate(n, times):
    lo, med, hi = spread(times)
    return f"{n / hi / 1e6:8.2f} / {n / med / 1e6:8.2f} / {n / lo / 1e6:8.2f} M/s"


def plain_orbits() -> Path:
    WORK.mkdir(parents=True, exist_ok=True)
    path = WORK / ORBITS[:-3]
    if not path.exists():
        tmp = path.with_suffix(f".{os.getpid()}.part")
        tmp.write_bytes(gzip.decompress((DATA / ORBITS).read_bytes()))
        tmp.replace(path)
    return path


def verdict(ok):
    return "meets target" if ok else "MISSES target"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-1hz", action="store_true", help="skip the 1 Hz day (about 0.7 GB of text)")
    args = ap.parse_args()
    print(f"kestrune_mp {km.version()} from {km.__file__}")
    print(f"{'':46}{'min / median / max':>40}")

    obs = km.read_rinex_obs(str(DATA / ESBC))
    t30, results = timed(km.MultipathAnalyzer(obs).analyze, args.runs)
    n30 = results.total_estimates()
    print(f"\n{ESBC}  ({obs.num_epochs} epochs, {obs.num_satellites} satellites)")
    print(f"  {'analyze()':44}{fmt_s(t30)}   {verdict(min(t30) <= 0.1)} (<= 0.1 s)")
    print(f"  {'estimates per second':44}{fmt_rate(n30, t30)}   ({n30} estimates, "
          f"{len(results.statistics)} signals, {results.total_cycle_slips()} slips)")

    if not args.no_1hz:
        day = one_hz_day()
        big = km.read_rinex_obs(str(day))
        runs = max(2, args.runs // 2)
        t1, r1 = timed(km.MultipathAnalyzer(big).analyze, runs)
        n1 = r1.total_estimates()
        ratio = statistics.median(t1) / statistics.median(t30)
        per_estimate = (statistics.median(t1) / n1) / (statistics.median(t30) / n30)
        print(f"\n{day.name}  ({big.num_epochs} epochs, {big.num_satellites} satellites, 1 Hz)")
        print(f"  {'analyze()':44}{fmt_s(t1)}")
        print(f"  {'estimates per second':44}{fmt_rate(n1, t1)}   ({n1} estimates)")
        print(f"  {'time / the 30 s day (median)':44}{ratio:9.2f}   {verdict(ratio <= 30)} (<= 30)")
        print(f"  {'cost per estimate / the 30 s day':44}{per_estimate:9.2f}   (1.00 is linear)")
        del r1, big

    sp3 = km.read_sp3(str(plain_orbits()))
    receiver = obs.approx_position
    te, counts = timed(lambda: results.compute_elevations(sp3, receiver), args.runs)
    rate = n30 / statistics.median(te)
    print(f"\ncompute_elevations() on the ESBC estimates with {ORBITS}")
    print(f"  {'compute_elevations()':44}{fmt_s(te)}   (computed, failed) = {counts}")
    print(f"  {'estimates per second':44}{fmt_rate(n30, te)}   {verdict(rate >= 2e6)} (>= 2 M/s)")

    # For scale: placements of GPS estimates (all have orbits) one call at a time from Python.
    sample = [e for e in results.estimates if e.system == "G"][:20000]
    calls = [(e.satellite, km.Epoch.parse(e.epoch)) for e in sample]
    tp, _ = timed(lambda: [km.compute_elevation(sp3, receiver, s, ep) for s, ep in calls], 3)
    per_call = len(calls) / statistics.median(tp)
    print(f"  {'compute_elevation() per call from Python':44}{fmt_rate(len(calls), tp)}")
    print(f"  {'batch / per-call rate (median)':44}{rate / per_call:9.1f}")


if __name__ == "__main__":
    main()
