"""rulox.remove_lines and rulox.find_lines: the same pages and lines as the rulox command for
every kind of page, the ink rule, bad pages, threads, and inputs left as they were."""

from __future__ import annotations

import threading
import warnings
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, ImageOps

import rulox

SAMPLE = Path(__file__).resolve().parents[2] / "samples" / "form.tif"
REAL = Path(__file__).resolve().parents[2].parent / "shared" / "data" / "real"


# ---- Pages drawn as bool arrays, True is ink ---------------------------------------------------


def form_page() -> np.ndarray:
    page = np.zeros((400, 640), bool)
    page[60:63, 40:600] = True  # a rule
    page[200:202, 40:600] = True  # a thin one
    page[30:370, 300:303] = True  # a vertical rule
    for x in range(80, 560, 40):  # strokes through the rules
        page[40:80, x : x + 3] = True
        page[190:215, x + 10 : x + 13] = True
    for x in range(40, 600, 80):  # a dashed rule
        page[300:303, x : x + 72] = True
    page[330:360, 100:130] = True  # a blob of ink
    return page


def table_page() -> np.ndarray:
    page = np.zeros((333, 517), bool)  # sizes off any multiple of 8
    page[20::60, 10:500] = True
    page[21::60, 10:500] = True
    page[10:320, 15::80] = True
    for y in range(40, 320, 60):  # figures standing on the rules
        page[y - 18 : y + 1, 40:46] = True
    return page


def edge_page() -> np.ndarray:
    page = np.zeros((240, 320), bool)
    page[0:2, :] = True  # on the top edge
    page[-3:, 20:300] = True  # on the bottom edge
    page[:, 0:2] = True  # on the left edge
    page[100:103, 20:300] = True
    return page


def tiny_page() -> np.ndarray:
    return np.ones((1, 1), bool)


def blank_page() -> np.ndarray:
    return np.zeros((50, 77), bool)


def sample_page() -> np.ndarray:
    return ~np.asarray(Image.open(SAMPLE).convert("1"))


PAGES = {
    "form": form_page,
    "table": table_page,
    "edges": edge_page,
    "tiny": tiny_page,
    "blank": blank_page,
}


def as_kind(ink: np.ndarray, kind: str):
    """The page `ink` as a page of `kind`, black ink on white."""
    grey = np.where(ink, 0, 255).astype(np.uint8)
    if kind == "bool":
        return ink.copy()
    if kind == "uint8":
        return grey
    if kind == "rgb-array":
        return np.stack([grey, grey, grey], axis=2)
    if kind == "rgba-array":
        return np.stack([grey, grey, grey, np.full_like(grey, 7)], axis=2)
    if kind == "pil-1":
        return Image.fromarray(~ink)
    if kind == "pil-P":
        return Image.fromarray(grey).convert("P")
    return Image.fromarray(grey).convert(kind[len("pil-") :])


KINDS = ["bool", "uint8", "rgb-array", "rgba-array", "pil-1", "pil-L", "pil-P", "pil-RGB",
         "pil-RGBA", "pil-I", "pil-CMYK"]


def ink_of(page) -> np.ndarray:
    """The ink of a result page of any kind."""
    if isinstance(page, Image.Image):
        assert page.mode == "1"
        return ~np.asarray(page)
    if page.dtype == bool:
        return page
    assert page.dtype == np.uint8 and set(np.unique(page)) <= {0, 255}
    return page == 0


def command_result(run_command, tmp_path: Path, ink: np.ndarray, directions: str,
                   enhanced: bool):
    """The command's cleaned page and --lines report for the page `ink`."""
    source = tmp_path / "page.png"
    Image.fromarray(~ink).save(source)
    output = tmp_path / "page.clean.pbm"
    args = ["-d", directions, "-o", str(output), str(source)]
    report = run_command(*(["--enhanced"] if enhanced else []), *args, lines=True)
    return ~np.asarray(Image.open(output)), report[0]["lines"]


