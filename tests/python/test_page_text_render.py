"""Page.get_pixmap draws text: outline fonts (embedded Type 1, substitutes
for non-embedded fonts), glyph selection, transparency, Type 3 glyph
procedures, damaged font programs, and agreement with pdftoppm on real
documents."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import numpy as np
import pytest

import docpdfs
import pagewren
from raster_compare import agreement, run_reference
from textpdf import make_pdf, stream_object
from type1font import type1_program

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


def pixels(pix):
    return np.frombuffer(pix.samples, np.uint8).reshape(pix.height, pix.width, pix.n)


def render(content, dpi=72, **kw):
    return pixels(pagewren.open_bytes(make_pdf([content], **kw))[0].get_pixmap(dpi=dpi))


def ink(img):
    """Number of pixels that are not white."""
    return int((img.min(axis=2) < 250).sum())


# ---- outline fonts ----

def test_standard_font_text_is_drawn_where_it_stands():
    img = render(b"BT /F1 48 Tf 100 600 Td (Hello) Tj ET")
    rows = np.nonzero(img.min(axis=(1, 2)) < 128)[0]
    cols = np.nonzero(img.min(axis=(0, 2)) < 128)[0]
    # Baseline at y = 600 (row 192), cap height about 34 points above it.
    assert 150 <= rows.min() <= 162 and 188 <= rows.max() <= 193
    assert 100 <= cols.min() <= 106 and cols.max() < 240


def test_transparent_text_takes_the_fill_alpha():
    content = b"/GS1 gs 0 g BT /F1 400 Tf 200 300 Td (l) Tj ET"
    img = render(content, resources=b" /ExtGState << /GS1 << /ca 0.5 >> >>")
    stem = img[792 - 400, 200 + 35]  # inside the stem of "l"
    assert 127 <= stem[0] <= 128, stem
    opaque = render(b"0 g BT /F1 400 Tf 200 300 Td (l) Tj ET")
    assert opaque[792 - 400, 235][0] == 0


@pytest.mark.parametrize("mode, painted", [(0, True), (1, True), (2, True), (3, False), (7, False)])
def test_render_modes(mode, painted):
    img = render(b"BT %d Tr /F1 60 Tf 100 600 Td (Mode) Tj ET" % mode)
    assert (ink(img) > 100) == painted


def symbol_font_objects(base, descriptor=None):
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /%s" % base
    if descriptor:
        font += b" /FontDescriptor 101 0 R"
    return {100: font + b" >>", **({101: descriptor} if descriptor else {})}


def test_non_embedded_symbol_draws_from_a_substitute_face():
    # Code 0x61 of Symbol is alpha; 0xE5 is the summation sign.
    img = render(b"BT /F2 60 Tf 100 600 Td (a\\345) Tj ET", objects_extra=symbol_font_objects(b"Symbol"),
                 font_objects={"F2": 100})
    assert ink(img) > 200


def test_corrupt_font_program_draws_nothing_of_its_font():
    objects = symbol_font_objects(b"Helvetica", b"<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 "
                                                b"/FontFile2 102 0 R >>")
    objects[102] = stream_object(b"", b"\x00\x01\x00\x00garbage" * 40)
    content = b"BT /F2 60 Tf 100 600 Td (Broken) Tj ET BT /F1 60 Tf 100 400 Td (Fine) Tj ET " * 20
    img = render(content, objects_extra=objects, font_objects={"F2": 100})
    assert ink(img[:200]) == 0  # the damaged font's lines (y 600 and up)
    assert ink(img[300:]) > 100  # the other font's text


# ---- glyph selection ----

FI_GLYPHS = {
    ".notdef": "0 0 hsbw endchar",
    "f": "0 500 hsbw 0 0 rmoveto 100 0 rlineto 0 700 rlineto -100 0 rlineto closepath endchar",
    "i": "0 300 hsbw 200 0 rmoveto 100 0 rlineto 0 500 rlineto -100 0 rlineto closepath endchar",
    "fi": "0 800 hsbw 0 0 rmoveto 700 0 rlineto 0 300 rlineto -700 0 rlineto closepath endchar",
}


def fi_document(to_unicode):
    program = type1_program(FI_GLYPHS, encoding={102: "f", 105: "i"})
    font = (b"<< /Type /Font /Subtype /Type1 /BaseFont /TestFi /FirstChar 1 /LastChar 3 /Widths [800 500 300] "
            b"/Encoding << /Differences [1 /fi /f /i] >> /FontDescriptor 101 0 R")
    objects = {
        101: b"<< /Type /FontDescriptor /FontName /TestFi /Flags 4 /FontBBox [0 0 800 700] /ItalicAngle 0 "
             b"/Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile 102 0 R >>",
        102: stream_object(b"/Length1 %d /Length2 0 /Length3 0" % len(program), program),
    }
    if to_unicode:
        cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
                b"1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <01> <00660069> endbfchar "
                b"endcmap CMapName currentdict /CMap defineresource pop end end")
        objects[103] = stream_object(b"", cmap)
        font += b" /ToUnicode 103 0 R"
    objects[100] = font + b" >>"
    return make_pdf([b"BT /F2 100 Tf 100 500 Td (\\001\\002\\003) Tj ET"], objects_extra=objects,
                    font_objects={"F2": 100})


def test_ligature_draws_its_own_glyph_whatever_its_unicode_text():
    with_map = pagewren.open_bytes(fi_document(True))
    assert "fi" in with_map[0].get_text()
    a = pixels(with_map[0].get_pixmap())
    b = pixels(pagewren.open_bytes(fi_document(False))[0].get_pixmap())
    assert np.array_equal(a, b)
    # The "fi" glyph is a wide low bar: ink 60 points right of the origin at
    # 10 points above the baseline, where "f" would leave paper.
    assert a[792 - 510, 160][0] == 0
    assert a[792 - 560, 160][0] == 255


# ---- Type 3 fonts ----

def type3_objects(procs, encoding=b"<< /Differences [65 /a /b 10 /c] >>", resources=b"<< >>"):
    """A Type 3 font (object 100) whose glyphs are the procedures `procs`
    ({name: content}), 1000 units to the em."""
    objects = {}
    entries = b""
    for i, (name, content) in enumerate(sorted(procs.items())):
        objects[110 + i] = stream_object(b"", content)
        entries += b" /%s %d 0 R" % (name.encode(), 110 + i)
    objects[100] = (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                    b"/CharProcs <<" + entries + b" >> /Encoding " + encoding + b" /FirstChar 0 /LastChar 255 "
                    b"/Widths [" + b"1000 " * 256 + b"] /Resources " + resources + b" >>")
    return objects


SQUARE_D1 = b"1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"
SQUARE_D0_RED = b"1000 0 d0 1 0 0 rg 0 0 1000 1000 re f"


def type3_page(text, mode=0):
    objects = type3_objects({"a": SQUARE_D1, "b": SQUARE_D0_RED, "c": SQUARE_D1})
    content = b"0 0 1 rg BT %d Tr /T3 20 Tf 100 600 Td (%s) Tj ET" % (mode, text)
    return render(content, objects_extra=objects, font_objects={"T3": 100})


def test_type3_glyphs_follow_differences_and_colouring():
    img = type3_page(b"AB\\012C")
    row = 792 - 610
    blue, red = [0, 0, 255], [255, 0, 0]
    assert list(img[row, 110]) == blue  # code 65: a, d1 takes the fill colour
    assert list(img[row, 130]) == red   # code 66: b, d0 keeps its own colour
    assert list(img[row, 150]) == blue  # code 10: c
    assert list(img[row, 170]) == [255, 255, 255]  # code 67 has no glyph name


@pytest.mark.parametrize("mode", [3, 7])
def test_type3_invisible_modes_paint_nothing(mode):
    assert ink(type3_page(b"AB", mode)) == 0


def test_type3_font_showing_itself_renders_quickly():
    proc = SQUARE_D1 + b" BT /T3 1 Tf (" + b"A" * 100 + b") Tj ET"
    objects = type3_objects({"a": proc}, resources=b"<< /Font << /T3 100 0 R >> >>")
    start = time.perf_counter()
    img = render(b"BT /T3 20 Tf 100 600 Td (AAAA) Tj ET", objects_extra=objects, font_objects={"T3": 100})
    assert time.perf_counter() - start < 20
    assert ink(img) > 0


# ---- real documents against pdftoppm ----

# The reference renders see only the faces we draw non-embedded fonts with,
# whatever else the machine has (TeX's and Ghostscript's Type 1 Courier and
# Times, URW's OpenType faces would otherwise win the match).
LIBERATION = "/usr/share/fonts/truetype/liberation2/"
NOTO = "/usr/share/fonts/truetype/noto/"
REFERENCE_FACES = [
    ("Times", "Serif-Regular"), ("Times:bold", "Serif-Bold"), ("Times:italic", "Serif-Italic"),
    ("Times:bold:italic", "Serif-BoldItalic"), ("Times-Roman", "Serif-Regular"),
    ("Helvetica", "Sans-Regular"), ("Helvetica:bold", "Sans-Bold"), ("Helvetica:oblique", "Sans-Italic"),
    ("Helvetica:bold:oblique", "Sans-BoldItalic"), ("Arial", "Sans-Regular"),
    ("Courier", "Mono-Regular"), ("Courier:bold", "Mono-Bold"), ("Courier:oblique", "Mono-Italic"),
    ("Courier:bold:oblique", "Mono-BoldItalic"), ("Courier New", "Mono-Regular"),
    ("Symbol", NOTO + "NotoSansMath-Regular.ttf"), ("ZapfDingbats", NOTO + "NotoSansSymbols2-Regular.ttf"),
    ("SomeUnknownFont", "Sans-Regular"),
]


@pytest.mark.skipif(shutil.which("fc-match") is None, reason="fontconfig tools not installed")
def test_reference_renders_see_only_our_faces():
    listed = run_reference(["fc-list", "-f", "%{file}\n"], capture_output=True, text=True, check=True).stdout
    faces = sorted(LIBERATION + "Liberation" + f + "-" + s + ".ttf" for f in ("Mono", "Sans", "Serif")
                   for s in ("Bold", "BoldItalic", "Italic", "Regular"))
    faces += [NOTO + n + "-Regular.ttf" for n in ("NotoSansMath", "NotoSansSymbols", "NotoSansSymbols2")]
    assert sorted(listed.split()) == sorted(faces)
    for pattern, face in REFERENCE_FACES:
        want = face if face.startswith("/") else LIBERATION + "Liberation" + face + ".ttf"
        got = run_reference(["fc-match", "-f", "%{file}", pattern], capture_output=True, text=True,
                            check=True).stdout
        assert got == want, pattern


def real_documents():
    """Fixtures made by other producers, then the real files (a missing one
    skips with its name)."""
    names = [os.path.join(FIXTURES, n) for n in ("text/groff_twocol.pdf", "text/gs_paragraph.pdf",
                                                  "fonts/cairo_truetype.pdf", "fonts/gs_base14.pdf",
                                                  "fonts/gs_type1c.pdf")]
    return names + docpdfs.parameters()


def icc_images(path, pages):
    """Whether pdfimages lists an ICC-based image on the first `pages` pages:
    colour profiles are not applied (the alternate colour space paints), so
    such pages differ from pdftoppm's in colour, not in text."""
    listing = subprocess.run(["pdfimages", "-list", "-l", str(pages), path], capture_output=True, text=True)
    return any(len(cols) > 5 and cols[5] == "icc" for cols in map(str.split, listing.stdout.splitlines()[2:]))


