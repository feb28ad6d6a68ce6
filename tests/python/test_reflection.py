"""Reflector heights from SNR: the periodogram against scipy, the heights of a simulated day
against the height that made its ripple, the tide's rate correction, the quality tests and
the result's forms."""
import calendar
import doctest
import gzip
import json
import math

import pytest

import kestrune_mp as km
import reflection_sim as sim
from conftest import REPO

np = pytest.importorskip("numpy")
scipy_signal = pytest.importorskip("scipy.signal")

TIDE_PERIOD = 12.42 * 3600.0  # s
TIDE_AMPLITUDE = 0.5          # m
TIDE_MEAN = 5.0               # m


@pytest.fixture(scope="module")
def day(tmp_path_factory):
    """Simulated days by (height, noise dB), read once each: (obs, sp3, start unix s)."""
    made = {}

    def get(height, noise=0.0):
        key = (height, noise)
        if key not in made:
            folder = tmp_path_factory.mktemp("reflection")
            h = tide if height == "tide" else height
            obs_path, sp3_path = sim.simulate(folder, h, noise_db=noise)
            obs = km.read_rinex_obs(str(obs_path))
            e = obs.first_epoch()
            start = calendar.timegm((e.year, e.month, e.day, e.hour, e.minute, int(e.second)))
            made[key] = (obs, km.read_sp3(str(sp3_path)), start)
        return made[key]

    return get


def tide(t):
    return TIDE_MEAN + TIDE_AMPLITUDE * math.sin(2.0 * math.pi * t / TIDE_PERIOD)


def errors(result, signal, truth):
    return np.array([a["height"] - truth for a in result.arcs if a["accepted"] and a["signal"] == signal])


# ---- the periodogram ------------------------------------------------------------------------

def test_lomb_scargle_matches_scipy_power_and_amplitude():
    rng = np.random.default_rng(7)
    x = np.sort(rng.uniform(0.0, 4.0, 120))
    y = 3.0 * np.cos(2 * np.pi * 2.3 * x + 0.7) + rng.normal(0.0, 0.5, x.size)
    w = np.linspace(0.05, 40.0, 700)
    ours = km.lomb_scargle(x.tolist(), y.tolist(), w.tolist())
    power = scipy_signal.lombscargle(x, y, w)
    amplitude = np.abs(scipy_signal.lombscargle(x, y, w, normalize="amplitude"))
    assert np.allclose(np.asarray(ours["power"]), power, rtol=1e-10, atol=1e-12 * power.max())
    assert np.allclose(np.asarray(ours["amplitude"]), amplitude, rtol=1e-10, atol=1e-12)
    k = int(np.argmax(power))
    assert w[k] / (2 * np.pi) == pytest.approx(2.3, abs=0.02) and amplitude[k] == pytest.approx(3.0, rel=0.1)


def test_arc_periodogram_is_scipys_on_the_arcs_own_series(day):
    obs, sp3, _ = day(2.0)
    r = km.reflector_heights(obs, sp3, refraction=False)
    i = next(k for k, a in enumerate(r.arcs) if a["accepted"])
    s, p = r.series(i), r.periodogram(i)
    h = np.asarray(p["height"])
    expected = scipy_signal.lombscargle(np.asarray(s["x"]), np.asarray(s["residual"]), 2 * np.pi * h)
    assert np.allclose(np.asarray(p["power"]), expected, rtol=1e-8, atol=1e-10 * expected.max())
    assert p["peak"] == r.arcs[i]["height"]
    assert abs(h[int(np.argmax(expected))] - p["peak"]) <= h[1] - h[0]  # the grid's peak is beside it
    with pytest.raises(IndexError, match="arc index out of range"):
        r.series(len(r.arcs))


# ---- accuracy on the simulator --------------------------------------------------------------

# Constant heights, noise-free (the file's 0.001 dB-Hz only) and with 0.05 dB-Hz of noise:
# per arc the median error within 1 mm and the RMS within the limit, on L1 and on L2.
@pytest.mark.parametrize("height, noise, rms_mm", [
    (0.8, 0.0, 5.0), (2.0, 0.0, 2.0), (5.0, 0.0, 2.0), (8.0, 0.0, 2.0),
    (0.8, 0.05, 5.0), (2.0, 0.05, 2.0), (5.0, 0.05, 2.0), (8.0, 0.05, 2.0),
])
def test_constant_height_is_recovered_per_arc(day, height, noise, rms_mm):
    obs, sp3, _ = day(height, noise)
    window = [0.5, 8.0] if height < 8.0 else [0.5, 10.0]
    r = km.reflector_heights(obs, sp3, refraction=False, heights=window)
    for signal in ("GS1C", "GS2W"):
        e = errors(r, signal, height)
        assert e.size >= 40, signal
        assert abs(np.median(e)) <= 1e-3, (signal, np.median(e))
        assert math.sqrt(np.mean(e ** 2)) <= rms_mm * 1e-3, (signal, math.sqrt(np.mean(e ** 2)))


