"""The "no harm" judgement's own figures (bench/quality/harm.py), on a tiny drawn page whose
truth is plain: cleanings that erase a barcode, text away from the rules, a period standing on
a rule, or only the rule, are each reported as what they are; and on every class of drawn page
the engine with no directions (the page as it is) removes no rule and loses nothing."""

from __future__ import annotations

import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench" / "quality"))
import harm  # noqa: E402

DATA = Path(__file__).resolve().parents[3] / "shared" / "data" / "real"


def tiny_page() -> harm.Page:
    """A rule with a period standing on it and one sunk into it, a letter far above it and a
    barcode below it."""
    page = harm.Page("tiny", 0, 3.0, 2.0, 100)  # 300 x 200 px
    page.hrule(20, 280, 100, 3)
    page.rect("text", 60, 96, 63, 100)  # a period standing on the rule: it touches the top row
    page.rect("text", 120, 99, 123, 102)  # a period two of its three rows deep in the rule
    page.rect("text", 30, 20, 36, 50)  # a letter's stem, far from the rule
    page.rect("text", 40, 20, 60, 26)
    for x in range(40, 200, 6):  # bars of one and of two modules
        page.rect("barcode", x, 120, x + 2 + x % 4 // 2, 195)
    return page.finish()


def erase(page: harm.Page, *layers: str, period: bool = False, far: bool = False) -> np.ndarray:
    """The page with the given layers erased (but for the text on them), and the period
    standing on the rule or the letter far from it."""
    result = page.ink()
    for name in layers:
        result &= ~page.layers[name] | page.layers["text"]
    if period:
        result[96:100, 60:63] = False
    if far:
        result[20:50, 30:60] = False
    return result


@pytest.mark.parametrize(
    "cleaning, expected",
    [
        ("identity", {"rules removed": 0.0, "far lost": 0, "marks lost": 0, "barcode kept": 1.0,
                      "text kept": 1.0}),
        ("rule", {"rules removed": 1.0, "far lost": 0, "marks lost": 0, "marks touching": 2,
                  "barcode kept": 1.0, "text kept": 1.0}),
        ("rule with the sunk period's foot", {"rules removed": 1.0, "marks lost": 1,
                                              "marks lost share": 0.5, "text kept": 1.0}),
        ("rule and period", {"rules removed": 1.0, "far lost": 0, "marks lost": 1,
                             "marks lost share": 0.5, "barcode kept": 1.0}),
        ("barcode", {"rules removed": 0.0, "far lost": 0, "barcode kept": 0.0, "text kept": 1.0}),
        ("far text", {"rules removed": 0.0, "far lost": 6 * 30 + 20 * 6, "marks lost": 0,
                      "barcode kept": 1.0}),
    ],
)
def test_figures_say_what_was_erased(cleaning, expected):
    page = tiny_page()
    result = {
        "identity": page.ink(),
        "rule": erase(page, "rules"),
        "rule with the sunk period's foot": page.ink() & ~page.layers["rules"],
        "rule and period": erase(page, "rules", period=True),
        "barcode": erase(page, "barcode"),
        "far text": erase(page, far=True),
    }[cleaning]
    figures = harm.judge(page, result)
    assert {k: figures[k] for k in expected} == pytest.approx(expected)


def test_part_of_the_barcode_is_its_share():
    page = tiny_page()
    result = page.ink()
    result[120:195, :100] = False  # the bars left of x = 100
    bars = page.layers["barcode"]
    expected = bars[:, 100:].sum() / bars.sum()
    assert harm.judge(page, result)["barcode kept"] == pytest.approx(expected)


@pytest.mark.parametrize("cls", sorted(harm.CLASSES))
def test_the_page_as_it_is_loses_nothing(cls):
    page = harm.draw(cls, 1)
    assert page.layers["rules"].any() and page.truth
    figures = harm.judge(page, harm.clean(page.ink(), "none"))
    assert figures["rules removed"] == 0
    assert figures["far lost"] == 0 and figures["marks lost"] == 0
    assert figures["text kept"] == 1
    for key in ("barcode kept", "band kept", "shading kept"):
        assert figures.get(key, 1) == 1


def test_pages_are_drawn_again_the_same_from_their_seed():
    first, again, other = harm.draw("figures", 3), harm.draw("figures", 3), harm.draw("figures", 4)
    assert np.array_equal(first.ink(), again.ink()) and first.truth == again.truth
    assert first.truth != other.truth


@pytest.mark.parametrize("read, truth, distance", [
    ("kitten", "sitting", 3), ("", "abc", 3), ("9,99972", "9,999.72", 1),
    ("Nitric Oxice", "Nitric Oxide", 1), ("本白", "白本", 2), ("same", "same", 0),
])
def test_edit_distance(read, truth, distance):
    assert harm.edit_distance(read, truth) == distance
    assert harm.edit_distance(truth, read) == distance


def test_barcodes_are_found_by_their_bars_and_rules_are_not():
    page = tiny_page()
    found = harm.find_barcodes(page.ink())
    bars = page.layers["barcode"]
    assert found[bars].all()
    assert not (found & (page.layers["rules"] | page.layers["text"])).any()


@pytest.mark.parametrize("pattern", ["a dark patch", "stems of uneven heights", "a table"])
def test_what_is_not_a_barcode(pattern):
    ink = np.zeros((200, 300), bool)
    for i, x in enumerate(range(20, 280, 9)):
        if pattern == "a dark patch":  # uneven light on a photograph: dark, a few pale streaks
            ink[20:180, x:x + 8] = True
        elif pattern == "stems of uneven heights":  # a line of bold letters
            top = 40 + 40 * (i % 3)
            ink[top:top + 50 + 20 * (i % 2), x:x + 4] = True
        elif i % 6 == 0:  # a table's vertical rules, far apart
            ink[20:180, x:x + 2] = True
    assert not harm.find_barcodes(ink).any()


def test_each_ticket_has_its_barcode_found():
    path = DATA / "tickets.tif"
    if not path.exists():
        pytest.skip(f"no {path}")
    from PIL import Image
    from scipy import ndimage

    ink = ~np.asarray(Image.open(path))
    _, regions = ndimage.label(harm.find_barcodes(ink))
    assert regions == 9
