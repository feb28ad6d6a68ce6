"""Site-quality tools over the `kestrune_mp` extension: the `kestrune report` command, its
figures and files.

    >>> import kestrune
    >>> site = kestrune.load("obs.rnx.gz", ["orbits.sp3"])          # doctest: +SKIP
    >>> print(kestrune.summary_text(site))                            # doctest: +SKIP
    >>> kestrune.write_report(site, "report")                         # doctest: +SKIP
"""
from __future__ import annotations

from pathlib import Path
from typing import Any

from ._data import Estimates, InputError, SiteData
from ._data import load as _load

__all__ = ["load", "summary_text", "write_report", "SiteData", "Estimates", "InputError"]


def load(obs: str | Path, orbits: list[str | Path] | tuple[str | Path, ...] = (), *, cutoff: float = 10.0,
         antenna_height: float = 2.0) -> SiteData:
    """Reads an observation file and its orbits and runs every analysis of the report.
    `cutoff` is the elevation mask in degrees, `antenna_height` the antenna's height above the
    reflecting ground in metres. Raises InputError with a one-line reason for unusable input."""
    return _load(Path(obs), [Path(p) for p in orbits], cutoff=cutoff, antenna_height=antenna_height)


def summary_text(site: SiteData) -> str:
    """The text summary, as `kestrune report` prints it."""
    from .summary import text

    return text(site)


def write_report(site: SiteData, folder: str | Path, *, plots: bool = True) -> Any:
    """Writes report.html, quality.json, multipath.csv, slips.csv, fresnel.kml and (with
    `plots`) the figures as PNG files into `folder`; returns what was written."""
    from .report import write

    return write(site, Path(folder), plots=plots)
