"""Site quality report of a GNSS station.

What the receiver saw, how much code multipath and how many cycle slips it suffered, what the
SNR ripple says about ground reflections, and where those reflections come from.

    python examples/site_report.py [observation file] [SP3 orbit file] [--antenna-height M]

Without files it reports on the bundled sample station (examples/data). Without orbits the
sections that need satellite elevations are left out.
"""
import argparse
import math
import sys
from collections import defaultdict
from pathlib import Path

import kestrune_mp as km

DATA = Path(__file__).resolve().parent / "data"
SAMPLE_OBS = DATA / "KEST00XXX_R_20240610600_04H_30S_MO.rnx.gz"
SAMPLE_SP3 = DATA / "KEST0SIM_20240610400_08H_15M_ORB.sp3"

SYSTEM_ORDER = "GRECJIS"   # the usual order of constellations in a station report
SHORT_NAMES = {"GPS": "G", "GLO": "R", "GAL": "E", "BDS": "C", "QZS": "J", "SBS": "S", "IRN": "I", "MIX": "M"}
ELEVATION_BINS = [(0.0, 10.0), (10.0, 20.0), (20.0, 30.0), (30.0, 50.0), (50.0, 90.01)]
FRESNEL_ELEVATIONS = [5.0, 10.0, 20.0]


def table(headers, rows, aligns):
    """Plain-text table: one column per header, '<' or '>' alignment per column."""
    cells = [list(headers)] + [[str(c) for c in row] for row in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(headers))]
    out = []
    for k, row in enumerate(cells):
        out.append("  " + "  ".join(f"{c:{a}{w}}" for c, a, w in zip(row, aligns, widths)).rstrip())
        if k == 0:
            out.append("  " + "  ".join("-" * w for w in widths))
    return "\n".join(out)


def section(title):
    print()
    print(title)
    print("=" * len(title))


def seconds_between(first, last):
    return (last.julian_date() - first.julian_date()) * 86400.0


def duration_text(seconds):
    whole = round(seconds)
    text = f"{whole // 3600} h {whole % 3600 // 60:02d} min"
    return text + (f" {whole % 60:02d} s" if whole % 60 else "")


def system_key(letter):
    return (SYSTEM_ORDER.index(letter) if letter in SYSTEM_ORDER else len(SYSTEM_ORDER), letter)


def station(obs, obs_path, sp3, sp3_path):
    section(f"Station {obs.marker_name or '(unnamed)'}")
    first, last = obs.first_epoch(), obs.last_epoch()
    rows = [
        ("Observation file", f"{obs_path.name} (RINEX {obs.version})"),
        ("Receiver", obs.receiver_type or "-"),
        ("Antenna", obs.antenna_type or "-"),
    ]
    position = obs.approx_position
    if position is not None:
        geo = position.to_geodetic()
        rows.append(("Position (ECEF)", f"{position.x:.3f} {position.y:.3f} {position.z:.3f} m"))
        rows.append(("Position (WGS84)", f"{geo.lat:.6f}° {geo.lon:.6f}° {geo.height:.1f} m"))
    if first is not None:
        rows.append(("Span", f"{first} .. {last} ({duration_text(seconds_between(first, last))})"))
    interval = obs.interval
    rows.append(("Interval", "-" if interval is None else f"{interval:g} s, {obs.num_epochs} epochs"))
    counts = obs.satellites_by_system()
    per_system = ", ".join(f"{km.GnssSystem(s).name} {counts[s]}" for s in sorted(counts, key=system_key))
    rows.append(("Satellites", f"{obs.num_satellites} ({per_system})" if counts else "0"))
    for s in sorted(counts, key=system_key):
        rows.append((f"{km.GnssSystem(s).name} signals", " ".join(obs.observation_types(s))))
    if sp3 is not None:
        rows.append(("Orbit file", f"{sp3_path.name} ({sp3.num_satellites} satellites, "
                                   f"{sp3.num_epochs} epochs, {sp3.interval:g} s)"))
    width = max(len(k) for k, _ in rows)
    for key, value in rows:
        print(f"  {key:<{width}}  {value}")


def label_of(stats):
    """(system letter, code text) -> signal label, from the statistics themselves."""
    return {(s.system, s.code): s.signal for s in stats}


def multipath(results, placed):
    stats = sorted(results.statistics, key=lambda s: (system_key(s.system), s.code[1], s.code))
    section("Code multipath")
    if not stats:
        print("  No signal combination could be analysed.")
        return stats
    labels = label_of(stats)
    satellites = defaultdict(set)
    estimates = results.estimates
    for e in estimates:
        satellites[labels[(e.system, e.signal)]].add(e.satellite)
    if placed is None:
        print("  (no orbits: the weighted RMS treats every estimate alike)")
    else:
        computed, failed = placed
        print(f"  Elevations from orbits for {computed} of {computed + failed} estimates.")
    rows = [(s.signal, len(satellites[s.signal]), s.count, f"{s.rms:.3f}", f"{s.weighted_rms:.3f}",
             f"{s.mean:+.3f}", f"{s.std_dev:.3f}", f"{s.min:+.3f}", f"{s.max:+.3f}", s.cycle_slips)
            for s in stats]
    print(table(["Signal", "Sats", "Count", "RMS m", "wRMS m", "Mean m", "Std m", "Min m", "Max m",
                 "Slip breaks"], rows, "<>>>>>>>>>"))
    if placed is not None and placed[0] > 0:
        sums = defaultdict(lambda: [0.0, 0])
        for e in estimates:
            for k, (lo, hi) in enumerate(ELEVATION_BINS):
                if lo <= e.elevation < hi:
                    cell = sums[(labels[(e.system, e.signal)], k)]
                    cell[0] += e.mp_value * e.mp_value
                    cell[1] += 1
        print()
        print("  RMS (m) by elevation")
        headers = ["Signal"] + [f"{lo:.0f}-{min(hi, 90.0):.0f}°" for lo, hi in ELEVATION_BINS]
        rows = []
        for s in stats:
            row = [s.signal]
            for k in range(len(ELEVATION_BINS)):
                total, n = sums.get((s.signal, k), (0.0, 0))
                row.append(f"{math.sqrt(total / n):.3f}" if n else "-")
            rows.append(row)
        print(table(headers, rows, "<" + ">" * len(ELEVATION_BINS)))
    return stats


