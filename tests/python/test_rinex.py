"""RINEX observation input: files, gzip, bytes, the RinexObsData surface and SNR series."""
import calendar
import gzip
import math
import re
import threading

import pytest

import kestrune_mp as km


# ---- small files written by the tests -------------------------------------------------------

def hline(content, label):
    return f"{content:<60}{label}\n"


def field(value="", lli=" ", ssi=" "):
    return f"{value:>14}{lli}{ssi}"


def v3_epoch(y, mo, d, h, mi, s, flag=0, nsat=0, clock=None):
    line = f"> {y:4d} {mo:02d} {d:02d} {h:02d} {mi:02d}{s:11.7f}  {flag}{nsat:3d}"
    if clock is not None:
        line = f"{line:<41}{clock:>15}"
    return line + "\n"


def v3_file(records, header_extra="", version="3.04"):
    """records: list of (epoch tuple, {sat: [field texts]})."""
    text = (hline(f"{version:>9}{'':11}{'OBSERVATION DATA':<20}M", "RINEX VERSION / TYPE")
            + hline("SITE", "MARKER NAME")
            + hline(f"{'':20}{'RECEIVER X':<20}1.0", "REC # / TYPE / VERS")
            + hline(f"{'ANT123':<20}ANTENNA Y", "ANT # / TYPE")
            + hline("  4331297.3480   567555.6390  4633133.7280", "APPROX POSITION XYZ")
            + hline("G    5 C1C L1C S1C S2W S5Q", "SYS / # / OBS TYPES")
            + hline("R    2 C1C S1C", "SYS / # / OBS TYPES")
            + hline(" 2 R01  1 R02 -4", "GLONASS SLOT / FRQ #")
            + header_extra
            + hline("", "END OF HEADER"))
    for epoch, sats in records:
        text += v3_epoch(*epoch, nsat=len(sats))
        for sat, fields in sats.items():
            text += sat + "".join(fields) + "\n"
    return text


T0 = (2020, 1, 1, 0, 0, 0.5)
T1 = (2020, 1, 1, 0, 0, 30.5)
T2 = (2020, 1, 1, 0, 1, 0.5)
SAMPLE = v3_file(
    [
        (T0, {"G05": [field("20000000.5"), field("1.25", "1"), field("45.25", " ", "7"), field("0.000"), field("40")],
              "R01": [field("1.0"), field("33.0")],
              "G12": []}),  # a satellite line without fields still counts
        (T1, {"G05": [field(""), field(""), field("-1.0"), field("38.5"), field("nan")]}),
        (T2, {"G05": [field("1.0"), field(""), field(""), field(""), field("41")]}),
    ],
    header_extra=hline("    10.000", "INTERVAL"),
)


@pytest.fixture
def staging_dir(tmp_path, monkeypatch):
    """TMPDIR pointed at an empty folder; the test checks that it stays empty."""
    d = tmp_path / "staging"
    d.mkdir()
    monkeypatch.setenv("TMPDIR", str(d))
    yield d
    assert list(d.iterdir()) == []


def write(tmp_path, name, data):
    p = tmp_path / name
    p.write_bytes(data if isinstance(data, bytes) else data.encode())
    return str(p)


@pytest.fixture
def sample(tmp_path):
    return km.read_rinex_obs(write(tmp_path, "site0010.20o", SAMPLE))


# ---- the RinexObsData surface -----------------------------------------------------------------

def test_getters_and_repr(sample):
    assert sample.version == "3.04"
    assert (sample.marker_name, sample.receiver_type, sample.antenna_type) == ("SITE", "RECEIVER X", "ANTENNA Y")
    p = sample.approx_position
    assert isinstance(p, km.Ecef) and (p.x, p.y, p.z) == (4331297.348, 567555.639, 4633133.728)
    assert sample.interval == 30.0  # the first two records, not the header's 10 s
    assert (sample.num_epochs, sample.num_satellites) == (3, 3)
    assert [s.id for s in sample.satellites()] == ["G05", "G12", "R01"]
    assert [e.to_iso() for e in sample.epochs()] == [
        "2020-01-01T00:00:00.500Z", "2020-01-01T00:00:30.500Z", "2020-01-01T00:01:00.500Z"]
    assert sample.first_epoch().to_iso() == "2020-01-01T00:00:00.500Z"
    assert sample.last_epoch().to_iso() == "2020-01-01T00:01:00.500Z"
    assert sample.glonass_fcn() == {1: 1, 2: -4}
    assert repr(sample) == str(sample) == "RinexObsData(version=3.04, marker='SITE', epochs=3, sats=3)"
    # Results are fresh objects every time.
    assert sample.satellites() is not sample.satellites() and sample.first_epoch() is not sample.first_epoch()


