"""Our arcs beside the reference reflectometry tool's on its own test day (mchl, GPS L1, L2C, L5,
its settings, refraction off on both). Runs only where the tool is installed: it is a peer for
comparison, not a dependency."""
import json
import shutil

import numpy as np
import pytest

import gnssrefl_peer as peer
import kestrune_mp as km

pytestmark = pytest.mark.skipif(not peer.available(), reason="the reference tool (gnssrefl) is not installed")


# Its test day (GPS L1, L2C, L5 at 30 s) and a GPS day at 15 s whose file name carries no year
# (given one here so that both read the same day).
@pytest.mark.parametrize("name, station, settings_name", [
    ("mchl0110.25.snr66.gz", "mchl0110.25.snr66.gz", "mchl.json"),
    ("p0410010.snr.gz", "p0410010.20.snr99.gz", "p041.json"),
])
def test_its_accepted_arcs_are_ours_with_the_same_heights(tmp_path, shared_data, monkeypatch, name, station,
                                                          settings_name):
    for key, value in peer.environment(tmp_path).items():
        monkeypatch.setenv(key, value)
    table = tmp_path / station
    shutil.copy(shared_data / "gnssir" / name, table)
    settings = json.loads((shared_data / "gnssir" / settings_name).read_text())
    settings["refraction"] = False
    station, year, doy = peer.prepare(tmp_path, table, settings)
    peer.gnssir(station, year, doy)
    accepted, rejected = peer.results(tmp_path, station, year, doy)
    assert len(accepted) > 60 and rejected
    ours = km.reflector_heights(km.read_snr_table(str(table)), None, settings=settings, refraction=False)
    c = peer.compare(ours.arcs, accepted, rejected, settings, year, doy)
    assert c["matched"] >= 0.95 * c["accepted"], c["unmatched"]
    d = np.array(c["differences"])
    # Its heights sit on a 5 mm grid, ours are the refined peak of the same detrend (degree 4
    # over 5-30 degrees from the settings): arcs agree within the grid and a little more.
    assert abs(np.median(d)) <= 0.001 and np.mean(np.abs(d) <= 0.005) >= 0.95, d
    # What it rejects we reject for the same test, but for the rare arc a sub-grid peak moves
    # across a threshold.
    same = [r["its_test"] == r["our_test"] for r in c["rejected_tests"]]
    assert sum(same) >= 0.95 * len(same), [r for r in c["rejected_tests"] if r["its_test"] != r["our_test"]]
    assert len(c["rejected_by_it_accepted_by_us"]) <= 0.05 * c["ours_accepted"], c["rejected_by_it_accepted_by_us"]


def test_it_reads_our_tables_and_finds_our_arcs(tmp_path, shared_data, monkeypatch):
    # A multi-GNSS day written by write_snr_table ('%' lines, gzip in members) and measured by
    # both: every constellation's columns where it looks for them.
    for key, value in peer.environment(tmp_path).items():
        monkeypatch.setenv(key, value)
    obs = km.read_rinex_obs(str(shared_data / "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz"))
    table = tmp_path / "esbc1770.20.snr66.gz"
    km.write_snr_table(obs, km.read_sp3(str(shared_data / "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz")), str(table))
    settings = json.loads((shared_data / "gnssir" / "mchl.json").read_text())
    freqs = [1, 20, 5, 101, 102, 201, 205, 207, 208]
    settings.update(station="esbc", lat=55.4942, lon=8.4563, ht=60.0, refraction=False, freqs=freqs,
                    reqAmp=[5.0] * len(freqs))
    station, year, doy = peer.prepare(tmp_path, table, settings)
    peer.gnssir(station, year, doy)
    accepted, rejected = peer.results(tmp_path, station, year, doy)
    assert {int(row["frequency"]) for row in accepted} == set(freqs)
    ours = km.reflector_heights(km.read_snr_table(str(table)), None, settings=settings, refraction=False)
    c = peer.compare(ours.arcs, accepted, rejected, settings, year, doy)
    assert c["matched"] >= 0.95 * c["accepted"], c["unmatched"]
    assert abs(np.median(c["differences"])) <= 0.005
