"""The callable surface as a whole: every text signature and docstring, the name each callable
goes by in argument errors, defaults shown that are the defaults used, and keyword names
matched by their text."""
import inspect
import math
from pathlib import Path

import pytest

import kestrune_mp as km

SAMPLES = Path(__file__).resolve().parents[2] / "examples" / "data"


@pytest.fixture(scope="module")
def obs():
    return km.read_rinex_obs(str(SAMPLES / "KEST00XXX_R_20240610600_04H_30S_MO.rnx.gz"))


@pytest.fixture(scope="module")
def instances(obs):
    """One object of every class, to reach its methods bound."""
    return {
        "Epoch": km.Epoch(2024, 3, 1),
        "Ecef": km.Ecef(1.0, 2.0, 3.0),
        "Geodetic": km.Geodetic(1.0, 2.0, 3.0),
        "RinexObsData": obs,
        "AnalysisResults": km.MultipathAnalyzer(obs, max_epochs=20).analyze(),
        "MultipathAnalyzer": km.MultipathAnalyzer(obs),
        "SnrSeries": obs.get_snr_series(obs.satellites()[0].id)[0],
        "Sp3Data": km.read_sp3(str(SAMPLES / "KEST0SIM_20240610400_08H_15M_ORB.sp3")),
        "NavData": km.read_nav(str(SAMPLES / "KEST00XXX_R_20240610600_04H_MN.rnx")),
        "QualityReport": km.check_quality(obs),
        "ReflectorHeights": km.reflector_heights(
            obs, km.read_sp3(str(SAMPLES / "KEST0SIM_20240610400_08H_15M_ORB.sp3"))),
    }


def resolve(path, instances):
    """'morlet_cwt', 'Epoch' (the class: its constructor) or 'Ecef.distance' (bound)."""
    owner, _, member = path.partition(".")
    if not member:
        return getattr(km, owner)
    if owner in instances:
        return getattr(instances[owner], member)
    return getattr(getattr(km, owner), member)


