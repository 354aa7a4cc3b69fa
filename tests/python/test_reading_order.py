"""Reading order of page text: columns read one after the other, bands
across them in between, figure captions after the body text."""
import pathlib

from pagewren import _core
from textpdf import make_pdf

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "text"


def in_order(text, markers):
    at = 0
    for m in markers:
        found = text.find(m, at)
        assert found >= 0, (m, text)
        at = found
    return True


def test_typeset_two_columns_read_column_by_column():
    doc = _core.open(str(FIXTURES / "groff_twocol.pdf"))
    first, second = doc[0].get_text(), doc[1].get_text()
    assert in_order(first, ["Reading Order Across Two Columns", "Alpha one", "Bravo one", "Charlie one",
                            "Delta one", "Echo one", "Foxtrot one", "Golf one", "Hotel one", "India one"])
    # A paragraph across the page stands between the column regions above
    # and below it.
    assert in_order(second, ["Juliet one", "Kilo one", "Lima one", "Lima two", "Mike one", "November one"])
    blocks = doc[0].get_text("blocks")
    assert blocks[0][4].strip() == "Reading Order Across Two Columns"


def line(font, size, x, y, text):
    return b"BT /%s %d Tf %g %g Td (%s) Tj ET\n" % (font, size, x, y, text)


def test_figure_caption_follows_the_body_text():
    # A wide image with body text beside it, a caption under it whose bold
    # label opens the first line, and a paragraph further down.
    content = b"q 400 0 0 200 150 492 cm /Im1 Do Q\n"
    for k in range(4):
        content += line(b"F1", 10, 20, 682 - 12 * k, b"side text of the page %d" % k)
    content += line(b"F2", 8, 150, 474, b"Figure 1.")
    content += line(b"F1", 8, 186, 474, b"A wide caption")
    content += line(b"F1", 8, 150, 464, b"caption goes on")
    for k in range(3):
        content += line(b"F1", 10, 20, 392 - 12 * k, b"a paragraph running across the whole page, number %d" % k)
    page = _core.open_bytes(make_pdf([content], images=True, fonts={"F2": "Helvetica-Bold"}))[0]
    text = page.get_text()
    assert in_order(text, ["side text of the page 3", "number 2", "Figure 1.", "caption goes on"])

    # "Fig. 1" is no caption label: the caption stays where it stands.
    plain = content.replace(b"(Figure 1.)", b"(Fig. 1)")
    page = _core.open_bytes(make_pdf([plain], images=True, fonts={"F2": "Helvetica-Bold"}))[0]
    assert in_order(page.get_text(), ["side text of the page 3", "Fig. 1", "caption goes on", "number 0"])


# A large glyph beside small lines, not taken for a drop cap (another font,
# or no letter), stands on the baseline of the lowest line: it belongs to
# that line and must not pull the line above into it. A line of large type
# overlaid between two smaller lines (a slide's build-up) is a line of its
# own, as are they.
LARGE_GLYPH_PAGES = {
    "initial in another font": (
        b"BT /F2 40 Tf 72 672 Td (T) Tj ET\n"
        b"BT /F1 12 Tf 100 700 Td (he quick brown fox) Tj ET\n"
        b"BT /F1 12 Tf 100 686 Td (the story of the lazy dog) Tj ET\n"
        b"BT /F1 12 Tf 100 672 Td (running and jumping) Tj ET\n",
        ["Trunning and jumping", "he quick brown fox", "the story of the lazy dog"], "lazy dog"),
    "bullet beside a note": (
        b"BT /F3 36 Tf 72 688 Td (+) Tj ET\n"
        b"BT /F1 10 Tf 110 700 Td (NOTE) Tj ET\n"
        b"BT /F1 10 Tf 110 688 Td (Only DVIPDFM produces) Tj ET\n",
        ["+ Only DVIPDFM produces", "NOTE"], "Only DVIPDFM produces"),
    "large line overlaid between two": (
        b"BT /F1 24 Tf 45 410 Td (Only DVIPDFM produces) Tj ET\n"
        b"BT /F4 36 Tf 24 396 Td (HTML Specials) Tj ET\n"
        b"BT /F1 24 Tf 45 381 Td (a different result.) Tj ET\n",
        ["HTML Specials", "Only DVIPDFM produces", "a different result."], "Only DVIPDFM produces"),
}


def test_a_large_glyph_joins_only_the_line_it_stands_on():
    for name, (content, lines, phrase) in LARGE_GLYPH_PAGES.items():
        pdf = make_pdf([content], fonts={"F2": "Times-Bold", "F3": "ZapfDingbats", "F4": "Helvetica-Bold"})
        page = _core.open_bytes(pdf)[0]
        found = ["".join(s["text"] for s in line["spans"])
                 for block in page.get_text("dict")["blocks"] for line in block["lines"]]
        assert sorted(found) == lines, name
        assert len(page.search_for(phrase)) == 1, name
