"""The HTML report in a real browser: headless Chromium opens report.html from disk; every
image decodes, the console stays clean and every section is there; the verdict on the first
screen holds quality.json's figures; history.html and network.html open as cleanly and their
sortable tables sort. Screenshots go to the test-artifact folder (KESTRUNE_TEST_ARTIFACTS,
default test-artifacts/): the whole sample page, and the first screens of report.html,
history.html and network.html."""
import json
import os
import shutil
from pathlib import Path

import pytest

from conftest import REPO

webdriver = pytest.importorskip("selenium.webdriver", reason="selenium (the test extra) is not installed")

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver")
ARTIFACTS = Path(os.environ.get("KESTRUNE_TEST_ARTIFACTS", REPO / "test-artifacts"))
SECTIONS = ["Station", "Code multipath", "Cycle slips", "Receiver clock", "SNR ripple", "Fresnel zones", "Reflector height", "Completeness",
            "Files"]


@pytest.fixture(scope="module")
def browser():
    if not (CHROMIUM and CHROMEDRIVER):
        pytest.skip("Debian's chromium and chromium-driver are not installed (scripts/setup installs them)")
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    options = Options()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1280,900", "--allow-file-access-from-files"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # The sanitizer run preloads its runtime into this process; the browser is not built for it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER, env=env), options=options)
    yield driver
    driver.quit()


def test_report_page_in_a_real_browser(browser, sample_report):
    folder, status, _, _ = sample_report
    assert status == 0
    browser.get((folder / "report.html").resolve().as_uri())
    images = browser.execute_script(
        "return Array.from(document.images, i => [i.id || i.parentElement.id, i.complete, i.naturalWidth, "
        "i.naturalHeight]);")
    # The seven figures of the page, and the three that joined them: multipath against time,
    # the SNR and the obstruction sky plots.
    assert sorted(figure for figure, *_ in images) == sorted(
        ["fig-multipath_elevation", "fig-multipath_sky", "fig-visibility", "fig-snr_elevation", "fig-scalogram",
         "fig-fresnel_map", "fig-completeness", "fig-multipath_time", "fig-snr_sky", "fig-obstruction"])
    for figure, complete, width, height in images:
        assert complete and width > 0 and height > 0, figure
    headings = [h.text for h in browser.find_elements("tag name", "h2")]
    assert headings == SECTIONS
    assert browser.find_element("tag name", "h1").text == "Site report KEST"
    problems = [entry for entry in browser.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
    assert problems == []
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    height = browser.execute_script("return document.documentElement.scrollHeight;")
    browser.set_window_size(1280, min(int(height), 16000))
    shot = ARTIFACTS / "report-sample.png"
    assert browser.get_screenshot_as_file(str(shot))
    assert shot.stat().st_size > 10_000


def _clean_console(browser):
    return [entry for entry in browser.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]


def _first_screen(browser, name):
    browser.set_window_size(1280, 900)
    browser.execute_script("window.scrollTo(0, 0);")
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    shot = ARTIFACTS / name
    assert browser.get_screenshot_as_file(str(shot))
    assert shot.stat().st_size > 10_000
    return shot


def test_verdict_on_the_first_screen_equals_quality_json(browser, sample_report):
    folder, status, _, _ = sample_report
    assert status == 0
    browser.set_window_size(1280, 900)
    browser.get((folder / "report.html").resolve().as_uri())
    quality = json.loads((folder / "quality.json").read_text())
    cells = browser.execute_script(
        "return Array.from(document.querySelectorAll('#verdict td[data-figure]'), c => "
        "[c.dataset.figure, c.dataset.subject, c.dataset.value, c.textContent, c.getBoundingClientRect().bottom]);")
    shown = {(f, s): (float(v), text, bottom) for f, s, v, text, bottom in cells}
    assert shown[("epoch_completeness", "epochs")][0] == quality["span"]["completeness"]
    assert shown[("observation_completeness", "observations above the mask")][0] == quality["completeness"]["observations"]
    assert shown[("observations_per_slip", "station")][0] == quality["slips"]["observations_per_slip"]
    for m in quality["multipath"]:
        value, text, _ = shown[("multipath_rms", m["signal"])]
        assert value == m["rms"] and text == f"{m['rms']:.3f}"
    # Read without scrolling: every headline figure lies within the first screen, and nothing
    # on the page is wider than the window.
    assert max(bottom for _, _, bottom in shown.values()) <= 900
    assert browser.execute_script("return document.documentElement.scrollWidth <= "
                                  "document.documentElement.clientWidth;")
    assert _clean_console(browser) == []
    _first_screen(browser, "report-first-screen.png")


def test_history_and_network_pages_in_a_real_browser(browser, tmp_path):
    pytest.importorskip("pandas", reason="the batch extra (pandas) is not installed")
    from kestrune import _network, _thresholds

    from test_history import month

    frame = month()
    _network.write(frame, tmp_path, _thresholds.Thresholds(), source="simulated month")
    (tmp_path / "history.html").write_text((tmp_path / _network.history_name("SIMU00XXX")).read_text())
    browser.get((tmp_path / "history.html").resolve().as_uri())
    marks = browser.execute_script("return Array.from(document.querySelectorAll('g.change'), g => g.dataset.date);")
    assert sorted(set(marks)) == ["2024-01-12", "2024-01-20"]
    charts = browser.execute_script("return Array.from(document.querySelectorAll('svg.chart'), "
                                    "s => s.getBoundingClientRect().width);")
    assert len(charts) == 6 and min(charts) > 300
    assert _clean_console(browser) == []
    _first_screen(browser, "history-first-screen.png")

    browser.get((tmp_path / "network.html").resolve().as_uri())
    assert browser.find_element("css selector", "svg.map g.station").get_attribute("data-station") == "SIMU00XXX"
    dates = "return Array.from(document.querySelectorAll('table.network tbody tr'), r => r.dataset.date);"
    before = browser.execute_script(dates)
    assert len(before) == 30
    header = browser.find_elements("css selector", "table.network th")[1]   # Date
    header.click()
    assert browser.execute_script(dates) == sorted(before)
    header.click()
    assert browser.execute_script(dates) == sorted(before, reverse=True)
    link = browser.find_element("css selector", "table.network tbody a").get_attribute("href")
    assert link.endswith(_network.history_name("SIMU00XXX") + "#station-SIMU00XXX")
    assert _clean_console(browser) == []
    _first_screen(browser, "network-first-screen.png")
