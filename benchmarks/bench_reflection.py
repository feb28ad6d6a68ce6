"""Reflector heights against the reference reflectometry tool (gnssrefl), in one process with
the tool warm.

    PYTHONPATH=build/mod:python python benchmarks/bench_reflection.py [--runs 5]

Needs the tool importable (it is a peer, not a dependency); it runs offline in a scratch
folder (BENCH_DIR, default /tmp/kestrune-bench) with its station json and troposphere grid.
Prints, each as min / median / max wall seconds of several runs after one warm-up:
  * heights of the same SNR table (mchl0110.25.snr66.gz, its settings mchl.json, refraction off
    on both): its gnssir against read_snr_table + reflector_heights; the ratio; the table's
    read alone, beside a bare zlib inflate of the same file for scale;
  * the SNR table of the same RINEX 3 day (ESBC, 30 s, every constellation, plain text, the
    same SP3 orbits): its RINEX-3-to-SNR step against read_rinex_obs + read_sp3 +
    write_snr_table, and read_sp3 + write_snr_table of the file's path (read for its SNR
    alone), each plain and gzip'd; the ratios;
  * a multi-GNSS 24 h day at 30 s from RINEX (gzip'd) and broadcast navigation file to
    heights: read_rinex_obs + read_nav + reflector_heights;
  * the arcs of mchl beside its arcs: its accepted arcs we match (satellite, frequency,
    rising/setting, time within 10 min), the height differences, the arcs it rejects and we
    accept with the test it failed.
Targets: >= 50x on the table's heights and on the SNR step; <= 0.3 s for the multi-GNSS day.
"""
import argparse
import contextlib
import gzip
import io
import json
import os
import sys
import time
from pathlib import Path

import numpy as np

import kestrune_mp as km
from common import DATA, WORK, spread, timed_with_result as timed

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
import gnssrefl_peer as peer  # noqa: E402

TABLE = DATA / "gnssir" / "mchl0110.25.snr66.gz"
SETTINGS = DATA / "gnssir" / "mchl.json"
ESBC = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz"
SP3 = "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz"
NAV = DATA / "nav" / "ESBC00DNK_R_20201770000_01D_MN.rnx.gz"


def fmt(times):
    return "{:8.4f} / {:8.4f} / {:8.4f} s".format(*spread(times))


