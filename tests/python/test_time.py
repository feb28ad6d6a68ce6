"""The Epoch class: text forms, conversions and the parser."""
import datetime as dt

import pytest
from hypothesis import given, strategies as st

import kestrune_mp as km


def test_iso_text_str_and_repr():
    e = km.Epoch(2024, 3, 1, 12, 0, 30.5)
    assert e.to_iso() == e.to_iso_string() == str(e) == "2024-03-01T12:00:30.500Z"
    assert repr(e) == "Epoch(2024-03-01T12:00:30.500Z)"
    assert (e.year, e.month, e.day, e.hour, e.minute, e.second) == (2024, 3, 1, 12, 0, 30.5)


@pytest.mark.parametrize(
    "fields, iso",
    [
        ((2024, 3, 1, 0, 0, 59.9999), "2024-03-01T00:00:59.999Z"),   # truncated, not rounded
        ((-1, 1, 1), "-0001-01-01T00:00:00.000Z"),
        ((10000, 1, 1), "+10000-01-01T00:00:00.000Z"),
        ((5, 1, 1), "0005-01-01T00:00:00.000Z"),
        # Fields outside their ranges carry over, deterministically.
        ((2024, 13, 1), "2025-01-01T00:00:00.000Z"),
        ((2024, 0, 1), "2023-12-01T00:00:00.000Z"),
        ((2024, 3, 0), "2024-02-29T00:00:00.000Z"),
        ((2023, 4, 31), "2023-05-01T00:00:00.000Z"),
        ((2023, 12, 31, 24), "2024-01-01T00:00:00.000Z"),
        ((2023, 12, 31, 23, 59, 60.0), "2024-01-01T00:00:00.000Z"),
        ((2023, 12, 31, 23, 60, 0.25), "2024-01-01T00:00:00.250Z"),
    ],
)
def test_iso_text(fields, iso):
    assert km.Epoch(*fields).to_iso() == iso


def test_impossible_fields_are_reproducible():
    e = km.Epoch(2024, 13, 1)
    assert e.to_iso() == km.Epoch(2024, 13, 1).to_iso() == km.Epoch(2025, 1, 1).to_iso()
    assert e.to_gps_time() == km.Epoch(2025, 1, 1).to_gps_time()
    # julian_date and day_of_year keep their own rules for impossible dates
    assert e.day_of_year() == 1
    assert km.Epoch(2023, 2, 29).day_of_year() == 1


@pytest.mark.parametrize(
    "fields, week, sow",
    [((1980, 1, 6), 0, 0.0), ((1980, 1, 13, 0, 0, 1.5), 1, 1.5), ((1980, 1, 5), 0, -86400.0),
     ((2024, 3, 1, 12, 0, 30.5), 2303, 475230.5)],
)
def test_gps_time(fields, week, sow):
    assert km.Epoch(*fields).to_gps_time() == (week, sow)


def test_julian_date_and_day_of_year():
    assert km.Epoch(2000, 1, 1, 12).julian_date() == 2451545.0
    assert km.Epoch(2024, 12, 31).day_of_year() == 366
    assert km.Epoch(2023, 12, 31).day_of_year() == 365


@pytest.mark.parametrize(
    "text, fields",
    [
        ("2024-03-01T12:00:30.5Z", (2024, 3, 1, 12, 0, 30.5)),
        ("2024-03-01 12:00:30.5", (2024, 3, 1, 12, 0, 30.5)),
        ("2024-03-01T12:00:30.5+00:00", (2024, 3, 1, 12, 0, 30.5)),
        ("  2024-03-01T12:00:30.5+00ZZ ", (2024, 3, 1, 12, 0, 30.5)),
        ("2024-03-01T12:00:30:99", (2024, 3, 1, 12, 0, 30.0)),
        ("24 3 1 12 0 30.5", (2024, 3, 1, 12, 0, 30.5)),
        ("99 3 1 0 0 0", (1999, 3, 1, 0, 0, 0.0)),
        ("-5 3 1 0 0 0", (1995, 3, 1, 0, 0, 0.0)),
        ("1999 3 1 0 0 0 extra", (1999, 3, 1, 0, 0, 0.0)),
        ("2024 +3 1 0 0 inf", (2024, 3, 1, 0, 0, float("inf"))),
    ],
)
def test_parse(text, fields):
    e = km.Epoch.parse(text)
    assert (e.year, e.month, e.day, e.hour, e.minute, e.second) == fields


@pytest.mark.parametrize(
    "text, message",
    [
        ("2024-03-01T12:00:30+01:00", "Invalid epoch format: Invalid second: '30+01'"),
        ("2024/03/01", "Invalid epoch format: Insufficient components in epoch string: '2024/03/01'"),
        ("2024-03-01", "Invalid epoch format: Insufficient components in epoch string: '2024-03-01'"),
        ("2024-03-01T12:00", "Invalid epoch format: Invalid time format: '12:00'"),
        ("2024-03-01T12:00:00T1", "Invalid epoch format: Invalid ISO epoch: '2024-03-01T12:00:00T1'"),
        ("2024-03T12:00:00", "Invalid epoch format: Invalid date format: '2024-03'"),
        ("2024-xx-01T12:00:00", "Invalid epoch format: Invalid month: 'xx'"),
        ("2024-03-01Txx:00:00", "Invalid epoch format: Invalid hour: 'xx'"),
        ("12:00-1", "Invalid epoch format: Cannot parse epoch: '12:00-1'"),
        ("2024 3 1 12 0 x", "Float parse error: invalid float literal"),
        ("2024 3 1 1x 0 0", "Integer parse error: invalid digit found in string"),
        ("2024 3 99999999999 0 0 0", "Integer parse error: number too large to fit in target type"),
        ("2024 -3 1 0 0 0", "Integer parse error: invalid digit found in string"),
    ],
)
def test_parse_errors(text, message):
    with pytest.raises(ValueError) as info:
        km.Epoch.parse(text)
    assert str(info.value) == message


def test_parse_is_static():
    assert km.Epoch(2000, 1, 1).parse("2001-01-01T00:00:00").year == 2001


@given(st.datetimes(min_value=dt.datetime(1, 1, 1), max_value=dt.datetime(9999, 12, 31, 23, 59, 59)))
def test_iso_matches_the_calendar(d):
    second = d.second + d.microsecond // 1000 / 1000 + 0.0001
    e = km.Epoch(d.year, d.month, d.day, d.hour, d.minute, second)
    expected = (f"{d.year:04d}-{d.month:02d}-{d.day:02d}T{d.hour:02d}:{d.minute:02d}:{d.second:02d}"
                f".{d.microsecond // 1000:03d}Z")
    assert e.to_iso() == expected
