import os
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
SHARED_DATA = REPO.parent / "shared" / "data"


def pytest_report_header(config):
    import kestrune_mp

    expected = os.environ.get("KESTRUNE_EXPECT_BUILD")
    if expected and not Path(kestrune_mp.__file__).resolve().is_relative_to(Path(expected).resolve()):
        raise pytest.UsageError(f"kestrune_mp imported from {kestrune_mp.__file__}, expected {expected}")
    return f"kestrune_mp: {kestrune_mp.__file__}"


@pytest.fixture(scope="session")
def shared_data() -> Path:
    """The folder of real public RINEX/SP3 files; tests that need it skip without it."""
    if not SHARED_DATA.is_dir():
        pytest.skip(f"real data folder {SHARED_DATA} is absent (it sits beside the repository in CI)")
    return SHARED_DATA
