"""Site quality report of a GNSS station.

What the receiver saw, how much code multipath and how many cycle slips it suffered, what the
SNR ripple says about ground reflections, and where those reflections come from.

    python examples/site_report.py [observation file] [SP3 orbit file] [--antenna-height M]

Without files it reports on the bundled sample station (examples/data). Without orbits the
sections that need satellite elevations are left out. `kestrune report` writes the same
summary together with the figures, an HTML page and files for other programs.
"""
import argparse
import sys
from pathlib import Path

import kestrune
from kestrune import summary

DATA = Path(__file__).resolve().parent / "data"
SAMPLE_OBS = DATA / "KEST00XXX_R_20240610600_04H_30S_MO.rnx.gz"
SAMPLE_SP3 = DATA / "KEST0SIM_20240610400_08H_15M_ORB.sp3"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("obs", nargs="?", type=Path, help="RINEX observation file (plain or .gz)")
    parser.add_argument("sp3", nargs="?", type=Path, help="SP3 orbit file of the same day")
    parser.add_argument("--antenna-height", type=float, default=2.0,
                        help="antenna height above the reflecting ground, m (default 2)")
    parser.add_argument("--snr-satellites", type=int, default=6,
                        help="satellites shown in the SNR table (default 6)")
    args = parser.parse_args(argv)
    obs_path = args.obs or SAMPLE_OBS
    sp3_path = args.sp3 or (SAMPLE_SP3 if args.obs is None else None)
    site = kestrune.load(obs_path, [sp3_path] if sp3_path else [], antenna_height=args.antenna_height)
    print(summary.text(site, args.snr_satellites), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
