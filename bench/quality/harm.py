#!/usr/bin/env python3
"""harm: does line removal harm what it must keep? Draws pages of several classes at random,
each from its seed, as layers whose truth is known (rules; text; small marks; barcodes;
handwriting and drawings; shading; noise), cleans each page with the exact engine and with the
enhanced mode, and prints for every class the WORST page of each figure with its seed.

    harm.py [--classes text,figures,...] [--seeds 0-19 | --pages N] [--no-ocr] [--save DIR]
            [--modes exact,enhanced] [--per-page] [--json FILE]
    harm.py --real [DIR] [--binarize fixed,otsu,sauvola] [--save DIR]

Runs against whichever build of the rulox package is first on the path, e.g.
    PYTHONPATH=/work/wt-X/build/release/python python3 harm.py --classes barcodes --seeds 0-19
(scripts/harm.sh builds this tree's package and runs it with the same arguments).

Classes (all by default): text, figures, fax, redo, dashed, comb, barcodes, hand, shaded.

Figures, for every page and mode:
  rules removed   share of the rule ink (rule pixels that are no other layer's) cleared
  far lost        pixels of text, marks and drawings lost more than 4 px (in x and in y) from
                  every rule pixel: there is no excuse for those
  marks lost      connected pieces of text, marks and drawings no larger than 40 x 40 px that
                  touch a rule and lose at least half of their ink (also where they lie on the
                  rule: a period sunk into a rule must keep its foot as the rule goes), as a
                  count and as a share of such pieces
  barcode kept    share of the barcodes' ink kept
  text kept       share of the ink of text, marks and drawings that is not also rule, kept
  band kept       the same within the bands of dashed and dotted rules (dashed class)
  shading kept    share of the halftone and dithered fill kept; the worst page is the one
                  farthest from keeping or removing it whole
  CER             Tesseract's character error rate against the page's known text (white
                  space ignored), on the page before cleaning and after; the worst page is
                  the one whose error rises most (--no-ocr leaves it out)

--real judges the pages of DIR (default ../shared/data/real beside the repository; skipped,
saying so, when missing): the share of the ink removed, ink removed away from every line the
engine reports (more than 3 px from it), and connected pieces of the page that lose more than
half their ink while touching no reported line. Barcodes are found by their bar pattern (see
find_barcodes) and their ink kept is reported. Colour and grey pages are judged for each
--binarize choice.

--save DIR writes for every page: CLASS-SEED.png (the page), CLASS-SEED-LAYER.png (each layer),
CLASS-SEED-MODE.png (the result), CLASS-SEED-MODE-diff.png (black: kept; light blue: rule ink
removed; red: other ink lost; green: rule ink left) and CLASS-SEED.txt (the known text).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable, Dict, List, Optional

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage

import rulox

ROOT = Path(__file__).resolve().parents[2]

# Layers of a drawn page. Every layer but the rules, the shading and the noise holds ink that
# line removal must keep.
LAYERS = ("rules", "text", "marks", "barcode", "drawing", "shading", "noise")
KEPT_LAYERS = ("text", "marks", "drawing")

# Text this far from every rule pixel (Chebyshev distance, in pixels) has no excuse to be lost.
FAR_FROM_RULES = 4
# A small mark: a connected piece of ink at most this many pixels wide and high (periods,
# commas, dots of i, ticks, accents, letters of small print).
SMALL_MARK = 40
# Ink removed more than this many pixels from every line the engine reports is not the ink of
# a reported line (real pages, whose truth is unknown).
LINE_MARGIN = 3

FONT_DIRS = ("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation",
             "/usr/share/fonts/truetype/liberation2")
SANS = ("DejaVuSans", "DejaVuSansCondensed", "DejaVuSans-Bold", "LiberationSans-Regular",
        "LiberationSansNarrow-Regular", "LiberationSans-Bold")
SERIF = ("DejaVuSerif", "DejaVuSerifCondensed", "DejaVuSerif-Bold", "LiberationSerif-Regular",
         "LiberationSerif-Bold")
MONO = ("DejaVuSansMono", "LiberationMono-Regular")
CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"

# Words whose letters line up at the x-height and cap-height, as in running text.
WORDS = ("property", "quality", "summary", "according", "payment", "company", "report",
         "account", "balance", "invoice", "number", "address", "section", "premium", "entry",
         "primary", "memory", "energy", "survey", "history", "opening", "mineral", "currency",
         "nitric", "oxide", "hydrogen", "sulfide", "carbon", "monoxide", "average", "sample",
         "period", "remains", "corner", "surface", "measure", "common", "manner", "narrow")
CJK = "本白日月目田由申电王上下工土口中国人大小山川里面回同用品曲量重書画星具直真"
LETTERS = "ABCDEFGHJKLMNPRSTUVWXYZ"


def font_path(names) -> List[str]:
    """The installed font files among `names`."""
    found = []
    for name in names:
        for folder in FONT_DIRS:
            path = f"{folder}/{name}.ttf"
            if os.path.exists(path):
                found.append(path)
                break
    return found


def pixels(points: float, dpi: int) -> int:
    return max(1, round(points * dpi / 72))


class Page:
    """A drawn page: one grey layer a kind of ink (ink is 255), made one bit deep by
    `finish`; the page is their union."""

    def __init__(self, cls: str, seed: int, width_in: float, height_in: float, dpi: int):
        self.cls, self.seed, self.dpi = cls, seed, dpi
        self.width, self.height = round(width_in * dpi), round(height_in * dpi)
        self.images = {name: Image.new("L", (self.width, self.height), 0) for name in LAYERS}
        self.draws = {name: ImageDraw.Draw(image) for name, image in self.images.items()}
        self.band_image = Image.new("L", (self.width, self.height), 0)
        self.truth: List[str] = []  # the page's text, a line at a time in reading order
        self.lang = "eng"
        self.noise = ""  # how the page was roughened, for the report
        self.layers: Dict[str, np.ndarray] = {}
        self.bands = np.zeros((0, 0), bool)

    def rect(self, layer: str, x0: float, y0: float, x1: float, y1: float) -> None:
        """Fills [x0, x1) x [y0, y1)."""
        if x1 > x0 and y1 > y0:
            self.draws[layer].rectangle((x0, y0, x1 - 1, y1 - 1), fill=255)

    def hrule(self, x0, x1, top, thickness, layer="rules") -> None:
        self.rect(layer, x0, top, x1, top + thickness)

    def vrule(self, left, y0, y1, thickness, layer="rules") -> None:
        self.rect(layer, left, y0, left + thickness, y1)

    def box(self, x0, y0, x1, y1, thickness, layer="rules") -> None:
        self.hrule(x0, x1, y0, thickness, layer)
        self.hrule(x0, x1, y1 - thickness, thickness, layer)
        self.vrule(x0, y0, y1, thickness, layer)
        self.vrule(x1 - thickness, y0, y1, thickness, layer)

    def write(self, x, baseline, text, face, layer="text") -> float:
        """Draws `text` with its baseline at `baseline`; returns the x where it ends."""
        self.draws[layer].text((x, baseline), text, font=face, fill=255, anchor="ls")
        return self.draws[layer].textbbox((x, baseline), text, font=face, anchor="ls")[2]

    def stroke(self, points, pen: float, layer="drawing") -> None:
        self.draws[layer].line([(float(x), float(y)) for x, y in points], fill=255,
                               width=max(1, round(pen)), joint="curve")
        r = pen / 2
        for x, y in (points[0], points[-1]):  # round pen ends
            self.draws[layer].ellipse((x - r, y - r, x + r, y + r), fill=255)

    def band(self, x0, y0, x1, y1) -> None:
        """Marks a region whose text is judged apart (the letters on a dashed rule)."""
        ImageDraw.Draw(self.band_image).rectangle((x0, y0, x1 - 1, y1 - 1), fill=255)

    def rescale(self, dpi: int) -> None:
        """Resamples every layer of the finished page to `dpi`, smoothly, as OCRmyPDF's
        --redo-ocr upsamples a page."""
        size = (round(self.width * dpi / self.dpi), round(self.height * dpi / self.dpi))

        def resized(layer: np.ndarray, how) -> np.ndarray:
            image = Image.fromarray(np.where(layer, 255, 0).astype(np.uint8))
            return np.asarray(image.resize(size, how)) >= 128

        self.layers = {n: resized(layer, Image.BILINEAR) for n, layer in self.layers.items()}
        self.bands = resized(self.bands, Image.NEAREST)
        self.width, self.height = size
        self.dpi = dpi

    def finish(self) -> "Page":
        self.layers = {n: np.asarray(im) >= 128 for n, im in self.images.items()}
        self.bands = np.asarray(self.band_image) >= 128
        del self.images, self.draws, self.band_image
        return self

    def ink(self) -> np.ndarray:
        return np.logical_or.reduce([self.layers[n] for n in LAYERS])


def ink_bottom(face, text: str) -> int:
    """The lowest row of ink of `text` drawn with its baseline at row 0 (rounded glyphs
    reach a little below it)."""
    size = face.size * 3
    image = Image.new("L", (size * max(1, len(text)), size), 0)
    ImageDraw.Draw(image).text((0, size * 2), text, font=face, fill=255, anchor="ls")
    rows = np.flatnonzero((np.asarray(image) >= 128).any(axis=1))
    return int(rows.max()) - size * 2 if rows.size else 0


def roughen(layer: np.ndarray, rng: np.random.Generator, grow: float, bite: float) -> None:
    """Ragged edges as a scanner or a fax gives them: each white pixel beside ink turns ink
    with the chance `grow`, each ink pixel beside white turns white with the chance `bite`."""
    padded = np.pad(layer, 1)
    neighbours = (padded[:-2, 1:-1] | padded[2:, 1:-1] | padded[1:-1, :-2] | padded[1:-1, 2:])
    hollow = ~(padded[:-2, 1:-1] & padded[2:, 1:-1] & padded[1:-1, :-2] & padded[1:-1, 2:])
    chance = rng.random(layer.shape)
    turned_ink = ~layer & neighbours & (chance < grow)
    turned_white = layer & hollow & (chance < bite)
    layer |= turned_ink
    layer &= ~turned_white


def specks(page: Page, rng: np.random.Generator, per_square_inch: float) -> None:
    count = int(per_square_inch * page.width * page.height / page.dpi**2)
    for _ in range(count):
        x, y = rng.integers(0, page.width), rng.integers(0, page.height)
        r = rng.uniform(0.5, 2.0)
        page.draws["noise"].ellipse((x - r, y - r, x + r, y + r), fill=255)


def words(rnd: random.Random, count: int) -> str:
    return " ".join(rnd.choice(WORDS) for _ in range(count))


def figure(rnd: random.Random) -> str:
    """An amount such as 9,999.72."""
    return f"{rnd.uniform(0, 10 ** rnd.randint(2, 6)):,.2f}"


# ---------------------------------------------------------------------------------------------
# The page classes. Each draws one page from `rnd` (seeded by the class and the page's seed).


def draw_text(rnd: random.Random, seed: int) -> Page:
    """Running text far from any rule: Latin words and CJK lines in various fonts, 8 to
    14 pt at 150 to 600 dpi, under a heading rule and inside a frame."""
    dpi = rnd.randrange(150, 601, 25)
    page = Page("text", seed, 5.5, 4.0, dpi)
    thick = rnd.randint(1, max(1, dpi // 100))
    margin = dpi // 4
    page.box(margin // 2, margin // 2, page.width - margin // 2, page.height - margin // 2, thick)
    size = pixels(rnd.uniform(8, 14), dpi)
    latin = ImageFont.truetype(rnd.choice(font_path(SANS + SERIF + MONO)), size)
    cjk = ImageFont.truetype(CJK_FONT, size)
    heading_rule = margin + 2 * size
    # the heading stands clear of its rule by half its size: text far from rules too
    heading = words(rnd, 3).title()
    page.write(margin, heading_rule - size // 2, heading, latin)
    page.hrule(margin, page.width - margin, heading_rule, thick + 1)
    y = heading_rule + 2 * size
    lines = [heading]
    while y < page.height - margin - size:
        if rnd.random() < 0.3:
            text = "".join(rnd.choice(CJK) for _ in range(rnd.randint(6, 16)))
            face = cjk
            page.lang = "eng+chi_sim"
        else:
            text = words(rnd, 12)
            face = latin
        x, line = margin, []
        for word in text.split(" ") if face is latin else [text]:
            if x + latin.getlength(word + " ") > page.width - margin:
                break
            x = page.write(x, y, word, face) + latin.getlength(" ")
            line.append(word)
        lines.append(" ".join(line))
        y += round(size * 1.5)
    page.truth = lines
    return page


def draw_figures(rnd: random.Random, seed: int) -> Page:
    """A table of figures with 1 to 3 px rules, 8 to 10 pt figures standing on the rules so
    that their periods and commas touch them, 150 to 600 dpi."""
    dpi = rnd.randrange(150, 601, 25)
    page = Page("figures", seed, 5.5, 4.0, dpi)
    return table(page, rnd, rule=rnd.randint(1, 3), points=rnd.uniform(8, 10), standing=True)


def table(page: Page, rnd: random.Random, rule: int, points: float, standing: bool,
          serif: bool = False) -> Page:
    """A table of amounts: a frame, row rules and column rules; the figures stand on the
    rule under them (`standing`) or sit in the middle of their row."""
    dpi = page.dpi
    face = ImageFont.truetype(rnd.choice(font_path(SERIF if serif else SANS + SERIF)),
                              pixels(points, dpi))
    size = face.size
    row = round(size * rnd.uniform(1.8, 2.4))
    margin = dpi // 4
    columns = 4
    width = page.width - 2 * margin
    edges = [margin + round(width * c / columns) for c in range(columns + 1)]
    # the rule's top row is the row under the digits' ink, or the digits sink a row or two
    # into it as printed figures do: periods touch it, commas reach into it
    bottom_gap = ink_bottom(face, "0") + 1 - rnd.randint(0, 2)
    rows = (page.height - 2 * margin) // row
    top = margin
    for r in range(rows + 1):
        page.hrule(edges[0], edges[-1] + rule, top + r * row, rule)
    for e in edges:
        page.vrule(e, top, top + rows * row + rule, rule)
    for r in range(rows):
        under = top + (r + 1) * row
        baseline = under - bottom_gap if standing else under - (row - size) // 2
        cells = []
        for c in range(columns):
            text = figure(rnd) if r or not standing else rnd.choice(("Amount", "Total", "Tax"))
            right = edges[c + 1] - max(rule + 2, size // 3)
            page.write(right - face.getlength(text), baseline, text, face)
            cells.append(text)
        page.truth.append(" ".join(cells))
    return page


def scan(page: Page, rnd: random.Random, speckles, rule_noise, text_noise) -> None:
    """Finishes the drawn page as a poor scanner gives it: specks (per square inch) and
    ragged edges on its rules and its text, each chance drawn from its range."""
    rng = np.random.default_rng(rnd.getrandbits(32))
    specks(page, rng, rnd.uniform(*speckles))
    page.finish()
    grow, bite = rnd.uniform(*rule_noise), rnd.uniform(*rule_noise)
    page.noise = f"rule edges grow {grow:.2f} bite {bite:.2f}"
    roughen(page.layers["rules"], rng, grow, bite)
    roughen(page.layers["text"], rng, rnd.uniform(*text_noise), rnd.uniform(*text_noise))


def draw_fax(rnd: random.Random, seed: int) -> Page:
    """A fax-like table at 200 dpi: ragged rule edges, gaps, specks and a dropout row."""
    page = Page("fax", seed, 5.5, 4.0, 200)
    table(page, rnd, rule=rnd.randint(2, 3), points=rnd.uniform(9, 12), standing=False)
    scan(page, rnd, speckles=(5, 60), rule_noise=(0.05, 0.3), text_noise=(0.1, 0.1))
    # gaps in the rules, as a fax loses them
    rules = page.layers["rules"]
    for _ in range(rnd.randint(5, 40)):
        x, y = rnd.randrange(page.width), rnd.randrange(page.height)
        rules[max(0, y - 3):y + 4, x:x + rnd.randint(1, 6)] = False
    # a dropout row: one or two scan lines lost across the page
    y = rnd.randrange(page.height // 4, 3 * page.height // 4)
    for layer in page.layers.values():
        layer[y:y + rnd.randint(1, 2)] = False
    return page


def draw_redo(rnd: random.Random, seed: int) -> Page:
    """A table scanned at 150 dpi (ragged edges, a few specks) and upsampled to 400 dpi, as
    OCRmyPDF's --redo-ocr does."""
    page = Page("redo", seed, 5.5, 4.0, 150)
    table(page, rnd, rule=rnd.randint(1, 2), points=rnd.uniform(9, 12),
          standing=rnd.random() < 0.5)
    scan(page, rnd, speckles=(0, 10), rule_noise=(0, 0.2), text_noise=(0, 0.1))
    page.noise += " at 150 dpi"
    page.rescale(400)
    return page


