"""compute_elevation throughput: every satellite of a multi-GNSS orbit file at every 30 s epoch
of its day, seen from the ESBC00DNK station, against the same work done as get_position plus
calculate_azel.

    PYTHONPATH=build/mod python benchmarks/bench_sp3.py [orbit.SP3[.gz] YYYY-MM-DD]
"""
import gzip
import sys
import tempfile
import time
from pathlib import Path

import kestrune_mp as km

DEFAULT = Path(__file__).resolve().parents[2] / "shared" / "data" / "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz"
RECEIVER = km.Ecef(3582105.291, 532589.731, 5232754.805)


def load(path):
    if path.suffix != ".gz":
        return km.read_sp3(str(path))
    with tempfile.TemporaryDirectory() as tmp:
        plain = Path(tmp) / path.stem
        plain.write_bytes(gzip.decompress(path.read_bytes()))
        return km.read_sp3(str(plain))


def best_rate(work, calls, repeats=5):
    """Calls per second of processor time, best of several runs (the machine may be shared)."""
    best = 0.0
    for _ in range(repeats):
        start = time.process_time()
        work()
        best = max(best, calls / (time.process_time() - start))
    return best


def main():
    path, day = (Path(sys.argv[1]), sys.argv[2]) if len(sys.argv) > 2 else (DEFAULT, "2020-06-25")
    sp3 = load(path)
    start = km.Epoch.parse(day + "T00:00:00")
    epochs = [km.Epoch(start.year, start.month, start.day, s // 3600, s // 60 % 60, float(s % 60))
              for s in range(0, 86400, 30)]
    sats = sp3.satellites()
    calls = len(epochs) * len(sats)
    ce, gp, azel = km.compute_elevation, sp3.get_position, km.calculate_azel

    def direct():
        for e in epochs:
            for s in sats:
                ce(sp3, RECEIVER, s, e)

    def two_step():
        for e in epochs:
            for s in sats:
                p = gp(s, e)
                if p is not None:
                    azel(RECEIVER, p)

    placed = sum(ce(sp3, RECEIVER, s, e) is not None for e in epochs for s in sats)
    fast = best_rate(direct, calls)
    slow = best_rate(two_step, calls)
    print(f"orbit file: {path.name}: {len(sats)} satellites x {len(epochs)} epochs = {calls} calls, "
          f"{placed} with a position")
    print(f"compute_elevation:              {fast:12,.0f} calls/s")
    print(f"get_position + calculate_azel:  {slow:12,.0f} calls/s  (compute_elevation is {fast / slow:.1f}x)")


if __name__ == "__main__":
    main()