def test_detrend_degree_two_is_the_one_that_does_not_bias_a_low_antenna(day):
    """At 0.8 m an arc holds two or three ripple cycles: a line leaves the direct signal's
    curvature in, degrees 3 and 4 take part of the ripple with them."""
    obs, sp3, _ = day(0.8)
    unbiased = []
    for degree in (1, 2, 3, 4):
        r = km.reflector_heights(obs, sp3, refraction=False, detrend_degree=degree)
        ok = all(abs(np.median(e)) <= 1e-3 and math.sqrt(np.mean(e ** 2)) <= 5e-3
                 for e in (errors(r, s, 0.8) for s in ("GS1C", "GS2W")))
        unbiased.append(ok)
    assert unbiased == [False, True, False, False]


@pytest.mark.parametrize("height", [2.0, 5.0])
def test_a_detrend_over_a_wider_stretch_of_the_pass_keeps_the_heights(day, height):
    # Fitted apart from the ripple, as the reference tool does, the polynomial takes a little of
    # it: a millimetre more scatter at 2 m, several at 0.8 m, which is why the default fits both
    # together over the window.
    obs, sp3, _ = day(height, 0.05)
    r = km.reflector_heights(obs, sp3, refraction=False, detrend_elevations=(5.0, 30.0))
    assert r.to_dict()["settings"]["detrend_elevations"] == [5.0, 30.0]
    window = km.reflector_heights(obs, sp3, refraction=False)
    # The same arcs, measured on the window's samples.
    assert [(a["satellite"], a["signal"], a["points"]) for a in r.arcs] == \
        [(a["satellite"], a["signal"], a["points"]) for a in window.arcs]
    for signal in ("GS1C", "GS2W"):
        e = errors(r, signal, height)
        assert e.size >= 40 and abs(np.median(e)) <= 1e-3, (signal, np.median(e))
        assert math.sqrt(np.mean(e ** 2)) <= 3e-3, signal


def test_tide_is_recovered_after_the_rate_correction(day):
    obs, sp3, start = day("tide", 0.05)
    r = km.reflector_heights(obs, sp3, refraction=False)
    sub = r.daily()["subdaily"]
    truth = np.array([tide(t - start) for t in sub["time"]])
    raw = np.array(sub["height"]) - truth
    corrected = np.array(sub["corrected"]) - truth
    assert len(truth) >= 80
    assert math.sqrt(np.mean(raw ** 2)) > 0.05  # the rate shifts each arc by centimetres
    assert math.sqrt(np.mean(corrected ** 2)) <= 5e-3
    rate = 2 * np.pi * TIDE_AMPLITUDE / TIDE_PERIOD * np.cos(2 * np.pi * (np.array(sub["time"]) - start) / TIDE_PERIOD)
    assert np.max(np.abs(np.array(sub["rate"]) - rate)) < 0.1 * TIDE_AMPLITUDE * 2 * np.pi / TIDE_PERIOD


# ---- arcs, quality tests, settings ----------------------------------------------------------

def test_arcs_rise_and_set_inside_their_windows_and_sectors(day):
    obs, sp3, _ = day(2.0)
    r = km.reflector_heights(obs, sp3, refraction=False, elevations=[(5.0, 15.0), (10.0, 25.0)],
                             azimuths=[(300.0, 60.0), (60.0, 300.0)])
    arcs = r.arcs
    assert {a["rising"] for a in arcs} == {True, False}
    assert {tuple(a["window"]) for a in arcs} == {(5.0, 15.0), (10.0, 25.0)}
    for a in arcs:
        lo, hi = a["window"]
        assert lo <= a["elevation_min"] <= a["elevation_max"] <= hi
        start, end = a["sector"]
        az = a["azimuth"]
        assert (az >= start or az < end) if start > end else (start <= az < end)
        assert a["frequency"] == {"GS1C": 1, "GS2W": 2}[a["signal"]]
        assert a["duration"] <= 75 * 60 or a["rejection"] == "duration"
    accepted = [a for a in arcs if a["accepted"]]
    assert accepted and all(abs(a["height"] - 2.0) < 0.02 for a in accepted)
    # A rising arc's edot factor is positive, a setting arc's negative; both are about
    # mean tan(e) / (de/dt).
    for a in accepted[:10]:
        s = r.series(arcs.index(a))
        e = np.radians(np.asarray(s["elevation"]))
        rate = np.polyfit(np.asarray(s["time"]), e, 1)[0]
        assert a["edot_factor"] == pytest.approx(np.mean(np.tan(e)) / rate, rel=1e-9)
        assert (a["edot_factor"] > 0) == a["rising"]


