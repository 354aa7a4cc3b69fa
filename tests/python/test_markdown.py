"""markdown_to_pdf: the bytes it writes for small documents, its argument
and error handling, images, fonts and anchors, and whole documents judged
by qpdf --check, pdftotext, pdffonts, pdfimages, pypdf and pikepdf."""
import base64
import hashlib
import inspect
import io
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import warnings

import numpy
import pikepdf
import pypdf
import pytest
from PIL import Image

from fontfaces import build_font, liberation_sans
from pagewren import _core

ROOT = pathlib.Path(__file__).resolve().parents[2]
QPDF = shutil.which("qpdf")
PDFTOTEXT = shutil.which("pdftotext")
PDFFONTS = shutil.which("pdffonts")
PDFIMAGES = shutil.which("pdfimages")


def objects(pdf):
    """{number: object text} of a PDF written without object streams."""
    return {int(m.group(1)): m.group(2) for m in re.finditer(rb"(\d+) 0 obj\n(.*?)\nendobj", pdf, re.S)}


def content_of(pdf, page=0):
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        return doc.pages[page].Contents.read_bytes()


def check_qpdf(tmp_path, pdf, name="out.pdf"):
    path = tmp_path / name
    path.write_bytes(pdf)
    if QPDF:
        subprocess.run([QPDF, "--check", str(path)], check=True, capture_output=True)
    return path


def text_of(path):
    if not PDFTOTEXT:
        pytest.skip("pdftotext (poppler-utils) is not installed")
    return subprocess.run([PDFTOTEXT, "-enc", "UTF-8", str(path), "-"], check=True, capture_output=True,
                          text=True).stdout


def png_bytes(im):
    b = io.BytesIO()
    im.save(b, "PNG")
    return b.getvalue()


def data_uri(data):
    return "data:;base64," + base64.b64encode(data).decode()


# ---- the bytes of small documents ----

def test_empty_and_hello(tmp_path):
    empty = _core.markdown_to_pdf("")
    assert empty.startswith(b"%PDF-1.7\n")
    assert b"/MediaBox [0.0 0.0 595.32 841.92]" in empty
    assert b"/Outlines" not in empty and b"/Font" not in empty
    with pikepdf.open(io.BytesIO(empty)) as doc:
        assert len(doc.pages) == 1

    hello = _core.markdown_to_pdf("Hello")
    check_qpdf(tmp_path, hello)
    with pikepdf.open(io.BytesIO(hello)) as doc:
        page = doc.pages[0]
        assert page.obj.objgen == (5, 0)
        assert page.Resources.Font.F0.objgen == (3, 0)
        assert page.Resources.Font.F0.BaseFont == "/Helvetica"
        assert page.Resources.Font.F0.Encoding == "/WinAnsiEncoding"
    assert content_of(hello) == b"BT\n/F0 11 Tf\n0 0 0 rg\n1 0 0 1 72 761.12 Tm\n(Hello) Tj\nET\n"


def test_heading_link_and_outline_destinations(tmp_path):
    pdf = _core.markdown_to_pdf("# Title\n\n[go](#title)")
    check_qpdf(tmp_path, pdf)
    content = content_of(pdf)
    assert b"/F1 22 Tf" in content and b"1 0 0 1 72 752.32 Tm" in content
    assert pdf.count(b"/Dest [6 0 R /XYZ null 769.92 null]") == 2  # the link and the outline item
    reader = pypdf.PdfReader(io.BytesIO(pdf))
    assert [o.title for o in reader.outline] == ["Title"]


def test_keywords_given_as_none_keep_the_defaults():
    def without_id(pdf):
        return re.sub(rb"/ID \[<[0-9a-fA-F]*> ?<[0-9a-fA-F]*>\]", b"", pdf)

    plain = without_id(_core.markdown_to_pdf("Hello"))
    for name in ("page_width", "page_height", "margin_top", "margin_right", "margin_bottom", "margin_left",
                 "body_font_size", "font", "cjk_font", "base_dir"):
        assert without_id(_core.markdown_to_pdf("Hello", **{name: None})) == plain, name
    custom = _core.markdown_to_pdf("Hello", page_width=300, page_height=400.5, margin_left=10, body_font_size=9)
    assert b"/MediaBox [0.0 0.0 300.0 400.5]" in custom
    assert b"/F0 9 Tf" in content_of(custom) and b"1 0 0 1 10 " in content_of(custom)


