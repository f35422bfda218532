"""Rulox: erases the ruling lines of forms, tables and lined paper from scanned pages, keeping
the ink of the characters that cross them.

A page is a Pillow image, a 2-D numpy bool array (True is ink) or a 2-D numpy uint8 array
(0 black, 255 white; a grey level below 128 is ink). Colour and grey pages are reduced to one
bit by the image kit's rule (a pixel is paper when red + green + blue is at least 383), or with
binarize="otsu" or "sauvola" by a threshold found from the page's own grey levels.

    >>> import rulox
    >>> clean = rulox.remove_lines(page)                   # same kind of page back
    >>> result = rulox.find_lines(page, "h", enhanced=True)
    >>> result.lines[0]
    Line(direction='horizontal', x1=150, y1=332, x2=2399, y2=332, thickness=6, joined=False)
    >>> rulox.clean_file("scan.tif", "scan.clean.tif")     # as `rulox -o scan.clean.tif scan.tif`

The engine's work runs without the GIL: threads clean pages at the same time.
"""

from __future__ import annotations

import json
import os
import warnings
from typing import TYPE_CHECKING, Iterator, List, Literal, NamedTuple, Optional, Union, overload

import numpy as np

from rulox import _rulox
from rulox._rulox import ImageFileError
from rulox._version import __version__ as __version__

if TYPE_CHECKING:
    from PIL import Image

__all__ = [
    "Line",
    "LinesResult",
    "CleanedFile",
    "ImageFileError",
    "PageWarning",
    "remove_lines",
    "find_lines",
    "clean_file",
    "read_pages",
]

Page = Union["Image.Image", np.ndarray]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Directions = Literal["h", "horizontal", "v", "vertical", "both", "none"]
Binarization = Literal["fixed", "otsu", "sauvola"]

_DIRECTIONS = {
    "h": _rulox.HORIZONTAL,
    "horizontal": _rulox.HORIZONTAL,
    "v": _rulox.VERTICAL,
    "vertical": _rulox.VERTICAL,
    "both": _rulox.HORIZONTAL | _rulox.VERTICAL,
    "none": 0,
}

# Pillow modes the extension reads as they are; other modes go through Pillow's convert.
_PIL_MODES = ("1", "L", "P", "RGB", "RGBA")


# A uint8 page all of whose values are below this is all ink by the fixed rule: a scan always
# has some paper, while palette indices and 0/1 masks have none.
_PAPER_LEVEL = 128
# Most distinct values below _PAPER_LEVEL that a page is taken to be palette indices with (a
# 16-colour palette). Real grey scans have far more: 160 to 225 levels on the photographed
# pages tried, and still 50 or more when darkened to a third.
_PALETTE_LEVELS = 16


class PageWarning(UserWarning):
    """A page that is probably not what was meant, cleaned all the same (see remove_lines)."""


class Line(NamedTuple):
    """A removed line, in pixels of the page with the origin at its top-left corner: the ends
    of the line's middle (left to right for a horizontal line, top to bottom for a vertical
    one), its average thickness and whether it was joined from pieces (a dashed or broken
    rule). The fields of the command's --lines report."""

    direction: str  # "horizontal" or "vertical"
    x1: int
    y1: int
    x2: int
    y2: int
    thickness: int
    joined: bool


class LinesResult(NamedTuple):
    """What find_lines gives: the cleaned page and the lines removed from it, horizontal lines
    top to bottom first, then vertical lines left to right."""

    page: Page
    lines: List[Line]


class CleanedFile(NamedTuple):
    """What clean_file gives: the output's path, the number of pages cleaned and, when asked
    for, the lines removed from each page (one list a page, in file order)."""

    output: str
    pages: int
    lines: Optional[List[List[Line]]]


def _directions(directions: Directions) -> int:
    if not isinstance(directions, str):
        raise TypeError(f"directions must be a str, not {type(directions).__name__}")
    try:
        return _DIRECTIONS[directions]
    except KeyError:
        raise ValueError(
            f"directions must be one of {', '.join(map(repr, _DIRECTIONS))}; got {directions!r}"
        ) from None


def _flags(
    repair_crossings: bool, edge_rules: bool, thick_rules: bool, short_dashes: bool, enhanced: bool
) -> int:
    flags = _rulox.ENHANCED if enhanced else 0
    if repair_crossings:
        flags |= _rulox.REPAIR_CROSSINGS
    if edge_rules:
        flags |= _rulox.EDGE_RULES
    if thick_rules:
        flags |= _rulox.THICK_RULES
    if short_dashes:
        flags |= _rulox.SHORT_DASHES
    return flags