@pytest.mark.real_files
@pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="pdftoppm not installed")
@pytest.mark.parametrize("path", real_documents(), ids=os.path.basename)
def test_first_pages_agree_with_pdftoppm(path, tmp_path):
    from PIL import Image
    if not os.path.isfile(path):
        pytest.skip("not installed: " + path)
    path = str(docpdfs.unpacked(pathlib.Path(path), tmp_path))
    if subprocess.run(["pdfinfo", path], capture_output=True).returncode != 0:
        pytest.skip("pdfinfo does not open it")
    doc = pagewren.open(path)
    pages = min(3, doc.page_count)
    if shutil.which("pdfimages") and icc_images(path, pages):
        pytest.skip("ICC-based images: colour profiles are not applied yet")
    with tempfile.TemporaryDirectory() as tmp:
        run_reference(["pdftoppm", "-r", "150", "-l", str(pages), path, os.path.join(tmp, "p")], check=True)
        names = sorted(n for n in os.listdir(tmp) if n.endswith(".ppm"))
        assert len(names) == pages
        for i, name in enumerate(names):
            theirs = np.asarray(Image.open(os.path.join(tmp, name)).convert("RGB"))
            mad, psnr = agreement(pixels(doc[i].get_pixmap(dpi=150)), theirs)
            assert mad <= 4 and psnr >= 25, (i + 1, mad, psnr)