@pytest.mark.parametrize("cls", [km.RinexObsData, km.SnrSeries])
def test_no_constructor(cls):
    with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
        cls()


def test_header_only_file(tmp_path):
    text = hline("    15", "INTERVAL")  # no version line, no END OF HEADER
    obs = km.read_rinex_obs(write(tmp_path, "h.rnx", text))
    assert (obs.version, obs.num_epochs, obs.num_satellites, obs.interval) == ("3.05", 0, 0, 15.0)
    assert obs.first_epoch() is None and obs.last_epoch() is None and obs.approx_position is None
    assert obs.epochs() == [] and obs.glonass_fcn() == {} and obs.satellites_by_system() == {}


@pytest.mark.parametrize("gap, expected", [(30, 30.0), (1, 1.0), (15, 15.0), (0, 0.0)])
def test_interval_is_exact_for_whole_seconds(tmp_path, gap, expected):
    # A Julian-date difference would give 29.999998211860657 for 30-second data.
    recs = [((2024, 6, 30, 23, 59, 59.0), {}), ((2024, 7, 1, 0, 0, gap - 1.0), {})]
    obs = km.read_rinex_obs(write(tmp_path, "i.rnx", v3_file(recs)))
    assert obs.interval == expected


def test_queries(sample):
    assert sample.observation_types("G") == sample.observation_types("gps") == ["C1C", "L1C", "S1C", "S2W", "S5Q"]
    assert sample.observation_types("X") == sample.observation_types("") == sample.observation_types("G")
    assert sample.observation_types(system="R") == ["C1C", "S1C"]
    assert sample.observation_types("E") == []  # not even declared
    assert sample.satellites_by_system() == {"G": 2, "R": 1}
    assert sample.snr_codes("G05") == ["S1C", "S2W", "S5Q"]
    assert sample.snr_codes(" g5 ") == ["S1C", "S2W", "S5Q"]
    assert sample.snr_codes("G12") == [] and sample.snr_codes("G30") == []


def test_snr_series(sample):
    t0 = 1577836800.5
    series = sample.get_snr_series("G05")
    assert [s.code for s in series] == ["S1C", "S2W", "S5Q"]
    s1c, s2w, s5q = series
    assert (s1c.times, s1c.values) == ([t0], [45.25])            # -1.0 left out
    assert (s2w.times, s2w.values) == ([t0 + 30], [38.5])        # 0.000 left out
    assert s5q.times == [t0, t0 + 30, t0 + 60]
    assert s5q.values[0] == 40 and math.isnan(s5q.values[1]) and s5q.values[2] == 41
    assert s1c.epochs_iso() == ["2020-01-01T00:00:00.500Z"]
    assert repr(s5q) == "SnrSeries(satellite='G05', code='S5Q', points=3)"
    assert s1c.times is not s1c.times
    (one,) = sample.get_snr_series("g05", code="s2w")
    assert (one.satellite, one.system, one.code, one.values) == ("g05", "G", "S2W", [38.5])
    assert [s.code for s in sample.get_snr_series("G05", None)] == ["S1C", "S2W", "S5Q"]
    assert sample.get_snr_series("G05", "S7Q") == [] and sample.get_snr_series("G12") == []


@pytest.mark.parametrize("call, message", [
    (lambda o: o.snr_codes("Z99"), "Invalid satellite id 'Z99'"),
    (lambda o: o.get_snr_series(" X1 "), "Invalid satellite id ' X1 '"),
    (lambda o: o.get_snr_series("G05", "L1C"), "'L1C' is not an S-code"),
    (lambda o: o.get_snr_series("G05", "signal"), "'signal' is not an S-code"),
    (lambda o: o.get_snr_series("Z99", "L1C"), "Invalid satellite id 'Z99'"),
])
def test_query_errors(sample, call, message):
    with pytest.raises(ValueError) as info:
        call(sample)
    assert str(info.value) == message