def _lines(tuples: list) -> List[Line]:
    return [Line(*t) for t in tuples]


def _judge_levels(page: np.ndarray, binarize: str) -> None:
    """Refuses, or warns about, a 2-D uint8 page whose values cannot be grey levels: a 0/1 mask
    or palette indices, which the fixed rule makes all ink."""
    if page.ndim != 2 or page.dtype != np.uint8 or page.size == 0:
        return
    # The common case, a page with paper, is most often seen in a sample of its pixels.
    if page[::8, ::8].max() >= _PAPER_LEVEL or page.max() >= _PAPER_LEVEL:
        return
    levels = np.unique(page)
    if len(levels) < 2:  # one value: all ink whatever it means
        return
    if levels[-1] == 1:
        raise ValueError(
            "this uint8 page holds only 0 and 1, so it looks like a 0/1 mask, which as grey "
            "levels (0 black, 255 white) is all ink; pass mask.astype(bool) if 1 is ink, or "
            "mask.astype(bool) with invert=True if 1 is paper"
        )
    what = (
        f"every value of this uint8 page is below {_PAPER_LEVEL} ({len(levels)} values, the "
        f"highest {levels[-1]})"
    )
    if len(levels) <= _PALETTE_LEVELS:
        palette = (
            f"{what}, so it looks like the palette indices of np.asarray(image) for a palette "
            "(mode 'P') image; pass the Pillow image itself, which is read through its palette"
        )
        if binarize == "fixed":
            raise ValueError(palette + "; as grey levels the whole page is ink")
        warnings.warn(palette, PageWarning, stacklevel=4)
    elif binarize == "fixed":
        warnings.warn(
            f"{what}, so by the fixed rule the whole page is ink; a dark scan wants "
            "binarize='otsu' or 'sauvola'",
            PageWarning,
            stacklevel=4,
        )


def _clean(page: Page, directions: int, flags: int, want_lines: bool, binarize: str,
           invert: bool, keep_depth: bool):
    """The cleaned page of the kind given, and the line tuples when asked for."""
    if isinstance(page, np.ndarray):
        if page.ndim >= 2:  # before anything of the page's size is made
            _rulox.check_page_size(page.shape[1], page.shape[0])
        _judge_levels(page, binarize)
        if invert:
            page = np.logical_not(page) if page.dtype == bool else np.invert(page)
        cleaned, lines = _rulox.remove_lines_array(
            page, directions, flags, want_lines, binarize, keep_depth
        )
        if invert:
            np.invert(cleaned, out=cleaned)
        return cleaned, lines
    try:
        from PIL import Image, ImageOps
    except ImportError:  # without Pillow, only arrays are pages
        Image = None
    if Image is None or not isinstance(page, Image.Image):
        raise TypeError(
            "a page must be a Pillow image or a numpy array, not " + type(page).__name__
        )
    _rulox.check_page_size(page.width, page.height)
    # ImageOps.invert takes modes 1, L and RGB.
    modes = ("1", "L", "RGB") if invert else _PIL_MODES
    source = page if page.mode in modes else page.convert("RGB")
    if invert:
        source = ImageOps.invert(source)
    palette = bytes(source.getpalette() or []) if source.mode == "P" else b""
    packed, lines = _rulox.remove_lines_pixels(
        source.mode, source.width, source.height, source.tobytes(), palette,
        directions, flags, want_lines, binarize, keep_depth,
    )
    if isinstance(packed, np.ndarray):  # a grey or colour page kept at its depth
        cleaned = Image.fromarray(packed, "L" if packed.ndim == 2 else "RGB")
    else:
        cleaned = Image.frombytes("1", page.size, packed, "raw", "1;I")
    if invert:
        cleaned = ImageOps.invert(cleaned)
    if "dpi" in page.info:
        cleaned.info["dpi"] = page.info["dpi"]
    return cleaned, lines


@overload
def remove_lines(
    page: "Image.Image",
    directions: Directions = ...,
    *,
    repair_crossings: bool = ...,
    edge_rules: bool = ...,
    thick_rules: bool = ...,
    short_dashes: bool = ...,
    enhanced: bool = ...,
    binarize: Binarization = ...,
    invert: bool = ...,
    keep_depth: bool = ...,
) -> "Image.Image": ...


