"""What users feed the readers and analyses besides clean files: byte-order marks, files of
another kind, epochs out of place or repeated, requests too large to hold."""
import gzip
import os
import subprocess
import sys
import textwrap

import pytest

import kestrune_mp as km
from test_archives import HEADER as CRX_HEADER, compact_rinex
from test_rinex import SAMPLE, hline, observable, staging_dir, write  # noqa: F401
from test_sp3 import grid_file, header, epoch_line, p_line, orbit_km

BOM = b"\xef\xbb\xbf"
# Signal strengths of two satellites at three epochs, in the fixed-point form both RINEX and
# Compact RINEX carry exactly.
CLEAN = CRX_HEADER + "".join(
    f"> 2024 03 01 06 {k:02d}  0.0000000  0  2\n"
    f"G01{40 + k:14.3f}  {35.25:14.3f}  {30.5:14.3f}  \n"
    f"E05{45 - k:14.3f}  {41.0:14.3f}  \n" for k in range(3))


# ---- a byte-order mark before the first line ----------------------------------------------------

@pytest.mark.parametrize("packing", ["plain", "gzip"])
@pytest.mark.parametrize("form", ["rinex", "compact"])
def test_a_leading_byte_order_mark_is_skipped_by_the_observation_reader(tmp_path, staging_dir, packing, form):
    text = CLEAN if form == "rinex" else compact_rinex.compact(CLEAN)
    expected = observable(km.read_rinex_obs(write(tmp_path, "clean.rnx", CLEAN)))
    assert expected[5] == 3
    data = BOM + text.encode()
    if packing == "gzip":
        data = gzip.compress(data, mtime=0)
    assert observable(km.read_rinex_obs(write(tmp_path, "bom.rnx", data))) == expected
    assert observable(km.read_rinex_obs_bytes(data, "bom.rnx")) == expected


def test_a_byte_order_mark_is_only_skipped_at_the_start(tmp_path):
    # Inside the text it is an ordinary character: here it hides the version line's label.
    text = SAMPLE.replace("SITE", "\ufeffSITE")
    assert km.read_rinex_obs(write(tmp_path, "mid.rnx", text)).marker_name == "\ufeffSITE"


def sp3_text(count=3):
    lines = header(count)
    for k in range(count):
        lines.append(epoch_line(k * 900.0))
        lines.append(p_line("G01", *orbit_km(k * 900.0)))
    return "\n".join(lines + ["EOF"]) + "\n"


def test_a_leading_byte_order_mark_is_skipped_by_the_orbit_reader(tmp_path):
    clean = km.read_sp3(write(tmp_path, "clean.sp3", sp3_text(12)))
    with_bom = km.read_sp3(write(tmp_path, "bom.sp3", BOM + sp3_text(12).encode()))
    assert repr(with_bom) == repr(clean) == "Sp3Data(satellites=1, epochs=12, interval=900s)"
    t = km.Epoch(2021, 1, 1, 1, 20, 0.0)
    assert repr(with_bom.get_position("G01", t)) == repr(clean.get_position("G01", t)) != "None"


# ---- files of another kind ---------------------------------------------------------------------

def version_line(version, type_text, system=""):
    return hline(f"{version:>9}{'':11}{type_text:<20}{system}", "RINEX VERSION / TYPE")


NAV_V3 = version_line("3.05", "N: GNSS NAV DATA", "M: MIXED") + hline("", "END OF HEADER")
WRONG_FOR_OBS = [
    ("nav_v3", NAV_V3, "RINEX navigation file (type 'N')"),
    ("nav_v2_glonass", version_line("2.11", "G: GLONASS NAV DATA") + hline("", "END OF HEADER"),
     "RINEX GLONASS navigation file (type 'G')"),
    ("meteo", version_line("3.04", "METEOROLOGICAL DATA") + hline("", "END OF HEADER"),
     "RINEX meteorological file (type 'M')"),
    ("clock", version_line("3.00", "C", "G") + hline("", "END OF HEADER"), "RINEX clock file (type 'C')"),
    ("unknown_letter", version_line("3.04", "X") + hline("", "END OF HEADER"), "RINEX file (type 'X')"),
    ("sp3c", None, "SP3-c orbit file"),
    ("sp3d_velocities", "#dV" + sp3_text()[3:], "SP3-d orbit file"),
]


@pytest.mark.parametrize("text, got", [(t, g) for _, t, g in WRONG_FOR_OBS], ids=[n for n, _, _ in WRONG_FOR_OBS])
def test_the_observation_reader_names_a_file_of_another_kind(tmp_path, staging_dir, text, got):
    data = BOM + (text if text is not None else sp3_text()).encode()
    message = f"Invalid file format: expected RINEX observation file, got {got}"
    with pytest.raises(OSError) as info:
        km.read_rinex_obs(write(tmp_path, "other.rnx", gzip.compress(data)))
    assert type(info.value) is OSError and str(info.value) == f"Failed to read RINEX: {message}"
    with pytest.raises(OSError) as info:
        km.read_rinex_obs_bytes(data, "other.rnx")
    assert str(info.value) == f"Failed to parse RINEX: {message}"