@pytest.mark.parametrize("settings, reason", [
    ({"min_points": 1000}, "points"),
    ({"edge_tolerance": -1.0}, "elevation_edges"),
    ({"max_duration": 5.0}, "duration"),
    ({"edge_margin": 4.0}, "height_window_edge"),
    ({"min_amplitude": 1e6}, "amplitude"),
    ({"min_peak_to_noise": 1e3}, "peak_to_noise"),
])
def test_each_quality_test_rejects_by_its_own_threshold(day, settings, reason):
    obs, sp3, _ = day(2.0)
    base = km.reflector_heights(obs, sp3, refraction=False)
    r = km.reflector_heights(obs, sp3, refraction=False, **settings)
    assert len(r.arcs) == len(base.arcs)
    was_accepted = [a["accepted"] for a in base.arcs]
    assert not any(a["accepted"] for a in r.arcs)
    # Every arc that passed before now fails this test (the first test failed is kept).
    assert {a["rejection"] for a, ok in zip(r.arcs, was_accepted) if ok} == {reason}
    assert [a["height"] for a in r.arcs] == [a["height"] for a in base.arcs]


def test_signals_and_frequencies_select_what_is_measured(day):
    obs, sp3, _ = day(2.0)
    assert {a["signal"] for a in km.reflector_heights(obs, sp3, signals=["S1C"]).arcs} == {"GS1C"}
    assert {a["signal"] for a in km.reflector_heights(obs, sp3, signals=["GS2W"]).arcs} == {"GS2W"}
    assert {a["signal"] for a in km.reflector_heights(obs, sp3, frequencies=[2]).arcs} == {"GS2W"}
    assert km.reflector_heights(obs, sp3, signals=["RS1C"]).arcs == []


def test_refraction_raises_elevations_by_bennetts_formula(day):
    obs, sp3, _ = day(2.0)
    on = km.reflector_heights(obs, sp3, signals=["S1C"])
    off = km.reflector_heights(obs, sp3, signals=["S1C"], refraction=False)
    h = obs.approx_position.to_geodetic().height
    pressure = 1013.25 * (1.0 - 0.0065 * h / 288.15) ** 5.25588
    temperature = 15.0 - 0.0065 * h
    scale = 0.28 * pressure / (temperature + 273.15)
    before = {}
    for i, a in enumerate(off.arcs):
        s = off.series(i)
        before.update(zip(((a["satellite"], t) for t in memoryview(s["time"])), memoryview(s["elevation"])))
    checked = 0
    for i, a in enumerate(on.arcs):
        s = on.series(i)
        for t, e in zip(memoryview(s["time"]), memoryview(s["elevation"])):
            e0 = before.get((a["satellite"], t))
            if e0 is None:
                continue
            bennett = scale / math.tan(math.radians(e0 + 7.31 / (e0 + 4.4))) / 60.0
            assert e - e0 == pytest.approx(bennett, abs=1e-9)
            checked += 1
    assert checked > 1000


# ---- the result's forms ---------------------------------------------------------------------

def test_result_forms_agree(day):
    obs, sp3, _ = day(5.0, 0.05)
    r = km.reflector_heights(obs, sp3, refraction=False)
    d = r.to_dict()
    json.dumps(d, allow_nan=False)
    assert d["arcs"] == r.arcs and d["marker"] == r.marker == "SIMR"
    assert d["settings"]["elevations"] == [[5.0, 25.0]] and d["settings"]["refraction"] is False
    cols = r.columns()
    n = len(r.arcs)
    assert all(len(memoryview(cols[k])) == n for k in ("time", "height", "satellite", "rejection"))
    assert [cols["satellites"][i] for i in memoryview(cols["satellite"])] == [a["satellite"] for a in r.arcs]
    assert [cols["rejections"][i] or None for i in memoryview(cols["rejection"])] == [a["rejection"] for a in r.arcs]
    daily = r.daily()
    assert d["daily"] == daily
    by_signal = {s["signal"]: s for s in daily["signals"]}
    for signal, row in by_signal.items():
        heights = [a["height"] for a in r.arcs if a["accepted"] and a["signal"] == signal]
        assert row["accepted"] == len(heights)
        assert row["arcs"] == sum(a["signal"] == signal for a in r.arcs)
        assert row["median"] == pytest.approx(float(np.median(heights)), abs=1e-12)
        mad = 1.4826 * np.median(np.abs(np.array(heights) - np.median(heights)))
        assert row["spread"] == pytest.approx(mad, abs=1e-12)
    assert daily["all"]["accepted"] == sum(a["accepted"] for a in r.arcs)
    assert repr(r).startswith("ReflectorHeights(marker='SIMR', arcs=")


