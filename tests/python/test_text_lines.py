"""Lines of born-digital pages that used to come apart or run together:
text drawn twice, overprinted lines of two sizes, superscripts, large
blanks across small words, justified lines with a wide sentence space,
drop caps and large initials. Each page gives its lines exactly, and search
finds each of them whole."""
import pytest

from pagewren import _core
from textpdf import make_pdf, stream_object

# A form showing text, for the page that draws it twice.
FORM = {100: stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>",
                           b"BT /F1 12 Tf 72 700 Td (SELF secret) Tj ET")}


def tj(font, size, x, y, parts, space=300):
    """A text object showing `parts` (words) with a word space of `space`
    thousandths of an em made by positioning, as TeX sets text (no space
    glyphs)."""
    shown = (b" -%d " % space).join(b"(%s)" % p for p in parts)
    return b"BT /%s %g Tf %g %g Td [%s] TJ ET\n" % (font, size, x, y, shown)


def drop_cap_page(cap_first):
    # A 45 pt W beside three lines of 10 pt text, its top at the first
    # line's top and its baseline on the third's, set in another face.
    lines = [b"hen the first line starts", b"the second line goes on", b"and the third line ends",
             b"a fourth line follows it"]
    body = b"".join(b"BT /F1 10 Tf %g %g Td (%s) Tj ET\n" % (115.3 if i < 3 else 72, 700 - 12 * i, text)
                    for i, text in enumerate(lines))
    cap = b"BT /F2 45.3 Tf 72 676 Td (W) Tj ET\n"
    return cap + body if cap_first else body + cap


CASES = [
    # (name, content, fonts, objects, expected lines, phrases search must find once)
    ("form drawn twice", b"/Fm0 Do /Fm0 Do", None, FORM, ["SELF secret"], ["SELF secret"]),
    ("words overprinted a hair to the side",
     b"BT /F1 14 Tf 72 700 Td (Heading Bold) Tj ET BT /F1 14 Tf 72.4 700 Td (Heading Bold) Tj ET",
     None, None, ["Heading Bold"], ["Heading Bold"]),
    ("heading overprinted on a line of smaller type",
     b"BT /F1 11.3 Tf 72 700 Td (Passes the current center of gravity in this text) Tj ET "
     b"BT /F1 36 Tf 72 702.7 Td (TUG IS COOL) Tj ET",
     None, None, ["Passes the current center of gravity in this text", "TUG IS COOL"],
     ["TUG IS COOL", "center of gravity"]),
    ("superscript under a gap of the line above",
     tj(b"F1", 10, 72, 700, [b"while", b"it", b"may", b"have", b"been", b"so"]) +
     b"BT /F1 10 Tf 84 689 Td (as shown) Tj /F1 6 Tf 5.5 Ts ([22]) Tj /F1 10 Tf 0 Ts ( and then more) Tj ET",
     {"F1": "Times-Roman"}, None, ["while it may have been so", "as shown[22] and then more"],
     ["while it may have", "shown[22] and"]),
    ("large blank laid across a word of small type",
     b"BT /F3 56 Tf 60 97 Td (\\225 ) Tj ET BT /F1 7 Tf 78 100 Td (Podgotovleno) Tj ET",
     {"F3": "Helvetica"}, None, ["\u2022", "Podgotovleno"], ["Podgotovleno"]),
    ("justified line with a wide sentence space",
     # A loose line: word spaces of 0.4 em, the sentence space 0.9 em.
     tj(b"F1", 10, 72, 700, [b"with", b"accented", b"characters."], 400).replace(
         b"] TJ", b" -900 (For) -400 (example)] TJ") +
     b"BT /F1 10 Tf 72 688 Td (the next line of the same paragraph) Tj ET",
     None, None, ["with accented characters. For example", "the next line of the same paragraph"],
     ["characters. For example"]),
    ("drop cap in its own face, drawn after its paragraph", drop_cap_page(False), {"F2": "Helvetica-Bold"}, None,
     ["When the first line starts", "the second line goes on", "and the third line ends", "a fourth line follows it"],
     ["When the first line"]),
    ("drop cap in its own face, drawn first", drop_cap_page(True), {"F2": "Helvetica-Bold"}, None,
     ["When the first line starts", "the second line goes on", "and the third line ends", "a fourth line follows it"],
     ["When the first line"]),
    ("large initial drawn first stays in its own line's place",
     b"BT /F2 30 Tf 72 688 Td (W) Tj ET BT /F1 10 Tf 72 700 Td (the line above it) Tj ET "
     b"BT /F1 10 Tf 101 688 Td (the line of the initial) Tj ET BT /F1 10 Tf 72 676 Td (the line below it) Tj ET",
     {"F2": "Helvetica-Bold"}, None, ["the line above it", "Wthe line of the initial", "the line below it"],
     ["the line above it"]),
]


@pytest.mark.parametrize("name, content, fonts, objects, lines, phrases", CASES, ids=[c[0] for c in CASES])
def test_lines_of_born_digital_pages(name, content, fonts, objects, lines, phrases):
    resources = b" /XObject << /Fm0 100 0 R >>" if objects else b""
    page = _core.open_bytes(make_pdf([content], fonts=fonts, resources=resources, objects_extra=objects))[0]
    got = [line.strip() for line in page.get_text().splitlines() if line.strip()]
    assert got == lines, name
    for phrase in phrases:
        assert len(page.search_for(phrase)) == 1, (name, phrase)