@overload
def remove_lines(
    page: np.ndarray,
    directions: Directions = ...,
    *,
    repair_crossings: bool = ...,
    edge_rules: bool = ...,
    thick_rules: bool = ...,
    short_dashes: bool = ...,
    enhanced: bool = ...,
    binarize: Binarization = ...,
    invert: bool = ...,
    keep_depth: bool = ...,
) -> np.ndarray: ...


def remove_lines(
    page: Page,
    directions: Directions = "both",
    *,
    repair_crossings: bool = False,
    edge_rules: bool = False,
    thick_rules: bool = False,
    short_dashes: bool = False,
    enhanced: bool = False,
    binarize: Binarization = "fixed",
    invert: bool = False,
    keep_depth: bool = False,
) -> Page:
    """Returns `page` with its ruling lines erased; `page` itself is never changed.

    page: a Pillow image of any mode, read as Pillow defines it (mode "1" black on white,
        mode "P" through its palette; the result is mode "1"; its info["dpi"] is kept), a 2-D
        numpy bool array (True is ink; the result is a bool array), or a numpy uint8 array,
        2-D grey (0 black, 255 white, below 128 is ink) or 3-D RGB/RGBA (alpha is not read);
        the result is a 2-D uint8 array of 0 and 255. Any strides, read-only arrays too.
        Beware np.asarray(image) of a mode "1" image: it is True where the image is white, so
        as a page it is inverted; pass the image itself, or the array with invert=True.
    directions: "h" (or "horizontal"), "v" (or "vertical"), "both" or "none" (the page only
        passes through the engine), as the command's -d.
    repair_crossings: give back the ink of strokes that cross a rule or end on it.
    edge_rules: also find rules that run along or reach the page's edges.
    thick_rules: also find rules 11 to 40 pixels thick (bold borders, heavy frames).
    short_dashes: also find horizontal rules of short dashes (8 to 160 pixels long, a few
        pixels apart) and dotted rules, which the line tracing cannot follow.
    enhanced: all four, as the command's --enhanced.
    binarize: how a grey or colour page becomes black and white, as the command's
        --binarize: "fixed" (the ink rule above), "otsu" (one threshold for the page, for faint
        or coloured ink on even paper) or "sauvola" (a threshold for each neighbourhood, for
        unevenly lit pages such as photographs).
    invert: the page is a negative: ink where it says paper (a bool array or mask whose True
        is paper, white ink on black). The result is given back the same way.
    keep_depth: a grey or colour page comes back at its depth, as the command's --keep-depth:
        every pixel as it was except the removed rules' (and the faint edge a scanner leaves
        beside them), which take the shade of the paper around them; the black-and-white page
        made by `binarize` only decides what the rules are. A grey page (mode "L", a 2-D
        uint8 array) comes back grey, a colour one (modes "P", "RGB", "RGBA", a 3-D array) as
        RGB (mode "RGB", 3 channels); one-bit pages and bool arrays are as without it.

    A 2-D uint8 page whose values cannot be grey levels is refused with ValueError: one that
    holds only 0 and 1 (a 0/1 mask: pass mask.astype(bool)), and, with binarize="fixed", one
    of 2 to 16 values all below 128 (palette indices, as np.asarray gives them for a mode "P"
    image: pass the image). With "otsu" or "sauvola" such a page is cleaned with a
    PageWarning, as is, with "fixed", a page of more values all below 128 (a dark scan that
    the fixed rule makes all ink).

    Raises TypeError for what is not a page, ValueError for a page that cannot be cleaned
    (empty, of the wrong shape, too large for the image kit (more than 2**28 pixels),
    refused by the engine; the message says why) and MemoryError when memory runs out.
    Ctrl+C stops the call between its stages (KeyboardInterrupt).
    """
    flags = _flags(repair_crossings, edge_rules, thick_rules, short_dashes, enhanced)
    cleaned, _ = _clean(page, _directions(directions), flags, False, binarize, invert, keep_depth)
    return cleaned


def find_lines(
    page: Page,
    directions: Directions = "both",
    *,
    repair_crossings: bool = False,
    edge_rules: bool = False,
    thick_rules: bool = False,
    short_dashes: bool = False,
    enhanced: bool = False,
    binarize: Binarization = "fixed",
    invert: bool = False,
) -> LinesResult:
    """Cleans `page` as remove_lines does and also lists the lines removed: a LinesResult of
    the cleaned page and its Line records, as the command's --lines report gives them. The
    list does not depend on crossing repair."""
    flags = _flags(repair_crossings, edge_rules, thick_rules, short_dashes, enhanced)
    cleaned, lines = _clean(page, _directions(directions), flags, True, binarize, invert, False)
    return LinesResult(cleaned, _lines(lines))


