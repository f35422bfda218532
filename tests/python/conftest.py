"""Shared set-up of the Python tests: the package is imported from the build tree (CTest sets
PYTHONPATH to build/python; run by hand, RULOX_BUILD names the build folder, default build/),
and the rulox command of the same build is at hand to compare with."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("RULOX_BUILD", ROOT / "build"))
if not any(Path(p, "rulox", "__init__.py").exists() for p in sys.path if p):
    sys.path.insert(0, str(BUILD / "python"))


@pytest.fixture(scope="session")
def command() -> Path:
    """The build's rulox command."""
    path = Path(os.environ.get("RULOX_COMMAND", BUILD / "cli" / "rulox"))
    if not path.exists():
        pytest.skip(f"no rulox command at {path} (set RULOX_COMMAND)")
    return path


@pytest.fixture
def run_command(command, tmp_path):
    """Runs `rulox -j 1 -q ARGS...`; returns the --lines report when `lines` is true."""

    def run(*args: str, lines: bool = False):
        extra = ["--lines", str(tmp_path / "lines.json")] if lines else []
        subprocess.run([str(command), "-j", "1", "-q", *extra, *args], check=True)
        return json.loads((tmp_path / "lines.json").read_text()) if lines else None

    return run


@pytest.fixture
def stages():
    """The stages a call looks for signals at, as the extension's hook lists them; the hook
    acts as if Ctrl+C arrived at the stage `stages.interrupt_at(name)` names."""
    from rulox import _rulox

    class Stages(list):
        def interrupt_at(self, name: str) -> None:
            _rulox._trace_stages(self, name)

    traced = Stages()
    traced.interrupt_at("")
    yield traced
    _rulox._trace_stages(None, "")
