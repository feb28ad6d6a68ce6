"""`kestrune snr`: the SNR table of the reflectometry tools from an observation file.

    kestrune snr OBS --orbits FILE ... -o FILE [--layout 66|88|99|50] [--quiet]

Any observation file the module reads (RINEX 2, 3, 4, Compact, gzip) with SP3 or navigation
orbits. Per satellite and epoch: number, geometric elevation and azimuth, seconds of the day,
elevation rate and the SNR columns S6 S1 S2 S5 S7 S8, one code per column and satellite (GPS
L2: L2C before the semi-codeless W, P), named in the table's "% codes" lines. Layout 66 keeps
elevations below 30 degrees, 88 all, 99 5-30 degrees, 50 below 10. FILE ending in .gz is
gzip'd; a name of the convention (ssssDDD0.YY.snr66.gz) is what the reflectometry tools look for.
"""
from __future__ import annotations

import argparse
from collections import Counter
from pathlib import Path
from typing import Any

import kestrune_mp as km

from . import _data

LAYOUTS = (66, 88, 99, 50)


class SnrError(Exception):
    """Ends the command with its text as the one line on stderr."""


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "snr", help="SNR table of the reflectometry tools from an observation file",
        description="The SNR table (layouts 66, 88, 99, 50) of an observation file placed in the "
                    "sky by its orbits: every signal in its band's column, the codes named.")
    p.add_argument("obs", metavar="OBS", type=Path, help="RINEX observation file")
    p.add_argument("--orbits", metavar="FILE", type=Path, nargs="+", required=True,
                   help="SP3 or RINEX navigation files of the same day")
    p.add_argument("--layout", type=int, choices=LAYOUTS, default=66,
                   help="elevations kept: 66 below 30 degrees (default), 88 all, 99 5-30, 50 below 10")
    p.add_argument("-o", "--output", metavar="FILE", type=Path, required=True,
                   help="table to write (gzip'd when the name ends in .gz)")
    p.add_argument("--quiet", action="store_true", help="print nothing but errors")


def write(obs_path: Path, orbit_paths: list[Path], out: Path, layout: int = 66) -> dict[str, Any]:
    """Reads the files and writes the table; the module's summary of what it wrote."""
    try:
        orbits = [_data.read_orbits(p).data for p in orbit_paths]
        # A regular file is read by the module itself, for its SNR alone.
        obs = _data.observation_input(obs_path)
    except _data.InputError as e:
        raise SnrError(str(e)) from None
    by_path = isinstance(obs, str)
    try:
        return dict(km.write_snr_table(obs, orbits, str(out), layout=layout, source=obs_path.name))
    except OSError as e:
        # Reading the path fails as read_rinex_obs does; writing names the table.
        if by_path and str(e).startswith("Failed to read RINEX"):
            raise SnrError(f"observation file {obs_path}: {e}") from None
        raise SnrError(str(e)) from None
    except (ValueError, TypeError) as e:
        if by_path and str(e) == _data.NO_EPOCHS:
            raise SnrError(f"observation file {obs_path}: {e}") from None
        raise SnrError(f"{obs_path}: {e}") from None


def command(args: argparse.Namespace) -> int:
    info = write(args.obs, args.orbits, args.output, args.layout)
    if not args.quiet:
        used = Counter(f"{sat[0]}{code}" for sat, codes in info["codes"].items() for code in codes)
        print(f"{args.output}: layout {info['layout']}, {info['rows']} rows, {len(info['codes'])} satellites")
        print("signals (satellites): " + ", ".join(f"{k} ({n})" for k, n in sorted(used.items())))
        for note in info["notes"]:
            print(note)
    return 0