@pytest.mark.parametrize("call, exc, start", [
    (lambda o: o.observation_types(), TypeError,
     "RinexObsData.observation_types() missing 1 required positional argument: 'system'"),
    (lambda o: o.observation_types(1), TypeError, "argument 'system': "),
    (lambda o: o.get_snr_series("G05", code=1), TypeError, "argument 'code': "),
    (lambda o: o.snr_codes("G05", "x"), TypeError, "RinexObsData.snr_codes() takes 1 positional argument"),
    (lambda o: o.satellites(1), TypeError, ""),
    (lambda o: km.read_rinex_obs(1), TypeError, "argument 'path': "),
    (lambda o: km.read_rinex_obs(), TypeError, "read_rinex_obs() missing 1 required positional argument: 'path'"),
    (lambda o: km.read_rinex_obs_bytes(bytearray(b"x"), "a.rnx"), TypeError, "argument 'data': "),
    (lambda o: km.read_rinex_obs_bytes("text", "a.rnx"), TypeError, "argument 'data': "),
    (lambda o: km.read_rinex_obs_bytes(b"x", b"a.rnx"), TypeError, "argument 'filename': "),
    (lambda o: km.read_rinex_obs_bytes(b"x"), TypeError,
     "read_rinex_obs_bytes() missing 1 required positional argument: 'filename'"),
])
def test_argument_errors(sample, call, exc, start):
    with pytest.raises(exc) as info:
        call(sample)
    assert type(info.value) is exc and str(info.value).startswith(start)


def test_docstrings():
    assert km.read_rinex_obs.__doc__ == "Read RINEX observation file"
    assert km.read_rinex_obs.__text_signature__ == "(path)"
    assert km.read_rinex_obs_bytes.__doc__ == "Read RINEX observation from bytes"
    assert km.RinexObsData.__doc__ == "Python-exposed RINEX observation data"
    assert km.SnrSeries.__doc__ == "SNR time series for one satellite and one S-code"
    assert km.RinexObsData.snr_codes.__doc__ == 'S-codes with data for a satellite (e.g. ["S1C", "S2W"])'
    assert km.RinexObsData.get_snr_series.__text_signature__ == "($self, satellite, code=None)"
    assert km.RinexObsData.satellites.__text_signature__ == "($self)"
    assert km.SnrSeries.times.__doc__ == "Unix seconds (file time scale)"
    assert km.SnrSeries.values.__doc__ == "SNR values (dB-Hz)"
    assert km.SnrSeries.epochs_iso.__doc__ == "Epochs as ISO 8601 strings (computed on demand)"


def test_attributes_are_read_only(sample):
    with pytest.raises(AttributeError):
        sample.version = "2.11"


# ---- failures by path -------------------------------------------------------------------------

def read_error(path):
    with pytest.raises(OSError) as info:
        km.read_rinex_obs(path)
    assert type(info.value) is OSError  # not FileNotFoundError or another subclass
    return str(info.value)


def test_missing_file(tmp_path):
    missing = str(tmp_path / "nope.rnx")
    assert read_error(missing) == f"Failed to read RINEX: File not found: {missing}"


def test_nul_in_path_never_opens_the_prefix(tmp_path):
    path = write(tmp_path, "site.rnx", SAMPLE) + "\0.gz"
    assert read_error(path) == f"Failed to read RINEX: File not found: {path}"


def test_directory(tmp_path):
    assert read_error(str(tmp_path)) == "Failed to read RINEX: I/O error: Is a directory (os error 21)"


GOOD_GZ = gzip.compress(SAMPLE.encode())


