"""The user guide stays true: its Python examples run, its command lines run, and its option
table is the command's."""
import doctest
import re
import shlex

import pytest

from conftest import REPO, run_command

GUIDE = REPO / "docs" / "user-guide.md"

pytest.importorskip("matplotlib", reason="the guide's examples draw figures (the report extra)")


def test_guide_python_examples_run(monkeypatch):
    monkeypatch.chdir(REPO)   # the examples read the bundled sample by relative path
    result = doctest.testfile(str(GUIDE), module_relative=False, optionflags=doctest.ELLIPSIS)
    assert result.attempted > 10 and result.failed == 0


def test_guide_command_lines_run(monkeypatch, tmp_path):
    commands = [line.strip()[2:] for line in GUIDE.read_text().splitlines() if line.strip().startswith("$ kestrune ")]
    assert commands
    for command in commands:
        argv = shlex.split(command)[1:]
        out = argv.index("-o") + 1
        argv[out] = str(tmp_path / argv[out])
        monkeypatch.chdir(REPO)
        status, stdout, err = run_command(argv + ["--no-plots"])
        assert status == 0, err
        assert "Report: " in stdout


def test_guide_lists_every_option_of_the_command():
    from kestrune.cli import parser

    report = next(a for a in parser()._subparsers._group_actions[0].choices.values() if a.prog.endswith("report"))
    options = {s for action in report._actions for s in action.option_strings if s.startswith("--")} - {"--help"}
    table = GUIDE.read_text().split("| option | meaning |", 1)[1].split("\n\n", 1)[0]
    listed = set(re.findall(r"`(--[a-z-]+)", table))
    assert listed == options
