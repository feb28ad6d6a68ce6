"""Station quality check speed and the column exports, on the ESBC day.

    .venv/bin/python benchmarks/bench_quality.py [--runs 5]

Prints, in one run:
  * check_quality() on the ESBC day (30 s, six constellations) with its orbits (the broadcast
    navigation file when this build reads one, otherwise the GRG precise orbits), next to
    MultipathAnalyzer(obs).analyze() alone: the ratio (target <= 3);
  * estimate_columns(results) on the day's 378,488 estimates (target <= 20 ms), next to
    building the same columns in Python from the `estimates` objects (target >= 20 x slower).
Each timing is min / median / max of several runs; ratios use the medians.
"""
import argparse
import sys
from array import array

import kestrune_mp as km
from common import DATA, spread, timed_with_result as timed

ESBC = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz"
NAV = DATA / "nav" / "ESBC00DNK_R_20201770000_01D_MN.rnx.gz"
SP3 = DATA / "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz"


def columns_in_python(results):
    """The same columns as estimate_columns(results), built from the estimate objects."""
    sats, labels = {}, {}
    time_, sat, sig, mp, el, az, snr = (array("d"), array("H"), array("H"), array("d"), array("d"),
                                        array("d"), array("d"))
    short = {"G": "GPS", "R": "GLO", "E": "GAL", "C": "BDS", "J": "QZS", "S": "SBS", "I": "IRN"}
    epoch_seconds = {}
    for e in results.estimates:
        t = epoch_seconds.get(e.epoch)
        if t is None:
            t = epoch_seconds[e.epoch] = km.Epoch.parse(e.epoch).julian_date() * 86400.0 - 210866760000.0
        time_.append(t)
        sat.append(sats.setdefault(e.satellite, len(sats)))
        sig.append(labels.setdefault(short[e.system] + "M" + e.signal[1:], len(labels)))
        mp.append(e.mp_value)
        el.append(e.elevation)
        az.append(e.azimuth)
        snr.append(float("nan") if e.snr is None else e.snr)
    return {"time": time_, "satellite": sat, "signal": sig, "mp": mp, "elevation": el, "azimuth": az,
            "snr": snr, "satellites": list(sats), "signals": list(labels)}


def show(name, times):
    lo, med, hi = spread(times)
    print(f"  {name:<44} {lo * 1e3:9.1f} {med * 1e3:9.1f} {hi * 1e3:9.1f} ms")
    return med


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args(argv)
    if not (DATA / ESBC).exists():
        print(f"skipped: {DATA / ESBC} is absent")
        return 0
    obs = km.read_rinex_obs(str(DATA / ESBC))
    if hasattr(km, "read_nav") and NAV.exists():
        orbits, source = km.read_nav(str(NAV)), "broadcast navigation"
    else:
        orbits, source = km.read_sp3(str(SP3)), "GRG precise orbits (no read_nav in this build)"
    print(f"ESBC day, {obs.num_epochs} epochs; orbits: {source}")
    print(f"  {'':<44} {'min':>9} {'median':>9} {'max':>9}")

    t_analyze, results = timed(lambda: km.MultipathAnalyzer(obs).analyze(), args.runs)
    t_check, report = timed(lambda: km.check_quality(obs, orbits), args.runs)
    a = show("MultipathAnalyzer(obs).analyze()", t_analyze)
    c = show("check_quality(obs, orbits)", t_check)
    print(f"  {report!r}")
    print(f"  ratio check_quality / analyze: {c / a:.2f} (target <= 3)")

    n = results.total_estimates()
    t_cols, _ = timed(lambda: km.estimate_columns(results), args.runs)
    t_py, _ = timed(lambda: columns_in_python(results), max(1, args.runs // 2))
    col = show(f"estimate_columns(results) ({n} estimates)", t_cols)
    py = show("the same columns from estimate objects", t_py)
    print(f"  estimate_columns(): {col * 1e3:.1f} ms (target <= 20); {py / col:.0f} x faster than Python (target >= 20)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
