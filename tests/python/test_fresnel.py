"""First Fresnel zone and footprint maps."""
import math

import pytest

import kestrune_mp as km

L1 = 299792458 / 1575.42e6


def zone(e, h, lam=L1):
    """First Fresnel zone of a horizontal reflector h below the antenna (Larson & Nievinski)."""
    e = 0.5 if math.isnan(e) else max(e, 0.5)
    s, t = math.sin(math.radians(e)), math.tan(math.radians(e))
    b = math.sqrt(h * lam / s + (lam / (2 * s)) ** 2)
    return b / s, b, h / t


@pytest.mark.parametrize("elevation", [0.5, 10.0, 45.0, 90.0, 120.0])
@pytest.mark.parametrize("height, wavelength", [(2.0, None), (1.5, 0.2), (10.0, 0.2548), (0.0, L1)])
def test_zone(elevation, height, wavelength):
    got = km.fresnel_zone(elevation, height, wavelength)
    assert type(got) is tuple and len(got) == 3
    assert got == pytest.approx(zone(elevation, height, wavelength or L1), rel=1e-12, abs=1e-12)


def test_zone_defaults_and_clamp():
    assert km.fresnel_zone(10.0, 2.0) == km.fresnel_zone(10.0, 2.0, None) == km.fresnel_zone(10.0, 2.0, L1)
    assert km.fresnel_zone(10.0, 2.0, 0.2) != km.fresnel_zone(10.0, 2.0)
    for low in (0.0, -10.0, 0.3, float("nan")):
        assert km.fresnel_zone(low, 2.0) == km.fresnel_zone(0.5, 2.0)
    a, b, dist = km.fresnel_zone(90.0, 2.0)
    assert a == b == math.sqrt(2 * L1 + L1 ** 2 / 4) and dist == pytest.approx(0.0, abs=1e-15)
    assert km.fresnel_zone(elevation=30, antenna_height=2) == km.fresnel_zone(30.0, 2.0)


RISING = [100.0] * 31, [float(e) for e in range(5, 36)]


@pytest.mark.parametrize(
    "azimuths, elevations, kwargs, expected",
    [
        (*RISING, {}, [(100, 5), (100, 10), (100, 20), (100, 30)]),
        (*RISING, {"min_elevation": 12}, [(100, 12), (100, 20), (100, 30)]),
        ((-5.0, 355.0, -0.5, 359.0), (20, 20, 20, 20), {}, [(-5.0, 20), (355.0, 20)]),
        ([10, 50], [20, 20, 20, 20], {}, [(10, 20), (50, 20)]),  # the shorter list decides
        ([10, 10, 10], [20, 4.9, 25], {}, [(10, 20)]),
    ],
)
def test_one_footprint_per_cell(azimuths, elevations, kwargs, expected):
    got = km.fresnel_map([("G07", azimuths, elevations)], 2.0, **kwargs)
    assert [(f["az"], f["el"]) for f in got] == expected
    for f in got:
        assert list(f) == ["sat", "az", "el", "a", "b", "dist"] and f["sat"] == "G07"
        assert (f["a"], f["b"], f["dist"]) == km.fresnel_zone(f["el"], 2.0)


def test_nan_angles_fall_into_cell_zero():
    nan = float("nan")
    got = km.fresnel_map([("G01", [nan, 3.0, 15.0], [nan, 7.0, nan])], 2.0)
    assert len(got) == 2
    assert math.isnan(got[0]["az"]) and math.isnan(got[0]["el"])
    assert got[1]["az"] == 15.0 and math.isnan(got[1]["el"])


def test_tracks_keep_their_own_cells_and_order():
    track = ([100.0, 101.0], [20.0, 21.0])
    got = km.fresnel_map((("G01", *track), ("G01", *track), ("x y", (), ())), 1.5, 5.0, 0.25)
    assert [f["sat"] for f in got] == ["G01", "G01"]
    assert (got[1]["a"], got[1]["b"], got[1]["dist"]) == km.fresnel_zone(20.0, 1.5, 0.25)
    assert km.fresnel_map([], 2.0) == []


def test_sequences_and_arrays_are_accepted():
    np = pytest.importorskip("numpy")
    got = km.fresnel_map([("E11", np.array([10.0, 20.0]), (30.0, 40.0))], 2.0)
    assert [(f["az"], f["el"]) for f in got] == [(10.0, 30.0), (20.0, 40.0)]


@pytest.mark.parametrize(
    "tracks, error, message",
    [
        ("G01", TypeError, "^argument 'tracks': "),
        (5, TypeError, "^argument 'tracks': 'int' object cannot be converted to 'Sequence'$"),
        ([["G01", [1.0], [20.0]]], TypeError, "^argument 'tracks': 'list' object cannot be converted to 'tuple'$"),
        ([("G01", [1.0])], ValueError, "^expected tuple of length 3, but got tuple of length 2$"),
        ([("G01", [1.0], [20.0], 1)], ValueError, "^expected tuple of length 3, but got tuple of length 4$"),
        ([(1, [1.0], [20.0])], TypeError, "^argument 'tracks': "),
        ([("G01", [1.0], ["20"])], TypeError, "^argument 'tracks': "),
        # A malformed later track fails the whole call.
        ([("G01", [1.0], [20.0]), ("G02", "ab", [20.0])], TypeError, "^argument 'tracks': "),
    ],
)
def test_malformed_tracks(tracks, error, message):
    with pytest.raises(error, match=message):
        km.fresnel_map(tracks, 2.0)


def test_argument_errors_and_docs():
    with pytest.raises(TypeError, match="^argument 'min_elevation': "):
        km.fresnel_map([], 2.0, None)
    with pytest.raises(TypeError, match="^argument 'wavelength': "):
        km.fresnel_zone(10.0, 2.0, "L1")
    with pytest.raises(TypeError, match=r"^fresnel_zone\(\) missing 1 required positional argument: 'antenna_height'$"):
        km.fresnel_zone(10.0)
    assert km.fresnel_zone.__text_signature__ == "(elevation, antenna_height, wavelength=None)"
    assert km.fresnel_zone.__doc__ == (
        "First Fresnel zone (a, b, distance) in metres for a horizontal reflector\n"
        "`antenna_height` below the antenna. Wavelength defaults to GPS L1.")
    assert km.fresnel_map.__text_signature__ == "(tracks, antenna_height, min_elevation=5.0, wavelength=None)"
    assert km.fresnel_map.__doc__ == (
        "Fresnel footprints along satellite tracks, one per 10°×10° az/el cell.\n"
        "`tracks` is a list of (satellite, azimuths, elevations) in degrees.\n"
        "Returns dicts with keys sat, az, el, a, b, dist.")
