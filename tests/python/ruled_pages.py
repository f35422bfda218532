"""Draws scanned-looking pages whose text is known: a form, a table and a sheet of lined
paper, 300 dpi and one bit deep, with the rules drawn across and onto the text as on real
paper (descenders through underlines, cell text standing on table rules and touching their
sides, lines of writing that start against a margin rule)."""

from __future__ import annotations

from PIL import Image, ImageDraw, ImageFont

DPI = 300
WIDTH, HEIGHT = 2550, 3300  # US Letter
FONT_DIR = "/usr/share/fonts/truetype/dejavu"  # fonts-dejavu-core


def font(name: str, size: int) -> ImageFont.FreeTypeFont:
    return ImageFont.truetype(f"{FONT_DIR}/{name}.ttf", size)


class Page:
    """A page drawn as two layers, text and rules; the page is their union."""

    def __init__(self):
        self.text_layer = Image.new("1", (WIDTH, HEIGHT), 1)
        self.rule_layer = Image.new("1", (WIDTH, HEIGHT), 1)
        self._text = ImageDraw.Draw(self.text_layer)
        self._rules = ImageDraw.Draw(self.rule_layer)
        self.lines: list[str] = []  # the page's text, a line at a time in reading order

    def write(self, x: float, baseline: int, text: str, face, anchor: str = "ls") -> float:
        """Draws text with its baseline at `baseline`; returns the x where it ends."""
        self._text.text((x, baseline), text, font=face, fill=0, anchor=anchor)
        left, _, right, _ = self._text.textbbox((x, baseline), text, font=face, anchor=anchor)
        return right if anchor[0] == "l" else left

    def hrule(self, x0: int, x1: int, top: int, thickness: int) -> None:
        self._rules.rectangle((x0, top, x1 - 1, top + thickness - 1), fill=0)

    def vrule(self, left: int, y0: int, y1: int, thickness: int) -> None:
        self._rules.rectangle((left, y0, left + thickness - 1, y1 - 1), fill=0)

    def image(self) -> Image.Image:
        """The page as scanned: black wherever either layer is black."""
        from PIL import ImageChops

        page = ImageChops.logical_and(self.text_layer, self.rule_layer)
        page.info["dpi"] = (DPI, DPI)
        return page

    def text(self) -> str:
        return "\n".join(self.lines)


def form_page() -> Page:
    """A request form: typed answers on underlines and a strip of boxed fields."""
    page = Page()
    title, label, answer = font("DejaVuSans-Bold", 64), font("DejaVuSans", 42), font("DejaVuSerif", 46)
    page.write(150, 300, "Equipment Loan Request", title)
    page.lines.append("Equipment Loan Request")
    page.hrule(150, 2400, 345, 6)

    fields = [
        ("Name:", "Gregory Quaye Jennings"),
        ("Employer:", "Happy Jug Supply Company"),
        ("Address:", "92 Quigley Parkway, Springfield"),
        ("Equipment:", "Typewriter, laptop and projector"),
        ("Purpose:", "Spring display of young people's poetry"),
        ("Approved by:", "Peggy Wong, deputy manager"),
    ]
    baseline = 520
    for name, value in fields:
        end = page.write(150, baseline, name, label)
        # The answer stands on the rule: the rule's top row is the row under the baseline,
        # so every descender goes through the rule and out below it.
        page.hrule(int(end) + 20, 2400, baseline + 1, 4)
        page.write(int(end) + 60, baseline, value, answer)
        page.lines.append(f"{name} {value}")
        baseline += 170

    # Three boxed fields in a row, their text standing on the box's bottom rule and the
    # first letters against the separators.
    top, bottom = baseline, baseline + 130
    page.hrule(150, 2400, top, 4)
    page.hrule(150, 2400, bottom, 4)
    cells = [150, 900, 1650, 2400]
    for x in cells:
        page.vrule(x - 2, top, bottom + 4, 4)
    words = ["Date: July 9, 2024", "Copy: yes, quickly", "Ref: QX-7731 gp"]
    for left, text in zip(cells, words):
        page.write(left + 2, bottom, text, label)
    page.lines.append(" ".join(words))
    return page


def table_page() -> Page:
    """A stock table with figures standing on its rules and pressed against its sides."""
    page = Page()
    title, head, cell = font("DejaVuSans-Bold", 56), font("DejaVuSans-Bold", 42), font("DejaVuSans", 42)
    page.write(150, 300, "Stock count, third quarter", title)
    page.lines.append("Stock count, third quarter")

    columns = [150, 1100, 1500, 1950, 2400]
    rows = [
        ("Item", "Count", "Price", "Value"),
        ("Paper clips, jumbo", "120", "3.49", "418.80"),
        ("Legal pads, yellow", "64", "2.15", "137.60"),
        ("Pigment pens, grey", "35", "7.90", "276.50"),
        ("Spiral notebooks", "88", "4.25", "374.00"),
        ("Copy paper, glossy", "19", "9.99", "189.81"),
        ("Hanging file jackets", "42", "6.30", "264.60"),
        ("Highlighters, pink", "57", "1.75", "99.75"),
        ("Quill pen nibs", "16", "12.40", "198.40"),
    ]
    top, height = 420, 110
    row_rules = [top + i * height for i in range(len(rows) + 1)]
    for i, y in enumerate(row_rules):
        page.hrule(columns[0], columns[-1] + 3, y, 6 if i in (0, 1, len(rows)) else 3)
    for x in columns:
        page.vrule(x, top, row_rules[-1] + 6, 3)

    for r, values in enumerate(rows):
        below = row_rules[r + 1]
        # Even rows stand on the rule below them, odd rows sit a little above it.
        baseline = below if r % 2 == 0 else below - 14
        face = head if r == 0 else cell
        for c, value in enumerate(values):
            if c == 0:
                # Names touch the table's left rule.
                page.write(columns[0] + 3, baseline, value, face)
            else:
                # Figures touch the rule on their right.
                page.write(columns[c + 1], baseline, value, face, anchor="rs")
        page.lines.append(" ".join(values))
    return page


def lined_page() -> Page:
    """A sheet of lined paper, the lines edge to edge, written on from the margin rule."""
    page = Page()
    face = font("DejaVuSerif", 44)
    text = [
        "Dear Judy, the yearly regatta went quite happily in spite of the",
        "gusty weather. Eight young sailors jumped aboard by nine, and Peggy",
        "guided the sloop past the quay with a grin. Afterwards we enjoyed",
        "a jug of ginger syrup and plenty of pastry by the gypsy caravan.",
        "Just give my regards to your jolly grandparents in Spring Valley.",
        "Yours, Gaspard",
    ]
    margin = 300
    page.vrule(margin, 0, HEIGHT, 4)
    spacing = 100
    lines_y = list(range(400, 2700, spacing))
    for y in lines_y:
        page.hrule(0, WIDTH, y, 3)
    for i, line in enumerate(text):
        # The first letter of each line touches the margin rule; the writing stands on the line.
        page.write(margin + 4, lines_y[i + 1], line, face)
        page.lines.append(line)
    return page


def pages() -> list[Page]:
    return [form_page(), table_page(), lined_page()]