@pytest.mark.parametrize("name", PAGES)
@pytest.mark.parametrize(
    "directions,enhanced",
    [("both", False), ("h", False), ("v", True), ("none", False), ("both", True)],
)
def test_every_kind_of_page_gives_the_commands_page_and_lines(
    run_command, tmp_path, name, directions, enhanced
):
    ink = PAGES[name]()
    expected, expected_lines = command_result(run_command, tmp_path, ink, directions, enhanced)
    for kind in KINDS:
        page = as_kind(ink, kind)
        result = rulox.find_lines(page, directions, enhanced=enhanced)
        assert type(result.page) is type(page), kind
        np.testing.assert_array_equal(ink_of(result.page), expected, err_msg=kind)
        assert [line._asdict() for line in result.lines] == expected_lines, kind
        cleaned = rulox.remove_lines(page, directions, enhanced=enhanced)
        np.testing.assert_array_equal(ink_of(cleaned), expected, err_msg=kind)


def test_result_kinds():
    ink = form_page()
    assert rulox.remove_lines(ink).dtype == bool
    for kind in ("uint8", "rgb-array", "rgba-array"):
        assert rulox.remove_lines(as_kind(ink, kind)).shape == ink.shape
        assert rulox.remove_lines(as_kind(ink, kind)).dtype == np.uint8
    for kind in ("pil-1", "pil-L", "pil-RGB"):
        cleaned = rulox.remove_lines(as_kind(ink, kind))
        assert (cleaned.mode, cleaned.size) == ("1", (640, 400))


def test_pages_of_every_width_go_through_unchanged_without_directions():
    # Widths on both sides of each block the conversions take at once (8, 16, 32 pixels).
    rng = np.random.default_rng(5)
    for width in range(1, 100):
        ink = rng.random((3, width)) < 0.5
        for kind in ("bool", "uint8"):
            page = as_kind(ink, kind)
            np.testing.assert_array_equal(ink_of(rulox.remove_lines(page, "none")), ink,
                                          err_msg=f"{kind}, width {width}")


def test_the_sample_form_matches_the_command_with_enhanced_mode(run_command, tmp_path):
    ink = sample_page()
    expected, expected_lines = command_result(run_command, tmp_path, ink, "both", True)
    result = rulox.find_lines(ink, enhanced=True)
    np.testing.assert_array_equal(result.page, expected)
    assert [line._asdict() for line in result.lines] == expected_lines
    assert len(result.lines) > 10


def test_enhanced_is_every_flag_and_each_flag_counts():
    ink = edge_page()
    ink[150:166, 20:300] = True  # a rule 16 pixels thick
    for x in range(20, 300, 18):  # a rule of short dashes
        ink[200:202, x : x + 12] = True
    every = rulox.remove_lines(
        ink, repair_crossings=True, edge_rules=True, thick_rules=True, short_dashes=True
    )
    np.testing.assert_array_equal(rulox.remove_lines(ink, enhanced=True), every)
    exact = rulox.remove_lines(ink)
    for flag in ("edge_rules", "thick_rules", "short_dashes"):  # each kind only with its flag
        alone = rulox.remove_lines(ink, **{flag: True})
        assert alone.sum() < exact.sum(), flag
    assert rulox.remove_lines(ink, thick_rules=True)[150:166, 20:300].sum() == 0
    assert rulox.remove_lines(ink, short_dashes=True)[200:202, 20:300].sum() == 0


@pytest.mark.parametrize(
    "directions,same_as", [("horizontal", "h"), ("vertical", "v"), ("both", "both")]
)
def test_long_direction_names(directions, same_as):
    ink = form_page()
    np.testing.assert_array_equal(
        rulox.remove_lines(ink, directions), rulox.remove_lines(ink, same_as)
    )
    assert rulox.find_lines(ink, directions).lines == rulox.find_lines(ink, same_as).lines


def test_lines_are_typed_records():
    lines = rulox.find_lines(form_page(), "both").lines
    assert {line.direction for line in lines} == {"horizontal", "vertical"}
    first = lines[0]
    assert isinstance(first, rulox.Line)
    assert first == ("horizontal", first.x1, first.y1, first.x2, first.y2, first.thickness,
                     first.joined)
    assert all(isinstance(v, int) for v in first[1:6]) and isinstance(first.joined, bool)
    assert any(line.joined for line in lines)  # the dashed rule


