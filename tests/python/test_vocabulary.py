"""Constellations, satellites, frequencies and wavelengths."""
import pytest

import kestrune_mp as km


@pytest.mark.parametrize(
    "code, name, letter",
    [("E", "Galileo", "E"), ("e", "Galileo", "E"), ("C", "BeiDou", "C"), ("M", "Mixed", "M"),
     ("GLONASS", "GPS", "G"), ("Galileo", "GPS", "G"), ("r", "GLONASS", "R"), ("I", "NavIC", "I")],
)
def test_gnss_system(code, name, letter):
    s = km.GnssSystem(code)
    assert (s.name, s.code, str(s), repr(s)) == (name, letter, name, f"GnssSystem('{letter}')")


@pytest.mark.parametrize("code, message", [("", "Empty system code"), (" G", "Unknown system:  G"),
                                           ("X", "Unknown system: X"), ("éG", "Unknown system: éG")])
def test_gnss_system_errors(code, message):
    with pytest.raises(ValueError) as info:
        km.GnssSystem(code)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "text, ident, prn",
    [(" g 7 ", "G07", 7), ("C123", "C123", 123), ("R0", "R00", 0), ("G+5", "G05", 5),
     ("G4294967295", "G4294967295", 4294967295), ("J2", "J02", 2), ("\u3000E11\u00a0", "E11", 11)],
)
def test_satellite(text, ident, prn):
    sat = km.Satellite(text)
    assert (sat.id, sat.prn, str(sat), repr(sat)) == (ident, prn, ident, f"Satellite('{ident}')")


@pytest.mark.parametrize("text", ["G", "G-5", "GPS", "", "X01", "05", "G5a", "G4294967296", "G+", " "])
def test_satellite_errors_quote_the_argument_as_given(text):
    with pytest.raises(ValueError) as info:
        km.Satellite(text)
    assert str(info.value) == f"Invalid satellite ID: {text}"


def test_satellite_system_is_a_new_object_each_time():
    sat = km.Satellite("E11")
    assert sat.system.name == "Galileo" and sat.system is not sat.system


@pytest.mark.parametrize(
    "args, hz",
    [(("G", 1), 1575.42e6), (("GPS", 2), 1227.60e6), (("E", 8), 1191.795e6), (("Galileo", 8), None),
     (("R", 1, 3), 1602e6 + 3 * 562500), (("R", 2, -7), 1246e6 - 7 * 437500), (("R", 1, -128), 1602e6 - 128 * 562500),
     (("R", 3, 5), 1202.025e6), (("C", 2), 1561.098e6), (("I", 9), 2492.028e6), (("G", 1, 3), 1575.42e6),
     (("g", 1), None), (("G", 3), None), (("M", 1), None), (("", 1), None), (("E", 2), None),
     (("G", 0), None), (("J", 4), None)],
)
def test_frequency_table(args, hz):
    assert km.get_frequency(*args) == hz
    wl = km.get_wavelength(*args)
    assert wl == (None if hz is None else 299792458.0 / hz)


def test_l1_wavelength_constant():
    assert km.get_wavelength("G", 1) == km.GPS_L1_WAVELENGTH == 0.19029367279836487