def _path(path: PathLike, what: str) -> bytes:
    try:
        return os.fsencode(path)
    except TypeError:
        raise TypeError(
            f"{what} must be a str, bytes or os.PathLike path, not {type(path).__name__}"
        ) from None


def clean_file(
    src: PathLike,
    dst: Optional[PathLike] = None,
    directions: Directions = "both",
    *,
    repair_crossings: bool = False,
    edge_rules: bool = False,
    thick_rules: bool = False,
    short_dashes: bool = False,
    enhanced: bool = False,
    lines: bool = False,
    binarize: Binarization = "fixed",
    keep_depth: bool = False,
) -> CleanedFile:
    """Cleans every page of the image file `src` into `dst`, exactly as `rulox -j 1 -o dst src`
    would, byte for byte.

    src: any file the image kit reads (by extension, else by content); every page of a
        multi-page TIFF is cleaned.
    dst: the output file, whose extension (tif, tiff, png, bmp, pbm) picks the format; or an
        existing folder (or a path ending in "/"), which gets the default name; None writes
        "scan.clean.tif" next to "scan.tif". A multi-page input needs a TIFF output. The output
        appears whole or not at all, replacing any file of its name in one step.
    directions, repair_crossings, edge_rules, thick_rules, short_dashes, enhanced, binarize,
        keep_depth: as for remove_lines (with keep_depth, a .pbm dst is refused: it holds
        black and white only).
    lines: also list each page's removed lines.

    Returns a CleanedFile. Ctrl+C stops the call before the next page (KeyboardInterrupt),
    leaving no output. Raises OSError for file problems, of errno's subclass where there
    is one (FileNotFoundError, PermissionError, IsADirectoryError, ...) and ImageFileError
    for a file the kit cannot read or write, each with `filename`; ValueError for an output
    name the writers do not handle or one that would replace the input; MemoryError when
    memory runs out.
    """
    source = _path(src, "src")
    target = None if dst is None else _path(dst, "dst")
    output, pages, report = _rulox.clean_file(
        source,
        target,
        _directions(directions),
        _flags(repair_crossings, edge_rules, thick_rules, short_dashes, enhanced),
        lines,
        binarize,
        keep_depth,
        os.fspath(src),
        None if dst is None else os.fspath(dst),
    )
    per_page = None
    if report is not None:
        per_page = [[Line(**line) for line in entry["lines"]] for entry in json.loads(report)]
    return CleanedFile(output, pages, per_page)


def read_pages(path: PathLike, kind: str = "pil", *, binarize: str = "fixed") -> Iterator[Page]:
    """Yields the pages of an image file, every page of a multi-page TIFF, reading the file
    once. Each page is as the engine sees it, reduced to one bit by `binarize` (as for
    remove_lines: "fixed", the ink rule, "otsu" or "sauvola"):

    kind "pil": Pillow images of mode "1" with info["dpi"] from the file, when it has one;
    kind "bool": 2-D bool arrays, True is ink;
    kind "uint8": 2-D uint8 arrays, 0 black and 255 white.

    The file is opened at once (OSError, FileNotFoundError, ImageFileError as clean_file
    raises them); a page that cannot be decoded raises when it is reached.
    """
    if kind not in ("pil", "bool", "uint8"):
        raise ValueError(f"kind must be 'pil', 'bool' or 'uint8'; got {kind!r}")
    image = None
    if kind == "pil":
        from PIL import Image as image  # before the file is opened: no Pillow fails at once
    pages = _rulox.PageFile(_path(path, "path"), os.fspath(path), binarize)
    return _read(pages, kind, image)


def _read(pages: "_rulox.PageFile", kind: str, image) -> Iterator[Page]:
    for index in range(pages.count):
        if image is None:
            yield pages.read(index, kind)[0]
            continue
        packed, width, height, xdpi, ydpi = pages.read(index, "packed")
        page = image.frombytes("1", (width, height), packed, "raw", "1;I")
        if xdpi > 0:  # the file states a resolution
            page.info["dpi"] = (xdpi, ydpi)
        yield page


