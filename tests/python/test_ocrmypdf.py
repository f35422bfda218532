"""The OCRmyPDF plugin: OCR of ruled pages with and without it, its options, and its place
among the other plugins' image filters."""

from __future__ import annotations

import io
import os
import subprocess
import sys
import types
from pathlib import Path

import img2pdf
import pikepdf
import pytest
from ocrmypdf import hookimpl
from ocrmypdf._plugin_manager import get_parser_options_plugins, get_plugin_manager
from ocrmypdf.api import create_options
from ocrmypdf.cli import get_parser
from PIL import Image

import rulox
import ruled_pages

PLUGIN = "rulox.ocrmypdf_plugin"


def edit_distance(a: str, b: str) -> int:
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i]
        for j, cb in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ca != cb)))
        previous = current
    return previous[-1]


def normalised(text: str) -> str:
    return " ".join(text.split())


def character_error_rate(found: str, truth: str) -> float:
    truth = normalised(truth)
    return edit_distance(normalised(found), truth) / len(truth)


def test_edit_distance():
    assert edit_distance("", "abc") == 3
    assert edit_distance("kitten", "sitting") == 3
    assert edit_distance("flaw", "lawn") == 2
    assert character_error_rate("a  b\n\fc", "a b c") == 0
    assert character_error_rate("a b", "a b c") == 2 / 5


def ocrmypdf(*args: str) -> subprocess.CompletedProcess:
    # The plugin is imported by name in OCRmyPDF's workers: they find the package where
    # this process found it.
    package_dir = str(Path(rulox.__file__).resolve().parent.parent)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (package_dir, env.get("PYTHONPATH")) if p)
    return subprocess.run(
        [sys.executable, "-m", "ocrmypdf", *args],
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )


@pytest.fixture(scope="module")
def ocr_runs(tmp_path_factory):
    """Three ruled pages made into a PDF and read by OCRmyPDF without and with the plugin."""
    folder = tmp_path_factory.mktemp("ocr")
    pages = ruled_pages.pages()
    blobs = []
    for page in pages:
        png = io.BytesIO()
        page.image().save(png, format="PNG", dpi=(ruled_pages.DPI, ruled_pages.DPI))
        blobs.append(png.getvalue())
    source = folder / "ruled.pdf"
    source.write_bytes(img2pdf.convert(blobs))

    runs = {}
    for name, plugin in (("plain", []), ("plugin", ["--plugin", PLUGIN])):
        output, sidecar = folder / f"{name}.pdf", folder / f"{name}.txt"
        done = ocrmypdf(
            *plugin,
            "-l", "eng", "--output-type", "pdf", "--optimize", "0", "--jobs", "2",
            "--sidecar", str(sidecar), str(source), str(output),
        )  # fmt: skip
        assert done.returncode == 0, done.stderr
        runs[name] = (output, sidecar.read_text(encoding="utf-8"))
    return pages, runs


def test_plugin_lowers_the_character_error_rate(ocr_runs):
    pages, runs = ocr_runs
    truth = "\n".join(page.text() for page in pages)
    plain = character_error_rate(runs["plain"][1], truth)
    cleaned = character_error_rate(runs["plugin"][1], truth)
    print(f"character error rate: {plain:.3f} without the plugin, {cleaned:.3f} with it")
    # The rules cost Tesseract most of the lined page and some letters elsewhere; without
    # them it reads the pages nearly as it reads their text alone (no errors).
    assert cleaned <= plain / 5 and cleaned <= 0.05, (plain, cleaned)
    # And no page reads worse for the removal (the sidecar has a form feed between pages).
    per_page = {name: text.split("\f") for name, (_, text) in runs.items()}
    assert len(per_page["plain"]) == len(per_page["plugin"]) == len(pages)
    for number, page in enumerate(pages):
        plain_page = character_error_rate(per_page["plain"][number], page.text())
        cleaned_page = character_error_rate(per_page["plugin"][number], page.text())
        assert cleaned_page <= plain_page + 0.01, (number + 1, plain_page, cleaned_page)


