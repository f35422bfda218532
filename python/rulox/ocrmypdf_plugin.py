"""Removes ruling lines from the pages OCRmyPDF gives to the OCR engine.

    ocrmypdf --plugin rulox.ocrmypdf_plugin scan.pdf searchable.pdf

Only the OCR engine's copy of each page is cleaned: the text it finds is laid over the page
as it was, so the pages shown in the output PDF keep their rules. Options:

    --rulox-directions h|v|both      the lines to remove (default both)
    --rulox-enhanced / --no-rulox-enhanced
                                     crossing repair, edge rules, thick rules and
                                     dashed and dotted rules (default on)

From Python, ``ocrmypdf.ocr(..., plugins=["rulox.ocrmypdf_plugin"], rulox_directions="h")``;
OCRmyPDF drops keyword arguments that are False, so turn the enhanced mode off with
``no_rulox_enhanced=True``.
"""

from __future__ import annotations

import argparse
import logging

from ocrmypdf import hookimpl

import rulox

log = logging.getLogger(__name__)

DIRECTIONS = ("h", "v", "both")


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
    directions, enhanced = page.options.rulox_directions, page.options.rulox_enhanced
    try:
        cleaned = rulox.remove_lines(source, directions, enhanced=enhanced)
    except (MemoryError, ValueError) as error:
        # A page the engine refuses, or that it has no memory for, is still worth its OCR.
        reason = str(error) or type(error).__name__
        log.warning("page %d: lines not removed (%s)", page.pageno + 1, reason)
        return
    # OCRmyPDF saves the image at its resolution, which the result keeps.
    log.debug("page %d: lines removed (%s, enhanced %s)", page.pageno + 1, directions, enhanced)
    outcome.force_result(cleaned)
