"""Removes ruling lines from the pages OCRmyPDF gives to the OCR engine.

    ocrmypdf --plugin rulox.ocrmypdf_plugin scan.pdf searchable.pdf

Only the OCR engine's copy of each page is cleaned: the text it finds is laid over the page
as it was, so the pages shown in the output PDF keep their rules. Options:

    --rulox-directions h|v|both      the lines to remove (default both)
    --rulox-enhanced / --no-rulox-enhanced
                                     crossing repair, edge rules, thick rules and
                                     dashed and dotted rules (default on)
    --rulox-keep-depth / --no-rulox-keep-depth
                                     hand the OCR engine grey and colour pages at
                                     their depth, only the removed rules painted with
                                     the paper's shade (default on); without it, the
                                     black-and-white page the lines were found on
    --rulox-binarize fixed|otsu|sauvola
                                     how grey and colour pages are made black and
                                     white to find their lines (default fixed)
    --rulox-min-dpi N                pages of a lower resolution are read as they
                                     are (default 100; 0 cleans every page)

Tesseract reads letters better from grey than from a thresholded page, so grey and colour
pages keep their depth by default. Below 100 dpi the OCR engine reads pages worse without
their rules than with them: letters are a few pixels tall, and once the rules are gone
Tesseract's layout analysis takes a table's columns and a form's fields for blocks it joins
or skips (on drawn tables, forms and lined pages at 75 dpi two of three read worse, and on
real 90-dpi grey forms one in five). Such pages are left to the OCR engine as they are. A page
without a resolution is cleaned.

From Python, ``ocrmypdf.ocr(..., plugins=["rulox.ocrmypdf_plugin"], rulox_directions="h")``;
OCRmyPDF drops keyword arguments that are False, so turn the enhanced mode off with
``no_rulox_enhanced=True`` and keep-depth with ``no_rulox_keep_depth=True``.
"""

from __future__ import annotations

import argparse
import logging

from ocrmypdf import hookimpl

import rulox

log = logging.getLogger(__name__)

DIRECTIONS = ("h", "v", "both")
BINARIZE = ("fixed", "otsu", "sauvola")
# Below this resolution pages read worse without their rules (see above).
MIN_DPI = 100


@hookimpl
def add_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group(
        "Rulox", "Remove ruling lines from the image the OCR engine reads"
    )
    group.add_argument(
        "--rulox-directions",
        choices=DIRECTIONS,
        default="both",
        help="Lines to remove: horizontal (h), vertical (v) or both (the default).",
    )
    group.add_argument(
        "--rulox-enhanced",
        action=argparse.BooleanOptionalAction,
        default=True,
        help="Give back the ink of strokes that cross a rule and also remove rules along the "
        "page edges, thick rules and dashed and dotted rules; on by default.",
    )
    group.add_argument(
        "--rulox-keep-depth",
        action=argparse.BooleanOptionalAction,
        default=True,
        help="Give the OCR engine grey and colour pages at their depth, only the removed "
        "rules painted with the paper's shade; on by default. Without it the OCR engine "
        "reads the black-and-white page the lines were found on.",
    )
    group.add_argument(
        "--rulox-binarize",
        choices=BINARIZE,
        default="fixed",
        help="How grey and colour pages are made black and white to find their lines: fixed "
        "(the default; dark colours are ink), otsu (one threshold for the page, for faint or "
        "coloured ink) or sauvola (a threshold for each part, for unevenly lit pages).",
    )
    group.add_argument(
        "--rulox-min-dpi",
        type=int,
        default=MIN_DPI,
        metavar="DPI",
        help=f"Pages of a lower resolution are read as they are (default {MIN_DPI}): below "
        "it Tesseract reads tables and forms worse without their rules. 0 cleans every page.",
    )


@hookimpl(hookwrapper=True)
def filter_ocr_image(page, image):
    """Cleans the image the OCR engine will read.

    The hook takes the first result its implementations give, and other plugins filter
    there too: from OCRmyPDF 14.1 on, Tesseract's own plugin shrinks pages too large for
    Tesseract in it (--tesseract-downsample-large-images). As a wrapper this runs after all
    of them and cleans what they made (or the image itself when none made anything), so
    their work is kept, not skipped.
    """
    outcome = yield
    filtered = outcome.get_result()
    source = image if filtered is None else filtered
    options = page.options
    directions, enhanced = options.rulox_directions, options.rulox_enhanced
    dpi = min(source.info.get("dpi", (0, 0)))
    if 0 < dpi < options.rulox_min_dpi:
        log.info(
            "page %d: lines not removed (%g dpi, below --rulox-min-dpi %d)",
            page.pageno + 1, dpi, options.rulox_min_dpi,
        )  # fmt: skip
        return
    try:
        cleaned = rulox.remove_lines(
            source,
            directions,
            enhanced=enhanced,
            binarize=options.rulox_binarize,
            keep_depth=options.rulox_keep_depth,
        )
    except (MemoryError, ValueError) as error:
        # A page the engine refuses, or that it has no memory for, is still worth its OCR.
        reason = str(error) or type(error).__name__
        log.warning("page %d: lines not removed (%s)", page.pageno + 1, reason)
        return
    # OCRmyPDF saves the image at its resolution, which the result keeps.
    log.debug("page %d: lines removed (%s, enhanced %s)", page.pageno + 1, directions, enhanced)
    outcome.force_result(cleaned)
