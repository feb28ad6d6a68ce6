"""`kestrune snr`: the SNR table it writes gives the observation file's heights back, holds
each signal in its band's column under its own code, and fails in one line."""
import gzip
from pathlib import Path

import numpy as np
import pytest

import kestrune_mp as km
from conftest import SAMPLE_OBS, SAMPLE_SP3, run_command


def _key(a):
    return a["satellite"], a["signal"], a["rising"], round(a["time"]), tuple(a["window"])


@pytest.mark.parametrize("name, layout", [
    ("kest0610.24.snr66.gz", "66"), ("kest0610.24.snr88", "88"), ("kest0610.24.snr99.gz", "99"),
])
def test_table_gives_the_heights_of_the_observation_file(tmp_path, name, layout):
    out = tmp_path / name
    status, stdout, err = run_command(["snr", str(SAMPLE_OBS), "--orbits", str(SAMPLE_SP3),
                                       "--layout", layout, "-o", str(out)])
    assert status == 0, err
    assert out.read_bytes()[:2] == b"\x1f\x8b" if name.endswith(".gz") else out.read_bytes()[:1] == b"%"
    assert "GS2W (" in stdout and "ES5Q (" in stdout
    direct = km.reflector_heights(km.read_rinex_obs(str(SAMPLE_OBS)), km.read_sp3(str(SAMPLE_SP3)),
                                  refraction=False)
    back = km.reflector_heights(km.read_snr_table(str(out)), None, refraction=False)
    mine = {_key(a): a for a in back.arcs}
    assert sorted(mine) == sorted(_key(a) for a in direct.arcs)
    for a in direct.arcs:
        b = mine[_key(a)]
        assert (b["frequency"], b["points"], b["rejection"]) == (a["frequency"], a["points"], a["rejection"])
        if a["height"] is not None:
            # Elevations to 1e-5 degree and SNR to 0.001 dB-Hz, as the observation file has it.
            assert b["height"] == pytest.approx(a["height"], abs=1e-4)


def test_low_layout_keeps_only_low_elevations(tmp_path):
    out = tmp_path / "kest0610.24.snr50"
    assert run_command(["snr", str(SAMPLE_OBS), "--orbits", str(SAMPLE_SP3), "--layout", "50",
                        "-o", str(out), "--quiet"])[:2] == (0, "")
    rows = np.loadtxt(out, comments="%")
    assert rows.shape[1] == 11 and 0 < rows[:, 1].min() and rows[:, 1].max() <= 10
    # Seconds of the file's day; the rate is the elevation's own, degrees per second.
    assert rows[:, 3].min() >= 6 * 3600 and np.abs(rows[:, 4]).max() < 0.02


def test_each_satellite_s_l2_column_holds_its_own_code(tmp_path, shared_data):
    obs = shared_data / "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz"
    nav = shared_data / "nav" / "ESBC00DNK_R_20201770000_01D_MN.rnx.gz"
    out = tmp_path / "esbc1770.20.snr66.gz"
    status, stdout, err = run_command(["snr", str(obs), "--orbits", str(nav), "-o", str(out)])
    assert status == 0, err
    assert "left out: J01 J02 J03" in stdout   # QZSS and SBAS have no numbers in the tables
    codes = {line.split()[2]: line.split()[3:] for line in gzip.open(out, "rt") if line.startswith("% codes")}
    data = km.read_rinex_obs(str(obs))
    for sat, written in codes.items():
        l2 = [c for c in written if c.startswith("S2")]
        if sat[0] == "G":
            # L2C where the satellite sends it, the semi-codeless W otherwise.
            sends = set(data.snr_codes(sat))
            assert l2 == (["S2L"] if "S2L" in sends else ["S2W"])
    series = km.read_snr_table(str(out))
    r = km.reflector_heights(series, None, refraction=False, signals=["GS2L", "GS2W"])
    assert {(a["signal"], a["frequency"]) for a in r.arcs} == {("GS2L", 20), ("GS2W", 2)}


@pytest.mark.parametrize("argv, message", [
    (["--orbits", str(SAMPLE_OBS)], "not"),
    (["--orbits", str(SAMPLE_SP3), "-o", "/nonexistent/folder/x.snr66"], "cannot write /nonexistent/folder/x.snr66"),
])
def test_errors_are_one_line(tmp_path, argv, message):
    if "-o" not in argv:
        argv = [*argv, "-o", str(tmp_path / "x.snr66")]
    status, _, err = run_command(["snr", str(SAMPLE_OBS), *argv])
    assert status == 2
    assert err.startswith("kestrune: error: ") and message in err and err.count("\n") == 1