def test_text_strings():
    content = content_of(_core.markdown_to_pdf("é € (a) \\\\ ~x~"))
    assert b"(\xe9 \x80 \\(a\\) \\\\ ~x~) Tj" in content
    assert b"/F4 " not in content


# ---- arguments and errors ----

GEOMETRY = "unsupported: markdown_to_pdf: page geometry must be finite and non-negative"


@pytest.mark.parametrize("kwargs, message", [
    ({"body_font_size": 0}, "unsupported: markdown_to_pdf: body_font_size must be positive"),
    ({"body_font_size": -1}, GEOMETRY),
    ({"body_font_size": math.nan}, GEOMETRY),
    ({"margin_top": math.inf}, GEOMETRY),
    ({"page_width": -0.5}, GEOMETRY),
    ({"page_width": 165.9}, "unsupported: markdown_to_pdf: margins leave no usable content area"),
    ({"font": b"not a font"}, "unsupported: fontfile: not a parseable TTF/OTF or face index out of bounds"),
])
def test_option_errors(kwargs, message):
    with pytest.raises(_core.PdfUnsupportedError) as e:
        _core.markdown_to_pdf("x", **kwargs)
    assert str(e.value) == message


def test_accepted_edges():
    assert _core.markdown_to_pdf("x", page_width=166).startswith(b"%PDF")
    assert _core.markdown_to_pdf("x", margin_top=-0.0, margin_left=-0.0).startswith(b"%PDF")


@pytest.mark.parametrize("kwargs, name", [
    ({"links": 1}, "links"), ({"links": None}, "links"), ({"toc": None}, "toc"),
    ({"font": 12}, "font"), ({"base_dir": 5}, "base_dir"), ({"page_width": "1"}, "page_width"),
])
def test_argument_types(kwargs, name):
    with pytest.raises(TypeError) as e:
        _core.markdown_to_pdf("x", **kwargs)
    assert name in "".join(getattr(e.value, "__notes__", [])) + str(e.value)
    if name == "font":  # a path (str or os.PathLike) or bytes
        assert str(e.value) == "'int' object is not an instance of 'str, os.PathLike or bytes'"


def test_signature():
    assert str(inspect.signature(_core.markdown_to_pdf)) == (
        "(md, *, page_width=None, page_height=None, margin_top=None, margin_right=None, margin_bottom=None, "
        "margin_left=None, body_font_size=None, font=None, cjk_font=None, base_dir=None, links=True, toc=True)")


def test_only_md_is_positional():
    with pytest.raises(TypeError):
        _core.markdown_to_pdf("x", 300)
    with pytest.raises(TypeError):
        _core.markdown_to_pdf(b"x")


def test_remote_and_table_images_become_their_alternative_text(tmp_path):
    (tmp_path / "a b.png").write_bytes(png_bytes(Image.new("RGB", (4, 4), (9, 9, 9))))
    cases = [
        # (Markdown, text drawn, remote URLs warned about)
        ("![logo](HTTPS://x/a.png)", "logo", ["HTTPS://x/a.png"]),
        ("[![ci](ftp://x/b.svg)](https://x/run) ![ci](ftp://x/b.svg)", "ci ci", ["ftp://x/b.svg"]),
        ("| a | b |\n|---|---|\n| ![pic](a%20b.png) | x |", "a b\npic x", []),
        ("![local](a%20b.png)", "", []),
    ]
    for md, text, urls in cases:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            pdf = _core.markdown_to_pdf(md, base_dir=str(tmp_path))
        assert [str(w.message) for w in caught] == [
            "markdown_to_pdf: remote image not fetched, drawn as its alternative text: " + u for u in urls], md
        assert text_of(check_qpdf(tmp_path, pdf)).split() == text.split(), md
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        assert "/Im0" in doc.pages[0].Resources.XObject  # "%20" read as a space
    # File failures name the image: its source in the text, the file read as
    # the exception's filename.
    (tmp_path / "bad.png").write_bytes(b"\x89PNG\r\n\x1a\n broken")
    with pytest.raises(FileNotFoundError) as e:
        _core.markdown_to_pdf("ok\n\n![](img/missing.png)\n\n![](bad.png)", base_dir=str(tmp_path))
    assert e.value.errno == 2 and e.value.filename == str(tmp_path / "img" / "missing.png")
    assert str(e.value) == ('[Errno 2] markdown_to_pdf: image "img/missing.png" cannot be read '
                            "(No such file or directory): '%s'" % (tmp_path / "img" / "missing.png"))
    with pytest.raises(FileNotFoundError) as e:
        _core.markdown_to_pdf("![](/nonexistent/x.png)")
    assert e.value.filename == "/nonexistent/x.png"
    with pytest.raises(_core.PdfUnsupportedError) as e:
        _core.markdown_to_pdf("![](bad.png)", base_dir=str(tmp_path))
    assert str(e.value) == 'unsupported: markdown_to_pdf: image decode failed (image "bad.png")'
    with pytest.raises(_core.PdfUnsupportedError) as e:
        _core.markdown_to_pdf("![](a.png)")
    assert str(e.value) == "unsupported: markdown_to_pdf: relative image path requires base_dir"
    with pytest.raises(_core.PdfUnsupportedError) as e:
        _core.markdown_to_pdf("![](data:;base64,@@@)")
    assert str(e.value) == "unsupported: markdown_to_pdf: invalid base64 in data: URI"