def plain(name: str) -> Path:
    """A gunzipped copy in WORK (the tool's RINEX 3 reader takes plain files), made once."""
    out = WORK / name[:-3]
    if not out.exists():
        out.write_bytes(gzip.decompress((DATA / name).read_bytes()))
    return out


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    runs = ap.parse_args().runs
    if not peer.available():
        sys.exit("the reference tool (gnssrefl) is not importable here")
    root = WORK / "reflection"
    WORK.mkdir(parents=True, exist_ok=True)
    os.environ.update(peer.environment(root))
    settings = json.loads(SETTINGS.read_text())
    settings["refraction"] = False
    station, year, doy = peer.prepare(root, TABLE, settings)

    t = time.perf_counter()
    from gnssrefl import rinex2snr as its_snr
    from gnssrefl.gnssir_cl import gnssir  # noqa: F401  (imported for the import time)
    imports = time.perf_counter() - t
    print(f"reference tool imports: {imports:.2f} s (once per command it runs)")

    # 1. Heights of the same table.
    peer.gnssir(station, year, doy)
    its, _ = timed(lambda: peer.gnssir(station, year, doy), runs)
    ours, r = timed(lambda: km.reflector_heights(km.read_snr_table(str(TABLE)), None, settings=settings,
                                                 refraction=False), runs + 1)
    print(f"\nheights of {TABLE.name} ({len(r.arcs)} arcs, {sum(a['accepted'] for a in r.arcs)} accepted)")
    print(f"  gnssir                          {fmt(its)}")
    print(f"  read_snr_table + heights        {fmt(ours)}")
    print(f"  ratio (median)                  {spread(its)[1] / spread(ours)[1]:8.1f} x")
    packed = TABLE.read_bytes()
    read, _ = timed(lambda: km.read_snr_table(str(TABLE)), 4 * runs)
    inflate, _ = timed(lambda: gzip.decompress(packed), 4 * runs)
    print(f"  of which read_snr_table         {fmt(read)}")
    print(f"  zlib inflate of its {len(packed) >> 10} kB       {fmt(inflate)}")

    # 2. RINEX to SNR table, the same RINEX 3 file and SP3 orbits.
    rinex, sp3 = plain(ESBC), plain(SP3)
    log_path = root / "rinex2snr.log"

    def theirs():
        with open(log_path, "w") as log, contextlib.redirect_stdout(io.StringIO()):
            its_snr.rnx2snr_v3(str(rinex), str(sp3), str(root / "esbc1770.20.snr66"), 66, 2020, 6, 25, 0, log)

    def mine(name):
        obs = km.read_rinex_obs(str(rinex))
        return km.write_snr_table(obs, km.read_sp3(str(sp3)), str(WORK / name))

    def mine_by_path(name):
        return km.write_snr_table(rinex, km.read_sp3(str(sp3)), str(WORK / name))

    theirs()
    its, _ = timed(theirs, runs)
    ours, info = timed(lambda: mine("esbc1770.20.snr66"), runs + 1)
    ours_gz, _ = timed(lambda: mine("esbc1770.20.snr66.gz"), runs + 1)
    by_path, path_info = timed(lambda: mine_by_path("esbc1770.20.path.snr66"), runs + 1)
    by_path_gz, _ = timed(lambda: mine_by_path("esbc1770.20.path.snr66.gz"), runs + 1)
    same = (WORK / "esbc1770.20.path.snr66").read_bytes() == (WORK / "esbc1770.20.snr66").read_bytes()
    its_rows = sum(1 for line in open(root / "esbc1770.20.snr66") if not line.startswith("%"))
    print(f"\nSNR table of {rinex.name} ({rinex.stat().st_size / 1e6:.0f} MB) with {sp3.name}")
    print(f"  its RINEX 3 to SNR ({its_rows} rows)  {fmt(its)}")
    print(f"  ours from RinexObsData, plain ({info['rows']} rows)  {fmt(ours)}")
    print(f"  ours from RinexObsData, gzip'd  {fmt(ours_gz)}")
    print(f"  ours from the path, plain ({path_info['rows']} rows)  {fmt(by_path)}"
          f"{'' if same else '  (TABLE DIFFERS)'}")
    print(f"  ours from the path, gzip'd      {fmt(by_path_gz)}")
    print(f"  ratio (median, plain, RinexObsData) {spread(its)[1] / spread(ours)[1]:8.1f} x")
    print(f"  ratio (median, plain, path)     {spread(its)[1] / spread(by_path)[1]:8.1f} x")
    t_read, _ = timed(lambda: km.read_rinex_obs(str(rinex)), runs)
    print(f"  of which read_rinex_obs         {fmt(t_read)}")

    # 3. A multi-GNSS day from RINEX and navigation file to heights.
    day, r = timed(lambda: km.reflector_heights(km.read_rinex_obs(str(DATA / ESBC)), km.read_nav(str(NAV))),
                   runs + 1)
    systems = sorted({a["satellite"][0] for a in r.arcs})
    print(f"\n{ESBC} + {NAV.name} to heights ({len(r.arcs)} arcs of {''.join(systems)}, "
          f"{sum(a['accepted'] for a in r.arcs)} accepted)")
    print(f"  read_rinex_obs + read_nav + heights  {fmt(day)}")

    # 4. The arcs of mchl beside its arcs.
    accepted, rejected = peer.results(root, station, year, doy)
    ours_arcs = km.reflector_heights(km.read_snr_table(str(TABLE)), None, settings=settings, refraction=False).arcs
    c = peer.compare(ours_arcs, accepted, rejected, settings, year, doy)
    d = np.array(c["differences"]) * 1000.0
    print(f"\narcs of {TABLE.name}: it accepts {c['accepted']}, we accept {c['ours_accepted']}; "
          f"we match {c['matched']} of its ({100.0 * c['matched'] / max(c['accepted'], 1):.1f} %)")
    if len(d):
        print(f"  height ours - its, mm: median {np.median(d):+.1f}, RMS {np.sqrt(np.mean(d ** 2)):.1f}, "
              f"|d| <= 5 mm for {100.0 * np.mean(np.abs(d) <= 5.0):.0f} %, 95th percentile of |d| "
              f"{np.percentile(np.abs(d), 95):.1f}, largest {np.abs(d).max():.1f}")
    for row in c["unmatched"]:
        print(f"  its arc we do not accept: sat {int(row['sat'])} freq {int(row['frequency'])} "
              f"{'rising' if row['rise'] > 0 else 'setting'} {row['hours']:.2f} h, height {row['height']:.3f}")
    for a in c["rejected_by_it_accepted_by_us"]:
        print(f"  it rejects, we accept: {a['satellite']} {a['frequency']} {a['epoch']}: its test {a['its_test']} "
              f"(amplitude {a['its_amplitude']} vs ours {a['amplitude']:.1f}, peak/noise "
              f"{a['its_peak_to_noise']} vs {a['peak_to_noise']:.2f}, elevations {a['its_elevations']} vs "
              f"{tuple(round(e, 2) for e in a['elevations'])}, {a['its_duration']:.0f} vs {a['duration']:.0f} min)")
    if not c["rejected_by_it_accepted_by_us"]:
        print("  it rejects, we accept: none")
    tests = c["rejected_tests"]
    same = sum(r["its_test"] == r["our_test"] for r in tests)
    print(f"  arcs it rejects: {len(tests)}, rejected by us for the same test: {same}")
    for r in tests:
        if r["its_test"] != r["our_test"]:
            print(f"    {r['satellite']} {r['frequency']} {'rising' if r['rising'] else 'setting'} {r['hours']:.2f} h: "
                  f"its test {r['its_test']}, ours {r['our_test'] or 'accepted' if r['ours'] else 'no such arc'}")


if __name__ == "__main__":
    main()