# ---- The ink rule: the kit's reduction, the same for arrays and images ---------------------------


def test_grey_levels_below_128_are_ink_as_in_the_command(run_command, tmp_path):
    levels = np.array([[0, 126, 127, 128, 129, 255]], np.uint8)
    np.testing.assert_array_equal(
        rulox.remove_lines(levels, "none"), [[0, 0, 0, 255, 255, 255]]
    )
    # A grey page through the command and through every grey kind.
    grey = np.random.default_rng(5).integers(0, 256, (90, 130), dtype=np.uint8)
    grey[40:43, 5:125] = 20  # a rule
    source = tmp_path / "grey.png"
    Image.fromarray(grey).save(source)
    run_command("-o", str(tmp_path / "grey.pbm"), str(source))
    expected = ~np.asarray(Image.open(tmp_path / "grey.pbm"))
    for page in (grey, Image.fromarray(grey), np.stack([grey] * 3, axis=2)):
        np.testing.assert_array_equal(ink_of(rulox.remove_lines(page)), expected)


def faint_scan() -> np.ndarray:
    """A grey scan: a light printed rule (150) crossed by faint pencil strokes (170)."""
    page = np.full((200, 400), 255, np.uint8)
    page[100:104, 20:380] = 150
    for x in range(60, 340, 40):
        page[70:130, x : x + 3] = 170
    return page


@pytest.mark.parametrize("binarize", ["fixed", "otsu", "sauvola"])
def test_binarize_gives_the_commands_page(run_command, tmp_path, binarize):
    page = faint_scan()
    source = tmp_path / "scan.png"
    Image.fromarray(page).save(source)
    run_command("--binarize", binarize, "-d", "h", "-o", str(tmp_path / "out.png"), str(source))
    expected = np.asarray(Image.open(tmp_path / "out.png").convert("L"))
    for given in (page, Image.fromarray(page), np.stack([page] * 3, axis=2)):
        cleaned = rulox.remove_lines(given, "h", binarize=binarize)
        np.testing.assert_array_equal(ink_of(cleaned), expected == 0, err_msg=type(given).__name__)
    strokes = (page == 170).sum()
    kept = (ink_of(rulox.remove_lines(page, "h", binarize=binarize)) & (page == 170)).sum()
    assert kept == (0 if binarize == "fixed" else strokes)


def test_an_unknown_binarisation_raises():
    with pytest.raises(ValueError, match="binarize must be"):
        rulox.remove_lines(faint_scan(), binarize="niblack")


def test_colours_are_paper_from_383_on():
    pixels = np.array([[[127, 127, 128], [127, 128, 128], [255, 0, 127], [255, 0, 128]]],
                      np.uint8)
    expected = [[0, 255, 0, 255]]
    np.testing.assert_array_equal(rulox.remove_lines(pixels, "none"), expected)
    image = rulox.remove_lines(Image.fromarray(pixels, "RGB"), "none")
    np.testing.assert_array_equal(np.asarray(image), np.array(expected) == 255)


def test_a_palette_image_is_read_through_its_palette():
    image = Image.new("P", (16, 2))
    image.putpalette([250, 250, 250, 10, 10, 10, 200, 100, 83, 200, 100, 82])
    image.putdata([0, 1, 2, 3] * 8)
    cleaned = np.asarray(rulox.remove_lines(image, "none"))
    np.testing.assert_array_equal(cleaned[0, :4], [True, False, True, False])


# ---- Pages that only look right ------------------------------------------------------------------


def photo_grey() -> np.ndarray:
    """A grey page of many levels, as a scan gives: the form on uneven paper with noise."""
    rng = np.random.default_rng(3)
    paper = 150 + np.linspace(0, 90, 640)[None, :] + rng.normal(0, 6, (400, 640))
    return np.clip(np.where(form_page(), 40, paper), 0, 255).astype(np.uint8)