# (callable, __text_signature__, __doc__); a class stands for its constructor.
SIGNATURES = [
    ("GnssSystem", "(code)", "Python-exposed GNSS System enum"),
    ("Satellite", "(id)", "Python-exposed Satellite"),
    ("Epoch", "(year, month, day, hour=0, minute=0, second=0.0)", "Python-exposed Epoch (time)"),
    ("Epoch.parse", "(s)", None),
    ("Epoch.to_iso", "($self)", None),
    ("Epoch.to_iso_string", "($self)", None),
    ("Epoch.to_gps_time", "($self)", None),
    ("Epoch.julian_date", "($self)", None),
    ("Epoch.day_of_year", "($self)", None),
    ("Ecef", "(x, y, z)", "Python-exposed ECEF coordinates"),
    ("Ecef.to_geodetic", "($self)", None),
    ("Ecef.distance", "($self, other)", None),
    ("Ecef.magnitude", "($self)", None),
    ("Geodetic", "(lat, lon, height)", "Python-exposed Geodetic coordinates"),
    ("Geodetic.to_ecef", "($self)", None),
    ("RinexObsData", None, "Python-exposed RINEX observation data"),
    ("RinexObsData.satellites", "($self)", None),
    ("RinexObsData.epochs", "($self)", None),
    ("RinexObsData.first_epoch", "($self)", None),
    ("RinexObsData.last_epoch", "($self)", None),
    ("RinexObsData.glonass_fcn", "($self)", None),
    ("RinexObsData.observation_types", "($self, system)", None),
    ("RinexObsData.satellites_by_system", "($self)", None),
    ("RinexObsData.snr_codes", "($self, satellite)", 'S-codes with data for a satellite (e.g. ["S1C", "S2W"])'),
    ("RinexObsData.get_snr_series", "($self, satellite, code=None)",
     "SNR time series for one satellite: one SnrSeries per S-code, or only\n"
     "the requested code. Times are unix seconds in the file's time scale."),
    ("MultipathEstimate", None, "Python-exposed Multipath estimate"),
    ("MultipathStats", None, "Python-exposed Multipath statistics"),
    ("CycleSlip", None, "Python-exposed Cycle slip"),
    ("AnalysisResults", None, "Python-exposed Analysis results"),
    ("AnalysisResults.total_estimates", "($self)", None),
    ("AnalysisResults.total_cycle_slips", "($self)", None),
    ("AnalysisResults.compute_elevations", "($self, sp3, receiver)",
     "Compute elevations and azimuths for all estimates using SP3 data\nReturns (computed_count, failed_count)\n"
        "Estimates below the analyzer's elevation_cutoff stay: statistics_above(cutoff)\ngives the figures above the mask."),
    ("AnalysisResults.statistics_above", "($self, cutoff)",
     "Statistics of the estimates that compute_elevations placed at or above cutoff\n"
     "(degrees), one per signal with any, elevation-weighted. The analyzer's\n"
     "elevation_cutoff acts before any elevation is known (every estimate sits at the 45\n"
     "degree placeholder until placed), so `statistics` still holds estimates below the\n"
     "mask; these are the masked figures, as check_quality gives them."),
    ("MultipathAnalyzer",
     "(obs_data, elevation_cutoff=10.0, systems=None, bias_window_seconds=1500.0, min_arc_seconds=300.0, "
     "arc_gap_factor=5.0, include_codes=None, exclude_codes=None, max_epochs=None, detect_cycle_slips=True, "
     "ion_delta_base=0.10, ion_delta_rate=0.003, cp_delta_base=5.0, cp_delta_rate=0.10, isolate_slips=False)",
     "Python-exposed Multipath Analyzer"),
    ("MultipathAnalyzer.analyze", "($self)", None),
    ("SnrSeries", None, "SNR time series for one satellite and one S-code"),
    ("SnrSeries.epochs_iso", "($self)", "Epochs as ISO 8601 strings (computed on demand)"),
    ("Sp3Data", None, "Python-exposed SP3 data"),
    ("Sp3Data.satellites", "($self)", None),
    ("Sp3Data.get_position", "($self, satellite, epoch)", None),
    ("read_rinex_obs", "(path)", "Read RINEX observation file"),
    ("read_rinex_obs_bytes", "(data, filename)", "Read RINEX observation from bytes"),
    ("read_sp3", "(path)", "Read SP3 file"),
    ("get_frequency", "(system, band, fcn=None)", "Get frequency for a GNSS signal"),
    ("get_wavelength", "(system, band, fcn=None)", "Get wavelength for a GNSS signal"),
    ("calculate_azel", "(receiver, satellite)", "Calculate azimuth and elevation"),
    ("compute_elevation", "(sp3, receiver, satellite, epoch)",
     "Compute satellite elevation from SP3 and receiver position"),
    ("version", "()", "Get library version"),
    ("morlet_cwt", "(y, dt, dj=0.125, s0=None)",
     "Morlet continuous wavelet transform (Torrence & Compo 1998).\n"
     'Returns {"power", "scales", "periods", "coi"}; `power` has one row per scale.'),
    ("band_power", "(y, dt, bands, dj=0.125)",
     "Scale-averaged wavelet power of `y` for each `(lo, hi)` period band (s)."),
    ("red_noise_significance", "(y, dt, periods, confidence=0.95)",
     "Red-noise significance level per period (T&C eq. 16-18)."),
    ("period_bands", "(dt)", "Interval-adaptive period bands (s) for SNR band power."),
    ("detrend_arc", "(t, values, max_order=9)",
     "Remove the best polynomial trend (order 2..max_order). Returns (residual, order)."),
    ("split_arcs", "(times, dt, gap_factor=5.0)",
     "Split increasing times into contiguous arcs at gaps > gap_factor\u00b7dt.\nReturns (start, stop) index pairs."),
    ("fresnel_zone", "(elevation, antenna_height, wavelength=None)",
     "First Fresnel zone (a, b, distance) in metres for a horizontal reflector\n"
     "`antenna_height` below the antenna. Wavelength defaults to GPS L1."),
    ("fresnel_map", "(tracks, antenna_height, min_elevation=5.0, wavelength=None)",
     "Fresnel footprints along satellite tracks, one per 10\u00b0\u00d710\u00b0 az/el cell.\n"
     "`tracks` is a list of (satellite, azimuths, elevations) in degrees.\n"
     "Returns dicts with keys sat, az, el, a, b, dist."),
    ("scalogram", "(t, values, interval, max_columns=600)",
     'Wavelet scalogram of the longest arc: {"t", "periods", "power",\n'
     '"significance", "coi", "interval"}. Needs at least 40 samples.'),
    ("analyze_snr_wavelets", "(obs, satellites=None, interval=None, bands=None)",
     "\u03b4SNR residuals and band power per satellite, computed in parallel.\n"
     'Returns {"bands", "interval", "residuals": {sat: {code, t0, t, v, orders}},\n'
     '"band_power": {sat: {t, power}}}.'),
    ("morlet_cwt_array", "(y, dt, dj=0.125, s0=None, *, dtype='float64', out=None)",
     "morlet_cwt with `power` as a PowerArray of shape (scales, n): float64 in C order\n"
     'that numpy.asarray wraps without copying. Returns {"power", "scales", "periods", "coi"}.\n'
     'dtype="float32" computes the power in single precision (half the memory); `out`, a\n'
     "writable C-contiguous buffer of that shape and item type, receives the values in place."),
    ("band_power_array", "(y, dt, bands, dj=0.125, *, dtype='float64', out=None)",
     "band_power as a PowerArray of shape (bands, n): float64 in C order that\n"
     'numpy.asarray wraps without copying. dtype="float32" and `out` as for morlet_cwt_array.'),
    ("scalogram_array", "(t, values, interval, max_columns=600, *, dtype='float64', out=None)",
     "scalogram with `power` as a PowerArray of shape (periods, columns): float64 in\n"
     'C order that numpy.asarray wraps without copying. dtype="float32" and `out` as for\n'
     "morlet_cwt_array."),
    ("read_nav", "(path)",
     "Read a RINEX navigation file (2.10/2.11, 3.0x, 4.00; plain, gzip or compress)\n"
     "Broadcast ephemerides of every constellation, for satellite positions without precise\n"
     "orbits; a NavData is accepted wherever an Sp3Data is."),
    ("NavData", None,
     "Broadcast navigation messages of a RINEX navigation file. Positions are Earth-fixed at\n"
     "epochs in GPS time; WGS84, GTRF, CGCS2000 and PZ-90.11 are taken as one frame. For each\n"
     "epoch the healthy ephemeris with the nearest reference time is used, within +-2 h (GPS,\n"
     "QZSS, Galileo, NavIC), +-1 h (BeiDou) or +-15 min (GLONASS, SBAS); Galileo I/NAV is\n"
     "preferred to F/NAV."),
    ("NavData.satellites", "($self)", None),
    ("NavData.get_position", "($self, satellite, epoch)",
     "Earth-fixed position (Ecef, m) at an epoch in GPS time, or None outside\n"
     "the validity of every healthy ephemeris of the satellite"),
    ("NavData.get_clock", "($self, satellite, epoch)",
     "Satellite clock offset in seconds (polynomial and relativistic term, no\n"
     "group delay) at an epoch in GPS time, or None"),
    ("RinexObsData.snr_columns", "($self, signal)",
     "One S-code's samples of every satellite as columns that numpy wraps without\n"
     "copying: signal \"S1C\" (every constellation) or \"GS1C\" (one). Returns a dict:\n"
     "time (float64, unix seconds in the file's time scale), satellite (uint16 index\n"
     "into satellites), snr (float64, dB-Hz) and satellites (list of str). Records in\n"
     "file order; non-positive values are left out."),
    ("QualityReport", None,
     "Station quality report (see to_dict)"),
    ("QualityReport.to_dict", "($self)",
     "The report as plain dicts, lists, str, int, float, bool and None (JSON-ready);\n"
     "schema_version names the layout (see docs/quality.md)."),
    ("QualityReport.epoch_columns", "($self)",
     "One row per distinct epoch as columns numpy wraps without copying: time\n"
     "(float64, unix seconds in the file's time scale), satellites, above_mask,\n"
     "observations, slips (uint32) and expected (int32, -1 without elevations)."),
    ("QualityReport.cell_columns", "($self)",
     "Multipath per signal and sky cell as columns: signal (uint16 index into\n"
     "signals), azimuth and elevation (float64, lower cell edges in degrees), count\n"
     "(uint32), rms and mean (float64, m), signals (list of str)."),
    ("estimate_columns", "(results)",
     "The estimates of an AnalysisResults as columns that numpy wraps without copying, one\n"
     "row per estimate in the order of `estimates`. Returns a dict: time (float64, unix\n"
     "seconds in the file's time scale), satellite (uint16 index into satellites), signal\n"
     "(uint16 index into signals, the labels such as GPSM1C), mp (float64, m), elevation and\n"
     "azimuth (float64, degrees), snr (float64, dB-Hz, NaN where absent), satellites and\n"
     "signals (lists of str)."),
    ("check_quality", "(obs, orbits=None, elevation_cutoff=10.0, receiver=None)",
     "Station quality check of an observation file: span, gaps and completeness, cycle slips,\n"
     "multipath and SNR under the elevation mask (degrees). orbits: Sp3Data or NavData, a\n"
     "sequence of them (per satellite and epoch the first precise orbit that covers it, else\n"
     "the first broadcast one) or None; receiver: Ecef, default the header's approximate\n"
     "position. Without orbits or a receiver position the figures the mask decides are absent.\n"
     "Returns a QualityReport."),
    ("reflector_heights",
     "(obs, orbits, receiver=None, *, elevations=None, azimuths=None, heights=None, signals=None, "
     "frequencies=None, refraction=True, detrend_degree=2, min_points=20, edge_tolerance=2.0, "
     "max_duration=75.0, max_gap=10.0, min_peak_to_noise=2.8, edge_margin=0.1, min_amplitude=None, "
     "settings=None, detrend_elevations=None, min_window_points=15)",
     km.reflector_heights.__doc__.split("--\n\n", 1)[-1]),
    ("ReflectorHeights", None,
     "Reflector heights of a station, per arc (see arcs, columns, daily, to_dict)"),
    ("ReflectorHeights.to_dict", "($self)", km.ReflectorHeights.to_dict.__doc__),
    ("ReflectorHeights.columns", "($self)", km.ReflectorHeights.columns.__doc__),
    ("ReflectorHeights.daily", "($self, knot_spacing=2.0)", km.ReflectorHeights.daily.__doc__),
    ("ReflectorHeights.series", "($self, arc)", km.ReflectorHeights.series.__doc__),
    ("ReflectorHeights.periodogram", "($self, arc)", km.ReflectorHeights.periodogram.__doc__),
    ("lomb_scargle", "(x, y, frequencies)", km.lomb_scargle.__doc__),
    ("read_snr_table", "(path)", km.read_snr_table.__doc__),
    ("SnrTable", None, "An SNR table of the reflectometry tools, read by read_snr_table"),
    ("SnrTable.signals", "($self)", km.SnrTable.signals.__doc__),
    ("write_snr_table", "(obs, orbits, path, *, layout=66, receiver=None, source=None)",
     km.write_snr_table.__doc__.split("--\n\n", 1)[-1]),
]


