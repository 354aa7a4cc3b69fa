"""Fonts measured and embedded as they are: Font widths from the program's
own advances, every character of a registered collection face written,
text boxes that keep their text inside, one shared subset per font file and
document, and Markdown that never loses a document or a character. Judged
with fontTools, pikepdf, pdftotext and qpdf; only fonts that
scripts/install-deps installs, by fixed paths."""
import io
import os
import re
import subprocess
import warnings

import pytest

import textpdf
from editpdf import new_doc, saved
from pagewren import _core

pikepdf = pytest.importorskip("pikepdf")
ttLib = pytest.importorskip("fontTools.ttLib")

LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
NIMBUS = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
NOTO_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"

# Thirty ideographs of everyday Chinese.
CJK_30 = "\u7684\u4e00\u662f\u4e0d\u4e86\u4eba\u6211\u5728\u6709\u4ed6\u8fd9\u4e2d\u5927\u6765\u4e0a" \
         "\u56fd\u4e2a\u5230\u8bf4\u4eec\u4e3a\u5b50\u548c\u4f60\u5730\u51fa\u9053\u4e5f\u65f6\u5e74"


def need(*paths):
    for p in paths:
        if not os.path.exists(p):
            pytest.skip(p + " is not installed (scripts/install-deps installs it)")


def bbox_words(path):
    """(word, x0, y0, x1, y1) of pdftotext -bbox, top-down page space."""
    out = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return [(m.group(5), *map(float, m.group(1, 2, 3, 4)))
            for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>',
                                 out)]


# ---------------------------------------------------------------------------
# Each behaviour the release promises, one case each.


def case_font_widths_are_the_programs():
    need(LIBERATION, NIMBUS, NOTO_CJK)
    text = "Wide \u00e9 text \u4e2d\u6587"
    for path, index in [(LIBERATION, 0), (NIMBUS, 0), (NOTO_CJK, 2)]:
        print("widths of", path, "face", index)
        ref = ttLib.TTFont(path, fontNumber=index) if path.endswith(".ttc") else ttLib.TTFont(path)
        upem = ref["head"].unitsPerEm
        cmap, hmtx = ref.getBestCmap(), ref["hmtx"]
        expected = [hmtx[cmap.get(ord(c), ".notdef")][0] / upem for c in text]
        font = _core.Font(fontfile=path, index=index)
        assert font.char_lengths(text, 10) == pytest.approx([e * 10 for e in expected], abs=1e-9)
        assert font.text_length(text, 10) == pytest.approx(sum(expected) * 10, abs=1e-9)
        assert font.glyph_advance(ord("W")) == pytest.approx(expected[0], abs=1e-12)
    # "中文字体" in the simplified-Chinese face at 10 pt: four full-width glyphs.
    assert _core.Font(fontfile=NOTO_CJK, index=2).text_length("\u4e2d\u6587\u5b57\u4f53", 10) == pytest.approx(40.0)


def case_every_cmap_code_point_of_a_cjk_collection_inserts(tmp_path):
    need(NOTO_CJK)
    code_points = sorted(ttLib.TTFont(NOTO_CJK, fontNumber=0).getBestCmap())
    chars = [chr(c) for c in code_points if c > 0x20 and not (0xD800 <= c <= 0xDFFF) and chr(c).isprintable()]
    doc = new_doc()
    page = doc[0]
    page.insert_font("cjk", fontfile=NOTO_CJK)
    lines = ["".join(chars[i:i + 400]) for i in range(0, len(chars), 400)]
    assert page.insert_text((10, 20), "\n".join(lines), fontname="cjk", fontsize=1) == len(lines)
    # Characters that share their glyph with another read back as written.
    page.insert_text((10, 700), "\u4e00\u65e5\u672c\u2018x\u2019\u3008\u3009\u30fb", fontname="cjk")
    path = saved(doc, tmp_path, "all.pdf")
    assert "\u4e00\u65e5\u672c\u2018x\u2019\u3008\u3009\u30fb" in _core.open(str(path))[0].get_text()


