"""Reading what archives ship: a Compact RINEX day packed with gzip, next to its plain twin and
to the chain a user would otherwise run.

    .venv/bin/python benchmarks/bench_archives.py [--runs 5]

Prints, in one run, for ESBC00DNK_R_20201770000_01D_30S_MO (a full 30 s multi-GNSS day):
  * read_rinex_obs of the .crx.gz and of its plain twin .rnx.gz, in MB/s of RINEX-equivalent
    text (the decoded RINEX), and their ratio (target: the Compact read takes no longer);
  * the peer chain: hatanaka.decompress (PyPI, the reference C decoder) of the .crx.gz, then
    read_rinex_obs_bytes of its result, and its ratio to our read (target: at least 5x);
  * bytes of resident memory per stored observation of the Compact read.
Each timing is min / median / max of several runs; the machine's noise is that spread.
"""
import argparse
import gzip
import sys

import kestrune_mp as km
from bench_read import count_observations, resident_growth, timed
from common import DATA, spread

CRX = DATA / "hatanaka" / "ESBC00DNK_R_20201770000_01D_30S_MO.crx.gz"
RNX = DATA / "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    if not CRX.exists():
        sys.exit(f"{CRX} is absent (the shared data folder sits beside the repository)")
    text = gzip.decompress(RNX.read_bytes())
    text_mb = len(text) / 1e6

    compact = spread(timed(lambda: km.read_rinex_obs(str(CRX)), args.runs))
    plain = spread(timed(lambda: km.read_rinex_obs(str(RNX)), args.runs))
    print(f"RINEX-equivalent text: {text_mb:.1f} MB")
    for name, t in (("crx.gz", compact), ("rnx.gz", plain)):
        print(f"  read_rinex_obs {name:7s} min {t[0]:.3f} s  median {t[1]:.3f} s  max {t[2]:.3f} s"
              f"  {text_mb / t[0]:.0f} MB/s")
    print(f"  ratio rnx.gz / crx.gz (min times): {plain[0] / compact[0]:.2f}  (target >= 1)")

    try:
        import hatanaka
    except ImportError:
        print("  peer: hatanaka not installed (pip install hatanaka); chain skipped")
    else:
        data = CRX.read_bytes()
        chain = spread(timed(lambda: km.read_rinex_obs_bytes(hatanaka.decompress(data), "ESBC.rnx"),
                             max(2, args.runs // 2)))
        print(f"  peer chain hatanaka.decompress + read_rinex_obs_bytes: min {chain[0]:.3f} s"
              f"  median {chain[1]:.3f} s  {text_mb / chain[0]:.0f} MB/s")
        print(f"  ratio chain / crx.gz (min times): {chain[0] / compact[0]:.1f}  (target >= 5)")

    grown = resident_growth(CRX)
    stored = count_observations(text)
    print(f"  resident memory per stored observation: {grown / stored:.1f} bytes ({stored} observations)")


if __name__ == "__main__":
    main()