def test_every_callable_is_listed():
    listed = {path for path, _, _ in SIGNATURES}
    found = set()
    for name in km.__all__:
        obj = getattr(km, name)
        if isinstance(obj, type):
            found.add(name)
            found.update(f"{name}.{k}" for k, v in vars(obj).items()
                         if not k.startswith("__") and callable(getattr(obj, k)))
        elif callable(obj):
            found.add(name)
    assert found == listed


@pytest.mark.parametrize("path, signature, doc", SIGNATURES)
def test_text_signature_and_doc(path, signature, doc):
    owner, _, member = path.partition(".")
    obj = getattr(getattr(km, owner), member) if member else getattr(km, owner)
    assert obj.__text_signature__ == signature
    assert obj.__doc__ == doc


# (callable, its name in messages, the "takes ..." part for one positional argument too many)
TOO_MANY = [
    ("GnssSystem", "GnssSystem.__new__()", "takes 1 positional arguments but 2 were given"),
    ("Satellite", "Satellite.__new__()", "takes 1 positional arguments but 2 were given"),
    ("Epoch", "Epoch.__new__()", "takes from 3 to 6 positional arguments but 7 were given"),
    ("Epoch.parse", "Epoch.parse()", "takes 1 positional arguments but 2 were given"),
    ("Ecef", "Ecef.__new__()", "takes 3 positional arguments but 4 were given"),
    ("Ecef.distance", "Ecef.distance()", "takes 1 positional arguments but 2 were given"),
    ("Geodetic", "Geodetic.__new__()", "takes 3 positional arguments but 4 were given"),
    ("RinexObsData.observation_types", "RinexObsData.observation_types()",
     "takes 1 positional arguments but 2 were given"),
    ("RinexObsData.snr_codes", "RinexObsData.snr_codes()", "takes 1 positional arguments but 2 were given"),
    ("RinexObsData.get_snr_series", "RinexObsData.get_snr_series()",
     "takes from 1 to 2 positional arguments but 3 were given"),
    ("AnalysisResults.compute_elevations", "AnalysisResults.compute_elevations()",
     "takes 2 positional arguments but 3 were given"),
    ("MultipathAnalyzer", "MultipathAnalyzer.__new__()",
     "takes from 1 to 15 positional arguments but 16 were given"),
    ("Sp3Data.get_position", "Sp3Data.get_position()", "takes 2 positional arguments but 3 were given"),
    ("read_rinex_obs", "read_rinex_obs()", "takes 1 positional arguments but 2 were given"),
    ("read_rinex_obs_bytes", "read_rinex_obs_bytes()", "takes 2 positional arguments but 3 were given"),
    ("read_sp3", "read_sp3()", "takes 1 positional arguments but 2 were given"),
    ("get_frequency", "get_frequency()", "takes from 2 to 3 positional arguments but 4 were given"),
    ("get_wavelength", "get_wavelength()", "takes from 2 to 3 positional arguments but 4 were given"),
    ("calculate_azel", "calculate_azel()", "takes 2 positional arguments but 3 were given"),
    ("compute_elevation", "compute_elevation()", "takes 4 positional arguments but 5 were given"),
    ("morlet_cwt", "morlet_cwt()", "takes from 2 to 4 positional arguments but 5 were given"),
    ("band_power", "band_power()", "takes from 3 to 4 positional arguments but 5 were given"),
    ("red_noise_significance", "red_noise_significance()", "takes from 3 to 4 positional arguments but 5 were given"),
    ("period_bands", "period_bands()", "takes 1 positional arguments but 2 were given"),
    ("detrend_arc", "detrend_arc()", "takes from 2 to 3 positional arguments but 4 were given"),
    ("split_arcs", "split_arcs()", "takes from 2 to 3 positional arguments but 4 were given"),
    ("fresnel_zone", "fresnel_zone()", "takes from 2 to 3 positional arguments but 4 were given"),
    ("fresnel_map", "fresnel_map()", "takes from 2 to 4 positional arguments but 5 were given"),
    ("scalogram", "scalogram()", "takes from 3 to 4 positional arguments but 5 were given"),
    ("analyze_snr_wavelets", "analyze_snr_wavelets()", "takes from 1 to 4 positional arguments but 5 were given"),
    ("morlet_cwt_array", "morlet_cwt_array()", "takes from 2 to 4 positional arguments but 5 were given"),
    ("band_power_array", "band_power_array()", "takes from 3 to 4 positional arguments but 5 were given"),
    ("scalogram_array", "scalogram_array()", "takes from 3 to 4 positional arguments but 5 were given"),
    ("read_nav", "read_nav()", "takes 1 positional arguments but 2 were given"),
    ("NavData.get_position", "NavData.get_position()", "takes 2 positional arguments but 3 were given"),
    ("NavData.get_clock", "NavData.get_clock()", "takes 2 positional arguments but 3 were given"),
    ("RinexObsData.snr_columns", "RinexObsData.snr_columns()", "takes 1 positional arguments but 2 were given"),
    ("check_quality", "check_quality()", "takes from 1 to 4 positional arguments but 5 were given"),
    ("estimate_columns", "estimate_columns()", "takes 1 positional arguments but 2 were given"),
    ("reflector_heights", "reflector_heights()", "takes from 2 to 3 positional arguments but 4 were given"),
    ("ReflectorHeights.daily", "ReflectorHeights.daily()", "takes from 0 to 1 positional arguments but 2 were given"),
    ("ReflectorHeights.series", "ReflectorHeights.series()", "takes 1 positional arguments but 2 were given"),
    ("lomb_scargle", "lomb_scargle()", "takes 3 positional arguments but 4 were given"),
    ("read_snr_table", "read_snr_table()", "takes 1 positional arguments but 2 were given"),
    ("write_snr_table", "write_snr_table()", "takes 3 positional arguments but 4 were given"),
]


