"""Many threads on shared objects, and many calls of every entry point: results equal the
single-threaded ones, and neither memory nor the inputs' reference counts grow.

KESTRUNE_STRESS_SECONDS (default 10) sets the thread run; KESTRUNE_LEAK_CALLS (default 2000)
the calls per entry point of the leak check (the full check runs 100000)."""
import gc
import os
import sys
import threading
import time

import pytest

import kestrune_mp as km
from test_rinex import SAMPLE
from test_robustness import sp3_text

SAMPLE_NAV = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "data",
                          "KEST00XXX_R_20240610600_04H_MN.rnx")

STRESS_SECONDS = float(os.environ.get("KESTRUNE_STRESS_SECONDS", "10"))
LEAK_CALLS = int(os.environ.get("KESTRUNE_LEAK_CALLS", "2000"))
THREADS = 8


@pytest.fixture(scope="module")
def day(shared_data):
    return str(shared_data / "pdel0010.21o"), str(shared_data / "igs21385.sp3")


def mp_facts(r):
    return ([(s.signal, s.count, s.rms, s.mean, s.cycle_slips) for s in r.statistics],
            [(e.satellite, e.signal, e.epoch, e.mp_value) for e in r.estimates[::50]])


def snr_facts(r):
    return {s: (v["t0"], v["v"][::20]) for s, v in r["residuals"].items()}


def plain(x):
    """Columns and nested reports as text: arrays and NaN compare by value."""
    if isinstance(x, dict):
        return {k: plain(v) for k, v in x.items()}
    if isinstance(x, (list, tuple)):
        return [plain(v) for v in x]
    if hasattr(x, "tolist"):
        return x.tolist()
    return x


def quality_facts(q):
    return repr((plain(q.to_dict()), plain(q.epoch_columns()), plain(q.cell_columns())))


def nav_facts(nav, sats, epochs):
    return repr([(nav.get_position(s, e), nav.get_clock(s, e)) for s in sats for e in epochs])


def test_eight_threads_agree_with_one(day, shared_data):
    obs_path, sp3_path = day
    obs = km.read_rinex_obs(obs_path)
    sp3 = km.read_sp3(sp3_path)
    receiver = obs.approx_position
    data = open(obs_path, "rb").read()
    expected = {
        "read": repr(obs),
        "bytes": repr(km.read_rinex_obs_bytes(data, "pdel0010.21o")),
        "sp3": repr(sp3),
        "analyze": mp_facts(km.MultipathAnalyzer(obs).analyze()),
        "snr": snr_facts(km.analyze_snr_wavelets(obs, satellites=["G10", "G23"])),
    }
    first = km.MultipathAnalyzer(obs).analyze()
    expected["elevations"] = first.compute_elevations(sp3, receiver)
    nav_path = str(shared_data / "nav" / "cbw10010.21n.gz")
    nav = km.read_nav(nav_path)
    sats = ["G05", "G10", "G23", "G32"]
    epochs = [km.Epoch(2021, 1, 1, h, 7, 30.0) for h in (0, 6, 12, 23)]
    expected["nav"] = repr(nav)
    expected["sample_nav"] = repr(km.read_nav(SAMPLE_NAV))
    expected["nav_orbit"] = nav_facts(nav, sats, epochs)
    expected["nav_elevations"] = km.MultipathAnalyzer(obs).analyze().compute_elevations(nav, receiver)
    expected["quality"] = quality_facts(km.check_quality(obs))
    expected["quality_sp3"] = quality_facts(km.check_quality(obs, sp3))
    expected["quality_nav"] = quality_facts(km.check_quality(obs, nav, elevation_cutoff=5.0))
    expected["columns"] = repr(plain(km.estimate_columns(first)))
    expected["snr_columns"] = repr(plain(obs.snr_columns("S1C")))
    analyzer = km.MultipathAnalyzer(obs)

    def one(kind):
        if kind == "nav":
            return repr(km.read_nav(nav_path))
        if kind == "sample_nav":
            return repr(km.read_nav(SAMPLE_NAV))
        if kind == "nav_orbit":
            return nav_facts(nav, sats, epochs)
        if kind == "nav_elevations":
            return analyzer.analyze().compute_elevations(nav, receiver)
        if kind == "quality":
            return quality_facts(km.check_quality(obs))
        if kind == "quality_sp3":
            return quality_facts(km.check_quality(obs, sp3))
        if kind == "quality_nav":
            return quality_facts(km.check_quality(obs, nav, elevation_cutoff=5.0))
        if kind == "columns":
            return repr(plain(km.estimate_columns(first)))
        if kind == "snr_columns":
            return repr(plain(obs.snr_columns("S1C")))
        if kind == "read":
            return repr(km.read_rinex_obs(obs_path))
        if kind == "bytes":
            return repr(km.read_rinex_obs_bytes(data, "pdel0010.21o"))
        if kind == "sp3":
            return repr(km.read_sp3(sp3_path))
        if kind == "analyze":
            return mp_facts(analyzer.analyze())
        if kind == "snr":
            return snr_facts(km.analyze_snr_wavelets(obs, satellites=["G10", "G23"]))
        return analyzer.analyze().compute_elevations(sp3, receiver)

    kinds = list(expected)
    failures, counts = [], [0] * THREADS
    stop = time.monotonic() + STRESS_SECONDS

    def worker(i):
        k = i
        while time.monotonic() < stop:
            kind = kinds[k % len(kinds)]
            got = one(kind)
            if got != expected[kind]:
                failures.append((kind, i))
            counts[i] += 1
            k += 1

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == [] and min(counts) > 0