@pytest.mark.parametrize("text", [
    SAMPLE.replace("OBSERVATION DATA    M", "O                   M"),
    SAMPLE.replace("OBSERVATION DATA    M", "o                   M"),
    SAMPLE.replace("OBSERVATION DATA    M", "                    M"),
    "header-less text\n" + SAMPLE.split("END OF HEADER\n")[1],
], ids=["O", "lower_o", "blank", "headerless"])
def test_observation_files_and_headerless_text_still_read(tmp_path, text):
    obs = km.read_rinex_obs(write(tmp_path, "x.rnx", text))
    assert obs.num_epochs >= 0


def test_real_navigation_files_are_refused_by_the_observation_reader(shared_data):
    for name in sorted(os.listdir(shared_data / "nav")):
        with pytest.raises(OSError) as info:
            km.read_rinex_obs(str(shared_data / "nav" / name))
        assert "got RINEX " in str(info.value) and "navigation file" in str(info.value), name


WRONG_FOR_SP3 = [
    ("observation", SAMPLE, "RINEX observation file (type 'O')"),
    ("navigation", NAV_V3, "RINEX navigation file (type 'N')"),
    ("compact", compact_rinex.compact(CLEAN), "Compact RINEX observation file"),
]


@pytest.mark.parametrize("text, got", [(t, g) for _, t, g in WRONG_FOR_SP3], ids=[n for n, _, _ in WRONG_FOR_SP3])
@pytest.mark.parametrize("bom", [b"", BOM], ids=["", "bom"])
def test_the_orbit_reader_names_a_file_of_another_kind(tmp_path, text, got, bom):
    with pytest.raises(OSError) as info:
        km.read_sp3(write(tmp_path, "x.sp3", gzip.compress(bom + text.encode())))
    assert type(info.value) is OSError
    assert str(info.value) == f"Failed to read SP3: Invalid file format: expected SP3 orbit file, got {got}"


def test_an_orbit_file_without_header_still_reads_as_orbits(tmp_path):
    lines = sp3_text().splitlines()[2:]
    assert km.read_sp3(write(tmp_path, "x.sp3", "\n".join(lines))).satellites() == ["G01"]


# ---- epochs out of place and repeated -----------------------------------------------------------

def v3_blocks(text):
    """Header lines and one list of lines per epoch record of a RINEX 3 text."""
    lines = text.splitlines(keepends=True)
    end = next(i for i, line in enumerate(lines) if "END OF HEADER" in line) + 1
    starts = [i for i in range(end, len(lines)) if lines[i].startswith(">")]
    return lines[:end], [lines[a:b] for a, b in zip(starts, starts[1:] + [len(lines)])]


def joined(head, blocks):
    return "".join(head + [line for b in blocks for line in b]).encode()


def estimates(obs):
    r = km.MultipathAnalyzer(obs).analyze()
    stats = [(s.signal, s.count, s.cycle_slips, round(s.rms, 9), round(s.mean, 9)) for s in r.statistics]
    values = sorted((e.satellite, e.signal, e.epoch, round(e.mp_value, 9)) for e in r.estimates)
    return len(r.estimates), stats, values


@pytest.fixture(scope="module")
def pdel(shared_data):
    head, blocks = v3_blocks((shared_data / "pdel0010.21o").read_text())
    return head, blocks


def moved_last_first(b):
    return [b[-1]] + b[:-1]


def swapped(b, i=30):
    b = list(b)
    b[i], b[i + 1] = b[i + 1], b[i]
    return b


def duplicated(b, i=30):
    return b[:i + 1] + [b[i]] + b[i + 1:]


@pytest.mark.parametrize("damage, epochs", [(moved_last_first, 67), (swapped, 67), (duplicated, 68)],
                         ids=["last_epoch_first", "two_swapped", "one_duplicated"])
def test_an_epoch_out_of_place_or_repeated_leaves_the_multipath_of_the_day(pdel, damage, epochs):
    head, blocks = pdel
    clean = km.read_rinex_obs_bytes(joined(head, blocks), "pdel0010.21o")
    damaged = km.read_rinex_obs_bytes(joined(head, damage(blocks)), "pdel0010.21o")
    # The store keeps the file's order and every record.
    assert damaged.num_epochs == epochs
    written = [b[0][2:29] for b in damage(blocks)]
    assert [e.to_iso() for e in damaged.epochs()] == [
        f"{w[0:4]}-{w[5:7]}-{w[8:10]}T{w[11:13]}:{w[14:16]}:{float(w[16:]):06.3f}Z" for w in written]
    count, stats, values = estimates(clean)
    assert count == 2614
    assert estimates(damaged) == (count, stats, values)