@pytest.mark.parametrize("path, display, takes", TOO_MANY)
def test_argument_errors_name_the_callable(instances, path, display, takes):
    f = resolve(path, instances)
    count = sum(p.kind != p.KEYWORD_ONLY for p in inspect.signature(f).parameters.values())
    with pytest.raises(TypeError) as info:
        f(*[None] * (count + 1))
    assert str(info.value) == f"{display} {takes}"
    with pytest.raises(TypeError) as info:
        f(zz=1)
    assert str(info.value) == f"{display} got an unexpected keyword argument 'zz'"


@pytest.mark.parametrize("path", ["Epoch.to_iso", "Ecef.magnitude", "RinexObsData.satellites",
                                  "AnalysisResults.total_estimates", "MultipathAnalyzer.analyze",
                                  "QualityReport.to_dict"])
def test_methods_without_parameters_refuse_arguments_as_cpython_does(instances, path):
    f = resolve(path, instances)
    owner, _, member = path.partition(".")
    with pytest.raises(TypeError, match=rf"^{owner}\.{member}\(\) takes no arguments \(1 given\)$"):
        f(1)
    with pytest.raises(TypeError, match=rf"^{owner}\.{member}\(\) takes no keyword arguments$"):
        f(x=1)


# ---- defaults ----------------------------------------------------------------------------------