@pytest.mark.parametrize("bad_line, text, message", [
    (7000, "  5 10.0 x 30.0 0.0 0.0 40.0", "'x' is not a number"),
    (11999, "412 10.0 20.0 30.0 0.0 0.0 40.0", "no satellite is numbered 412"),
])
def test_a_large_table_names_its_bad_line(tmp_path, bad_line, text, message):
    # A table of megabytes is read in pieces; the line a message names counts from the file's
    # first line all the same, its header lines included.
    lines = ["% codes G05 S1C S2L"] + [f"  5 {10 + i * 1e-3:.5f} 100.0 {30.0 * i:.0f} 0.001 0.0 40.0 41.0"
                                       for i in range(12000)]
    lines[bad_line - 1] = text
    path = tmp_path / "big0010.24.snr66"
    path.write_text("\r\n".join(lines) + "\r\n")
    with pytest.raises(ValueError, match=f"SNR table line {bad_line}: {message}"):
        km.read_snr_table(str(path))
    lines[bad_line - 1] = lines[bad_line]
    path.write_text("\r\n".join(lines) + "\r\n")
    table = km.read_snr_table(str(path))
    assert table.rows == 12000 and table.signals() == ["GS1C", "GS2L"]


SAMPLE_CRX = SAMPLE_OBS.with_name(SAMPLE_OBS.name.replace(".rnx.gz", ".crx.gz"))


@pytest.mark.parametrize("obs, as_path, layout, name", [
    (SAMPLE_OBS, str, 66, "kest0610.24.snr66"),
    (SAMPLE_OBS, Path, 88, "kest0610.24.snr88.gz"),
    (SAMPLE_CRX, Path, 66, "kest0610.24.snr66.gz"),
    (SAMPLE_CRX, str, 50, "kest0610.24.snr50"),
])
def test_a_path_writes_the_table_of_the_file_read(tmp_path, obs, as_path, layout, name):
    # Read for its SNR alone, the file gives the very bytes and summary of a full read.
    orbits = km.read_sp3(str(SAMPLE_SP3))
    (tmp_path / "read").mkdir()
    (tmp_path / "path").mkdir()
    read = km.write_snr_table(km.read_rinex_obs(str(obs)), orbits, str(tmp_path / "read" / name), layout=layout)
    given = km.write_snr_table(as_path(obs), orbits, str(tmp_path / "path" / name), layout=layout)
    assert (tmp_path / "path" / name).read_bytes() == (tmp_path / "read" / name).read_bytes()
    assert {**given, "path": None} == {**read, "path": None} and given["rows"] > 0


def test_a_path_of_a_multi_gnss_day_writes_the_table_of_the_file_read(tmp_path, shared_data):
    obs = shared_data / "hatanaka" / "ESBC00DNK_R_20201770000_01D_30S_MO.crx.gz"
    orbits = km.read_sp3(str(shared_data / "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz"))
    read = km.write_snr_table(km.read_rinex_obs(str(obs)), orbits, str(tmp_path / "read.snr66"))
    given = km.write_snr_table(obs, orbits, str(tmp_path / "path.snr66"))
    assert (tmp_path / "path.snr66").read_bytes() == (tmp_path / "read.snr66").read_bytes()
    assert given["notes"] == read["notes"] and given["rows"] == read["rows"] > 40000


def test_a_path_fails_as_reading_it_does(tmp_path):
    orbits = km.read_sp3(str(SAMPLE_SP3))
    missing = str(tmp_path / "missing.rnx")
    with pytest.raises(OSError) as read:
        km.read_rinex_obs(missing)
    with pytest.raises(OSError) as given:
        km.write_snr_table(missing, orbits, str(tmp_path / "x.snr66"))
    assert str(given.value) == str(read.value) == f"Failed to read RINEX: File not found: {missing}"
    # No epochs, no table: nothing is written.
    notes = tmp_path / "notes.txt"
    notes.write_text("not an observation file\n")
    with pytest.raises(ValueError, match=r"^no observation epochs in it \(not a RINEX observation file\?\)$"):
        km.write_snr_table(notes, orbits, str(tmp_path / "x.snr66"))
    assert not (tmp_path / "x.snr66").exists()
    for wrong in (5, b"/tmp/x.rnx"):
        with pytest.raises(TypeError, match="^argument 'obs': '(int|bytes)' object cannot be converted to "
                                            "'RinexObsData' or 'str' or 'os.PathLike'$"):
            km.write_snr_table(wrong, orbits, str(tmp_path / "x.snr66"))


def test_a_file_with_no_epochs_is_one_line_and_writes_nothing(tmp_path):
    notes = tmp_path / "notes.txt"
    notes.write_text("not an observation file\n")
    out = tmp_path / "x.snr66"
    status, _, err = run_command(["snr", str(notes), "--orbits", str(SAMPLE_SP3), "-o", str(out)])
    assert (status, err) == (2, f"kestrune: error: observation file {notes}: no observation epochs in it "
                                "(not a RINEX observation file?)\n")
    assert not out.exists()