def test_a_short_file_with_two_swapped_epochs_keeps_its_estimates(pdel):
    head, blocks = pdel
    short = blocks[:12]  # 330 s: one arc per signal, just over the shortest kept
    count, stats, values = estimates(km.read_rinex_obs_bytes(joined(head, short), "x.rnx"))
    assert count > 0
    for damaged in (swapped(short, 0), swapped(short, 10), duplicated(short, 0), duplicated(short, 11)):
        assert estimates(km.read_rinex_obs_bytes(joined(head, damaged), "x.rnx")) == (count, stats, values)


def test_a_repeated_epoch_with_other_satellites_adds_them_once(pdel):
    head, blocks = pdel
    # Epoch 30 split in two records of the same time: its satellites are analysed once each.
    epoch, sats = blocks[30][0], blocks[30][1:]
    half = len(sats) // 2
    split = blocks[:30] + [[epoch[:32] + f"{half:3d}" + epoch[35:]] + sats[:half],
                           [epoch[:32] + f"{len(sats) - half:3d}" + epoch[35:]] + sats[half:]] + blocks[31:]
    assert estimates(km.read_rinex_obs_bytes(joined(head, split), "x.rnx")) == \
        estimates(km.read_rinex_obs_bytes(joined(head, blocks), "x.rnx"))


def snr(obs):
    r = km.analyze_snr_wavelets(obs)
    return r["interval"], r["bands"], {s: (v["code"], v["t0"], v["t"], [round(x, 9) for x in v["v"]], v["orders"])
                                       for s, v in r["residuals"].items()}, r["band_power"].keys()


@pytest.mark.parametrize("damage", [moved_last_first, swapped, duplicated],
                         ids=["last_epoch_first", "two_swapped", "one_duplicated"])
def test_an_epoch_out_of_place_or_repeated_leaves_the_snr_arcs(pdel, damage):
    head, blocks = pdel
    clean = snr(km.read_rinex_obs_bytes(joined(head, blocks), "x.rnx"))
    assert clean[0] == 30.0 and clean[2]
    assert snr(km.read_rinex_obs_bytes(joined(head, damage(blocks)), "x.rnx")) == clean


# ---- requests too large to hold ----------------------------------------------------------------

@pytest.mark.parametrize("call, function, shape", [
    (lambda: km.morlet_cwt([1.0] * 256, 30, dj=1e-8), "morlet_cwt", "700000001 scales x 256 samples"),
    (lambda: km.morlet_cwt_array([1.0] * 256, 30, dj=1e-8), "morlet_cwt_array", "700000001 scales x 256 samples"),
    (lambda: km.band_power([1.0] * 256, 30, [(60, 600)], dj=1e-8), "band_power", "8203126 rows x 256 samples"),
])
def test_a_result_that_cannot_be_held_is_refused_before_any_work(call, function, shape):
    with pytest.raises(MemoryError) as info:
        call()
    assert type(info.value) is MemoryError
    message = str(info.value)
    assert message.startswith(f"{function}() would need about ") and f" GB ({shape}), more than the " in message
    assert message.endswith(" of memory this process can use")


CAPPED = textwrap.dedent("""
    import resource, kestrune_mp as km
    resource.setrlimit(resource.RLIMIT_DATA, (1 << 30, resource.RLIMIT_INFINITY if False else 1 << 30))
    def refused(call):
        try:
            call()
        except MemoryError as e:
            return str(e)
        return "not refused"
    n = 2_000_000
    print(refused(lambda: km.morlet_cwt([1.0] * 256, 30, dj=1e-6)))
    print(refused(lambda: km.scalogram([float(i) for i in range(n)], [1.0] * n, 1.0, max_columns=n)))
    obs = km.read_rinex_obs({path!r})
    print(refused(lambda: km.analyze_snr_wavelets(obs, bands=[(60.0, 600.0)] * 200_000)))
""")


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime reserves more address space than the cap allows")
def test_under_a_memory_cap_every_sized_request_is_refused_with_its_size(shared_data):
    script = CAPPED.format(path=str(shared_data / "pdel0010.21o"))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    assert lines[0].startswith("morlet_cwt() would need about 71.7 GB (7000001 scales x 256 samples)")
    assert lines[1].startswith("scalogram() would need about ") and "160 scales x 2000000 samples" in lines[1]
    assert lines[2].startswith("analyze_snr_wavelets() would need about ") and "20 satellites x 67 samples" in lines[2]
    assert all(line.endswith("1.1 GB of memory this process can use") for line in lines), lines
