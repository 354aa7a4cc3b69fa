"""Text of CID fonts that carry no /ToUnicode: CJK fonts the file does not
embed (through the predefined CMaps and the collections' CID charts, drawn
with the installed Noto CJK faces), embedded CID programs read backwards,
and the upper halves of the Symbol and ZapfDingbats encodings.

Renders are held against pdftoppm with a font configuration of the test's
own that offers exactly the Noto CJK face we draw with, so that the verdict
does not depend on the fonts of the machine."""
import io
import os
import shutil
import subprocess

import numpy as np
import pikepdf
import pytest
from fontTools import subset
from fontTools.ttLib import TTFont
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.cidfonts import CIDFont, UnicodeCIDFont
from reportlab.pdfgen import canvas

import pagewren
from raster_compare import blurred_difference
from textpdf import make_pdf

NOTO_CJK = "/usr/share/fonts/opentype/noto"
CHARTS = "/usr/share/poppler/cidToUnicode"
LIBERATION_SANS = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"

needs_tools = pytest.mark.skipif(
    shutil.which("pdftoppm") is None or not os.path.isdir(NOTO_CJK) or not os.path.isdir(CHARTS),
    reason="pdftoppm, fonts-noto-cjk and poppler-data are installed by scripts/install-deps")


def pixels(pix):
    return np.frombuffer(pix.samples, np.uint8).reshape(pix.height, pix.width, pix.n)


# ---- pages ----

def reportlab_page(font, text, size=24, vertical=False):
    """One line of `text` in a reportlab CID font (a CIDFont for a named
    encoding, or a UnicodeCIDFont): no program, no /ToUnicode."""
    out = io.BytesIO()
    c = canvas.Canvas(out, pagesize=(360, 360))
    pdfmetrics.registerFont(font)
    c.setFont(font.fontName, size)
    if isinstance(font, UnicodeCIDFont):
        c.drawString(30 if not vertical else 180, 300 if vertical else 180, text)
    else:  # the encoding's own bytes, as a Latin-1 string for reportlab
        encoding = {"90ms-RKSJ-H": "shift_jis", "GBK-EUC-H": "gbk"}[font.encodingName]
        c.drawString(30, 180, text.encode(encoding).decode("latin-1"))
    c.save()
    return out.getvalue()


def chart(collection):
    """Unicode character -> its smallest CID in the collection's chart."""
    cids = {}
    with open(os.path.join(CHARTS, collection)) as f:
        for cid, line in enumerate(f):
            value = int(line.split()[0], 16) if line.strip() else 0
            if value and chr(value) not in cids:
                cids[chr(value)] = cid
    return cids


def as_identity(pdf_bytes, text, encoding):
    """The page with its CID font set to Identity-H or -V: /Encoding renamed
    and the shown string replaced by the text's Japan1 CIDs."""
    cids = chart("Adobe-Japan1")
    shown = b"".join(cids[ch].to_bytes(2, "big") for ch in text)
    with pikepdf.open(io.BytesIO(pdf_bytes)) as pdf:
        page = pdf.pages[0]
        for _, font in page.Resources.Font.items():
            if font.Subtype == "/Type0":
                font.Encoding = pikepdf.Name("/" + encoding)
        ops = []
        for operands, op in pikepdf.parse_content_stream(page):
            if str(op) == "Tj":
                operands = [pikepdf.String(shown)]
            ops.append((operands, op))
        page.Contents = pdf.make_stream(pikepdf.unparse_content_stream(ops))
        out = io.BytesIO()
        pdf.save(out)
        return out.getvalue()


TEXT = "日本語テスト"
VERTICAL_TEXT = "データ、「テスト」。"

# (trace, page, expected text, the Noto CJK face we draw with and pin pdftoppm to)
CASES = [
    ("Japan1, 90ms-RKSJ-H, serif",
     lambda: reportlab_page(CIDFont("HeiseiMin-W3", "90ms-RKSJ-H"), "Ab 日本語テスト"), "Ab 日本語テスト",
     "Noto Serif CJK JP"),
    ("Japan1, Identity-H, serif",
     lambda: as_identity(reportlab_page(CIDFont("HeiseiMin-W3", "90ms-RKSJ-H"), TEXT), TEXT, "Identity-H"), TEXT,
     "Noto Serif CJK JP"),
    ("Japan1, UniJIS-UCS2-H, sans",
     lambda: reportlab_page(UnicodeCIDFont("HeiseiKakuGo-W5"), TEXT), TEXT, "Noto Sans CJK JP"),
    ("Japan1, UniJIS-UCS2-V, sans, vertical forms",
     lambda: reportlab_page(UnicodeCIDFont("HeiseiKakuGo-W5", isVertical=True), VERTICAL_TEXT, vertical=True),
     VERTICAL_TEXT, "Noto Sans CJK JP"),
    ("Japan1, Identity-V, sans",
     lambda: as_identity(reportlab_page(UnicodeCIDFont("HeiseiKakuGo-W5", isVertical=True), TEXT, vertical=True),
                         TEXT, "Identity-V"), TEXT, "Noto Sans CJK JP"),
    # The SC face; pdftoppm draws some hanzi in their Japanese forms even
    # from it (文, 字), so these are characters whose forms agree.
    ("GB1, GBK-EUC-H, serif",
     lambda: reportlab_page(CIDFont("STSong-Light", "GBK-EUC-H"), "上下大小中山"), "上下大小中山",
     "Noto Serif CJK SC"),
]

FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>{dir}</dir>
  <cachedir>{cache}</cachedir>
  <selectfont>
    <acceptfont><glob>{dir}/{file}</glob></acceptfont>
    <rejectfont><glob>{dir}/*</glob></rejectfont>
  </selectfont>
  <match target="pattern">
    <edit name="family" mode="prepend" binding="strong"><string>{family}</string></edit>
  </match>
</fontconfig>
"""


@pytest.fixture(scope="module")
def pinned_pdftoppm(tmp_path_factory):
    """pdftoppm(pdf, dpi, family) with fontconfig offering only that face of
    the Noto CJK collections (every font name leads to it)."""
    root = tmp_path_factory.mktemp("cjk-fonts")

    def run(pdf, dpi, family):
        file = ("NotoSerifCJK" if "Serif" in family else "NotoSansCJK") + "-Regular.ttc"
        conf = root / (family.replace(" ", "-") + ".conf")
        if not conf.exists():
            conf.write_text(FONTS_CONF.format(dir=NOTO_CJK, cache=root / "cache", file=file, family=family))
        path = root / "in.pdf"
        path.write_bytes(pdf)
        env = dict(os.environ, FONTCONFIG_FILE=str(conf), XDG_CACHE_HOME=str(root))
        env.pop("FONTCONFIG_PATH", None)
        subprocess.run(["pdftoppm", "-r", str(dpi), "-png", "-singlefile", str(path), str(root / "out")],
                       env=env, check=True)
        from PIL import Image
        return np.asarray(Image.open(root / "out.png").convert("RGB"))

    return run


def inked_region(ours, theirs, margin=4):
    """Both pages cut to the box of what either inks, so that blank paper
    does not water the difference down."""
    ink = (ours[..., :3] < 200).any(axis=2) | (theirs[..., :3] < 200).any(axis=2)
    ys, xs = np.nonzero(ink)
    y0, x0 = max(ys.min() - margin, 0), max(xs.min() - margin, 0)
    y1, x1 = ys.max() + margin + 1, xs.max() + margin + 1
    return ours[y0:y1, x0:x1, :3], theirs[y0:y1, x0:x1, :3]


@needs_tools
@pytest.mark.parametrize("trace, page, text, face", CASES, ids=[c[0] for c in CASES])
def test_cid_fonts_without_program_read_and_draw(pinned_pdftoppm, trace, page, text, face):
    pdf = page()
    doc = pagewren.open_bytes(pdf)
    assert doc[0].get_text().strip() == text, trace
    ours, theirs = inked_region(pixels(doc[0].get_pixmap(dpi=100)), pinned_pdftoppm(pdf, 100, face))
    # Over the text's box missing glyphs differ by 20 to 50 and the other
    # family's faces by 9 to 19; the same face by 2 to 4 (edges).
    assert blurred_difference(ours, theirs) < 5, trace


@needs_tools
def test_embedded_vertical_font_is_placed_by_its_position_vectors(pinned_pdftoppm):
    """Each glyph of a vertical font hangs from its vertical origin: drawn
    half its width to the left and 0.88 em below the pen (the defaults of
    /W and /DW2), not with its own origin at the pen."""
    doc = pagewren.open_bytes(make_pdf([b""], mediabox=b"0 0 200 400"))
    with open(NOTO_CJK + "/NotoSansCJK-Regular.ttc", "rb") as f:
        doc[0].insert_text((100, 50), TEXT, fontfile=f.read(), fontsize=24)
    with pikepdf.open(io.BytesIO(doc.tobytes())) as pdf:
        for _, font in pdf.pages[0].Resources.Font.items():
            if font.Subtype == "/Type0":
                font.Encoding = pikepdf.Name("/Identity-V")
        out = io.BytesIO()
        pdf.save(out)
    page = pagewren.open_bytes(out.getvalue())[0]
    assert page.get_text().strip() == TEXT
    ours, theirs = inked_region(pixels(page.get_pixmap(dpi=100)), pinned_pdftoppm(out.getvalue(), 100,
                                                                                  "Noto Sans CJK JP"))
    assert blurred_difference(ours, theirs) < 5


@needs_tools
def test_search_finds_text_of_a_predefined_cmap():
    page = pagewren.open_bytes(reportlab_page(CIDFont("HeiseiMin-W3", "90ms-RKSJ-H"), "Ab 日本語テスト"))[0]
    hits = page.search_for("日本語")
    assert len(hits) == 1
    words = page.get_text("words")
    word = next(w for w in words if w[4] == "日本語テスト")
    quad = hits[0]
    assert abs(quad[0] - word[0]) < 0.5 and quad[2] < word[2]  # the first three of the word's six characters


def without_to_unicode(pdf_bytes):
    with pikepdf.open(io.BytesIO(pdf_bytes)) as pdf:
        for _, font in pdf.pages[0].Resources.Font.items():
            if font.Subtype == "/Type0":
                assert "/ToUnicode" in font
                del font.ToUnicode
        out = io.BytesIO()
        pdf.save(out)
        return out.getvalue()


def inserted_without_to_unicode(program, text):
    doc = pagewren.open_bytes(make_pdf([b""]))
    doc[0].insert_text((72, 100), text, fontfile=open(program, "rb").read())
    return without_to_unicode(doc.tobytes())


def opentype_cff_page(program, text):
    """A page whose CID font carries an OpenType program with a CID-keyed CFF
    table, as other producers embed it (our own writer embeds the bare CFF):
    codes are CIDs, found through the charset, then the cmap."""
    font = TTFont(program, fontNumber=0)
    cmap = font.getBestCmap()
    cids = [int(cmap[ord(c)].removeprefix("cid")) for c in text]
    subsetter = subset.Subsetter(subset.Options())
    subsetter.populate(unicodes=[ord(c) for c in text])
    subsetter.subset(font)
    data = io.BytesIO()
    font.save(data)
    pdf = pikepdf.new()
    file = pdf.make_stream(data.getvalue())
    file.Subtype = pikepdf.Name.OpenType
    descriptor = pdf.make_indirect(pikepdf.Dictionary(
        Type=pikepdf.Name.FontDescriptor, FontName=pikepdf.Name("/NotoSansCJKjp-Regular"), Flags=4,
        FontBBox=[-1002, -1048, 2928, 1808], ItalicAngle=0, Ascent=880, Descent=-120, CapHeight=733, StemV=80,
        FontFile3=file))
    descendant = pikepdf.Dictionary(
        Type=pikepdf.Name.Font, Subtype=pikepdf.Name.CIDFontType0, BaseFont=pikepdf.Name("/NotoSansCJKjp-Regular"),
        CIDSystemInfo=pikepdf.Dictionary(Registry="Adobe", Ordering="Identity", Supplement=0),
        FontDescriptor=descriptor, DW=1000)
    type0 = pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type0,
                               BaseFont=pikepdf.Name("/NotoSansCJKjp-Regular"), Encoding=pikepdf.Name("/Identity-H"),
                               DescendantFonts=[pdf.make_indirect(descendant)])
    page = pdf.add_blank_page(page_size=(612, 792))
    page.Resources = pikepdf.Dictionary(Font=pikepdf.Dictionary(F1=pdf.make_indirect(type0)))
    codes = "".join("%04X" % cid for cid in cids)
    page.Contents = pdf.make_stream(f"BT /F1 24 Tf 72 100 Td <{codes}> Tj ET".encode())
    out = io.BytesIO()
    pdf.save(out)
    return out.getvalue()


@pytest.mark.parametrize("trace, build, program, text", [
    ("TrueType, through its cmap", inserted_without_to_unicode, LIBERATION_SANS, "Hello Wörld Ωμέγα"),
    ("OpenType CFF, CID-keyed, through its cmap and charset", opentype_cff_page,
     NOTO_CJK + "/NotoSansCJK-Regular.ttc", "日本語 テスト"),
])
def test_embedded_cid_font_without_to_unicode(trace, build, program, text):
    if not os.path.exists(program):
        pytest.skip(program + " is not installed (scripts/install-deps installs it)")
    assert pagewren.open_bytes(build(program, text))[0].get_text().strip() == text, trace


@pytest.mark.parametrize("base_font, code, text", [
    ("Symbol", 0xE5, "\u2211"),
    ("Symbol", 0xD6, "\u221a"),
    ("Symbol", 0x61, "\u03b1"),
    ("ZapfDingbats", 0xA1, "\u2761"),
    ("ZapfDingbats", 0x34, "\u2714"),
])
def test_symbolic_standard_fonts_read_their_whole_encoding(base_font, code, text):
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /%s >>" % base_font.encode()
    pdf = make_pdf([b"BT /F2 24 Tf 72 700 Td <%02X> Tj ET" % code], objects_extra={100: font},
                   font_objects={"F2": 100})
    assert pagewren.open_bytes(pdf)[0].get_text().strip() == text, (base_font, hex(code))