@pytest.mark.parametrize("kwargs, message", [
    ({"elevations": [(25.0, 5.0)]}, "elevation window 25.000000 to 5.000000 is not an interval"),
    ({"heights": [0.5]}, "heights must be two numbers"),
    ({"heights": [3.0, 1.0]}, "height window 3.000000 to 1.000000 m is not inside"),
    ({"azimuths": []}, "no azimuth sector"),
    ({"detrend_elevations": (30.0, 5.0)}, "detrend range 30.000000 to 5.000000 is not an interval"),
    ({"detrend_elevations": (5.0,)}, "detrend_elevations must be two numbers"),
    ({"settings": {"polyV": 2.5}}, "settings: polyV must be a whole number"),
])
def test_settings_that_make_no_sense_are_refused(day, kwargs, message):
    obs, sp3, _ = day(2.0)
    with pytest.raises(ValueError, match=message):
        km.reflector_heights(obs, sp3, **kwargs)


def test_settings_are_keyword_only(day):
    obs, sp3, _ = day(2.0)
    with pytest.raises(TypeError, match=r"takes from 2 to 3 positional arguments but 4 were given"):
        km.reflector_heights(obs, sp3, None, [(5.0, 25.0)])


# ---- SNR tables -----------------------------------------------------------------------------

def test_snr_table_gives_the_heights_the_observation_file_gives(tmp_path):
    obs_path, sp3_path, table_path = sim.simulate(tmp_path, 3.0, noise_db=0.05, table=True)
    table = km.read_snr_table(str(table_path))
    assert (table.station, table.year, table.day) == ("simr", 2024, 61)
    assert table.signals() == ["GS1C", "GS2X"]
    from_table = km.reflector_heights(table, None, refraction=False)
    from_rinex = km.reflector_heights(km.read_rinex_obs(str(obs_path)), km.read_sp3(str(sp3_path)),
                                      refraction=False)
    band = {"GS1C": "GS1C", "GS2X": "GS2W"}
    rinex = {(a["satellite"], a["signal"], a["rising"], round(a["time"])): a for a in from_rinex.arcs}
    matched = 0
    for a in from_table.arcs:
        b = rinex.get((a["satellite"], band[a["signal"]], a["rising"], round(a["time"])))
        assert b is not None, a
        assert a["rejection"] == b["rejection"]
        if a["accepted"]:
            # The table keeps elevations to 1e-4 degree and SNR to 0.01 dB-Hz.
            assert abs(a["height"] - b["height"]) < 1e-3
            assert abs(a["height"] - 3.0) < 0.01
            matched += 1
    assert matched >= 80 and from_table.arcs[0]["frequency"] in (1, 20)


def _restyled(line: str, style: int) -> str:
    """One table line as other writers lay it out: the same numbers in other spellings."""
    f = line.split()
    return [
        lambda: "\t".join(f),                                    # tabs
        lambda: " ".join(f) + "\r",                              # CRLF
        lambda: "  +" + "  ".join(f),                             # explicit sign
        lambda: " ".join(x + "e0" for x in f),                    # exponents
        lambda: "\u00a0" + " ".join(f),                          # Unicode white space first
        lambda: " ".join(f + ["0"] * (11 - len(f)) + ["junk"]),   # past the last column
        lambda: " ".join(x.replace(x.lstrip("-"), "0" * 16 + x.lstrip("-")) for x in f),  # long numbers
        lambda: " ".join(f),
    ][style % 8]()


