"""rulox.clean_file and rulox.read_pages: the command's output byte for byte, multi-page TIFF
included, its names and its line report; the exceptions for file problems."""

from __future__ import annotations

import os
import subprocess
import threading
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, ImageSequence, TiffImagePlugin

import rulox
from test_pages import edge_page, form_page, table_page

SAMPLE = Path(__file__).resolve().parents[2] / "samples" / "form.tif"


def write_multipage(path: Path) -> list:
    """A three-page TIFF at 200 dpi, the middle page grey; returns the pages' ink."""
    inks = [form_page(), table_page(), edge_page()]
    pages = [Image.fromarray(~ink) for ink in inks]
    pages[1] = Image.fromarray(np.where(inks[1], 60, 200).astype(np.uint8))
    pages[0].save(path, save_all=True, append_images=pages[1:], dpi=(200, 200),
                  compression="packbits")
    return inks


@pytest.fixture
def inputs(tmp_path):
    """Input files by name: the bundled form, a PNG page, a grey BMP page and a multi-page
    TIFF."""
    folder = tmp_path / "in"
    folder.mkdir()
    Image.fromarray(~form_page()).save(folder / "page.png")
    Image.fromarray(np.where(table_page(), 30, 220).astype(np.uint8)).save(folder / "grey.bmp")
    write_multipage(folder / "pages.tif")
    (folder / "form.tif").write_bytes(SAMPLE.read_bytes())
    return folder


CASES = [
    ("form.tif", "tif", "both", False),
    ("form.tif", "png", "h", True),
    ("page.png", "pbm", "v", False),
    ("page.png", "bmp", "both", True),
    ("grey.bmp", "tiff", "none", False),
    ("pages.tif", "tif", "both", False),
    ("pages.tif", "tif", "both", True),
]


@pytest.mark.parametrize("name,extension,directions,enhanced", CASES)
def test_output_and_lines_equal_the_commands(
    run_command, inputs, tmp_path, name, extension, directions, enhanced
):
    source = inputs / name
    ours = tmp_path / f"ours.{extension}"
    theirs = tmp_path / f"theirs.{extension}"
    result = rulox.clean_file(source, ours, directions, enhanced=enhanced, lines=True)
    report = run_command(*(["--enhanced"] if enhanced else []), "-d", directions,
                         "-o", str(theirs), str(source), lines=True)
    assert ours.read_bytes() == theirs.read_bytes()
    assert result.output == str(ours)
    assert result.pages == len(report) == (3 if name == "pages.tif" else 1)
    assert [[line._asdict() for line in page] for page in result.lines] == [
        entry["lines"] for entry in report
    ]
    assert rulox.clean_file(source, ours, directions, enhanced=enhanced).lines is None
    assert ours.read_bytes() == theirs.read_bytes()


def test_every_page_of_a_multipage_file_is_the_pages_own_result(inputs, tmp_path):
    output = tmp_path / "out.tif"
    rulox.clean_file(inputs / "pages.tif", output, enhanced=True)
    read = list(rulox.read_pages(inputs / "pages.tif", "bool"))
    cleaned = list(rulox.read_pages(output, "bool"))
    assert len(read) == len(cleaned) == 3
    for page, result in zip(read, cleaned):
        np.testing.assert_array_equal(rulox.remove_lines(page, enhanced=True), result)


def test_default_names_and_folders(inputs, tmp_path):
    result = rulox.clean_file(str(inputs / "page.png"))
    assert result.output == str(inputs / "page.clean.png")
    assert Path(result.output).exists()
    target = tmp_path / "out" / "deeper"
    result = rulox.clean_file(os.fsencode(inputs / "grey.bmp"), f"{target}/")
    assert result.output == str(target / "grey.clean.bmp")
    result = rulox.clean_file(inputs / "form.tif", target)  # an existing folder
    assert result.output == str(target / "form.clean.tif")