def test_hostile_inputs_end_quickly(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    table = "|" + "a|" * 4000 + "\n|" + "-|" * 4000 + "\n" + "x\n" * 4000
    cases = [
        ("> " * 100000, None),
        (table, "unsupported: markdown_to_pdf: table too large"),
        ("|a" * 60000 + "\n|-|\n", "unsupported: markdown_to_pdf: table too large"),
        ("![](/dev/zero)", 'unsupported: markdown_to_pdf: image path leaves base_dir (image "/dev/zero")'),
        ("![](fifo)", 'unsupported: markdown_to_pdf: image file is not a regular file (image "fifo")'),
        ("*" * 50000 + "a" + "*" * 50000, None),
        ("[" * 100000, None),
    ]
    for md, error in cases:
        start = time.perf_counter()
        if error is None:
            pdf = _core.markdown_to_pdf(md, base_dir=str(tmp_path))
            check_qpdf(tmp_path, pdf)
        else:
            with pytest.raises(_core.PdfUnsupportedError) as e:
                _core.markdown_to_pdf(md, base_dir=str(tmp_path))
            assert str(e.value) == error
        # Generous for sanitizer-free builds on a loaded machine; the work
        # itself takes well under a second.
        assert time.perf_counter() - start < 5, md[:20]
    with pytest.raises(_core.PdfUnsupportedError) as e:
        _core.markdown_to_pdf("![](/dev/zero)")
    assert str(e.value) == 'unsupported: markdown_to_pdf: image file is not a regular file (image "/dev/zero")'


def test_images_stay_inside_base_dir(tmp_path):
    base = tmp_path / "docs"
    (base / "sub").mkdir(parents=True)
    png = png_bytes(Image.new("L", (2, 2), 0))
    (base / "sub" / "in.png").write_bytes(png)
    (tmp_path / "secret.png").write_bytes(png)
    (base / "link_out.png").symlink_to(tmp_path / "secret.png")
    (base / "dir_out").symlink_to(tmp_path)
    (base / "link_in.png").symlink_to(base / "sub" / "in.png")
    cases = [
        ("sub/in.png", None),
        ("./sub/../sub/in.png", None),
        (str(base / "sub" / "in.png"), None),  # absolute, inside
        ("link_in.png", None),  # a link that stays inside
        ("../secret.png", "leaves"),
        ("sub/../../secret.png", "leaves"),
        (str(tmp_path / "secret.png"), "leaves"),  # absolute, outside
        ("link_out.png", "leaves"),  # a link out
        ("dir_out/secret.png", "leaves"),  # through a linked folder
        ("../docs-other/x.png", "leaves"),  # a sibling whose name starts like the folder
    ]
    for source, error in cases:
        md = "text\n\n![](" + source + ")"
        for base_dir in (str(base), str(base) + "/"):
            if error is None:
                pdf = _core.markdown_to_pdf(md, base_dir=base_dir)
                assert b"/Im0 Do" in content_of(pdf), source
            else:
                with pytest.raises(_core.PdfUnsupportedError) as e:
                    _core.markdown_to_pdf(md, base_dir=base_dir)
                assert str(e.value) == ('unsupported: markdown_to_pdf: image path leaves base_dir (image "%s")'
                                        % source), source


# ---- images ----

def test_data_uri_png_is_placed_and_composited_over_white(tmp_path):
    rgba = numpy.zeros((1000, 2000, 4), dtype=numpy.uint8)
    rgba[..., 0] = 200
    rgba[..., 3] = 255
    rgba[0, 0] = (10, 20, 30, 0)  # fully transparent
    md = "![x](" + data_uri(png_bytes(Image.fromarray(rgba, "RGBA"))) + ")"
    pdf = _core.markdown_to_pdf(md, page_width=544, page_height=744)
    assert content_of(pdf) == b"q\n400 0 0 200 72 472 cm\n/Im0 Do\nQ\n"
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        image = pikepdf.PdfImage(doc.pages[0].Resources.XObject.Im0).as_pil_image()
    assert image.mode == "RGB" and image.size == (2000, 1000)
    assert image.getpixel((0, 0)) == (255, 255, 255)
    assert image.getpixel((1, 0)) == (200, 0, 0)
    if PDFIMAGES:
        path = check_qpdf(tmp_path, pdf)
        subprocess.run([PDFIMAGES, "-png", str(path), str(tmp_path / "img")], check=True)
        with Image.open(tmp_path / "img-000.png") as extracted:
            assert extracted.convert("RGB").getpixel((0, 0)) == (255, 255, 255)


def test_image_files_and_jpeg_pass_through(tmp_path):
    grey = Image.fromarray(numpy.arange(64, dtype=numpy.uint8).reshape(8, 8), "L")
    (tmp_path / "sub").mkdir()
    grey.save(tmp_path / "sub" / "g.png")
    jpeg = io.BytesIO()
    Image.new("CMYK", (30, 20), (0, 50, 100, 0)).save(jpeg, "JPEG")
    (tmp_path / "c.jpg").write_bytes(jpeg.getvalue())
    md = "![](sub/../sub/g.png)\n\n![](c.jpg)\n\n![](" + str(tmp_path / "sub" / "g.png") + ")"
    pdf = _core.markdown_to_pdf(md, base_dir=str(tmp_path))
    check_qpdf(tmp_path, pdf)
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        xobjects = doc.pages[0].Resources.XObject
        assert sorted(xobjects.keys()) == ["/Im0", "/Im1", "/Im2"]
        assert xobjects.Im0.ColorSpace == "/DeviceGray" and xobjects.Im0.Filter == "/FlateDecode"
        assert xobjects.Im1.ColorSpace == "/DeviceCMYK" and xobjects.Im1.Filter == "/DCTDecode"
        assert list(xobjects.Im1.Decode) == [1, 0, 1, 0, 1, 0, 1, 0]
        assert xobjects.Im1.read_raw_bytes() == jpeg.getvalue()
        assert numpy.array_equal(numpy.asarray(pikepdf.PdfImage(xobjects.Im2).as_pil_image()), numpy.asarray(grey))


def test_cmyk_frames_become_rgb():
    # Each channel 255 (1 - c)(1 - k): c = m = 0.2, y = 1, k = 0.2 of 255.
    tiff = io.BytesIO()
    Image.new("CMYK", (4, 2), (51, 0, 255, 51)).save(tiff, "TIFF")
    pdf = _core.markdown_to_pdf("![](" + data_uri(tiff.getvalue()) + ")")
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        image = doc.pages[0].Resources.XObject.Im0
        assert image.ColorSpace == "/DeviceRGB"
        assert pikepdf.PdfImage(image).as_pil_image().getpixel((0, 0)) == (163, 204, 0)


# ---- links ----

def test_only_web_links_are_written(tmp_path):
    cases = [
        ("javascript:alert(1)", False),
        ("JavaScript:alert(1)", False),
        (" jAvAsCrIpT:alert(1)", False),
        ("java&#x09;script:alert(1)", False),  # a tab, as an entity
        ("java&#x0A;script:alert(1)", False),
        ("jav&#x200B;ascript:alert(1)", False),  # a zero-width space
        ("&#x01;javascript:alert(1)", False),
        ("https://example.org/javascript:x", True),
        ("javascripts:x", False),
        ("vbscript:msgbox(1)", False),
        ("data:text/html;base64,PGI+eDwvYj4=", False),
        ("file:///etc/passwd", False),
        ("relative/page.html", False),
        ("FTP://example.org/x", True),
        ("mailto:someone@example.org", True),
        ("#title", True),
    ]
    for target, written in cases:
        pdf = _core.markdown_to_pdf("# Title\n\n[click](<" + target + ">) here")
        check_qpdf(tmp_path, pdf)
        with pikepdf.open(io.BytesIO(pdf)) as doc:
            annots = len(doc.pages[0].get("/Annots", []))
        assert annots == (1 if written else 0), target
        assert b"script:" not in pdf or written, target
        assert "click here" in text_of(check_qpdf(tmp_path, pdf)), target  # the text stays


# ---- fonts ----

def test_winansi_punctuation_is_drawn(tmp_path):
    text = "\u201cquotes\u201d \u2018single\u2019 \u2014 dashes \u2013 \u20ac 5 \u2026 \u2022 \u2122 \u0152uvre \u0160 \u017e \u0192"
    pdf = _core.markdown_to_pdf(text + "\n\n`" + text + "`")
    path = check_qpdf(tmp_path, pdf)
    assert text_of(path).split() == text.split() * 2
    content = content_of(pdf)
    assert b"(\x93quotes\x94 \x91single\x92 \x97 dashes \x96 \x80 5 \x85 \x95 \x99 \x8cuvre \x8a \x9e \x83) Tj" in content
    # Only what WinAnsi lacks falls back: to the covering system face.
    if os.path.exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"):
        arrow = _core.markdown_to_pdf("a \u2192 b")
        assert b"(a ) Tj" in content_of(arrow) and b"/F7 11 Tf" in content_of(arrow)
        check_qpdf(tmp_path, arrow, "arrow.pdf")
        assert _core.open_bytes(arrow)[0].get_text().split() == ["a", "\u2192", "b"]


def test_cff_body_font_and_cjk_collection(tmp_path):
    fonts = {}
    for key, path in [("font", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"),
                      ("cjk_font", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")]:
        if not os.path.exists(path):
            pytest.skip(path + " is not installed (scripts/install-deps installs it)")
        fonts[key] = pathlib.Path(path).read_bytes()
    md = "# Fonts\n\nPlain text, \u4e2d\u6587\u6587\u672c and \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8.\n"
    pdf = _core.markdown_to_pdf(md, **fonts)
    path = check_qpdf(tmp_path, pdf)
    assert len(pdf) * 20 < len(fonts["cjk_font"])
    text = text_of(path)
    assert "\u4e2d\u6587\u6587\u672c" in text and "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8" in text
    assert "Plain text," in text
    if PDFFONTS:
        listing = subprocess.run([PDFFONTS, str(path)], check=True, capture_output=True, text=True).stdout
        assert re.search(r"[A-Z]{6}\+NimbusSans-Regular\s+CID Type 0C \(OT\)\s+Identity-H\s+yes\s+yes\s+yes", listing), listing
        # A CID-keyed subset goes in as its bare CFF program.
        assert re.search(r"[A-Z]{6}\+NotoSansCJKjp-Regular\s+CID Type 0C\s+Identity-H\s+yes\s+yes\s+yes",
                         listing), listing
    # The CJK font alone, for CJK and for text the standard fonts cannot show.
    only_cjk = _core.markdown_to_pdf("\u65e5\u672c\u8a9e \u2192 ok", cjk_font=fonts["cjk_font"])
    assert text_of(check_qpdf(tmp_path, only_cjk, "cjk.pdf")).split() == ["\u65e5\u672c\u8a9e", "\u2192", "ok"]


def test_body_font_is_embedded_as_a_subset(tmp_path):
    pdf = _core.markdown_to_pdf("# Heading\n\nBody text `code` é", font=liberation_sans())
    path = check_qpdf(tmp_path, pdf)
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        fonts = doc.pages[0].Resources.Font
        assert sorted(fonts.keys()) == ["/F4", "/F5"]
        assert fonts.F5.Subtype == "/Type0" and fonts.F5.Encoding == "/Identity-H"
    if PDFFONTS:
        listing = subprocess.run([PDFFONTS, str(path)], check=True, capture_output=True, text=True).stdout
        assert re.search(r"\+LiberationSans\s+CID TrueType\s+Identity-H\s+yes\s+yes", listing), listing
    text = text_of(path)
    assert "Heading" in text and "Body text code é" in text
    # A bytearray and a list of integers are byte sequences too.
    assert _core.markdown_to_pdf("x", font=bytearray(liberation_sans()))[:5] == b"%PDF-"


def test_cjk_fallback(tmp_path):
    cjk = build_font("日本語€", ps_name="Synth-CJK")
    pdf = _core.markdown_to_pdf("日本語 € ok", cjk_font=cjk)
    path = check_qpdf(tmp_path, pdf)
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        assert sorted(doc.pages[0].Resources.Font.keys()) == ["/F0", "/F6"]
    assert text_of(path).split() == ["日本語", "€", "ok"]
    assert b"(\x80) Tj" in content_of(_core.markdown_to_pdf("€"))
    # A character no face has: "?" and one warning for each.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pdf = _core.markdown_to_pdf("日本 日 €")
    assert b"(?? ? \x80) Tj" in content_of(pdf)
    assert [str(w.message) for w in caught] == ["markdown_to_pdf: no font has a glyph for U+65E5",
                                                "markdown_to_pdf: no font has a glyph for U+672C"]


# ---- anchors and whole documents ----

def test_heading_anchors(tmp_path):
    headings = ["Intro", "Intro", "Intro", "Intro 1", "A + B & C#", "!!!"]
    anchors = ["intro", "intro-1", "intro-2", "intro-1-1", "a--b--c"]
    md = "\n\n".join("# " + h for h in headings) + "\n\n" + " ".join("[%d](#%s)" % (i, a) for i, a in enumerate(anchors))
    md += " [none](#)"
    pdf = _core.markdown_to_pdf(md)
    check_qpdf(tmp_path, pdf)
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        links = [a.Dest for a in doc.pages[0].Annots]
        outline = []
        with doc.open_outline() as o:
            outline = [item.destination for item in o.root]
    assert len(links) == len(anchors)
    for i, dest in enumerate(links):
        assert list(dest) == list(outline[i]), i


def every_block_kind():
    return "\n\n".join([
        "# Alpha heading",
        "First paragraph with *emphasis*, **strong**, `code`, ~~struck~~ and a [link](https://example.com).",
        "## Beta list",
        "- bullet one\n- bullet two\n  1. nested first\n  2. nested second\n- [x] task done\n- [ ] task open",
        "### Gamma quote",
        "> quoted words\n>\n> > deeper quote",
        "```\ncode line\n\tindented\n```",
        "---",
        "| Left | Middle | Right |\n|:-----|:------:|------:|\n| uno | dos | tres |",
        "#### Delta end",
        "Last paragraph words.",
    ])


def outline_rows(pdf):
    reader = pypdf.PdfReader(io.BytesIO(pdf))
    rows = []

    def walk(items, depth):
        for item in items:
            if isinstance(item, list):
                walk(item, depth + 1)
            else:
                rows.append((item.title, depth, reader.get_destination_page_number(item)))
    walk(reader.outline, 1)
    return rows


def test_every_block_kind(tmp_path):
    pdf = _core.markdown_to_pdf(every_block_kind(), page_height=400)
    path = check_qpdf(tmp_path, pdf)
    words = text_of(path).split()
    expected = ["Alpha", "First", "emphasis,", "strong,", "code,", "struck", "link.", "Beta", "bullet", "nested",
                "task", "Gamma", "quoted", "deeper", "code", "indented", "Left", "Middle", "Right", "uno", "dos",
                "tres", "Delta", "Last", "words."]
    positions = [words.index(w) for w in expected]
    assert positions == sorted(positions)
    rows = outline_rows(pdf)
    assert [(t, d) for t, d, _ in rows] == [("Alpha heading", 1), ("Beta list", 2), ("Gamma quote", 3),
                                             ("Delta end", 4)]
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        pages = [p.obj.objgen for p in doc.pages]
        assert len(pages) >= 2
        for title, _, page in rows:
            page_text = text_of_page(path, page)
            assert title.split()[0] in page_text


def text_of_page(path, index):
    return subprocess.run([PDFTOTEXT, "-enc", "UTF-8", "-f", str(index + 1), "-l", str(index + 1), str(path), "-"],
                          check=True, capture_output=True, text=True).stdout


@pytest.mark.parametrize("name", ["README.md", "data/LICENSES/README.md"])
def test_repository_markdown_files(tmp_path, name):
    source = ROOT / name
    md = source.read_text(encoding="utf-8")
    pdf = _core.markdown_to_pdf(md, base_dir=str(source.parent))
    path = check_qpdf(tmp_path, pdf)
    def plain(t):
        return " ".join(re.sub(r"[`*\[\]()#>|\\]", "", t.replace("_", " ")).split())

    # A line may end after a hyphen (which the reader may drop): hyphens
    # are not compared.
    text = plain(text_of(path)).replace("- ", "").replace("-", "")
    # Three words of each source line (after its first, which may be a list
    # marker), in order; lines with links, HTML or table cells are left out.
    # A comment set far to the right of a code line may be read as a column
    # of its own, after the text below it: only the code is compared.
    at = 0
    fenced = False
    for line in md.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        if fenced and "  # " in line:
            line = line.split("  # ")[0]
        if "](" in line or "<" in line or "|" in line or line.startswith("    "):
            continue
        words = plain(line).replace("-", "").split()[1:4]
        if len(words) < 3:
            continue
        found = text.find(" ".join(words), at)
        assert found >= 0, line
        at = found
    headings = [re.sub(r"^#+\s*", "", h).strip() for h in re.findall(r"^#{1,6} .*$", md, re.M)]
    assert [t for t, _, _ in outline_rows(pdf)] == headings


def test_conversions_on_many_threads_agree():
    # In a fresh interpreter, so that the threads race for the first use of
    # the parser library too.
    child = (
        "import sys, threading\n"
        "from pagewren import _core\n"
        "md = sys.stdin.read()\n"
        "results = []\n"
        "def work():\n"
        "    for _ in range(5):\n"
        "        results.append(_core.markdown_to_pdf(md))\n"
        "threads = [threading.Thread(target=work) for _ in range(8)]\n"
        "[t.start() for t in threads]\n"
        "[t.join() for t in threads]\n"
        "print(len(results), len(set(results)), results[0] == _core.markdown_to_pdf(md))\n")
    out = subprocess.run([sys.executable, "-c", child], input=every_block_kind(), capture_output=True, text=True,
                         check=True).stdout
    assert out.split() == ["40", "1", "True"]


def test_conversion_releases_the_interpreter_lock(runs_without_gil):
    # About 0.5 s on a quick machine: the probe needs well over 80 ms.
    md = "\n\n".join([every_block_kind()] * 3000)
    pdf = runs_without_gil(_core.markdown_to_pdf, md)
    assert pdf.startswith(b"%PDF-")


# ---- long blocks across pages ----

def long_blocks():
    """A paragraph, a block quote with a nested one and a code block, each
    running over several small pages; every word numbered."""
    words = [f"w{i}" for i in range(1, 4001)]
    paragraph = " ".join(words[:2500])
    quote = "> " + " ".join(words[2500:3000]) + "\n>\n> > " + " ".join(words[3000:3500]) + "\n>\n> " + words[3500]
    code = "```\n" + "\n".join(" ".join(words[i:i + 4]) for i in range(3501, 4000, 4)) + "\n```"
    return words, f"# Start\n\n{paragraph}\n\n{quote}\n\n{code}\n\n[back](#start)\n"


def test_long_blocks_run_across_pages(tmp_path):
    words, md = long_blocks()
    pdf = _core.markdown_to_pdf(md, page_width=300, page_height=300, margin_top=20, margin_bottom=20)
    path = check_qpdf(tmp_path, pdf)
    assert text_of(path).split() == ["Start"] + words + ["back"]
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        assert len(doc.pages) > 20
    # Pinned drawing: pages handed on as they fill must draw what a layout
    # of the whole document at once draws (the content streams as decoded,
    # whatever compressor wrote them).
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        drawn = b"".join(page.Contents.read_bytes() for page in doc.pages)
    assert hashlib.sha256(drawn).hexdigest() == "8a8ad337f083c8bf082a5f47ef83743e49ba85cab4ad6e0a48f90c5664e6006f"