def case_cjk_paragraph_stays_inside_its_box(tmp_path):
    need(NOTO_CJK)
    paragraph = (CJK_30 + "\u3002") * 6
    box = (72, 100, 272, 400)
    doc = new_doc()
    free = doc[0].insert_textbox(box, paragraph, fontfile=NOTO_CJK, fontsize=10)
    assert free >= 0
    overfull = doc[0].insert_textbox((300, 100, 400, 130), paragraph, fontfile=NOTO_CJK, fontsize=10)
    assert overfull < 0
    path = saved(doc, tmp_path, "box.pdf")
    words = bbox_words(path)
    inside = [w for w in words if w[1] < 290]
    assert "".join(w[0] for w in inside) == paragraph
    for word, x0, y0, x1, y1 in inside:
        assert box[0] - 0.01 <= x0 and x1 <= box[2] + 0.01 and box[1] - 0.01 <= y0 and y1 <= box[3] + 0.01, word
    # The overfull box writes only the lines that fit, inside it.
    for word, x0, y0, x1, y1 in (w for w in words if w[1] >= 290):
        assert 300 - 0.01 <= x0 and x1 <= 400.01 and 99.99 <= y0 and y1 <= 130.01, word


def case_one_small_font_for_twenty_pages(tmp_path):
    need(NOTO_CJK)
    doc = _core.open_bytes(textpdf.make_pdf([b""] * 20))
    for i, page in enumerate(doc):
        page.insert_text((72, 100), CJK_30[i % 10:i % 10 + 20], fontfile=NOTO_CJK)
        page.insert_textbox((72, 200, 400, 400), CJK_30[::-1][:15], fontfile=NOTO_CJK)
    path = saved(doc, tmp_path, "twenty.pdf")
    with pikepdf.open(path) as pdf:
        fonts = {objgen for page in pdf.pages for _, f in page.Resources.Font.items()
                 for objgen in [f.objgen] if f.Subtype == "/Type0"}
        assert len(fonts) == 1
        program = pdf.get_object(next(iter(fonts))).DescendantFonts[0].FontDescriptor.FontFile3
        size = len(program.read_raw_bytes())
    assert size < 40_000, size
    assert path.stat().st_size < 80_000
    text = _core.open(str(path))[5].get_text()
    assert CJK_30[5:25] in text


def case_markdown_with_a_remote_badge(tmp_path):
    md = ("# Project\n\n[![build status](https://ci.example/badge.svg)](https://ci.example/run) and "
          "![coverage](http://cov.example/c.svg) ![coverage](http://cov.example/c.svg)\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pdf = _core.markdown_to_pdf(md)
    messages = [str(w.message) for w in caught if w.category is RuntimeWarning]
    assert sorted(messages) == [
        "markdown_to_pdf: remote image not fetched, drawn as its alternative text: http://cov.example/c.svg",
        "markdown_to_pdf: remote image not fetched, drawn as its alternative text: https://ci.example/badge.svg"]
    doc = _core.open_bytes(pdf)
    assert "build status and coverage coverage" in doc[0].get_text()
    assert [link["uri"] for link in doc[0].get_links()] == ["https://ci.example/run"]


def case_cyrillic_code_with_a_covering_font(tmp_path):
    need(DEJAVU)
    md = "Код: `привет, мир`\n\n```\nфункция main() {}\n```\n"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pdf = _core.markdown_to_pdf(md, font=DEJAVU)
    text = _core.open_bytes(pdf)[0].get_text()
    assert "Код: привет, мир" in text and "функция main() {}" in text


CASES = [
    case_font_widths_are_the_programs,
    case_every_cmap_code_point_of_a_cjk_collection_inserts,
    case_cjk_paragraph_stays_inside_its_box,
    case_one_small_font_for_twenty_pages,
    case_markdown_with_a_remote_badge,
    case_cyrillic_code_with_a_covering_font,
]


@pytest.mark.parametrize("case", CASES, ids=[c.__name__[5:] for c in CASES])
def test_font_fidelity(case, tmp_path):
    if case.__code__.co_argcount:
        case(tmp_path)
    else:
        case()
