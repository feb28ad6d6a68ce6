import doctest
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def test_readme_examples_run(monkeypatch):
    monkeypatch.chdir(README.parent)  # the example reads the bundled sample by relative path
    result = doctest.testfile(str(README), module_relative=False, optionflags=doctest.ELLIPSIS)
    assert result.attempted > 0 and result.failed == 0


def test_readme_layout_names_every_source_folder():
    root = README.parent
    listed = {
        line.split()[0].rstrip("/")
        for line in README.read_text().split("## Where things live", 1)[1].splitlines()
        if line.startswith("    src/")
    }
    folders = {
        str(p.parent.relative_to(root))
        for p in (root / "src").rglob("*")
        if p.suffix in {".cpp", ".hpp"}
    }
    # A folder is covered when it or a parent is listed.
    uncovered = {f for f in folders if not any(f == d or f.startswith(d + "/") for d in listed)}
    assert not uncovered
    assert not {d for d in listed if not (root / d).is_dir()}
