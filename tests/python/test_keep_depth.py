"""Grey and colour pages kept at their depth: only the removed rules' pixels change, and they
take the shade of the paper around them, through remove_lines, clean_file and the command."""

from __future__ import annotations

import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import rulox

HEIGHT, WIDTH = 240, 480
RULE_TOP, RULE_ROWS = 100, 4


def paper() -> np.ndarray:
    """Grey paper that darkens from 250 on the right to 140 on the left, as by a shadow."""
    return np.tile(np.linspace(140, 250, WIDTH).round().astype(np.uint8), (HEIGHT, 1))


def ruled_page(edge: bool = False) -> np.ndarray:
    """The paper with a rule across it, a stroke crossing the rule and a block of text-like
    ink; with `edge`, the rule has the faint rows a scanner leaves on both sides of it."""
    page = paper()
    if edge:
        rows = [RULE_TOP - 1, RULE_TOP + RULE_ROWS]
        page[rows, 20:460] = (page[rows, 20:460].astype(int) - 70).astype(np.uint8)
    page[RULE_TOP : RULE_TOP + RULE_ROWS, 20:460] = 15
    page[RULE_TOP - 30 : RULE_TOP + 30, 240:244] = 25  # a stroke across the rule
    page[160:190, 60:66] = 0
    page[160:166, 60:90] = 0
    return page


def as_kind(page: np.ndarray, kind: str):
    if kind == "array L":
        return page
    if kind == "array RGB":
        return np.dstack([page, page, page])
    if kind == "array RGBA":
        return np.dstack([page, page, page, np.full_like(page, 255)])
    image = Image.fromarray(page, "L")
    image.info["dpi"] = (300, 300)
    if kind == "pil L":
        return image
    if kind == "pil P":
        return image.convert("P")
    return image.convert("RGB")


def grey_of(result) -> np.ndarray:
    """The result's grey levels: its only channel, or its first (the pages are grey)."""
    values = np.asarray(result)
    return values if values.ndim == 2 else values[..., 0]


def removed_pixels(page: np.ndarray) -> np.ndarray:
    """The pixels the one-bit cleaning removes: ink before, paper after."""
    before = page < 128
    after = rulox.remove_lines(before)
    return before & ~after


KINDS = ["array L", "array RGB", "array RGBA", "pil L", "pil P", "pil RGB"]
DEPTH = {"array L": (2, None), "array RGB": (3, None), "array RGBA": (3, None),
         "pil L": (2, "L"), "pil P": (3, "RGB"), "pil RGB": (3, "RGB")}  # fmt: skip


@pytest.mark.parametrize("kind", KINDS)
def test_only_removed_pixels_change_and_take_the_papers_shade(kind):
    page = ruled_page()
    source = as_kind(page, kind)
    result = rulox.remove_lines(source, keep_depth=True)
    dims, mode = DEPTH[kind]
    assert np.asarray(result).ndim == dims and np.asarray(result).dtype == np.uint8
    assert np.asarray(result).shape[:2] == page.shape
    if mode is not None:
        assert result.mode == mode and result.info["dpi"] == (300, 300)
    values = np.asarray(result)
    if dims == 3:
        assert (values == values[..., :1]).all()  # the grey page stays grey in colour
    grey = grey_of(result)
    removed = removed_pixels(page)
    assert removed.sum() > 0.9 * RULE_ROWS * 440
    changed = grey != page
    # The rule goes; the stroke across it, the text and the paper stay as they were.
    assert (changed == removed).all()
    shade = paper()
    assert np.abs(grey[removed].astype(int) - shade[removed]).max() <= 2


def test_the_faint_edge_of_a_rule_goes_with_it_and_a_strokes_stays():
    page = ruled_page(edge=True)
    # The stroke across the rule has faint edges of its own, beside the rule's pixels too.
    stroke_edges = np.s_[RULE_TOP - 30 : RULE_TOP + 30, [239, 244]]
    page[stroke_edges] = paper()[stroke_edges] - 40
    grey = rulox.remove_lines(page, keep_depth=True)
    band = np.s_[RULE_TOP - 3 : RULE_TOP + RULE_ROWS + 3, 30:230]
    # Left, the faint rows read as a line of their own; painted, the band is paper again.
    assert np.abs(grey[band].astype(int) - paper()[band]).max() <= 2
    # Nothing else changed: the edge pixels painted are the rows beside removed ones, but
    # not those of the stroke, nor those beside it.
    changed = grey != page
    edge = np.zeros_like(changed)
    edge[[RULE_TOP - 1, RULE_TOP + RULE_ROWS], 20:460] = True
    edge[:, 238:246] = False
    assert (changed == (removed_pixels(page) | (edge & ~(page < 128)))).all()
    assert (grey[stroke_edges] == page[stroke_edges]).all()


def test_one_bit_pages_are_unchanged_by_the_option():
    ink = ruled_page() < 128
    assert (rulox.remove_lines(ink, keep_depth=True) == rulox.remove_lines(ink)).all()
    image = Image.fromarray(~ink)
    kept = rulox.remove_lines(image, keep_depth=True)
    assert kept.mode == "1" and kept.tobytes() == rulox.remove_lines(image).tobytes()


def write_grey(path, page: np.ndarray) -> None:
    image = Image.fromarray(page, "L")
    image.save(path, dpi=(300, 300))


def test_clean_file_keeps_depth_and_refuses_a_pbm(tmp_path):
    page = ruled_page()
    write_grey(tmp_path / "scan.png", page)
    done = rulox.clean_file(tmp_path / "scan.png", keep_depth=True)
    assert done.output == str(tmp_path / "scan.clean.png")
    with Image.open(done.output) as written:
        # Grey pages are written with a palette of grey levels.
        assert written.mode in ("L", "P")
        grey = np.asarray(written.convert("L"))
        assert (grey == rulox.remove_lines(page, keep_depth=True)).all()
    with pytest.raises(ValueError, match="pbm"):
        rulox.clean_file(tmp_path / "scan.png", tmp_path / "out.pbm", keep_depth=True)
    assert not (tmp_path / "out.pbm").exists()


def run_command(*args):
    return subprocess.run(
        [os.environ["RULOX_COMMAND"], *map(str, args)], capture_output=True, text=True, timeout=120
    )


@pytest.mark.skipif("RULOX_COMMAND" not in os.environ, reason="needs RULOX_COMMAND")
def test_the_command_keeps_depth(tmp_path):
    page = ruled_page()
    expected = rulox.remove_lines(page, keep_depth=True)
    # Several pages of a TIFF are cleaned by several workers; each keeps its depth too.
    pages = [Image.fromarray(page, "L"), Image.fromarray(np.dstack([page] * 3), "RGB")]
    pages[0].save(tmp_path / "scan.tif", save_all=True, append_images=pages[1:], dpi=(300, 300))
    done = run_command("-q", "-j", "2", "--keep-depth", tmp_path / "scan.tif")
    assert done.returncode == 0, done.stderr
    with Image.open(tmp_path / "scan.clean.tif") as written:
        seen = []
        for index in range(written.n_frames):
            written.seek(index)
            seen.append((written.mode, np.asarray(written.convert("L"))))
    assert [mode for mode, _ in seen] in (["L", "RGB"], ["P", "RGB"])
    for _, grey in seen:
        assert (grey == expected).all()
    done = run_command("-q", "--keep-depth", "-o", tmp_path / "out.pbm", tmp_path / "scan.tif")
    assert done.returncode != 0 and "pbm" in done.stderr
    assert not (tmp_path / "out.pbm").exists()
