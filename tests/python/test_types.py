"""The package's type hints as a type checker reads them: each kind of page gives its own kind
back, and the options take only the words they know."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import rulox

pytest.importorskip("mypy", reason="mypy is not installed (Debian: apt-get install mypy)")

ACCEPTED = """
import numpy as np
from PIL import Image
import rulox

image: Image.Image = rulox.remove_lines(Image.new("L", (8, 8)), "h", enhanced=True)
array: np.ndarray = rulox.remove_lines(np.zeros((8, 8), bool), "vertical", invert=True)
grey: np.ndarray = rulox.remove_lines(np.zeros((8, 8), np.uint8), binarize="sauvola")
result: rulox.LinesResult = rulox.find_lines(image, "both", binarize="otsu")
done: rulox.CleanedFile = rulox.clean_file("a.tif", None, "none", binarize="fixed")
"""

# Each line a mistake the checker reports, by its line number.
REFUSED = """
import numpy as np
from PIL import Image
import rulox

page = np.zeros((8, 8), bool)
image: Image.Image = rulox.remove_lines(page)
rulox.remove_lines(page, "diagonal")
rulox.remove_lines(page, binarize="niblack")
rulox.find_lines(page, "H")
rulox.clean_file("a.tif", directions="sideways")
rulox.clean_file("a.tif", binarize="otsu2")
rulox.remove_lines([[True]])
"""


def check(tmp_path: Path, source: str) -> tuple[int, str]:
    snippet = tmp_path / "snippet.py"
    snippet.write_text(source)
    package = Path(rulox.__file__).parent.parent
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull,
         "--follow-imports=silent", "--no-error-summary", str(snippet)],
        env={**os.environ, "MYPYPATH": str(package)}, capture_output=True, text=True,
    )
    return run.returncode, run.stdout + run.stderr


def test_a_type_checker_accepts_each_kind_of_page_and_every_option_word(tmp_path):
    code, output = check(tmp_path, ACCEPTED)
    assert code == 0, output


def test_a_type_checker_refuses_the_wrong_kind_back_and_unknown_words(tmp_path):
    code, output = check(tmp_path, REFUSED)
    assert code == 1, output
    lines = {int(n) for n in re.findall(r"^\S*snippet\.py:(\d+): error", output, re.M)}
    assert lines == set(range(7, 14)), output