def visible_images(path: Path) -> list[list[Image.Image]]:
    with pikepdf.open(path) as pdf:
        return [
            [pikepdf.PdfImage(raw).as_pil_image() for raw in page.images.values()]
            for page in pdf.pages
        ]


def test_visible_pages_are_untouched(ocr_runs):
    pages, runs = ocr_runs
    plain, with_plugin = visible_images(runs["plain"][0]), visible_images(runs["plugin"][0])
    assert len(plain) == len(with_plugin) == len(pages)
    for page, seen_plain, seen_with_plugin in zip(pages, plain, with_plugin):
        assert len(seen_plain) == len(seen_with_plugin) == 1
        drawn = page.image()
        for seen in (seen_plain[0], seen_with_plugin[0]):
            assert seen.size == drawn.size
            assert seen.convert("1").tobytes() == drawn.tobytes()


def parse(*args: str):
    _, options, plugin_manager = get_parser_options_plugins(
        ["--plugin", PLUGIN, *args, "in.pdf", "out.pdf"]
    )
    return options, plugin_manager


def test_options():
    options, _ = parse()
    assert (options.rulox_directions, options.rulox_enhanced) == ("both", True)
    assert (options.rulox_keep_depth, options.rulox_binarize, options.rulox_min_dpi) == (
        True, "fixed", 100,
    )  # fmt: skip
    options, _ = parse("--no-rulox-keep-depth", "--rulox-binarize", "otsu", "--rulox-min-dpi", "0")
    assert (options.rulox_keep_depth, options.rulox_binarize, options.rulox_min_dpi) == (
        False, "otsu", 0,
    )  # fmt: skip
    with pytest.raises(SystemExit):
        parse("--rulox-binarize", "mean")
    options, _ = parse("--rulox-directions", "v", "--no-rulox-enhanced")
    assert (options.rulox_directions, options.rulox_enhanced) == ("v", False)
    options, _ = parse("--rulox-directions", "h", "--rulox-enhanced")
    assert (options.rulox_directions, options.rulox_enhanced) == ("h", True)
    with pytest.raises(SystemExit):
        parse("--rulox-directions", "diagonal")
    # Through the API, which leaves out keyword arguments that are False.
    parser = get_parser()
    get_plugin_manager([PLUGIN]).hook.add_options(parser=parser)
    options = create_options(
        input_file="in.pdf", output_file="out.pdf", parser=parser,
        rulox_directions="h", no_rulox_enhanced=True,
    )  # fmt: skip
    assert (options.rulox_directions, options.rulox_enhanced) == ("h", False)


def ocr_image(page_image: Image.Image, options, plugin_manager) -> Image.Image:
    page = types.SimpleNamespace(options=options, pageno=0, plugin_manager=plugin_manager)
    return plugin_manager.hook.filter_ocr_image(page=page, image=page_image)


@pytest.fixture(scope="module")
def lined_page():
    return ruled_pages.lined_page().image()


def test_filter_removes_the_lines_the_options_ask_for(lined_page):
    results = {}
    for directions in ("h", "v", "both"):
        for enhanced in (True, False):
            flag = "--rulox-enhanced" if enhanced else "--no-rulox-enhanced"
            options, plugin_manager = parse("--rulox-directions", directions, flag)
            result = ocr_image(lined_page.copy(), options, plugin_manager)
            expected = rulox.remove_lines(lined_page, directions, enhanced=enhanced)
            assert result.mode == "1" and result.size == lined_page.size
            assert result.info["dpi"] == lined_page.info["dpi"]
            assert result.tobytes() == expected.tobytes(), (directions, enhanced)
            results[directions, enhanced] = result.tobytes()
    # Every choice makes its own page, so a choice passed on wrongly would show above.
    assert len(set(results.values())) == len(results)
    assert lined_page.tobytes() not in results.values()