def draw_dashed(rnd: random.Random, seed: int) -> Page:
    """Fill-in lines of dashes and of dots with letters standing on them, and dotted leaders
    after serif text."""
    dpi = rnd.randrange(150, 601, 25)
    page = Page("dashed", seed, 5.5, 4.0, dpi)
    margin = dpi // 4
    size = pixels(rnd.uniform(9, 13), dpi)
    face = ImageFont.truetype(rnd.choice(font_path(SANS + SERIF)), size)
    serif = ImageFont.truetype(rnd.choice(font_path(SERIF)), size)
    bottom_gap = ink_bottom(face, "x") + 1
    y = margin + 2 * size
    while y < page.height - margin - size:
        kind = rnd.choice(("dash", "dot", "leader"))
        if kind == "leader":
            left = words(rnd, rnd.randint(1, 3)).capitalize()
            end = page.write(margin, y, left, serif)
            number = str(rnd.randint(1, 999))
            right = page.width - margin - serif.getlength(number)
            page.write(right, y, number, serif)
            dot = max(1, round(size * rnd.uniform(0.08, 0.14)))
            pitch = dot * rnd.uniform(2.5, 4)
            x = end + rnd.uniform(0.3, 1) * pitch
            while x + dot < right - pitch / 2:
                page.rect("rules", x, y - dot, x + dot, y)
                x += pitch
            page.band(end - size, y - size, x + size, y + size // 2)
            page.truth.append(f"{left} {number}")
        else:
            label = words(rnd, 1).capitalize() + ":"
            end = page.write(margin, y, label, face)
            x0 = end + size // 2
            x1 = page.width - margin
            thick = rnd.randint(1, max(1, dpi // 150))
            top = y + bottom_gap - rnd.randint(0, 1)
            if kind == "dash":
                dash = rnd.randint(max(3, dpi // 40), max(4, dpi // 10))
                gap = rnd.randint(max(2, dash // 4), max(3, dash))
            else:
                thick = rnd.randint(2, max(2, dpi // 60))
                dash, gap = thick, round(thick * rnd.uniform(1, 2.5))
            x = x0
            while x < x1:
                if kind == "dot":
                    page.draws["rules"].ellipse((x, top, x + dash - 1, top + thick - 1), fill=255)
                else:
                    page.rect("rules", x, top, min(x1, x + dash), top + thick)
                x += dash + gap
            answer = words(rnd, rnd.randint(2, 5))
            page.write(x0 + size, y, answer, face)
            page.band(x0, y - 2 * size, x1, top + thick + size // 2)
            page.truth.append(f"{label} {answer}")
        y += round(size * rnd.uniform(2.2, 3.0))
    return page


def draw_comb(rnd: random.Random, seed: int) -> Page:
    """Comb fields (short teeth at a fixed pitch standing on a rule, or boxed cells about
    40 x 56 px) with a letter in each cell, and check boxes of 20 to 40 px with ticks,
    crosses or letters inside."""
    dpi = rnd.randrange(200, 401, 25)
    page = Page("comb", seed, 5.5, 4.0, dpi)
    margin = dpi // 4
    y = margin
    while y < page.height - margin - 120:
        if rnd.random() < 0.6:
            cell_w, cell_h = rnd.randint(34, 48), rnd.randint(46, 64)
            cells = rnd.randint(6, min(16, (page.width - 2 * margin) // cell_w - 1))
            thick = rnd.randint(1, 3)
            boxed = rnd.random() < 0.5
            teeth = cell_h if boxed else round(cell_h * rnd.uniform(0.25, 0.5))
            base = y + cell_h
            x0 = margin
            page.hrule(x0, x0 + cells * cell_w + thick, base, thick)
            if boxed:
                page.hrule(x0, x0 + cells * cell_w + thick, y, thick)
            for c in range(cells + 1):
                page.vrule(x0 + c * cell_w, base - teeth, base + thick, thick)
            face = ImageFont.truetype(rnd.choice(font_path(SANS)), round(cell_h * 0.55))
            text = "".join(rnd.choice(LETTERS) for _ in range(cells))
            for c, letter in enumerate(text):
                centre = x0 + c * cell_w + thick + (cell_w - thick) / 2
                page.write(centre - face.getlength(letter) / 2, base - rnd.randint(4, 10), letter,
                           face)
            page.truth.append(text)
            y += cell_h + 40
        else:
            x = margin
            face = ImageFont.truetype(rnd.choice(font_path(SANS)), pixels(10, dpi))
            labels = []
            while x < page.width - margin - 200:
                side, thick = rnd.randint(20, 40), rnd.randint(1, 3)
                page.box(x, y, x + side, y + side, thick)
                # a tick or cross drawn inside the box, or across its sides as by a hurried hand
                inner = thick + 3 if rnd.random() < 0.5 else -rnd.randint(2, 8)
                kind = rnd.choice(("tick", "cross", "letter", "empty"))
                pen = max(2, side // 10)
                if kind == "tick":
                    page.stroke([(x + inner, y + side * 0.55), (x + side * 0.42, y + side - inner),
                                 (x + side - inner, y + inner)], pen, "marks")
                elif kind == "cross":
                    page.stroke([(x + inner, y + inner), (x + side - inner, y + side - inner)],
                                pen, "marks")
                    page.stroke([(x + inner, y + side - inner), (x + side - inner, y + inner)],
                                pen, "marks")
                elif kind == "letter":
                    letter_face = ImageFont.truetype(font_path(SANS)[0], round(side * 0.6))
                    letter = rnd.choice(LETTERS)
                    page.write(x + (side - letter_face.getlength(letter)) / 2,
                               y + side * 0.8, letter, letter_face, "marks")
                label = words(rnd, 1)
                end = page.write(x + side + 10, y + side * 0.8, label, face)
                labels.append(label)
                x = round(end) + rnd.randint(30, 80)
            page.truth.append(" ".join(labels))
            y += 80
    return page


def barcode(page: Page, rnd: random.Random, x: int, y: int, height: int, module: int) -> int:
    """Code-128-like bars: symbols of three bars and three spaces of 1 to 4 modules; returns
    the right end."""
    quiet = 10 * module
    x += quiet
    for _ in range(rnd.randint(8, 16)):
        for part in range(6):
            width = rnd.randint(1, 4) * module
            if part % 2 == 0:
                page.rect("barcode", x, y, x + width, y + height)
            x += width
    page.rect("barcode", x, y, x + 2 * module, y + height)  # stop bar
    return x + 2 * module + quiet


def draw_barcodes(rnd: random.Random, seed: int) -> Page:
    """Barcodes under form rules, in boxes and alone, with their digits under them."""
    dpi = rnd.randrange(150, 601, 25)
    page = Page("barcodes", seed, 5.5, 4.0, dpi)
    margin = dpi // 4
    face = ImageFont.truetype(rnd.choice(font_path(MONO + SANS)), pixels(8, dpi))
    y = margin
    while True:
        module = rnd.randint(1, max(1, min(4, dpi // 100)))
        height = rnd.randint(max(30, dpi // 6), max(40, dpi // 2))
        if y + height + 3 * face.size + margin > page.height:
            break
        thick = rnd.randint(1, 3)
        kind = rnd.choice(("under rule", "boxed", "alone"))
        x0 = margin + rnd.randint(0, dpi // 4)
        top = y + (rnd.randint(0, 8) if kind == "under rule" else 0)
        end = barcode(page, rnd, x0, top + thick + 4, height, module)
        if end > page.width - margin:  # too long for the page: cut off, not drawn
            page.images["barcode"].paste(0, (x0, top, page.width, top + height + 2 * thick + 10))
            y += height // 2
            continue
        digits = "".join(rnd.choice("0123456789") for _ in range(rnd.randint(8, 14)))
        text_base = top + thick + 4 + height + face.size + 2
        page.write(x0 + 10 * module, text_base, digits, face)
        if kind == "under rule":
            page.hrule(margin, page.width - margin, y, thick)
            gap = rnd.randint(0, 6)
            page.hrule(margin, page.width - margin, text_base + gap + 4, thick)
        elif kind == "boxed":
            page.box(x0 - 6, top, end + 6, text_base + 8, thick)
        page.truth.append(digits)
        y = text_base + face.size + rnd.randint(10, dpi // 4)
    return page


def curve(rnd: random.Random, start, length: float, slant: float, bow: float, steps: int = 24):
    """A pen stroke from `start` down `length` px, leaning `slant` px across, bowed `bow` px
    to one side in the middle, with a little tremor."""
    x0, y0 = start
    points = []
    for i in range(steps + 1):
        t = i / steps
        points.append((x0 + slant * t + bow * math.sin(math.pi * t) + rnd.uniform(-0.4, 0.4),
                       y0 + length * t))
    return points


def draw_hand(rnd: random.Random, seed: int) -> Page:
    """Handwriting and drawings on ruled paper or on plain paper: cursive lines, brackets,
    slanted and curved strokes and long leg strokes of drawings."""
    dpi = rnd.randrange(150, 401, 25)
    page = Page("hand", seed, 5.5, 4.0, dpi)
    margin = dpi // 4
    ruled = rnd.random() < 0.6
    pitch = round(dpi * rnd.uniform(0.28, 0.4))
    pen = rnd.uniform(1.5, max(2.0, dpi / 100))
    if ruled:
        thick = rnd.randint(1, 2)
        for y in range(margin + pitch, page.height - margin // 2, pitch):
            page.hrule(0, page.width, y, thick)
        page.vrule(margin, 0, page.height, thick)
    face = ImageFont.truetype(rnd.choice(font_path(SANS)), pixels(11, dpi))
    title = words(rnd, 2).title()
    page.write(margin + 10, margin + pitch - 4, title, face)
    page.truth.append(title)
    y = margin + 2 * pitch
    while y < page.height - margin:
        x = margin + rnd.randint(10, 40)
        what = rnd.choice(("writing", "bracket", "drawing"))
        if what == "writing":
            h = pitch * rnd.uniform(0.3, 0.5)
            points, t = [], 0.0
            while x < page.width - margin:
                loop = rnd.uniform(0.6, 1.4)
                points.append((x + h * 0.3 * math.sin(t), y - h * abs(math.sin(t)) * loop))
                x += h * 0.15
                t += rnd.uniform(0.35, 0.6)
                if rnd.random() < 0.03:  # a gap between words
                    page.stroke(points, pen)
                    points, x = [], x + h
            if len(points) > 1:
                page.stroke(points, pen)
        elif what == "bracket":
            for _ in range(rnd.randint(1, 3)):
                length = pitch * rnd.uniform(0.8, 2.5)
                foot = length * rnd.uniform(0.1, 0.25)
                side = curve(rnd, (x, y - length * 0.8), length, rnd.uniform(-3, 3),
                             rnd.uniform(-4, 4))
                page.stroke([(side[0][0] + foot, side[0][1])] + side +
                            [(side[-1][0] + foot, side[-1][1])], pen)
                x += rnd.randint(pitch, 4 * pitch)
        else:  # a drawing: a table or an easel on long legs, curved and slanted strokes
            top_y = y - pitch * 0.6
            width = rnd.uniform(1, 3) * pitch
            page.stroke([(x, top_y), (x + width, top_y + rnd.uniform(-3, 3))], pen)
            length = pitch * rnd.uniform(1.5, 3.5)
            for leg_x in (x, x + width):
                page.stroke(curve(rnd, (leg_x, top_y), length, rnd.uniform(-length / 8,
                                                                           length / 8),
                                  rnd.uniform(-2, 2)), pen)
            arc_x = x + width + pitch
            page.stroke(curve(rnd, (arc_x, top_y), length, length * rnd.uniform(0.2, 0.6),
                              length * rnd.uniform(0.1, 0.3)), pen)
        y += pitch * (4 if what != "writing" else 1)
    return page


def draw_shaded(rnd: random.Random, seed: int) -> Page:
    """A table whose header row is shaded by a halftone screen or a dither, its text on the
    shade."""
    dpi = rnd.randrange(150, 601, 25)
    page = Page("shaded", seed, 5.5, 4.0, dpi)
    table(page, rnd, rule=rnd.randint(1, 3), points=rnd.uniform(9, 12), standing=False)
    # the header row: between the first two row rules
    rules = np.asarray(page.images["rules"]) >= 128
    rows = np.flatnonzero(rules[:, page.width // 8])  # down the middle of the first column
    starts = rows[np.r_[True, np.diff(rows) > 1]]
    ends = rows[np.r_[np.diff(rows) > 1, True]]
    y0, y1 = int(ends[0]) + 1, int(starts[1])
    x0, x1 = dpi // 4, page.width - dpi // 4
    share = rnd.uniform(0.15, 0.5)
    h, w = y1 - y0, x1 - x0
    if rnd.random() < 0.5:  # a halftone screen of round dots
        pitch = rnd.randint(4, max(5, dpi // 40))
        radius = pitch * math.sqrt(share / math.pi)
        yy, xx = np.mgrid[0:h, 0:w]
        shift = (yy // pitch % 2) * pitch / 2 if rnd.random() < 0.5 else 0
        dx = (xx + shift) % pitch - pitch / 2
        dy = yy % pitch - pitch / 2
        shade = dx * dx + dy * dy <= radius * radius
    else:  # an ordered dither
        bayer = np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]) / 16
        yy, xx = np.mgrid[0:h, 0:w]
        shade = bayer[yy % 4, xx % 4] < share
    region = np.zeros((page.height, page.width), bool)
    region[y0:y1, x0:x1] = shade
    page.images["shading"] = Image.fromarray(np.where(region, 255, 0).astype(np.uint8))
    return page


CLASSES: Dict[str, Callable[[random.Random, int], Page]] = {
    "text": draw_text,
    "figures": draw_figures,
    "fax": draw_fax,
    "redo": draw_redo,
    "dashed": draw_dashed,
    "comb": draw_comb,
    "barcodes": draw_barcodes,
    "hand": draw_hand,
    "shaded": draw_shaded,
}


def draw(cls: str, seed: int) -> Page:
    """The page of class `cls` drawn from `seed`: the same page every time."""
    page = CLASSES[cls](random.Random(f"{cls}-{seed}"), seed)
    return page.finish() if hasattr(page, "images") else page


# ---------------------------------------------------------------------------------------------
# The judgement.


def share(part: int, whole: int) -> Optional[float]:
    return part / whole if whole else None


def judge(page: Page, result: np.ndarray) -> dict:
    """The figures of one cleaned page (`result`: True is ink) against the page's layers."""
    layers = page.layers
    rules = layers["rules"]
    other = np.logical_or.reduce([layers[n] for n in KEPT_LAYERS])
    kept = other & ~rules
    rule_only = rules & ~other & ~layers["barcode"]
    lost = ~result
    near = ndimage.maximum_filter(rules, size=2 * FAR_FROM_RULES + 1)
    figures = {
        "rules removed": share(int((rule_only & lost).sum()), int(rule_only.sum())),
        "far lost": int((kept & ~near & lost).sum()),
        "text kept": share(int((kept & result).sum()), int(kept.sum())),
    }
    marks_total, marks_lost = small_marks_lost(page, result)
    figures["marks lost"] = marks_lost
    figures["marks touching"] = marks_total
    figures["marks lost share"] = share(marks_lost, marks_total)
    barcode = layers["barcode"] & ~rules
    if barcode.any():
        figures["barcode kept"] = share(int((barcode & result).sum()), int(barcode.sum()))
    if page.bands.any():
        band = kept & page.bands
        figures["band kept"] = share(int((band & result).sum()), int(band.sum()))
    shading = layers["shading"] & ~rules & ~kept
    if shading.any():
        figures["shading kept"] = share(int((shading & result).sum()), int(shading.sum()))
    return figures


def small_marks_lost(page: Page, result: np.ndarray):
    """The small pieces of text, marks and drawings that touch or cross a rule, and how many
    of them lose at least half of their ink."""
    rules = page.layers["rules"]
    marks = np.logical_or.reduce([page.layers[n] for n in KEPT_LAYERS])
    labels, _ = ndimage.label(marks, structure=np.ones((3, 3), bool))
    touching = lost = 0
    rule_touch = ndimage.binary_dilation(rules, structure=np.ones((3, 3), bool))
    for index, piece in enumerate(ndimage.find_objects(labels), start=1):
        if piece is None:
            continue
        h, w = piece[0].stop - piece[0].start, piece[1].stop - piece[1].start
        if h > SMALL_MARK or w > SMALL_MARK:
            continue
        mine = labels[piece] == index
        if not (mine & rule_touch[piece]).any():
            continue
        touching += 1
        if 2 * int((mine & ~result[piece]).sum()) >= int(mine.sum()):
            lost += 1
    return touching, lost


def clean(ink: np.ndarray, mode: str) -> np.ndarray:
    """The page cleaned by `mode`: "exact" (no flags), "enhanced", or "none" (the page as
    it is, through the engine)."""
    if mode == "none":
        return rulox.remove_lines(ink, "none")
    return rulox.remove_lines(ink, enhanced=(mode == "enhanced"))


def edit_distance(a: str, b: str) -> int:
    """Levenshtein distance, a row of the table at a time."""
    if not a or not b:
        return len(a) + len(b)
    codes = np.array([ord(c) for c in b])
    columns = np.arange(len(b) + 1)
    previous = columns.copy()
    for i, ch in enumerate(a, start=1):
        current = np.empty_like(previous)
        current[0] = i
        current[1:] = np.minimum(previous[:-1] + (codes != ord(ch)), previous[1:] + 1)
        previous = np.minimum.accumulate(current - columns) + columns  # insertions
    return int(previous[-1])


def character_error(read: str, truth: str) -> Optional[float]:
    read, truth = "".join(read.split()), "".join(truth.split())
    return edit_distance(read, truth) / len(truth) if truth else None


def ocr(ink: np.ndarray, dpi: int, lang: str, psm: int = 6) -> str:
    """What Tesseract reads on the page, by default as one block of text read row by row, as
    the page's known text is written (a table's cells row by row)."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "page.png")
        Image.fromarray(~ink).save(path, dpi=(dpi, dpi))
        done = subprocess.run(
            ["tesseract", path, "stdout", "-l", lang, "--psm", str(psm), "--dpi", str(dpi)],
            capture_output=True, text=True, check=True,
            env=dict(os.environ, OMP_THREAD_LIMIT="1"))
        return done.stdout


def save_page(folder: Path, page: Page, results: Dict[str, np.ndarray]) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    stem = folder / f"{page.cls}-{page.seed}"
    ink = page.ink()
    Image.fromarray(~ink).save(f"{stem}.png", dpi=(page.dpi, page.dpi))
    for name, layer in page.layers.items():
        if layer.any():
            Image.fromarray(~layer).save(f"{stem}-{name}.png")
    Path(f"{stem}.txt").write_text("\n".join(page.truth) + "\n")
    rules = page.layers["rules"]
    for mode, result in results.items():
        Image.fromarray(~result).save(f"{stem}-{mode}.png", dpi=(page.dpi, page.dpi))
        diff = np.full(ink.shape + (3,), 255, np.uint8)
        diff[result] = (0, 0, 0)
        diff[ink & ~result & rules] = (170, 200, 255)
        diff[ink & ~result & ~rules & ~page.layers["noise"]] = (230, 0, 0)
        diff[result & rules & ~np.logical_or.reduce(
            [page.layers[n] for n in LAYERS if n != "rules"])] = (0, 170, 0)
        Image.fromarray(diff).save(f"{stem}-{mode}-diff.png")


# ---------------------------------------------------------------------------------------------
# Worst pages.

# For each figure: its label, which end is worse, and how it prints.
WORST = (
    ("rules removed", "min", "rules removed (least)"),
    ("far lost", "max", "text lost >4 px from rules (px)"),
    ("marks lost share", "max", "small marks on rules losing half"),
    ("barcode kept", "min", "barcode ink kept (least)"),
    ("text kept", "min", "text kept (least)"),
    ("band kept", "min", "text kept in dashed bands (least)"),
    ("shading kept", "partial", "shading kept (most partial)"),
    ("CER rise", "max", "OCR error before -> after (worst rise)"),
)


def worst(rows: List[dict], key: str, how: str) -> Optional[dict]:
    rows = [r for r in rows if r.get(key) is not None]
    if not rows:
        return None
    if how == "min":
        return min(rows, key=lambda r: r[key])
    if how == "max":
        return max(rows, key=lambda r: r[key])
    return max(rows, key=lambda r: min(r[key], 1 - r[key]))


def describe(row: dict, key: str) -> str:
    value = row[key]
    if key == "CER rise":
        text = f"{row['CER before']:.3f} -> {row['CER']:.3f}"
    elif key == "far lost":
        text = str(value)
    elif key == "marks lost share":
        text = f"{row['marks lost']}/{row['marks touching']} = {value:.3f}"
    else:
        text = f"{value:.3f}"
    noise = f", {row['noise']}" if row.get("noise") else ""
    return f"{text} [seed {row['seed']}, {row['dpi']} dpi{noise}]"


def print_worst(cls: str, rows: List[dict], modes: List[str]) -> None:
    seeds = sorted({r["seed"] for r in rows})
    print(f"\n{cls}: {len(seeds)} pages, seeds {seed_text(seeds)}; the worst page of each figure")
    table = []
    for key, how, label in WORST:
        cells = []
        for mode in modes:
            found = worst([r for r in rows if r["mode"] == mode], key, how)
            cells.append(describe(found, key) if found else "-")
        if any(c != "-" for c in cells):
            table.append([label] + cells)
    read = [[r for r in rows if r["mode"] == mode and r.get("CER rise") is not None]
            for mode in modes]
    if any(read):
        table.append(["pages OCR reads worse after"] +
                     [f"{sum(r['CER rise'] > 0 for r in rs)} of {len(rs)}" for rs in read])
    widths = [max(len(line[i]) for line in table + [[""] + modes]) + 2
              for i in range(len(modes) + 1)]
    for line in [[""] + modes] + table:
        print("  " + "".join(f"{c:<{w}}" for c, w in zip(line, widths)).rstrip())


def seed_text(seeds: List[int]) -> str:
    if seeds == list(range(seeds[0], seeds[-1] + 1)) and len(seeds) > 2:
        return f"{seeds[0]}-{seeds[-1]}"
    return ",".join(map(str, seeds))


def parse_seeds(text: str) -> List[int]:
    seeds: List[int] = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        seeds.extend(range(int(first), int(last or first) + 1))
    return seeds


def judge_classes(args) -> List[dict]:
    rows = []
    for cls in args.classes:
        class_rows = []
        for seed in args.seeds:
            page = draw(cls, seed)
            ink = page.ink()
            truth = "\n".join(page.truth)
            before = (character_error(ocr(ink, page.dpi, page.lang, args.psm), truth)
                      if args.ocr else None)
            results = {}
            for mode in args.modes:
                result = results[mode] = clean(ink, mode)
                row = {"class": cls, "seed": seed, "dpi": page.dpi, "noise": page.noise,
                       "mode": mode,
                       "width": page.width, "height": page.height, **judge(page, result)}
                if args.ocr and before is not None:
                    row["CER before"] = before
                    row["CER"] = character_error(ocr(result, page.dpi, page.lang, args.psm),
                                                 truth)
                    row["CER rise"] = row["CER"] - before
                class_rows.append(row)
                if args.per_page:
                    print(json.dumps(row), flush=True)
            if args.save:
                save_page(Path(args.save), page, results)
        print_worst(cls, class_rows, args.modes)
        rows.extend(class_rows)
    return rows


# ---------------------------------------------------------------------------------------------
# Real pages, whose truth is unknown.

# A barcode's bars: vertical runs of ink at least this tall once holes this tall are filled
# (printed and scanned bars are often broken)...
BAR_HEIGHT = 41
BAR_HOLE = 15
# ...and at least this many of them side by side, each within this many pixels of the next.
BARS = 20
BAR_GAP = 25
# ...their tops and bottoms lined up: half of them within this share of the bars' height of
# the middle one (a skew of a degree or two moves them less).
BAR_ALIGN = 0.25
# ...and spaces between them: at most this share of the region is ink (a dark corner of a
# photographed page is not a barcode).
BAR_FILL = 0.75


def closing(image: np.ndarray, length: int, axis: int) -> np.ndarray:
    """Closing by a line of an odd `length` along `axis` (fast on a large page)."""
    return ndimage.minimum_filter1d(ndimage.maximum_filter1d(image, length, axis), length, axis)


def opening(image: np.ndarray, length: int, axis: int) -> np.ndarray:
    """Opening by a line of an odd `length` along `axis`."""
    return ndimage.maximum_filter1d(ndimage.minimum_filter1d(image, length, axis), length, axis)


def find_barcodes(ink: np.ndarray) -> np.ndarray:
    """The regions of the page (a mask of boxes) that hold barcodes: at least BARS parallel
    vertical bars side by side, each at least BAR_HEIGHT px tall and within BAR_GAP px of the
    next, their tops and their bottoms lined up (within BAR_ALIGN of their height), with
    spaces between them. Letters' stems are shorter or do not line up, rules are alone, and a
    table's columns are far apart."""
    # a closing erodes what its dilation brought from beyond the edge: pad the page first
    pad = max(BAR_HOLE, BAR_GAP)
    columns = np.ascontiguousarray(np.pad(ink, pad).T).view(np.uint8)  # columns run faster as rows
    tall = opening(closing(columns, BAR_HOLE, axis=1), BAR_HEIGHT, axis=1).T
    rows = closing(np.ascontiguousarray(tall), BAR_GAP, axis=1)
    tall, rows = tall[pad:-pad, pad:-pad] > 0, rows[pad:-pad, pad:-pad] > 0
    labels, _ = ndimage.label(rows)
    regions = np.zeros_like(ink)
    for index, piece in enumerate(ndimage.find_objects(labels), start=1):
        if piece[1].stop - piece[1].start < BARS * 2 or ink[piece].mean() > BAR_FILL:
            continue
        bars, count = ndimage.label(tall[piece] & (labels[piece] == index))
        if count < BARS:
            continue
        spans = ndimage.find_objects(bars)
        tops = np.array([s[0].start for s in spans])
        bottoms = np.array([s[0].stop for s in spans])
        height = np.median(bottoms - tops)
        if all(np.median(np.abs(ends - np.median(ends))) <= BAR_ALIGN * height
               for ends in (tops, bottoms)):
            regions[piece] = True
    return regions


def real_pages(folder: Path):
    names = ["tickets.tif", "pageseg1.tif", "boxedpage.jpg", "1555.007.jpg"]
    names += sorted(p.name for p in folder.glob("underline*.jpg"))
    return [folder / n for n in names if (folder / n).exists()]


def as_ink(result) -> np.ndarray:
    """A result of remove_lines (bool or 0/255 array) as ink."""
    array = np.asarray(result)
    return array if array.dtype == bool else array < 128


def judge_real_page(image: Image.Image, mode: str, binarize: str) -> dict:
    source = np.asarray(image.convert("RGB")) if image.mode != "1" else ~np.asarray(image)
    ink = as_ink(rulox.remove_lines(source, "none", binarize=binarize))
    found = rulox.find_lines(source, enhanced=(mode == "enhanced"), binarize=binarize)
    result = as_ink(found.page)
    lines = Image.new("L", (ink.shape[1], ink.shape[0]), 0)
    pen = ImageDraw.Draw(lines)
    for line in found.lines:
        pen.line((line.x1, line.y1, line.x2, line.y2), fill=255, width=max(1, line.thickness))
    near = ndimage.maximum_filter(np.asarray(lines) >= 128, size=2 * LINE_MARGIN + 1)
    removed = ink & ~result
    labels, _ = ndimage.label(ink, structure=np.ones((3, 3), bool))
    harmed = harmed_ink = 0
    for index, piece in enumerate(ndimage.find_objects(labels), start=1):
        mine = labels[piece] == index
        if (mine & near[piece]).any():
            continue
        gone = int((mine & removed[piece]).sum())
        if 2 * gone > int(mine.sum()):
            harmed += 1
            harmed_ink += gone
    figures = {
        "ink removed": share(int(removed.sum()), int(ink.sum())),
        "removed away from lines": int((removed & ~near).sum()),
        "pieces harmed": harmed,
        "their ink": harmed_ink,
        "lines": len(found.lines),
    }
    # barcodes are looked for on one-bit scans only: on a photograph, dark patches of uneven
    # light and bold print show the same pattern of tall bars
    bars = find_barcodes(ink) & ink if image.mode == "1" else None
    if bars is not None and bars.any():
        figures["barcode kept"] = share(int((bars & result).sum()), int(bars.sum()))
    return figures, ink, result


def judge_real(args) -> List[dict]:
    folder = Path(args.real)
    if not folder.is_dir():
        print(f"real pages: skipped, no folder {folder}")
        return []
    rows = []
    print(f"\nreal pages in {folder}")
    for path in real_pages(folder):
        image = Image.open(path)
        image.load()
        choices = ["fixed"] if image.mode == "1" else args.binarize
        for binarize in choices:
            for mode in args.modes:
                figures, ink, result = judge_real_page(image, mode, binarize)
                row = {"page": path.name, "binarize": binarize, "mode": mode, **figures}
                rows.append(row)
                barcode = (f"  barcode kept {figures['barcode kept']:.3f}"
                           if "barcode kept" in figures else "")
                print(f"  {path.name:16} {binarize:8} {mode:9} ink removed "
                      f"{figures['ink removed']:.4f}  away from lines "
                      f"{figures['removed away from lines']:6} px  pieces harmed "
                      f"{figures['pieces harmed']:4} ({figures['their ink']} px){barcode}",
                      flush=True)
                if args.save:
                    folder_out = Path(args.save)
                    folder_out.mkdir(parents=True, exist_ok=True)
                    stem = folder_out / f"{path.stem}-{binarize}"
                    Image.fromarray(~ink).save(f"{stem}.png")
                    Image.fromarray(~result).save(f"{stem}-{mode}.png")
    return rows


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        description="Judges whether line removal harms what it must keep, on pages drawn at "
        "random by class and on real pages; prints the worst page of each class.")
    parser.add_argument("--classes", default=",".join(CLASSES),
                        help="classes of pages, comma-separated (default: all): "
                        + ", ".join(CLASSES))
    parser.add_argument("--seeds", default=None,
                        help="seeds of the pages of each class, e.g. 0-19 or 3,7,12-15")
    parser.add_argument("--pages", type=int, default=20,
                        help="pages per class, seeds 0 to N-1, when --seeds is not given "
                        "(default 20)")
    parser.add_argument("--modes", default="exact,enhanced",
                        help="cleanings judged: exact, enhanced, none (default exact,enhanced)")
    parser.add_argument("--no-ocr", dest="ocr", action="store_false",
                        help="leave Tesseract out (a quick run)")
    parser.add_argument("--psm", type=int, default=6,
                        help="Tesseract's page segmentation mode (default 6, one block read "
                        "row by row as the known text is written; 3 is OCRmyPDF's)")
    parser.add_argument("--save", metavar="DIR", help="write every page, its layers and results")
    parser.add_argument("--per-page", action="store_true",
                        help="also print every page's figures, a JSON line each")
    parser.add_argument("--json", metavar="FILE", help="write every page's figures to FILE")
    parser.add_argument("--real", nargs="?", const=str(ROOT.parent / "shared" / "data" / "real"),
                        metavar="DIR", help="judge the real pages of DIR instead "
                        "(default ../shared/data/real beside the repository)")
    parser.add_argument("--binarize", default="fixed,otsu,sauvola",
                        help="binarisations tried on colour and grey real pages")
    args = parser.parse_args(argv)
    args.classes = [c for c in args.classes.split(",") if c]
    unknown = [c for c in args.classes if c not in CLASSES]
    if unknown:
        parser.error(f"unknown classes {', '.join(unknown)}; known: {', '.join(CLASSES)}")
    args.modes = [m for m in args.modes.split(",") if m]
    if any(m not in ("exact", "enhanced", "none") for m in args.modes):
        parser.error("modes are exact, enhanced and none")
    args.binarize = args.binarize.split(",")
    args.seeds = parse_seeds(args.seeds) if args.seeds else list(range(args.pages))
    print(f"rulox from {os.path.dirname(rulox.__file__)}")
    rows = judge_real(args) if args.real else judge_classes(args)
    if args.json:
        Path(args.json).write_text(json.dumps(rows, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
