"""Read throughput and memory of the observation reader, with a peer reader for scale.

    PYTHONPATH=build/mod python benchmarks/bench_read.py [--runs 5] [--no-peer]

Prints, in one run:
  * MB/s of plain text for the 30 s ESBC day (decompressed to /tmp) and for a 1 Hz day
    built on the fly from the 15-minute GRAS file (epochs shifted to fill 24 hours);
  * MB/s of decompressed text for the gzip path on the same files, next to a bare zlib
    inflate of the same bytes, and their ratio;
  * bytes of resident memory per stored observation;
  * georinex (PyPI) on small RINEX 3 files with its default options, and the ratio.
Each timing is min / median / max of several runs; the machine's noise is that spread.
"""
import argparse
import gc
import gzip
import os
import statistics
import subprocess
import sys
import time
import warnings
import zlib

import kestrune_mp as km
from common import DATA, GRAS, WORK, one_hz_day, spread

ESBC = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz"
PAGE = os.sysconf("SC_PAGE_SIZE")


RSS_CHILD = """
import sys, kestrune_mp
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * {page}
before = rss()
obs = kestrune_mp.read_rinex_obs(sys.argv[1])
print(rss() - before)
"""


def resident_growth(path):
    """Resident memory added by one read, in a fresh process (a reused heap would hide it)."""
    out = subprocess.run([sys.executable, "-c", RSS_CHILD.format(page=PAGE), str(path)],
                         check=True, capture_output=True, text=True)
    return int(out.stdout)


def timed(fn, runs):
    out = []
    for _ in range(runs):
        gc.collect()
        t = time.perf_counter()
        result = fn()
        out.append(time.perf_counter() - t)
        del result
    return out


def fmt_rate(mb, times):
    lo, med, hi = spread(times)
    # The fastest run is the highest rate.
    return f"{mb / hi:8.1f} / {mb / med:8.1f} / {mb / lo:8.1f} MB/s"


def count_observations(text: bytes) -> int:
    """Stored observations of a RINEX 3 text: non-blank numeric value columns of satellite lines."""
    n = 0
    lines = text.split(b"\n")
    types = {}
    body = 0
    for i, line in enumerate(lines):
        if line[60:].strip() == b"SYS / # / OBS TYPES":
            sys_ = line[:1] if line[:1] != b" " else sys_
            types.setdefault(sys_, []).extend(line[7:60].split())
        if line[60:].strip() == b"END OF HEADER":
            body = i + 1
            break
    for line in lines[body:]:
        line = line.rstrip(b"\r")
        if not line or line[:1] == b">":
            continue
        codes = types.get(line[:1])
        if not codes:
            continue
        # The same code twice in a list is stored once; no real file does that.
        for k in range(len(codes)):
            v = line[3 + 16 * k: 17 + 16 * k].strip()
            if v:
                try:
                    float(v)
                    n += 1
                except ValueError:
                    pass
    return n


def prepare():
    WORK.mkdir(parents=True, exist_ok=True)
    esbc_gz = DATA / ESBC
    esbc = WORK / "ESBC00DNK_R_20201770000_01D_30S_MO.rnx"
    if not esbc.exists():
        esbc.write_bytes(gzip.decompress(esbc_gz.read_bytes()))
    day = one_hz_day()
    day_gz = WORK / (day.name + ".gz")
    gras_text = gzip.decompress((DATA / GRAS).read_bytes())
    if not day_gz.exists():
        with open(day, "rb") as src, gzip.open(day_gz, "wb", compresslevel=6) as dst:
            while chunk := src.read(1 << 24):
                dst.write(chunk)
    counts = {
        esbc.name: count_observations(esbc.read_bytes()),
        day.name: 96 * count_observations(gras_text),
    }
    return [(esbc, esbc_gz), (day, day_gz)], counts


def bare_inflate(path):
    data = path.read_bytes()

    def run():
        d = zlib.decompressobj(16 + zlib.MAX_WBITS)
        n = 0
        view = memoryview(data)
        for i in range(0, len(data), 1 << 16):
            n += len(d.decompress(view[i: i + (1 << 16)]))
        return n

    return run


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-peer", action="store_true", help="skip georinex")
    args = ap.parse_args()
    files, counts = prepare()
    print(f"kestrune_mp {km.version()} from {km.__file__}")
    print(f"{'':44}{'min / median / max':>40}")

    for plain, gz in files:
        mb = plain.stat().st_size / 1e6
        runs = args.runs if mb < 100 else max(3, args.runs // 2)
        print(f"\n{plain.name}  ({mb:.0f} MB text, {gz.stat().st_size / 1e6:.0f} MB gzip)")
        t_plain = timed(lambda: km.read_rinex_obs(str(plain)), runs)
        print(f"  {'plain read':42}{fmt_rate(mb, t_plain)}")
        t_gz = timed(lambda: km.read_rinex_obs(str(gz)), runs)
        t_inflate = timed(bare_inflate(gz), runs)
        print(f"  {'gzip read (decompressed MB/s)':42}{fmt_rate(mb, t_gz)}")
        print(f"  {'bare zlib inflate of the same bytes':42}{fmt_rate(mb, t_inflate)}")
        print(f"  {'gzip read / bare inflate (median)':42}{statistics.median(t_inflate) / statistics.median(t_gz):8.2f}")

        n = counts[plain.name]
        print(f"  {'stored observations':42}{n:>10}")
        print(f"  {'resident bytes per observation':42}{resident_growth(plain) / n:10.2f}")

    if args.no_peer:
        return
    try:
        import georinex
    except ImportError:
        print("\ngeorinex is not installed: pip install georinex")
        return
    warnings.simplefilter("ignore")
    for name in ["observation_v3.22o", "pdel0010.21o"]:
        path = DATA / name
        kb = path.stat().st_size / 1e3
        t_ours = timed(lambda: km.read_rinex_obs(str(path)), max(args.runs, 20))
        t_peer = timed(lambda: georinex.load(path), 3)
        print(f"\n{name} ({kb:.0f} kB, RINEX {km.read_rinex_obs(str(path)).version}) vs georinex "
              f"{getattr(georinex, '__version__', '?')} load() with default options")
        lo, med, hi = spread(t_ours)
        print(f"  {'kestrune_mp read_rinex_obs':42}{lo * 1e3:9.3f} / {med * 1e3:9.3f} / {hi * 1e3:9.3f} ms")
        lo2, med2, hi2 = spread(t_peer)
        print(f"  {'georinex.load':42}{lo2 * 1e3:9.1f} / {med2 * 1e3:9.1f} / {hi2 * 1e3:9.1f} ms")
        print(f"  {'speed ratio (median)':42}{med2 / med:9.0f}x")


if __name__ == "__main__":
    sys.exit(main())