def test_file_problems_raise_with_the_path(inputs, tmp_path):
    (tmp_path / "notes.txt").write_text("not a page\n")
    os.mkfifo(tmp_path / "fifo.png")
    out = tmp_path / "out.tif"
    cases = [
        (tmp_path / "missing.tif", out, FileNotFoundError, tmp_path / "missing.tif"),
        (inputs, out, IsADirectoryError, inputs),
        (tmp_path / "notes.txt", out, rulox.ImageFileError, tmp_path / "notes.txt"),
        (tmp_path / "fifo.png", out, rulox.ImageFileError, tmp_path / "fifo.png"),
        (inputs / "pages.tif", tmp_path / "out.png", rulox.ImageFileError,
         inputs / "pages.tif"),
        (inputs / "page.png", tmp_path / "missing" / "out.tif", FileNotFoundError,
         tmp_path / "missing" / "out.tif"),
    ]
    for source, target, error, filename in cases:
        with pytest.raises(error) as raised:
            rulox.clean_file(source, target)
        assert isinstance(raised.value, OSError)
        assert raised.value.filename == str(filename), (source, target)
        assert str(filename) in str(raised.value)
        assert not out.exists() and not (tmp_path / "out.png").exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fifo.png", "in", "notes.txt"]


def test_bad_names_raise_value_and_type_errors(inputs):
    page = inputs / "page.png"
    # In the caller's words: dst, not the command's -o.
    with pytest.raises(ValueError, match=f"^dst {inputs / 'page.jpg'}: .*must end in"):
        rulox.clean_file(page, inputs / "page.jpg")
    with pytest.raises(ValueError, match="overwrite an input"):
        rulox.clean_file(page, page)
    with pytest.raises(ValueError, match="directions"):
        rulox.clean_file(page, inputs / "x.tif", "sideways")
    with pytest.raises(TypeError):
        rulox.clean_file(3, inputs / "x.tif")
    with pytest.raises(TypeError):
        rulox.clean_file(page, ["x.tif"])
    assert sorted(p.name for p in inputs.iterdir()) == [
        "form.tif", "grey.bmp", "page.png", "pages.tif"
    ]


@pytest.mark.parametrize("page", [1, 2, 3])
def test_ctrl_c_stops_a_file_before_the_next_page_and_leaves_no_output(inputs, stages, page):
    output = inputs.parent / "out.tif"
    rulox.clean_file(inputs / "pages.tif", output)
    assert stages == ["page 1", "page 2", "page 3"]
    output.unlink()
    stages.clear()
    stages.interrupt_at(f"page {page}")
    with pytest.raises(KeyboardInterrupt):
        rulox.clean_file(inputs / "pages.tif", output, lines=True)
    assert stages == [f"page {n}" for n in range(1, page + 1)]
    assert sorted(p.name for p in inputs.parent.iterdir()) == ["in"]  # no output, no temporary


def save_pages(path: Path, dpi) -> None:
    """Two pages (a PNG keeps the first) with the resolution `dpi`, or none."""
    pages = [Image.fromarray(~form_page()), Image.fromarray(~table_page())]
    extra = {"dpi": dpi} if dpi else {}
    if path.suffix == ".png":
        pages[0].save(path, **extra)
    else:
        pages[0].save(path, save_all=True, append_images=pages[1:], **extra)


def stated_dpi(page):
    """The resolution a page's file states, or None (for a TIFF without one, Pillow's
    info["dpi"] is (1, 1))."""
    if isinstance(page, TiffImagePlugin.TiffImageFile):
        tags = page.tag_v2
        return (float(tags[282]), float(tags[283])) if 282 in tags else None
    return page.info.get("dpi")


@pytest.mark.parametrize("dpi", [None, (300, 150)])
@pytest.mark.parametrize("source,output", [("in.png", "png"), ("in.png", "tif"),
                                           ("in.tif", "tif")])
def test_outputs_keep_the_inputs_resolution_or_none(command, tmp_path, dpi, source, output):
    save_pages(tmp_path / source, dpi)
    expected = pytest.approx(dpi, abs=0.05) if dpi else None
    assert stated_dpi(Image.open(tmp_path / source)) == expected
    rulox.clean_file(tmp_path / source, tmp_path / f"python.{output}")
    for jobs in ("1", "2"):  # in one process, and with the pages spread over workers
        target = tmp_path / f"command{jobs}.{output}"
        subprocess.run([str(command), "-q", "-j", jobs, "-o", str(target), str(tmp_path / source)],
                       check=True)
    read = [p.info.get("dpi") for p in rulox.read_pages(tmp_path / source)]
    for name in ("python", "command1", "command2"):
        written = Image.open(tmp_path / f"{name}.{output}")
        pages = [stated_dpi(p) for p in ImageSequence.Iterator(written)]
        assert len(pages) == len(read) == (2 if source.endswith("tif") else 1)
        for found in pages + read:
            assert found == expected, name