def cycle_slips(results, shown=10):
    slips = results.cycle_slips
    section("Cycle slips")
    if not slips:
        print("  None detected.")
        return
    methods = defaultdict(int)
    for s in slips:
        methods[s.method] += 1
    names = {"gf": "geometry-free", "code_phase": "code-minus-phase", "lli": "loss-of-lock flag"}
    print(f"  {len(slips)} detected: " + ", ".join(f"{methods[m]} {names.get(m, m)}"
                                                  for m in ("gf", "code_phase", "lli") if methods[m]))
    counts = results.cycle_slip_counts
    rows = sorted(counts.items(), key=lambda kv: (system_key(SHORT_NAMES.get(kv[0][:3], "?")), kv[0][4], kv[0]))
    print(table(["Phase", "Slips"], rows, "<>"))
    print()
    rows = [(s.epoch, s.satellite, s.signal, s.method, f"{s.magnitude:.3f}", f"{s.threshold:.3f}")
            for s in slips[:shown]]
    print(table(["Epoch", "Sat", "Phase", "Test", "Jump m", "Threshold m"], rows, "<<<<>>"))
    if len(slips) > shown:
        print(f"  ... and {len(slips) - shown} more")


def snr(obs, shown):
    result = km.analyze_snr_wavelets(obs)
    section("SNR ripple (wavelet band power of the detrended SNR)")
    residuals, power = result["residuals"], result["band_power"]
    print(f"  {len(residuals)} of {obs.num_satellites} satellites analysed at {result['interval']:g} s; "
          f"{len(power)} with arcs long enough for band power.")
    if not power:
        return
    # The satellites with the longest analysed series tell the most.
    chosen = sorted(power, key=lambda sat: (-len(residuals[sat]["t"]), sat))[:shown]
    bands = result["bands"]
    headers = ["Sat", "Code", "Samples", "Orders"] + [f"{lo:g}-{hi:g} s" for lo, hi in bands] + ["Strongest"]
    rows = []
    for sat in sorted(chosen):
        res = residuals[sat]
        means = [sum(row) / len(row) for row in power[sat]["power"]]
        strongest = max(range(len(means)), key=means.__getitem__)
        lo, hi = bands[strongest]
        rows.append([sat, res["code"], len(res["t"]), ",".join(str(o) for o in res["orders"])]
                    + [f"{m:.3g}" for m in means] + [f"{lo:g}-{hi:g} s"])
    print("  Mean band power (linear SNR amplitude squared) of the satellites with the longest series:")
    print(table(headers, rows, "<<>>" + ">" * len(bands) + ">"))


def fresnel(results, placed, height):
    section(f"First Fresnel zone (antenna {height:g} m above a flat reflector, GPS L1)")
    rows = []
    for el in FRESNEL_ELEVATIONS:
        a, b, dist = km.fresnel_zone(el, height)
        rows.append((f"{el:g}°", f"{a:.2f}", f"{b:.2f}", f"{dist:.2f}"))
    print(table(["Elevation", "Semi-major m", "Semi-minor m", "Distance m"], rows, ">>>>"))
    if placed is None or placed[0] == 0:
        return
    # One track per satellite, from the placed estimates of its first signal. Estimates the
    # orbits could not place keep the analysis's placeholder (45°, azimuth 0) and stay out.
    tracks, seen = {}, {}
    for e in results.estimates:
        if seen.setdefault(e.satellite, e.signal) != e.signal:
            continue
        if placed[1] and e.elevation == 45.0 and e.azimuth == 0.0:
            continue
        az, el = tracks.setdefault(e.satellite, ([], []))
        az.append(e.azimuth)
        el.append(e.elevation)
    footprints = km.fresnel_map([(sat, az, el) for sat, (az, el) in sorted(tracks.items())], height)
    if not footprints:
        return
    cells = {(math.floor(f["az"] / 10.0), math.floor(f["el"] / 10.0)) for f in footprints}
    reach = max(f["dist"] + f["a"] for f in footprints)
    print()
    print(f"  Footprint map: {len(footprints)} footprints over {len(tracks)} satellite tracks, "
          f"{len(cells)} distinct 10°×10° az/el cells;")
    print(f"  reflections come from up to {reach:.1f} m from the antenna.")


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

    print(f"kestrune_mp {km.version()} site report")
    obs = km.read_rinex_obs(str(obs_path))
    sp3 = km.read_sp3(str(sp3_path)) if sp3_path is not None else None
    station(obs, obs_path, sp3, sp3_path)

    results = km.MultipathAnalyzer(obs).analyze()
    placed = None
    if sp3 is not None and obs.approx_position is not None:
        placed = results.compute_elevations(sp3, obs.approx_position)
    multipath(results, placed)
    cycle_slips(results)
    snr(obs, args.snr_satellites)
    fresnel(results, placed, args.antenna_height)
    if sp3 is None:
        print()
        print("  (no orbit file: elevations, the weighted RMS and the footprint map need one)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