def test_concurrent_elevations_on_one_result_are_refused_not_mixed(day):
    obs_path, sp3_path = day
    obs, sp3 = km.read_rinex_obs(obs_path), km.read_sp3(sp3_path)
    shared = km.MultipathAnalyzer(obs).analyze()
    expected = km.MultipathAnalyzer(obs).analyze().compute_elevations(sp3, obs.approx_position)
    outcomes, lock = [], threading.Lock()

    def worker():
        for _ in range(20):
            try:
                got = shared.compute_elevations(sp3, obs.approx_position)
                with lock:
                    outcomes.append(("ok", got))
            except Exception as e:  # noqa: BLE001 - the documented refusal is what is counted
                with lock:
                    outcomes.append((type(e).__name__, str(e)))

    threads = [threading.Thread(target=worker) for _ in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert {o for o in outcomes if o[0] == "ok"} == {("ok", expected)}
    refusals = {o for o in outcomes if o[0] != "ok"}
    assert all(kind == "RuntimeError" or kind == "ValueError" for kind, _ in refusals), refusals


# ---- leaks -----------------------------------------------------------------------------------

def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def entry_points(tmp):
    obs_path = os.path.join(tmp, "s.rnx")
    with open(obs_path, "w") as f:
        f.write(SAMPLE)
    sp3_path = os.path.join(tmp, "o.sp3")
    with open(sp3_path, "w") as f:
        f.write(sp3_text(12))
    obs = km.read_rinex_obs(obs_path)
    sp3 = km.read_sp3(sp3_path)
    y = [40.0 + (i % 7) for i in range(64)]
    t = [float(30 * i) for i in range(64)]
    data = SAMPLE.encode()
    epoch = km.Epoch(2021, 1, 1, 1, 0, 0.0)
    rx = km.Ecef(4331297.3, 567555.6, 4633133.7)
    nav = km.read_nav(SAMPLE_NAV)
    nav_epoch = km.Epoch(2024, 3, 1, 7, 0, 0.0)
    results = km.MultipathAnalyzer(obs, elevation_cutoff=0.0).analyze()
    report = km.check_quality(obs, sp3)
    inputs = (y, t, data, obs, sp3, epoch, rx, nav, nav_epoch, results, report)

    def fails(f, *a, **kw):
        try:
            f(*a, **kw)
        except (OSError, ValueError, TypeError, OverflowError, MemoryError):
            pass

    calls = [
        lambda: km.read_rinex_obs(obs_path),
        lambda: fails(km.read_rinex_obs, obs_path + ".missing"),
        lambda: km.read_rinex_obs_bytes(data, "s.rnx"),
        lambda: fails(km.read_rinex_obs_bytes, b"\x1f\x8b\x08", "s.rnx.gz"),
        lambda: km.read_sp3(sp3_path),
        lambda: fails(km.read_sp3, obs_path),
        lambda: km.MultipathAnalyzer(obs, elevation_cutoff=0.0).analyze(),
        lambda: fails(km.MultipathAnalyzer, obs, systems=["X"]),
        lambda: km.get_frequency("G", 1),
        lambda: fails(km.get_frequency, "G", 256),
        lambda: km.calculate_azel(rx, km.Ecef(2e7, 0, 0)),
        lambda: km.compute_elevation(sp3, rx, "G01", epoch),
        lambda: km.morlet_cwt(y, 30.0),
        lambda: fails(km.morlet_cwt, y, 30.0, dj=1e-9),
        lambda: km.band_power(y, 30.0, [(60.0, 600.0)]),
        lambda: km.scalogram(t, y, 30.0),
        lambda: fails(km.scalogram, t[:5], y[:5], 30.0),
        lambda: km.analyze_snr_wavelets(obs),
        lambda: km.detrend_arc(t, y),
        lambda: km.split_arcs(t, 30.0),
        lambda: km.morlet_cwt_array(y, 30.0)["power"],
        lambda: fails(km.Epoch.parse, "not a date"),
        lambda: obs.get_snr_series("G05"),
        lambda: km.Satellite("G05"),
        lambda: km.read_nav(SAMPLE_NAV),
        lambda: fails(km.read_nav, obs_path),
        lambda: nav.get_position("E02", nav_epoch),
        lambda: nav.get_clock("E02", nav_epoch),
        lambda: fails(nav.get_position, "E02x", nav_epoch),
        lambda: results.compute_elevations(nav, rx),
        lambda: km.check_quality(obs),
        lambda: km.check_quality(obs, sp3),
        lambda: km.check_quality(obs, nav, receiver=rx),
        lambda: fails(km.check_quality, obs, obs),
        lambda: report.to_dict(),
        lambda: report.epoch_columns(),
        lambda: report.cell_columns(),
        lambda: km.estimate_columns(results),
        lambda: obs.snr_columns("S1C"),
        lambda: fails(obs.snr_columns, "nonsense"),
    ]
    return calls, inputs


def test_repeated_calls_leak_neither_memory_nor_references(tmp_path):
    calls, inputs = entry_points(str(tmp_path))
    refs = [sys.getrefcount(x) for x in inputs]
    for call in calls:  # warm-up: caches, the pool, first-use types
        for _ in range(50):
            call()
    gc.collect()
    before = rss_kib()
    for call in calls:
        for _ in range(LEAK_CALLS):
            call()
    gc.collect()
    grown = rss_kib() - before
    print(f"\nleak check: {LEAK_CALLS} calls of each of {len(calls)} entry points, resident memory {grown:+d} KiB")
    assert [sys.getrefcount(x) for x in inputs] == refs
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        return  # the sanitizer holds freed memory back in quarantine: resident size says nothing
    assert grown < 1024, f"resident memory grew by {grown} KiB over {LEAK_CALLS} calls of {len(calls)} entry points"