def test_read_pages_gives_every_page_as_the_engine_sees_it(inputs):
    inks = write_multipage(inputs / "again.tif")
    for kind in ("pil", "bool", "uint8"):
        pages = list(rulox.read_pages(inputs / "again.tif", kind))
        assert len(pages) == 3
        for page, ink in zip(pages, inks):
            if kind == "pil":
                assert page.mode == "1" and page.info["dpi"] == (200, 200)
                page = ~np.asarray(page)
            elif kind == "uint8":
                assert page.dtype == np.uint8
                page = page == 0
            np.testing.assert_array_equal(page, ink)
    # The same pixels Pillow reads from the bundled page.
    [form] = rulox.read_pages(SAMPLE, "bool")
    np.testing.assert_array_equal(form, ~np.asarray(Image.open(SAMPLE)))
    assert [p.size for p in ImageSequence.Iterator(Image.open(inputs / "again.tif"))] == [
        (640, 400), (517, 333), (320, 240)
    ]


def test_read_pages_binarizes_as_remove_lines_does(tmp_path):
    """A grey page of faint ink read with each binarisation: the page the engine is given,
    which remove_lines with no direction hands back as it is."""
    grey = np.full((120, 160), 230, dtype=np.uint8)
    grey[40:43, 10:150] = 150  # faint ink: paper by the fixed ink rule
    grey[:, 80:] -= np.linspace(0, 20, 80, dtype=np.uint8)  # light falling off to one side
    Image.fromarray(grey).save(tmp_path / "faint.png")
    read = {}
    for method in ("fixed", "otsu", "sauvola"):
        [read[method]] = rulox.read_pages(tmp_path / "faint.png", "bool", binarize=method)
        np.testing.assert_array_equal(
            read[method], rulox.remove_lines(grey, "none", binarize=method) == 0, method
        )
    assert not read["fixed"].any() and read["otsu"].any()
    with pytest.raises(ValueError, match="binarize"):
        rulox.read_pages(tmp_path / "faint.png", binarize="mean")


def test_clean_file_sweeps_leftovers_and_keeps_permissions(inputs, tmp_path):
    """A killed run's hidden temporary file in the output's folder is removed, and an output
    replaced keeps its permissions (read-only stays read-only)."""
    out = tmp_path / "out"
    out.mkdir()
    ended = subprocess.Popen(["true"])
    ended.wait()
    (out / f".rulox-{ended.pid}-a1B2c3").write_text("left by a killed run")
    (out / "form.tif").write_text("an earlier output")
    (out / "form.tif").chmod(0o444)
    rulox.clean_file(inputs / "form.tif", out / "form.tif")
    assert [p.name for p in out.iterdir()] == ["form.tif"]
    assert (out / "form.tif").stat().st_mode & 0o777 == 0o444
    assert (out / "form.tif").read_bytes()[:2] in (b"II", b"MM")


def test_read_pages_raises_at_once_for_a_bad_file(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        rulox.read_pages(tmp_path / "missing.png")
    assert raised.value.filename == str(tmp_path / "missing.png")
    (tmp_path / "notes.txt").write_text("not a page\n")
    with pytest.raises(rulox.ImageFileError, match="notes.txt"):
        rulox.read_pages(tmp_path / "notes.txt", "bool")
    with pytest.raises(ValueError, match="kind"):
        rulox.read_pages(SAMPLE, "rgb")


def test_four_threads_clean_four_files_as_the_command_does(run_command, inputs, tmp_path):
    names = ["form.tif", "page.png", "grey.bmp", "pages.tif"]
    for name in names:
        run_command("-o", str(tmp_path / f"cmd-{name}.tif"), str(inputs / name))
    for name in names:  # outputs that exist are replaced in one step
        (tmp_path / f"ours-{name}.tif").write_bytes(b"old")
    start = threading.Barrier(len(names))
    errors = []

    def work(name):
        start.wait()
        try:
            for _ in range(2):
                rulox.clean_file(inputs / name, tmp_path / f"ours-{name}.tif")
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(name,)) for name in names]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for name in names:
        assert (tmp_path / f"ours-{name}.tif").read_bytes() == (
            tmp_path / f"cmd-{name}.tif"
        ).read_bytes()