def quantized(colours: int) -> np.ndarray:
    """np.asarray of a palette image: the indices, not the colours."""
    return np.asarray(Image.fromarray(photo_grey()).convert("RGB").quantize(colours))


# (page, binarize, what happens: "mask" or "palette" refused, "warns", "cleans")
MISTAKES = {
    "0/1 mask": (lambda: form_page().astype(np.uint8), "fixed", "mask"),
    "0/1 mask, otsu": (lambda: form_page().astype(np.uint8), "otsu", "mask"),
    "0/1 mask of paper": (lambda: (~form_page()).astype(np.uint8), "sauvola", "mask"),
    "2-colour palette": (lambda: quantized(2), "fixed", "mask"),
    "4-colour palette": (lambda: quantized(4), "fixed", "palette"),
    "16-colour palette": (lambda: quantized(16), "fixed", "palette"),
    "16-colour palette, otsu": (lambda: quantized(16), "otsu", "warns"),
    "64-colour palette": (lambda: quantized(64), "fixed", "warns"),
    "dark scan": (lambda: (photo_grey() * 0.3).astype(np.uint8), "fixed", "warns"),
    "dark scan, otsu": (lambda: (photo_grey() * 0.3).astype(np.uint8), "otsu", "cleans"),
    "grey scan": (photo_grey, "fixed", "cleans"),
    "two grey levels": (lambda: np.where(form_page(), 0, 255).astype(np.uint8), "fixed", "cleans"),
    "all black": (lambda: np.zeros((30, 40), np.uint8), "fixed", "cleans"),
    "one 0/1 value": (lambda: np.ones((30, 40), np.uint8), "fixed", "cleans"),
}


@pytest.mark.parametrize("name", MISTAKES)
def test_uint8_pages_that_cannot_be_grey_levels_are_refused_or_warned_about(name):
    make, binarize, outcome = MISTAKES[name]
    page = make()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if outcome in ("mask", "palette"):
            message = "0/1 mask.*astype\\(bool\\)" if outcome == "mask" else "palette.*image itself"
            for call in (rulox.remove_lines, rulox.find_lines):
                with pytest.raises(ValueError, match=message):
                    call(page, binarize=binarize)
            with pytest.raises(ValueError, match=message):  # the same whichever way it reads
                rulox.remove_lines(page, binarize=binarize, invert=True)
        else:
            rulox.remove_lines(page, binarize=binarize)
    kinds = [(w.category, Path(w.filename).name) for w in caught]
    # A warning names the caller's line, not the package's.
    assert kinds == ([(rulox.PageWarning, Path(__file__).name)] if outcome == "warns" else [])


@pytest.mark.skipif(not REAL.is_dir(), reason=f"no real pages at {REAL}")
def test_no_real_page_is_refused_as_grey_nor_a_dark_photograph_with_a_threshold():
    pages = sorted(p for p in REAL.iterdir() if p.suffix in (".tif", ".jpg"))
    assert pages
    for path in pages:
        image = Image.open(path)
        grey = np.asarray(image.convert("L"))
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            rulox.remove_lines(grey, "none")
            if image.mode == "RGB":  # a photograph, darkened to a third
                rulox.remove_lines((grey * 0.3).astype(np.uint8), "none", binarize="otsu")
        if image.mode == "RGB":
            with pytest.warns(rulox.PageWarning, match="otsu"):
                rulox.remove_lines((grey * 0.3).astype(np.uint8), "none")


INVERTED = {
    "bool": (lambda ink: ink, lambda ink: ~ink),
    "uint8": (lambda ink: as_kind(ink, "uint8"), lambda ink: 255 - as_kind(ink, "uint8")),
    "rgb-array": (lambda ink: as_kind(ink, "rgb-array"),
                  lambda ink: 255 - as_kind(ink, "rgb-array")),
    "pil-1": (lambda ink: as_kind(ink, "pil-1"), lambda ink: Image.fromarray(ink)),
    "pil-L": (lambda ink: as_kind(ink, "pil-L"),
              lambda ink: ImageOps.invert(as_kind(ink, "pil-L"))),
    "pil-P": (lambda ink: as_kind(ink, "pil-P"),
              lambda ink: ImageOps.invert(as_kind(ink, "pil-L")).convert("P")),
    "pil-RGBA": (lambda ink: as_kind(ink, "pil-RGBA"),
                 lambda ink: ImageOps.invert(as_kind(ink, "pil-RGB")).convert("RGBA")),
}


