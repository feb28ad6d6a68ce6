"""The type stubs of the extension against the built module (mypy's stubtest), and mypy over
the kestrune package."""
import os
import subprocess
import sys

import pytest

import kestrune
from conftest import REPO

pytest.importorskip("mypy", reason="mypy (the test extra) is not installed")


def run(*args):
    env = dict(os.environ, MYPYPATH=str(REPO / "python"))
    return subprocess.run([sys.executable, "-m", *args], cwd=REPO, env=env, capture_output=True, text=True)


def test_stubs_match_the_built_module():
    result = run("mypy.stubtest", "kestrune_mp", "--mypy-config-file", str(REPO / "pyproject.toml"))
    assert result.returncode == 0, result.stdout + result.stderr


def test_installed_stubs_are_the_repository_stubs():
    if os.path.realpath(kestrune.__file__).startswith(str(REPO / "python")):
        pytest.skip("kestrune is imported from the source tree, not installed")
    site = os.path.dirname(os.path.dirname(kestrune.__file__))
    source = (REPO / "python" / "kestrune_mp.pyi").read_text()
    for installed in ("kestrune_mp.pyi", os.path.join("kestrune_mp-stubs", "__init__.pyi")):
        with open(os.path.join(site, installed)) as f:
            assert f.read() == source, installed
    assert os.path.exists(os.path.join(os.path.dirname(kestrune.__file__), "py.typed"))


def test_package_passes_mypy():
    result = run("mypy", "--cache-dir", str(REPO / ".mypy_cache"))
    assert result.returncode == 0, result.stdout + result.stderr