class Shrinker:
    """Stands for a plugin that makes pages smaller for the OCR engine, as Tesseract's
    plugin does with oversized pages from OCRmyPDF 14.1 on."""

    def __init__(self):
        self.seen = []

    @hookimpl
    def filter_ocr_image(self, page, image):
        self.seen.append(image.size)
        small = image.resize((image.width // 2, image.height // 2), Image.NEAREST)
        small.info["dpi"] = tuple(d / 2 for d in image.info["dpi"])
        return small


def test_filter_cleans_what_other_filters_made(lined_page):
    options, plugin_manager = parse()
    shrinker = Shrinker()
    # Registered after the plugin, as a later one would be: it is called first among
    # the plain implementations, and the first result would end the call.
    plugin_manager.register(shrinker)
    result = ocr_image(lined_page, options, plugin_manager)
    assert shrinker.seen == [lined_page.size]
    small = lined_page.resize((lined_page.width // 2, lined_page.height // 2), Image.NEAREST)
    expected = rulox.remove_lines(small, "both", enhanced=True)
    assert result.size == small.size
    assert result.info["dpi"] == (150, 150)
    assert result.tobytes() == expected.tobytes()
    assert result.tobytes() != small.tobytes()


def test_a_page_the_engine_refuses_is_read_as_it_is(lined_page, monkeypatch, caplog):
    def refuse(*args, **kwargs):
        raise ValueError("the page is too large")

    monkeypatch.setattr(rulox, "remove_lines", refuse)
    options, plugin_manager = parse()
    # No filter gives a result, and OCRmyPDF then uses the image it has.
    assert ocr_image(lined_page, options, plugin_manager) is None
    assert "page 1: lines not removed (the page is too large)" in caplog.text


def faint_page(dpi: int, ink: int = 150) -> Image.Image:
    """A grey page at `dpi`: paper of 225 with a rule and a letter-like block of grey `ink`;
    a faint one (150) a threshold of the page's own finds and the fixed rule does not."""
    import numpy as np

    grey = np.full((400, 600), 225, np.uint8)
    grey[100:104, 20:580] = ink
    grey[300:340, 100:106] = ink
    image = Image.fromarray(grey, "L")
    image.info["dpi"] = (dpi, dpi)
    return image


@pytest.mark.parametrize(
    "args, keep_depth, binarize",
    [
        ((), True, "fixed"),
        (("--no-rulox-keep-depth",), False, "fixed"),
        (("--rulox-binarize", "otsu"), True, "otsu"),
        (("--rulox-binarize", "sauvola", "--no-rulox-keep-depth"), False, "sauvola"),
    ],
)
def test_grey_pages_keep_their_depth_and_binarisation_is_chosen(args, keep_depth, binarize):
    page = faint_page(300)
    options, plugin_manager = parse(*args)
    result = ocr_image(page.copy(), options, plugin_manager)
    expected = rulox.remove_lines(
        page, "both", enhanced=True, binarize=binarize, keep_depth=keep_depth
    )
    assert result.mode == ("L" if keep_depth else "1") and result.info["dpi"] == (300, 300)
    assert result.tobytes() == expected.tobytes()
    if keep_depth:
        # The faint rule is found, and painted, by Otsu's threshold only.
        import numpy as np

        seen = np.asarray(result)[100:104, 20:580]
        assert (seen == 225).all() if binarize == "otsu" else (seen == 150).all()


@pytest.mark.parametrize(
    "dpi, min_dpi, cleaned",
    [(75, None, False), (99, None, False), (100, None, True), (75, "0", True), (150, "200", False)],
)
def test_pages_below_the_least_resolution_are_read_as_they_are(dpi, min_dpi, cleaned, caplog):
    caplog.set_level("INFO")
    options, plugin_manager = parse(*(() if min_dpi is None else ("--rulox-min-dpi", min_dpi)))
    page = faint_page(dpi, ink=20)
    result = ocr_image(page.copy(), options, plugin_manager)
    if cleaned:
        assert result is not None and result.tobytes() != page.tobytes()
    else:
        # No filter gives a result: OCRmyPDF reads the page it has.
        assert result is None
        assert f"page 1: lines not removed ({dpi} dpi, below --rulox-min-dpi" in caplog.text