@pytest.mark.parametrize("kind", INVERTED)
def test_invert_cleans_a_negative_and_gives_it_back_negative(kind):
    positive, negative = INVERTED[kind]
    ink = form_page()
    expected = rulox.find_lines(positive(ink), enhanced=True)
    result = rulox.find_lines(negative(ink), enhanced=True, invert=True)
    assert type(result.page) is type(expected.page)
    np.testing.assert_array_equal(~ink_of(result.page), ink_of(expected.page))
    assert result.lines == expected.lines and len(result.lines) > 3


def test_an_array_of_a_mode_1_image_is_white_where_true_and_invert_mends_it():
    image = as_kind(form_page(), "pil-1")
    array = np.asarray(image)  # Pillow's meaning: True is white
    assert array.dtype == bool and not array[61, 300]  # the rule is black, so False
    expected = np.asarray(rulox.remove_lines(image))
    np.testing.assert_array_equal(rulox.remove_lines(array, invert=True), expected)
    assert not np.array_equal(~rulox.remove_lines(array), expected)


# ---- Bad pages and arguments -------------------------------------------------------------------


BAD = [
    (np.zeros((0, 5), bool), ValueError, "empty"),
    (np.zeros((5, 0), np.uint8), ValueError, "empty"),
    (np.zeros(5, bool), ValueError, "2-D"),
    (np.zeros((2, 3, 4, 5), np.uint8), ValueError, "2-D"),
    (np.zeros((4, 4, 2), np.uint8), ValueError, "channels"),
    (np.zeros((4, 4, 5), np.uint8), ValueError, "channels"),
    (np.zeros((4, 4, 3), bool), ValueError, "channels"),
    (np.zeros((4, 4), np.float64), TypeError, "float64"),
    (np.zeros((4, 4), np.int32), TypeError, "int32"),
    (np.zeros((4, 4), np.uint16), TypeError, "uint16"),
    (np.zeros((4, 4), object), TypeError, "object"),
    (np.broadcast_to(np.zeros(1, bool), (1 << 15, 1 << 14)), ValueError, "too large"),
    (np.broadcast_to(np.zeros(1, np.uint8), (1, 1 << 33)), ValueError, "too large"),
    # Refused before anything of the page's size is made (64 GiB and 4 GiB here).
    (np.broadcast_to(np.zeros(1, np.uint8), (1 << 18, 1 << 18)), ValueError,
     "262144 x 262144 pixels, above the image kit's limit of 268435456 pixels"),
    (np.broadcast_to(np.zeros(1, bool), (1 << 16, 1 << 16)), ValueError,
     "65536 x 65536 pixels, above the image kit's limit of 268435456 pixels"),
    (np.broadcast_to(np.zeros(1, np.uint8), (1 << 17, 1 << 12, 3)), ValueError,
     "4096 x 131072 pixels, above the image kit's limit"),
    ([[True, False]], TypeError, "numpy array"),
    ("page.png", TypeError, "numpy array"),
    (None, TypeError, "numpy array"),
]


@pytest.mark.parametrize("page,error,message", BAD, ids=[b[2] for b in BAD])
def test_bad_pages_raise(page, error, message):
    with pytest.raises(error, match=message):
        rulox.remove_lines(page)
    with pytest.raises(error, match=message):
        rulox.find_lines(page)


@pytest.mark.parametrize(
    "kwargs,error",
    [
        ({"directions": "diagonal"}, ValueError),
        ({"directions": "H"}, ValueError),
        ({"directions": 3}, TypeError),
        ({"directions": None}, TypeError),
        ({"edges": True}, TypeError),
    ],
)
def test_bad_arguments_raise(kwargs, error):
    with pytest.raises(error):
        rulox.remove_lines(form_page(), **kwargs)


