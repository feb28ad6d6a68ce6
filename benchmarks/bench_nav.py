"""Broadcast orbits: placing the ESBC day's multipath estimates from its navigation file against
placing them from the precise orbit file (target: at most 2x), and reading the 1.6 MB merged
RINEX 4 navigation file (target: at most 50 ms); georinex reads the ESBC navigation file as a
peer when it is installed.

    .venv/bin/python benchmarks/bench_nav.py
"""
import time
from pathlib import Path

import kestrune_mp as km

DATA = Path(__file__).resolve().parents[2] / "shared" / "data"
OBS = DATA / "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz"
SP3 = DATA / "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz"
NAV = DATA / "nav" / "ESBC00DNK_R_20201770000_01D_MN.rnx.gz"
BRD4 = DATA / "nav" / "BRD400DLR_S_20230710000_01D_MN.rnx.gz"
READ_BUDGET = 0.050  # s
PLACE_BUDGET = 2.0   # times the precise orbits' time


def best(work, repeats=7, clock=time.perf_counter):
    """Shortest time of several runs (the machine may be shared)."""
    times = []
    for _ in range(repeats):
        start = clock()
        work()
        times.append(clock() - start)
    return min(times)


def main():
    if not DATA.is_dir():
        print(f"real data folder {DATA} is absent: nothing to measure")
        return
    obs = km.read_rinex_obs(str(OBS))
    sp3, nav = km.read_sp3(str(SP3)), km.read_nav(str(NAV))
    results = km.MultipathAnalyzer(obs).analyze()
    receiver = obs.approx_position
    # One thread works while the lock is released: processor time is the fair measure.
    precise = best(lambda: results.compute_elevations(sp3, receiver), clock=time.process_time)
    placed_sp3 = results.compute_elevations(sp3, receiver)
    broadcast = best(lambda: results.compute_elevations(nav, receiver), clock=time.process_time)
    placed_nav = results.compute_elevations(nav, receiver)
    total = sum(placed_nav)
    print(f"ESBC day: {total} estimates; placed {placed_sp3[0]} from SP3, {placed_nav[0]} from the navigation file")
    print(f"compute_elevations from SP3:        {precise * 1e3:8.1f} ms")
    print(f"compute_elevations from NavData:    {broadcast * 1e3:8.1f} ms  "
          f"ratio {broadcast / precise:.2f} (target <= {PLACE_BUDGET:.0f})")

    # The inflating runs on a second thread beside the reader: wall time is what a user waits.
    read = best(lambda: km.read_nav(str(BRD4)))
    read_cpu = best(lambda: km.read_nav(str(BRD4)), clock=time.process_time)
    size = BRD4.stat().st_size
    print(f"read_nav {BRD4.name} ({size / 1e6:.1f} MB): {read * 1e3:6.1f} ms wall, {read_cpu * 1e3:6.1f} ms processor; "
          f"ratio to the {READ_BUDGET * 1e3:.0f} ms budget {read / READ_BUDGET:.2f}")

    ours = best(lambda: km.read_nav(str(NAV)))
    try:
        import georinex
    except ImportError:
        print("georinex not installed: peer skipped")
        return
    try:
        peer = best(lambda: georinex.load(NAV), repeats=1)
    except Exception as e:  # noqa: BLE001 - a peer that fails is reported, not fatal
        print(f"georinex could not read {NAV.name}: {e}")
        return
    print(f"read {NAV.name}: read_nav {ours * 1e3:.1f} ms, georinex {peer * 1e3:.0f} ms "
          f"(read_nav is {peer / ours:.0f}x faster)")


if __name__ == "__main__":
    main()
