"""Ecef, Geodetic and azimuth/elevation."""
import math

import pytest
from hypothesis import given, strategies as st

import kestrune_mp as km


def test_equator_point():
    g = km.Ecef(6378137.0, 0.0, 0.0).to_geodetic()
    assert g.lat == pytest.approx(0, abs=1e-12) and g.lon == 0 and g.height == pytest.approx(0, abs=1e-6)


@given(st.floats(-89.9, 89.9), st.floats(-180, 180), st.floats(-500, 20000))
def test_round_trip(lat, lon, height):
    g = km.Geodetic(lat, lon, height).to_ecef().to_geodetic()
    assert g.lat == pytest.approx(lat, abs=1e-9)
    assert math.remainder(g.lon - lon, 360) == pytest.approx(0, abs=1e-9)
    assert g.height == pytest.approx(height, abs=1e-3)


@pytest.mark.parametrize("z, lat", [(6356752.314245179 + 100, 90.0), (-6356752.314245179 - 100, -90.0)])
def test_height_on_the_polar_axis(z, lat):
    g = km.Ecef(0.0, 0.0, z).to_geodetic()
    assert g.lat == lat and g.height == pytest.approx(100.0, abs=1e-6)


def test_reprs():
    assert repr(km.Ecef(1.23456, 2, 3)) == str(km.Ecef(1.23456, 2, 3)) == "Ecef(1.235, 2.000, 3.000)"
    assert repr(km.Geodetic(45, -120, 100)) == "Geodetic(45.000000°, -120.000000°, 100.0m)"


def test_distance_and_magnitude():
    p = km.Ecef(3, 4, 12)
    assert p.magnitude() == 13.0 and p.distance(p) == 0.0
    assert p.distance(other=km.Ecef(0, 0, 0)) == 13.0
    with pytest.raises(TypeError, match="^argument 'other': "):
        p.distance((0, 0, 0))


def _offset(receiver, east, north, up):
    g = receiver.to_geodetic()
    phi, lam = math.radians(g.lat), math.radians(g.lon)
    dx = -math.sin(lam) * east - math.sin(phi) * math.cos(lam) * north + math.cos(phi) * math.cos(lam) * up
    dy = math.cos(lam) * east - math.sin(phi) * math.sin(lam) * north + math.cos(phi) * math.sin(lam) * up
    dz = math.cos(phi) * north + math.sin(phi) * up
    return km.Ecef(receiver.x + dx, receiver.y + dy, receiver.z + dz)


@pytest.mark.parametrize(
    "enu, az, el",
    [((0, 0, 2e7), None, 90.0), ((0, 2e7, 0), 0.0, 0.0), ((-2e7, 0, 0), 270.0, 0.0), ((2e7, 0, 2e7), 90.0, 45.0)],
)
def test_azimuth_elevation(enu, az, el):
    receiver = km.Geodetic(46.88, 7.47, 950).to_ecef()
    a, e = km.calculate_azel(receiver, _offset(receiver, *enu))
    assert e == pytest.approx(el, abs=1e-7)
    assert 0 <= a < 360
    if az is not None:
        assert min(abs(a - az), 360 - abs(a - az)) == pytest.approx(0, abs=1e-7)


def test_same_point_has_zero_elevation():
    p = km.Ecef(4331297.348, 567555.639, 4633133.728)
    assert km.calculate_azel(p, p) == (0.0, 0.0)