def test_snr_table_reads_the_same_numbers_however_they_are_spelled(tmp_path):
    _, _, table_path = sim.simulate(tmp_path, 3.0, noise_db=0.05, table=True)
    text = gzip.decompress(table_path.read_bytes()).decode()
    restyled = "\n".join(l if not l.strip() or l.startswith("%") else _restyled(l, i)
                         for i, l in enumerate(text.splitlines())) + "\n"
    plain = tmp_path / "other" / table_path.name.removesuffix(".gz")
    plain.parent.mkdir()
    plain.write_text(restyled, encoding="utf-8", newline="")
    packed = tmp_path / "packed" / table_path.name
    packed.parent.mkdir()
    packed.write_bytes(gzip.compress(restyled.encode()))
    expected = km.reflector_heights(km.read_snr_table(str(table_path)), None, refraction=False).arcs
    assert expected
    for path in (plain, packed):
        table = km.read_snr_table(str(path))
        assert (table.station, table.year, table.day, table.signals()) == ("simr", 2024, 61, ["GS1C", "GS2X"])
        assert km.reflector_heights(table, None, refraction=False).arcs == expected


def test_snr_table_lines_that_are_not_numbers_are_refused(tmp_path):
    bad = tmp_path / "bad0010.24.snr66"
    bad.write_text("  5   13.9868  139.7342       0.0 -0.006127   0.00  38.40\n  5   14.0 x 30.0 0.0 0.0 1.0\n")
    with pytest.raises(ValueError, match=r"SNR table line 2: 'x' is not a number"):
        km.read_snr_table(str(bad))
    bad.write_text("412 10.0 20.0 30.0 0.0 0.0 40.0\n")
    with pytest.raises(ValueError, match=r"SNR table line 1: no satellite is numbered 412"):
        km.read_snr_table(str(bad))
    with pytest.raises(OSError, match="Failed to read SNR table"):
        km.read_snr_table(str(tmp_path / "missing.snr66"))


def test_settings_json_sets_windows_frequencies_and_thresholds(day, tmp_path):
    obs, sp3, _ = day(2.0)
    settings = {"e1": 6.0, "e2": 20.0, "minH": 1.0, "maxH": 6.0, "PkNoise": 3.1, "ediff": 1.5,
                "azval2": [0, 180, 180, 360], "freqs": [1], "reqAmp": [7.5], "refraction": False,
                "delTmax": 60.0, "polyV": 4, "pele": [5, 30]}
    path = tmp_path / "simr.json"
    path.write_text(json.dumps(settings))
    for given in (settings, str(path), path):
        r = km.reflector_heights(obs, sp3, settings=given)
        s = r.to_dict()["settings"]
        assert s["elevations"] == [[6.0, 20.0]] and s["heights"] == [1.0, 6.0]
        assert s["azimuths"] == [[0.0, 180.0], [180.0, 360.0]] and s["frequencies"] == [1]
        assert (s["min_peak_to_noise"], s["edge_tolerance"], s["max_duration"], s["refraction"]) == (3.1, 1.5, 60.0, False)
        # Its detrend too: the polynomial's degree and the elevations it is fitted over.
        assert (s["detrend_degree"], s["detrend_elevations"]) == (4, [5.0, 30.0])
        assert {a["signal"] for a in r.arcs} == {"GS1C"}
    # An argument other than its default wins over the settings.
    r = km.reflector_heights(obs, sp3, settings=settings, elevations=[(5.0, 25.0)], min_peak_to_noise=2.0)
    assert r.to_dict()["settings"]["elevations"] == [[5.0, 25.0]]
    assert r.to_dict()["settings"]["min_peak_to_noise"] == 2.0


def test_reference_day_with_its_settings(shared_data):
    folder = shared_data / "gnssir"
    if not (folder / "mchl0110.25.snr66.gz").exists():
        pytest.skip("the reference SNR table is absent")
    table = km.read_snr_table(str(folder / "mchl0110.25.snr66.gz"))
    assert (table.station, table.year, table.day, table.rows) == ("mchl", 2025, 11, 39494)
    r = km.reflector_heights(table, None, settings=str(folder / "mchl.json"), refraction=False)
    assert {a["frequency"] for a in r.arcs} == {1, 20, 5}
    daily = {s["signal"]: s for s in r.daily()["signals"]}
    assert sum(s["accepted"] for s in daily.values()) >= 80
    medians = [s["median"] for s in daily.values()]
    assert max(medians) - min(medians) < 0.05  # every band sees the same surface
    assert all(s["spread"] < 0.1 for s in daily.values())


def test_reflection_guide_examples_run(monkeypatch):
    monkeypatch.chdir(REPO)   # the examples read the bundled sample by relative path
    result = doctest.testfile(str(REPO / "docs" / "reflection.md"), module_relative=False)
    assert result.attempted >= 5 and result.failed == 0