WAVE = [math.sin(i / 5.0) + 0.01 * (i % 7) for i in range(2000)]
TIMES = [0.0, 1.0, 2.0, 6.5, 7.5, 13.5, 14.5]  # gaps of 4.5 and 6 steps: a factor 5 splits once
POLY = [(i / 50.0) ** 11 - 3 * (i / 50.0) ** 4 + math.cos(i / 3.0) for i in range(100)]
TRACK = ("G01", [float(a) for a in range(0, 120, 3)], [2.0 + 0.5 * i for i in range(40)])


def summary(value):
    """Comparable content of a result, for results without equality of their own."""
    if isinstance(value, km.Epoch):
        return (value.year, value.month, value.day, value.hour, value.minute, value.second)
    if isinstance(value, km.MultipathAnalyzer):
        r = value.analyze()
        return ([(s.signal, s.count, s.rms, s.cycle_slips) for s in r.statistics],
                [(s.satellite, s.epoch, s.magnitude, s.method) for s in r.cycle_slips])
    if isinstance(value, dict):
        return {key: summary(v) for key, v in value.items()}
    if type(value).__name__ == "PowerArray":
        return memoryview(value).tolist()
    return value


# (callable, arguments that have no default)
DEFAULTED = [
    ("Epoch", (2024, 3, 1)),
    ("morlet_cwt", (WAVE[:256], 1.0)),
    ("band_power", (WAVE[:256], 1.0, [(4.0, 16.0), (16.0, 40.0)])),
    ("red_noise_significance", (WAVE[:256], 1.0, [2.0, 4.0, 8.0, 16.0])),
    ("detrend_arc", (list(range(100)), POLY)),
    ("split_arcs", (TIMES, 1.0)),
    ("scalogram", ([float(i) for i in range(1800)], WAVE[:1800], 1.0)),  # 1800 / 600 columns: every third
    ("fresnel_map", ([TRACK], 2.0)),
    ("fresnel_zone", (10.0, 2.0)),
    ("get_frequency", ("R", 1)),
    ("morlet_cwt_array", (WAVE[:256], 1.0)),
    ("band_power_array", (WAVE[:256], 1.0, [(4.0, 16.0), (16.0, 40.0)])),
    ("scalogram_array", ([float(i) for i in range(1800)], WAVE[:1800], 1.0)),
]


