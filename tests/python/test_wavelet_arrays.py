"""The array forms of the large spectral results: the same numbers as the list forms, held in
one C-contiguous float64 buffer that numpy and memoryview share without copying."""

import gc
import math
import subprocess
import sys

import numpy as np
import pytest

import kestrune_mp as k


def noisy(n, seed, period=17.0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return 40.0 + 2.0 * np.sin(2 * np.pi * t / period) + rng.normal(scale=0.5, size=n)


def arc_times(n):
    return [float(i) for i in range(n)]


Y = noisy(300, 4)
BANDS = [(2.0, 20.0), (10.0, 80.0), (0.1, 1.0)]

# (array form, list form, arguments); the list form's power is found under "power" in a dict
# result, or is the result itself.
PAIRS = [
    ("morlet_cwt_array", "morlet_cwt", (Y, 1.0)),
    ("morlet_cwt_array", "morlet_cwt", (Y[:100], 2.0, 0.5, 7.0)),
    ("morlet_cwt_array", "morlet_cwt", ([], 1.0)),
    ("morlet_cwt_array", "morlet_cwt", ([3.0], 1.0)),
    ("band_power_array", "band_power", (Y, 1.0, BANDS)),
    ("band_power_array", "band_power", (Y, 1.0, [])),
    ("band_power_array", "band_power", (Y[:50], 1.0, BANDS, 0.25)),
    ("scalogram_array", "scalogram", (arc_times(300), Y, 1.0)),
    ("scalogram_array", "scalogram", (arc_times(300), Y, 1.0, 100)),
]


def power_of(result):
    return result["power"] if isinstance(result, dict) else result


@pytest.mark.parametrize("array_form, list_form, args", PAIRS)
def test_array_forms_hold_exactly_the_list_results(array_form, list_form, args):
    got = getattr(k, array_form)(*args)
    want = getattr(k, list_form)(*args)
    rows = power_of(want)
    power = power_of(got)
    shape = (len(rows), len(rows[0]) if rows else len(args[0]))
    assert power.shape == shape
    assert repr(power) == f"PowerArray(shape={shape}, dtype=float64)"
    assert memoryview(power).tolist() == rows
    if isinstance(want, dict):
        assert list(got) == list(want)
        assert {key: v for key, v in got.items() if key != "power"} == \
               {key: v for key, v in want.items() if key != "power"}


def test_buffer_is_c_contiguous_float64_and_shared_with_numpy():
    power = k.morlet_cwt_array(Y, 1.0)["power"]
    rows, cols = power.shape
    view = memoryview(power)
    assert (view.format, view.itemsize, view.ndim) == ("d", 8, 2)
    assert view.shape == (rows, cols) and view.strides == (8 * cols, 8)
    assert view.c_contiguous and not view.readonly
    a = np.asarray(power)
    b = np.asarray(power)
    assert a.dtype == np.float64 and a.shape == (rows, cols) and a.flags["C_CONTIGUOUS"]
    assert np.shares_memory(a, b)
    a[3, 5] = -1.0
    assert b[3, 5] == -1.0 and view[3, 5] == -1.0


def test_values_outlive_the_result_while_a_view_holds_them():
    want = k.morlet_cwt(Y, 1.0)["power"]
    a = np.asarray(k.morlet_cwt_array(Y, 1.0)["power"])
    gc.collect()
    assert a.tolist() == want


def test_the_array_type_is_not_built_from_python():
    power = k.band_power_array(Y, 1.0, BANDS)
    with pytest.raises(TypeError):
        type(power)()
    assert memoryview(power).cast("B").cast("d", (3, 300)).tolist() == k.band_power(Y, 1.0, BANDS)
    with pytest.raises(AttributeError):
        power.shape = (1, 900)


def test_no_numpy_is_needed_at_import_or_call():
    code = (
        "import sys; sys.modules['numpy'] = None\n"
        "import kestrune_mp as k\n"
        "y = [40.0 + (i % 7) * 0.3 for i in range(200)]\n"
        "p = k.morlet_cwt_array(y, 1.0)['power']\n"
        "assert memoryview(p).tolist() == k.morlet_cwt(y, 1.0)['power']\n"
        "print(p.shape)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "(54, 200)"


@pytest.mark.parametrize("name, args", [
    ("morlet_cwt_array", ([1.0] * 30, 0.0)),
    ("band_power_array", ([1.0] * 30, 1.0, [(2.0, 20.0)], -0.5)),
])
def test_parameters_outside_the_domain_are_refused_as_by_the_list_forms(name, args):
    with pytest.raises(ValueError) as e:
        getattr(k, name)(*args)
    with pytest.raises(ValueError) as want:
        getattr(k, name.removesuffix("_array"))(*args)
    assert str(e.value) == str(want.value)


def test_scalogram_array_refusals_match_the_list_form():
    for args in (([0.0, 1.0], [1.0], 1.0), (arc_times(39), [1.0] * 39, 1.0)):
        with pytest.raises(ValueError) as e:
            k.scalogram_array(*args)
        with pytest.raises(ValueError) as want:
            k.scalogram(*args)
        assert str(e.value) == str(want.value)


def test_transform_larger_than_memory_is_memory_error():
    if "libasan" in __import__("os").environ.get("LD_PRELOAD", ""):
        pytest.skip("the address sanitizer stops the process on a refused allocation")
    with pytest.raises(MemoryError):
        k.morlet_cwt_array(np.zeros(100_000), 1.0, 1e-5)


def test_power_is_finite_and_peaks_at_the_period():
    y = np.cos(2 * np.pi * np.arange(4096) / 40.0)
    r = k.morlet_cwt_array(y, 1.0)
    p = np.asarray(r["power"])
    assert np.all(np.isfinite(p))
    best = int(np.argmax(p[:, 1024:3072].sum(axis=1)))
    assert abs(math.log2(r["periods"][best] / 40.0)) <= 0.125
