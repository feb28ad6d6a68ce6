"""Argument matching and conversion, shared by every function and method."""
import pytest

import kestrune_mp as km


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: km.get_frequency(), TypeError,
         "get_frequency() missing 2 required positional arguments: 'system' and 'band'"),
        (lambda: km.get_frequency("G"), TypeError,
         "get_frequency() missing 1 required positional argument: 'band'"),
        (lambda: km.Epoch(), TypeError,
         "Epoch.__new__() missing 3 required positional arguments: 'year', 'month', and 'day'"),
        (lambda: km.get_frequency("G", 1, 2, 3), TypeError,
         "get_frequency() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda: km.calculate_azel(km.Ecef(0, 0, 0), km.Ecef(0, 0, 0), 1), TypeError,
         "calculate_azel() takes 2 positional arguments but 3 were given"),
        (lambda: km.Ecef(1, 2, 3).distance(km.Ecef(1, 2, 3), 4), TypeError,
         "Ecef.distance() takes 1 positional arguments but 2 were given"),
        (lambda: km.get_frequency("G", 1, channel=2), TypeError,
         "get_frequency() got an unexpected keyword argument 'channel'"),
        (lambda: km.get_frequency("G", 1, band=2), TypeError,
         "get_frequency() got multiple values for argument 'band'"),
        (lambda: km.Epoch.parse(), TypeError, "Epoch.parse() missing 1 required positional argument: 's'"),
        (lambda: km.get_frequency("G", 256), OverflowError,
         "argument 'band': out of range integral type conversion attempted"),
        (lambda: km.get_frequency("G", -1), OverflowError,
         "argument 'band': out of range integral type conversion attempted"),
        (lambda: km.get_frequency("R", 1, fcn=200), OverflowError,
         "argument 'fcn': out of range integral type conversion attempted"),
        (lambda: km.get_frequency("g", 9, 2147483648), OverflowError,
         "argument 'fcn': out of range integral type conversion attempted"),
        (lambda: km.Epoch(2**31, 1, 1), OverflowError,
         "argument 'year': out of range integral type conversion attempted"),
        (lambda: km.calculate_azel((1, 2, 3), km.Ecef(0, 0, 0)), TypeError,
         "argument 'receiver': 'tuple' object cannot be converted to 'Ecef'"),
        (lambda: km.Satellite(5), TypeError, "argument 'id': 'int' object cannot be converted to 'str'"),
    ],
)
def test_matching_and_conversion_messages(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value) == message


def test_type_errors_are_wrapped_with_the_parameter_name_and_cause():
    with pytest.raises(TypeError) as info:
        km.get_frequency("G", "1")
    assert str(info.value).startswith("argument 'band': ")
    assert isinstance(info.value.__cause__, TypeError)
    assert str(info.value).endswith(str(info.value.__cause__))


def test_overflow_beyond_c_long_keeps_cpythons_text_behind_the_argument_name():
    with pytest.raises(OverflowError) as info:
        km.get_frequency("G", 2**70)
    assert type(info.value) is OverflowError
    assert isinstance(info.value.__cause__, OverflowError)
    assert str(info.value) == "argument 'band': " + str(info.value.__cause__)


def test_keywords_defaults_and_none():
    assert km.get_frequency(system="R", band=1, fcn=None) == km.get_frequency("R", 1) == 1602e6
    assert km.Epoch(2024, 3, 1).hour == 0 and km.Epoch(2024, 3, 1, second=5).second == 5.0
    with pytest.raises(TypeError, match="^argument 'hour': "):
        km.Epoch(1, 2, 3, hour=None)


class Floaty:
    def __float__(self):
        return 2.5


class Indexy:
    def __index__(self):
        return 7


def test_numbers_through_the_number_protocol():
    assert km.Ecef(Floaty(), Indexy(), True).x == 2.5
    assert km.Ecef(Floaty(), Indexy(), True).y == 7.0
    assert km.get_frequency("G", Indexy()) is None
    assert km.get_frequency("G", True) == 1575.42e6
    with pytest.raises(TypeError, match="^argument 'x': "):
        km.Ecef("1", 2, 3)


def test_instances_compare_by_identity():
    a, b = km.Satellite("G05"), km.Satellite("G05")
    assert a != b and a == a
    assert len({a: 1, b: 2}) == 2


@pytest.mark.parametrize("name", ["RinexObsData", "MultipathEstimate", "MultipathStats", "CycleSlip",
                                  "AnalysisResults", "SnrSeries", "Sp3Data"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        getattr(km, name)()


def test_attributes_are_read_only():
    sat = km.Satellite("G05")
    with pytest.raises(AttributeError):
        sat.prn = 3
    with pytest.raises(AttributeError):
        del sat.prn


class Rewriter:
    """An element whose float conversion rewrites the list that holds it."""

    def __init__(self, holder, replacement):
        self.holder, self.replacement = holder, replacement

    def __float__(self):
        self.holder[:] = self.replacement
        return 0.5


def _rewritten(replacement, rest):
    holder = []
    holder[:] = [Rewriter(holder, replacement)] + rest
    return holder


def _rewritten_pair():
    holder = []
    holder[:] = [(Rewriter(holder, []), 20.0), (3.0, 30.0)]
    return holder


@pytest.mark.parametrize(
    "call, reference",
    [
        # The list grows (and moves) while its first element converts; the rest is read afresh.
        (lambda: km.detrend_arc(list(range(5000)), _rewritten([9.0] * 5000, [1.0, 2.0]), 0),
         lambda: km.detrend_arc(list(range(5000)), [0.5] + [9.0] * 4999, 0)),
        # The list is emptied, freeing the pair whose first element is converting.
        (lambda: km.band_power([1.0] * 64, 1.0, _rewritten_pair()),
         lambda: km.band_power([1.0] * 64, 1.0, [(0.5, 20.0)])),
    ],
)
def test_sequences_rewritten_during_conversion_are_read_like_iteration(call, reference):
    assert call() == reference()