def test_an_empty_pillow_image_raises():
    with pytest.raises(ValueError, match="empty"):
        rulox.remove_lines(Image.new("1", (0, 5)))


@pytest.mark.parametrize("invert", [False, True])
def test_a_pillow_image_too_large_names_the_limit(invert):
    page = Image.new("1", (1 << 15, 1 << 14))
    with pytest.raises(ValueError, match="32768 x 16384 pixels, above the image kit's limit"):
        rulox.remove_lines(page, invert=invert)


# ---- Ctrl+C -------------------------------------------------------------------------------------


@pytest.mark.parametrize("stage", ["converted", "cleaned"])
def test_ctrl_c_stops_a_page_between_its_stages(stages, stage):
    rulox.remove_lines(form_page())
    assert stages == ["converted", "cleaned"]
    stages.clear()
    stages.interrupt_at(stage)
    for call in (rulox.remove_lines, rulox.find_lines):
        with pytest.raises(KeyboardInterrupt):
            call(as_kind(form_page(), "pil-L"))
        assert stages[-1] == stage  # nothing after it ran
        stages.clear()


# ---- Inputs are read where they are and never changed --------------------------------------------


def views():
    ink = form_page()
    grey = np.where(ink, 0, 255).astype(np.uint8)
    read_only = grey.copy()
    read_only.flags.writeable = False
    wide = np.zeros((400, 1280), bool)
    wide[:, ::2] = ink
    colour = np.stack([grey] * 3, axis=2)
    return {
        "read-only": (read_only, ink),
        "every other column": (wide[:, ::2], ink),
        "fortran order": (np.asfortranarray(ink), ink),
        "upside down": (ink[::-1], ink[::-1]),
        "mirrored": (grey[:, ::-1], ink[:, ::-1]),
        "transposed": (ink.T, ink.T),
        "channels last in memory": (np.moveaxis(np.stack([grey] * 3), 0, 2), ink),
        "bgr view": (colour[:, :, ::-1], ink),
        "bool from a view of bytes": (np.where(ink, 7, 0).astype(np.uint8).view(bool), ink),
    }


@pytest.mark.parametrize("name", list(views()))
def test_any_strides_give_the_contiguous_result_and_leave_the_input(name):
    page, ink = views()[name]
    before = page.copy()
    expected = rulox.remove_lines(np.ascontiguousarray(ink))
    np.testing.assert_array_equal(ink_of(rulox.remove_lines(page)), expected)
    np.testing.assert_array_equal(page, before)


def test_a_pillow_image_is_left_as_it_was_and_keeps_its_resolution():
    image = as_kind(form_page(), "pil-L")
    image.info["dpi"] = (300, 200)
    before = image.tobytes()
    cleaned = rulox.remove_lines(image)
    assert image.tobytes() == before and image.mode == "L"
    assert cleaned.info["dpi"] == (300, 200)
    assert rulox.find_lines(image).page.info["dpi"] == (300, 200)
    assert "dpi" not in rulox.remove_lines(as_kind(form_page(), "pil-1")).info


def test_the_resolution_of_an_opened_file_survives(tmp_path):
    as_kind(form_page(), "pil-1").save(tmp_path / "page.tif", dpi=(300, 150))
    cleaned = rulox.remove_lines(Image.open(tmp_path / "page.tif"))
    assert cleaned.info["dpi"] == pytest.approx((300, 150))


# ---- Threads -------------------------------------------------------------------------------------


def test_four_threads_give_what_one_thread_gives():
    pages = [form_page(), table_page(), edge_page(), sample_page()]
    expected = [rulox.find_lines(p, enhanced=i % 2 == 1) for i, p in enumerate(pages)]
    results = [None] * len(pages)
    start = threading.Barrier(len(pages))

    def work(i):
        start.wait()
        for _ in range(3):
            results[i] = rulox.find_lines(pages[i], enhanced=i % 2 == 1)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(pages))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got.page, want.page)
        assert got.lines == want.lines