@pytest.mark.parametrize("name, data, message", [
    ("v.rnx", v3_file([]).replace("     3.04", "      1.0"), "Unsupported RINEX version: 1.0"),
    ("v.rnx", v3_file([]).replace("     3.04", "        3"), "Unsupported RINEX version: 3"),
    ("e.rnx", v3_file([]) + "> 2020 01 01 00 00  0.0000000 0\n", "RINEX parsing error at line 9: Epoch line too short"),
    ("u.rnx", SAMPLE.encode() + b"\xff\n", "I/O error: stream did not contain valid UTF-8"),
    ("t.rnx.gz", GOOD_GZ[: len(GOOD_GZ) // 2], "I/O error: incomplete deflate stream"),
    ("t.rnx", GOOD_GZ[: len(GOOD_GZ) // 2], "I/O error: incomplete deflate stream"),
    ("c.rnx.gz", GOOD_GZ[:-8] + b"\0\0\0\0" + GOOD_GZ[-4:],
     "I/O error: corrupt gzip stream does not have a matching checksum"),
    ("d.rnx.gz", GOOD_GZ + GOOD_GZ[:40], "I/O error: incomplete deflate stream"),
])
def test_read_failures(tmp_path, name, data, message):
    assert read_error(write(tmp_path, name, data)) == f"Failed to read RINEX: {message}"


@pytest.mark.parametrize("name", ["x.GZ", ".gz", "x.gz.rnx", "x.rnx", "x.rnx.gz", "x.Z"])
@pytest.mark.parametrize("data", [SAMPLE, GOOD_GZ], ids=["plain", "gzip"])
def test_the_content_not_the_name_chooses_the_decoding(tmp_path, name, data):
    assert km.read_rinex_obs(write(tmp_path, name, data)).num_epochs == 3


def test_concatenated_gzip_members_are_all_read(tmp_path):
    head, sep, tail = SAMPLE.partition("> 2020 01 01 00 00 30.5")
    data = gzip.compress(head.encode()) + gzip.compress((sep + tail).encode()) + b"\0" * 512
    obs = km.read_rinex_obs(write(tmp_path, "two.rnx.gz", data))
    assert obs.num_epochs == 3 and obs.last_epoch().to_iso() == "2020-01-01T00:01:00.500Z"


# ---- bytes input ------------------------------------------------------------------------------

def observable(obs):
    """Everything the Python surface shows of a store."""
    sats = [s.id for s in obs.satellites()]
    return (
        obs.version, obs.marker_name, obs.receiver_type, obs.antenna_type, obs.interval, obs.num_epochs,
        [e.to_iso() for e in obs.epochs()], sats, obs.satellites_by_system(), obs.glonass_fcn(),
        {sys: obs.observation_types(sys) for sys in "GRECJSIM"},
        {s: [(x.code, x.times, [repr(v) for v in x.values]) for x in obs.get_snr_series(s)] for s in sats},
    )


@pytest.mark.parametrize("filename", ["site0010.20o.gz", "a/b/site0010.20o.gz", "../site0010.20o.gz",
                                      "/abs/site.20o.gz", "site0010.20o"])
def test_bytes_equal_path(tmp_path, staging_dir, filename):
    by_path = km.read_rinex_obs(write(tmp_path, "site0010.20o", SAMPLE))
    by_bytes = km.read_rinex_obs_bytes(GOOD_GZ, filename)
    assert observable(by_bytes) == observable(by_path)
    assert not (tmp_path / "site0010.20o.gz").exists()


@pytest.mark.parametrize("data, filename, message", [
    (GOOD_GZ[: len(GOOD_GZ) // 2], "site0010.20o", "I/O error: incomplete deflate stream"),
    (b"\x1f\x9d\x00", "x.Z", "I/O error: unsupported compress code width (0 bits; 9 to 16 supported)"),
    (v3_file([]).replace("     3.04", "      1.0").encode(), "x.rnx", "Unsupported RINEX version: 1.0"),
])
def test_bytes_failures_leave_no_staging_file(staging_dir, data, filename, message):
    with pytest.raises(OSError) as info:
        km.read_rinex_obs_bytes(data, filename)
    assert type(info.value) is OSError and str(info.value) == f"Failed to parse RINEX: {message}"


def test_bytes_staging_directory_missing(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    with pytest.raises(OSError) as info:
        km.read_rinex_obs_bytes(SAMPLE.encode(), "x.rnx")
    assert str(info.value) == "Failed to create temp file: No such file or directory"


def test_bytes_concurrent_calls_with_one_name(staging_dir):
    results, errors = [], []

    def work():
        try:
            for _ in range(20):
                results.append(km.read_rinex_obs_bytes(GOOD_GZ, "same.20o.gz").num_epochs)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and results == [3] * 80


def test_store_outlives_its_reader_object(tmp_path):
    series = km.read_rinex_obs(write(tmp_path, "s.rnx", SAMPLE)).get_snr_series("G05")
    assert [len(s.times) for s in series] == [1, 1, 3]


# ---- the real files ---------------------------------------------------------------------------

def manifest_rows(shared_data):
    """The observation-file table of MANIFEST.md: name -> row cells."""
    rows = {}
    text = (shared_data / "MANIFEST.md").read_text()
    table = text.split("## Observation files", 1)[1].split("### Observation codes", 1)[0]
    for line in table.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 12 and cells[0] not in ("file", "---"):
            rows[cells[0]] = cells
    return rows


OBS_FILES = [
    "zimm0010.21o", "york0440.15o.gz", "delf0010.21o", "npaz3550.21o", "07590920.05o", "bahr1620.04o",
    "yamatogawa_rover.obs", "yamatogawa_master.obs", "mixed211.05o", "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz",
    "CEBR00ESP_R_20182000000_01D_30S_MO.rnx.gz", "OB712480.23O.gz", "CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz",
    "GRAS00FRA_R_20223151700_15M_01S_MO.rnx.gz", "pdel0010.21o", "ccj22100.21o", "slac1350.obs", "pixel6.23o",
    "KMS300DNK_R_20221591000_01H_30S_MO.rnx", "observation_v3.22o",
]
# Where the first two epochs are not spaced like the rest of the file.
FIRST_GAP = {"yamatogawa_rover.obs": 2.0}


def test_manifest_lists_every_observation_file(shared_data):
    assert sorted(manifest_rows(shared_data)) == sorted(OBS_FILES)


@pytest.mark.parametrize("name", OBS_FILES)
def test_real_file_agrees_with_manifest(shared_data, name):
    row = manifest_rows(shared_data)[name]
    _, _, _, version, interval, systems, epochs, _, _, xyz, _, snr = row
    obs = km.read_rinex_obs(str(shared_data / name))
    assert obs.version == version.strip("*")
    assert obs.num_epochs == int(epochs)
    expected = {m[0]: int(m[1]) for m in re.findall(r"([A-Z]) (\d+)", systems)}
    assert obs.satellites_by_system() == expected
    assert obs.num_satellites == sum(expected.values())
    nominal = FIRST_GAP.get(name, float(re.search(r"[\d.]+", interval).group()))
    assert obs.interval == pytest.approx(nominal, abs=1e-5)
    if xyz.startswith("none"):
        assert obs.approx_position is None
    else:
        x, y, z = (float(v) for v in xyz.split()[:3])
        p = obs.approx_position
        assert (p.x, p.y, p.z) == pytest.approx((x, y, z), abs=1e-3)
    has_snr = any(obs.snr_codes(s.id) for s in obs.satellites())
    assert has_snr == (snr != "no")


@pytest.mark.parametrize("name", ["york0440.15o.gz", "CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz"])
def test_gzip_plain_and_bytes_twins(shared_data, tmp_path, staging_dir, name):
    data = (shared_data / name).read_bytes()
    plain = write(tmp_path, name[:-3], gzip.decompress(data))
    from_gz = observable(km.read_rinex_obs(str(shared_data / name)))
    assert observable(km.read_rinex_obs(plain)) == from_gz
    assert observable(km.read_rinex_obs_bytes(data, "dir/" + name)) == from_gz


@pytest.mark.parametrize("name, version, epochs, sats", [
    ("hatanaka/KMS300DNK_R_20221591000_01H_30S_MO.crx", "4.00", 19, 51),
    ("hatanaka/delf0010.21d", "2.11", 105, 24),
])
def test_compact_rinex_is_decoded(shared_data, name, version, epochs, sats):
    # The CRINEX label of the first line puts the decoder in front of the reader.
    obs = km.read_rinex_obs(str(shared_data / name))
    assert (obs.version, obs.num_epochs, obs.num_satellites) == (version, epochs, sats)


# ---- a slow reference reader ------------------------------------------------------------------

def reference_snr_v3(text, sat):
    """S-code series of one satellite by a direct reading of the RINEX 3 layout."""
    lines = text.splitlines()
    types, i = {}, 0
    while "END OF HEADER" not in lines[i]:
        line = lines[i]
        if line[60:].strip() == "SYS / # / OBS TYPES":
            sys = line[0] if line[0] != " " else sys
            types.setdefault(sys, []).extend(line[7:60].split())
        i += 1
    series = {}
    for line in lines[i + 1:]:
        if line.startswith(">"):
            y, mo, d, h, mi = (int(v) for v in line[1:19].split())
            sec = float(line[19:30])
            t = calendar.timegm((y, mo, d, h, mi, 0)) + sec
        elif line[:3] == sat:
            for k, code in enumerate(types[sat[0]]):
                v = line[3 + 16 * k: 3 + 16 * k + 14].strip()
                if code[0] == "S" and v and float(v) > 0:
                    series.setdefault(code, ([], []))
                    series[code][0].append(t)
                    series[code][1].append(float(v))
    return sorted(series.items())


@pytest.mark.parametrize("name, sats", [("ccj22100.21o", ["G07", "R09", "E07", "J02"]),
                                        ("pdel0010.21o", ["G10", "R09"])])
def test_snr_series_match_a_reference_reading(shared_data, name, sats):
    text = (shared_data / name).read_text()
    obs = km.read_rinex_obs(str(shared_data / name))
    for sat in sats:
        got = [(s.code, (s.times, s.values)) for s in obs.get_snr_series(sat)]
        assert got == reference_snr_v3(text, sat) and got, sat