@pytest.mark.parametrize("path, required", DEFAULTED)
def test_defaults_shown_are_the_defaults_used(path, required):
    f = getattr(km, path)
    shown = {name: p.default for name, p in inspect.signature(f).parameters.items()
             if p.default is not inspect.Parameter.empty}
    assert shown
    assert summary(f(*required)) == summary(f(*required, **shown))


def test_analyzer_defaults_shown_are_the_defaults_used(obs):
    shown = {name: p.default for name, p in inspect.signature(km.MultipathAnalyzer).parameters.items()
             if p.default is not inspect.Parameter.empty}
    assert len(shown) == 14
    assert summary(km.MultipathAnalyzer(obs)) == summary(km.MultipathAnalyzer(obs, **shown))


# ---- keyword names -----------------------------------------------------------------------------

class Name(str):
    pass


@pytest.mark.parametrize("make", [lambda s: "".join(list(s)), Name], ids=["built at run time", "str subclass"])
def test_keywords_are_matched_by_their_text(make):
    assert km.get_frequency(**{make("system"): "R", make("band"): 1, make("fcn"): 2}) == 1602e6 + 2 * 562500
    assert km.Epoch(2024, 3, 1, **{make("second"): 30.5}).second == 30.5
    with pytest.raises(TypeError, match="^get_frequency\\(\\) got multiple values for argument 'band'$"):
        km.get_frequency("G", 1, **{make("band"): 2})
    with pytest.raises(TypeError, match="^get_frequency\\(\\) got an unexpected keyword argument 'bands'$"):
        km.get_frequency("G", 1, **{make("bands"): 2})
