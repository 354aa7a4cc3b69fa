"""Annotations from Python: the Page creators, listings and deletion, judged
by the dictionaries written, by qpdf, pypdf and pdftoppm, and by our own
renderer next to pdftoppm."""
import io
import re
import shutil
import subprocess

import numpy as np
import pytest

import textpdf
from editpdf import new_doc, saved
from pagewren import _core

needs_pdftoppm = pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="pdftoppm not installed")


@pytest.fixture(autouse=True)
def default_stem():
    _core.TOOLS.set_annot_stem("vorn")
    yield
    _core.TOOLS.set_annot_stem("vorn")


def key(doc, xref, name):
    return doc.xref_get_key(xref, name)


def appearance(doc, xref):
    m = re.match(r"<</N (\d+) 0 R>>", key(doc, xref, "AP"))
    return doc.xref_stream(int(m.group(1)))


def test_text_annotation_with_popup():
    doc = new_doc()
    page = doc[0]
    annot = page.add_text_annot((100, 100), "hi")
    assert key(doc, annot.xref, "Rect") == "[100.0 672.0 118.0 692.0]"
    popup = annot.popup_xref
    assert key(doc, popup, "Rect") == "[118.0 572.0 318.0 692.0]"
    assert key(doc, page.xref, "Annots") == "[%d 0 R %d 0 R]" % (annot.xref, popup)
    assert key(doc, annot.xref, "NM") == "(vorn-A0)"
    assert page.add_caret_annot((0, 0)).info()["id"] == "vorn-A1"
    # The popup is not listed.
    assert page.annot_xrefs() == [annot.xref, annot.xref + 3]
    assert page.annot_names() == ["vorn-A0", "vorn-A1"]
    assert [a.type_string for a in page.annots()] == ["Text", "Caret"]
    assert page.first_annot.xref == annot.xref


def test_ids_and_stem():
    objects = {100: b"<< /Type /Annot /Subtype /Square /Rect [0 0 1 1]/NM (vorn-A0) >>",
               101: b"<< /Type /Annot /Subtype /Square /Rect [0 0 1 1]/NM (vorn-A2) >>"}
    doc = _core.open_bytes(textpdf.make_pdf([b""], page_extra=b" /Annots [100 0 R 101 0 R]",
                                            objects_extra=objects))
    assert doc[0].add_line_annot((0, 0), (1, 1)).info()["name"] == "vorn-A1"
    assert _core.TOOLS.set_annot_stem("x") == "x"
    assert new_doc()[0].add_rect_annot((0, 0, 1, 1)).info()["id"] == "x-A0"


@pytest.mark.parametrize("make, kind, content", [
    (lambda p: p.add_line_annot((10, 10), (50, 30)), "Line", b"1 w\n0 0 0 RG\n10 782 m\n50 762 l\nS\n"),
    (lambda p: p.add_redact_annot((10, 20, 110, 70)), "Redact", b"1 w\n0 0 0 RG\n10.5 722.5 99 49 re\nS\n"),
    (lambda p: p.add_caret_annot((0, 0)), "Caret", b"0 0 1 rg\n-1 777.5 m\n9 791.5 l\n19 777.5 l\nf\n"),
    # No colour strokes nothing: the fill covers the whole rectangle.
    (lambda p: p.add_rect_annot((10, 20, 110, 70), color=None, fill=(1, 0, 0)), "Square",
     b"1 w\n1 0 0 rg\n10 722 100 50 re\nf\n"),
    (lambda p: p.add_rect_annot((10, 20, 110, 70), color=None), "Square", b"1 w\n10 722 100 50 re\nn\n"),
    (lambda p: p.add_highlight_annot([(10, 10, 50, 10, 10, 30, 50, 30)]), "Highlight",
     b"/GSM gs\n1 1 0 rg\n10 782 m\n50 782 l\n50 762 l\n10 762 l\nh\nf\n"),
])
def test_appearances(make, kind, content):
    doc = new_doc()
    annot = make(doc[0])
    assert annot.type_string == kind
    assert appearance(doc, annot.xref) == content
    assert annot.apn_matrix() == (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


def test_entries_written():
    doc = new_doc()
    page = doc[0]
    free = page.add_freetext_annot((10, 20, 110, 70), "x", text_color=(1, 0.5, 0))
    assert key(doc, free.xref, "DA") == "(1 0.5 0 rg /Helv 11 Tf)"
    assert key(doc, page.add_caret_annot((0, 0)).xref, "Rect") == "[-1.0 777.5 19.0 791.5]"
    square = page.add_rect_annot((0, 0, 10, 10))
    assert square.colors() == {"stroke": (0.0, 0.0, 0.0), "fill": None}
    assert key(doc, page.add_rect_annot((0, 0, 10, 10), color=(2, -1, 0.5)).xref, "C") == "[1.0 0.0 0.5]"
    stamp = page.add_stamp_annot((0, 0, 90, 30), stamp="")
    assert stamp.info()["icon_name"] == "Draft" and stamp.info()["content"] == "Draft"
    assert page.add_text_annot((0, 0), "t", icon="").info()["icon_name"] == "Note"
    assert page.add_stamp_annot((0, 0, 90, 30)).info()["icon_name"] == "Approved"
    ink = page.add_ink_annot([[(0, 0), (4, 2)], ((1, 1),)])
    assert key(doc, ink.xref, "InkList") == "[[0.0 792.0 4.0 790.0] [1.0 791.0]]"
    assert page.add_highlight_annot([]).rect == (0.0, 0.0, 0.0, 0.0)
    assert key(doc, page.add_underline_annot([]).xref, "C") == "[0.0 0.0 0.0]"
    redact = page.add_redact_annot((0, 0, 1, 1), fill=(1, 0, 0), text="gone")
    assert key(doc, redact.xref, "OverlayText") == "(gone)"
    assert key(doc, redact.xref, "IC") == "[1.0 0.0 0.0]"
    assert key(doc, page.add_polyline_annot([(0, 0), (5, 5)], color=None).xref, "C") == "[]"


def test_file_content_forms():
    doc = new_doc()
    page = doc[0]
    a = page.add_file_annot((10, 10), b"\x00\x01hello", "f.bin", desc="d")
    b = page.add_file_annot((10, 10), [0, 1, 104, 101, 108, 108, 111], "f.bin")
    c = page.add_file_annot((10, 10), bytearray(b"\x00\x01hello"), "f.bin")
    assert a.get_file() == b.get_file() == c.get_file() == b"\x00\x01hello"
    assert a.file_info() == {"filename": "f.bin", "description": "d", "length": 7, "size": 7}


@pytest.mark.parametrize("call, exc, text, param", [
    (lambda p: p.add_rect_annot([0, 0, 10, 10]), TypeError, "'list' object is not an instance of 'tuple'", "rect"),
    (lambda p: p.add_line_annot((0, 0), (1, 2, 3)), ValueError,
     "expected tuple of length 2, but got tuple of length 3", "p2"),
    (lambda p: p.add_freetext_annot((0, 0, 1, 1), "x", text_color=None), TypeError, None, "text_color"),
    (lambda p: p.add_text_annot((0, 0), "x", icon=None), TypeError, None, "icon"),
    (lambda p: p.add_text_annot((0, 0), None), TypeError, "str", "text"),
    (lambda p: p.add_highlight_annot("abcd"), TypeError, "str", "quads"),
    (lambda p: p.add_highlight_annot([[0] * 8]), TypeError, "'list' object is not an instance of 'tuple'", "quads"),
    (lambda p: p.add_squiggly_annot(5), TypeError, "'int' object is not an instance of 'Sequence'", "quads"),
    (lambda p: p.add_ink_annot(["ab"]), TypeError, "str", "strokes"),
    (lambda p: p.add_file_annot((0, 0), "text", "f"), TypeError, "str", "bytes"),
    (lambda p: p.add_freetext_annot((0, 0, 1, 1), "x", align=1.5), TypeError, None, "align"),
    (lambda p: p.add_freetext_annot((0, 0, 1, 1), "x", align=2 ** 64), OverflowError, None, "align"),
    (lambda p: p.add_stamp_annot((0, 0, 1, 1), "Approved"), TypeError, "positional", None),
])
def test_argument_errors(call, exc, text, param):
    doc = new_doc()
    before = doc.xref_length()
    with pytest.raises(exc) as info:
        call(doc[0])
    if text:
        assert text in str(info.value)
    if param:
        assert "while processing '%s'" % param in "".join(getattr(info.value, "__notes__", []))
    assert doc.xref_length() == before


@pytest.mark.parametrize("call", [
    lambda p: p.add_text_annot((float("nan"), 0), "x"),
    lambda p: p.add_rect_annot((0, 0, float("inf"), 1)),
    lambda p: p.add_ink_annot([[(0, 0)], [(1, float("nan"))]]),
    lambda p: p.add_freetext_annot((0, 0, 1, 1), "x", fontsize=float("inf")),
])
def test_non_finite_numbers_are_refused(call):
    doc = new_doc()
    before = doc.xref_length()
    with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: non-finite number$"):
        call(doc[0])
    assert doc.xref_length() == before
    assert doc[0].annot_xrefs() == []


def test_page_that_is_gone():
    doc = _core.open_bytes(textpdf.make_pdf([b"", b""]))
    page = doc[1]
    doc.delete_page(1)
    before = doc.xref_length()
    with pytest.raises(_core.PdfUnsupportedError, match="^unsupported: page index out of range$"):
        page.add_caret_annot((0, 0))
    with pytest.raises(_core.PdfUnsupportedError):
        page.add_file_annot((0, 0), b"x", "f")
    assert doc.xref_length() == before
    with pytest.raises(_core.PdfSyntaxError, match="^page index 1 out of range$"):
        page.annots()
    with pytest.raises(_core.PdfSyntaxError):
        page.first_annot
    assert page.annot_xrefs() == [] and page.annot_names() == []
    with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: page index out of range$"):
        page.delete_annot(5)


def test_listings_of_odd_pages():
    objects = {100: b"<< /Subtype /Text /Rect [0 0 1 1]/NM (n)/Popup 101 0 R >>",
               101: b"<< /Subtype /Popup /Parent 100 0 R >>",
               102: b"<< /Subtype /Widget /Rect [0 0 1 1] >>",
               103: b"<< /Subtype /Projection >>"}
    doc = _core.open_bytes(textpdf.make_pdf(
        [b"", b""], objects_extra=objects,
        page_extra=b" /Annots [100 0 R 101 0 R 102 0 R 103 0 R 104 0 R << /Subtype /Text >> 7]"))
    page = doc[0]
    assert page.annot_xrefs() == [100, 102, 103, 104]
    assert page.annot_names() == ["n", "", "", ""]
    assert [a.type_string for a in page.annots()] == ["Text", "Widget", "Annot", "Annot"]
    assert repr(page.annots()[1]) == "<pagewren._core.Annot type=Widget xref=102>"
    bare = _core.open_bytes(textpdf.make_pdf([b""]))[0]
    assert bare.annots() == [] and bare.annot_xrefs() == [] and bare.annot_names() == []
    assert bare.first_annot is None


def test_a_stray_hash_in_a_name_is_kept_as_written(tmp_path):
    # A '#' that two hex digits do not follow stands for itself: the
    # annotation holding the name reads whole, as poppler reads it.
    objects = {100: b"<< /Type /Annot /Subtype /Stamp /Name /#SqtPy /Rect [100 600 250 650] /NM (s) >>"}
    doc = _core.open_bytes(textpdf.make_pdf([b""], objects_extra=objects, page_extra=b" /Annots [100 0 R]"))
    [annot] = doc[0].annots()
    assert (annot.type_string, annot.rect, doc.xref_get_key(100, "Name")) == ("Stamp", (100, 600, 250, 650), "/#23SqtPy")
    path = tmp_path / "stamp.pdf"
    doc.save(path)
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout
    assert _core.open(path)[0].annots()[0].type_string == "Stamp"


def test_delete_annot():
    doc = new_doc()
    page = doc[0]
    note = page.add_text_annot((10, 10), "note")
    popup = note.popup_xref
    square = page.add_rect_annot((0, 0, 9, 9))
    page.delete_annot(note.xref)
    assert page.annot_xrefs() == [square.xref]
    assert doc.xref_get_key(page.xref, "Annots") == "[%d 0 R]" % square.xref
    assert doc.xref_object(popup) == "null"
    # Afterwards the old handle reads defaults and refuses edits.
    assert note.rect == (0.0, 0.0, 0.0, 0.0) and note.type_string == "Annot"
    with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: annotation is not a dictionary$"):
        note.set_flags(4)
    # A number of another page, or none at all, changes nothing.
    other = _core.open_bytes(textpdf.make_pdf([b"", b""]))
    theirs = other[1].add_caret_annot((0, 0))
    assert other[0].delete_annot(theirs.xref) is None
    assert other[1].annot_xrefs() == [theirs.xref]
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        page.delete_annot(-1)


ALL_KINDS = [
    ("Text", lambda p: p.add_text_annot((30, 30), "note")),
    ("FreeText", lambda p: p.add_freetext_annot((60, 20, 200, 60), "Free text", fill_color=(0.9, 0.9, 1))),
    ("Highlight", lambda p: p.add_highlight_annot([(220, 20, 300, 20, 220, 40, 300, 40)])),
    ("Underline", lambda p: p.add_underline_annot([(320, 20, 400, 20, 320, 40, 400, 40)])),
    ("StrikeOut", lambda p: p.add_strikeout_annot([(420, 20, 500, 20, 420, 40, 500, 40)])),
    ("Squiggly", lambda p: p.add_squiggly_annot([(20, 100, 120, 100, 20, 120, 120, 120)])),
    ("Square", lambda p: p.add_rect_annot((140, 90, 200, 140), fill=(0, 0.5, 1))),
    ("Circle", lambda p: p.add_circle_annot((220, 90, 280, 140), color=(1, 0, 0))),
    ("Line", lambda p: p.add_line_annot((300, 90), (380, 140), color=(0, 0.6, 0))),
    ("Polygon", lambda p: p.add_polygon_annot([(400, 90), (460, 90), (430, 140)], fill=(1, 1, 0))),
    ("PolyLine", lambda p: p.add_polyline_annot([(480, 90), (520, 140), (560, 90)])),
    ("Ink", lambda p: p.add_ink_annot([[(20, 200), (60, 240), (100, 200)], [(20, 250), (100, 250)]])),
    ("Stamp", lambda p: p.add_stamp_annot((140, 200, 300, 250))),
    ("Caret", lambda p: p.add_caret_annot((320, 210))),
    ("FileAttachment", lambda p: p.add_file_annot((360, 210), b"attached bytes", "a.txt")),
    ("Redact", lambda p: p.add_redact_annot((400, 200, 500, 250), fill=(0, 0, 0))),
]


@pytest.fixture(scope="module")
def every_kind(tmp_path_factory):
    doc = new_doc()
    page = doc[0]
    annots = [(kind, make(page)) for kind, make in ALL_KINDS]
    path = saved(doc, tmp_path_factory.mktemp("kinds"), "kinds.pdf")
    return doc, annots, path


def test_every_kind_with_pypdf(every_kind):
    pypdf = pytest.importorskip("pypdf")
    doc, annots, path = every_kind
    assert [a.type_string for _, a in annots] == [k for k, _ in ALL_KINDS]
    reader = pypdf.PdfReader(str(path))
    listed = [a.get_object() for a in reader.pages[0]["/Annots"]]
    listed = [a for a in listed if a["/Subtype"] != "/Popup"]
    assert [a["/Subtype"] for a in listed] == ["/" + k for k, _ in ALL_KINDS]
    assert [a["/NM"] for a in listed] == ["vorn-A%d" % i for i in range(len(ALL_KINDS))]
    attachment = listed[-2]
    assert attachment["/FS"]["/EF"]["/F"].get_object().get_data() == b"attached bytes"
    assert annots[-2][1].get_file() == b"attached bytes"


@needs_pdftoppm
def test_every_kind_renders(every_kind):
    from raster_compare import agreement, pdftoppm_pages
    doc, annots, path = every_kind
    (theirs,) = pdftoppm_pages(path.read_bytes(), 72)
    for kind, annot in annots:
        x0, y0, x1, y1 = annot.rect
        box = theirs[int(792 - y1):int(792 - y0) + 1, int(x0):int(x1) + 1]
        assert (box < 200).any(), kind
    pix = doc[0].get_pixmap(dpi=72)
    ours = np.frombuffer(pix.samples, np.uint8).reshape(pix.height, pix.width, pix.n)
    mad, _ = agreement(ours, theirs)
    assert mad <= 8, mad


@needs_pdftoppm
def test_borderless_filled_boxes(tmp_path):
    from raster_compare import pdftoppm_pages
    doc = new_doc()
    page = doc[0]
    square = page.add_rect_annot((100, 100, 200, 150), color=None, fill=(0, 0, 1))
    circle = page.add_circle_annot((300, 100, 400, 200), color=None, fill=(0, 0, 1))
    for annot in (square, circle):
        assert key(doc, annot.xref, "C") is None
        assert annot.colors() == {"stroke": None, "fill": (0.0, 0.0, 1.0)}
    # Without a colour the stroked kinds stroke nothing: /C is empty (no
    # colour), and a polygon shows its fill alone.
    polygon = page.add_polygon_annot([(100, 300), (200, 300), (150, 380)], color=None, fill=(0, 0, 1))
    nothing = [page.add_line_annot((100, 500), (300, 520), color=None),
               page.add_polyline_annot([(100, 550), (300, 600)], color=None),
               page.add_ink_annot([[(100, 650), (300, 700)]], color=None)]
    for annot in [polygon] + nothing:
        print("colourless", annot.type_string)
        assert key(doc, annot.xref, "C") == "[]" and annot.colors()["stroke"] is None
    (image,) = pdftoppm_pages(saved(doc, tmp_path).read_bytes(), 72)
    blue = (image[:, :, 2] > 200) & (image[:, :, 0] < 60)
    dark = image.max(axis=2) < 100
    assert blue[101:149, 101:199].all() and blue[150, 350] and blue[320, 150]
    assert not dark.any()
    # Annot.set_colors removes a colour given as an empty tuple.
    square.set_colors(fill=())
    circle.set_colors(stroke=(1, 0, 0))
    circle.set_colors(stroke=())
    assert square.colors()["fill"] is None and key(doc, square.xref, "IC") is None
    assert key(doc, circle.xref, "C") == "[]" and circle.colors()["fill"] == (0.0, 0.0, 1.0)


def test_update_keeps_what_draws_nothing():
    objects = {100: b"<< /Subtype /Widget /Rect [0 0 9 9]/AP << /N << /On 101 0 R /Off 101 0 R >> >>/AS /On >>",
               101: textpdf.stream_object(b"/BBox [0 0 9 9]", b"0 0 9 9 re f")}
    doc = _core.open_bytes(textpdf.make_pdf([b""], page_extra=b" /Annots [100 0 R]", objects_extra=objects))
    widget = doc[0].first_annot
    before = doc.xref_object(100)
    widget.update()
    assert doc.xref_object(100) == before


def test_signatures():
    import inspect
    assert str(inspect.signature(_core.Page.add_text_annot)) == "(self, /, point, text, *, icon='Note')"
    assert str(inspect.signature(_core.Page.add_rect_annot)) == "(self, /, rect, *, color=Ellipsis, fill=None)"
    assert str(inspect.signature(_core.Page.add_file_annot)) == "(self, /, point, bytes, filename, desc=None)"
    assert str(inspect.signature(_core.Annot.update_file)) == (
        "(self, /, buffer_=None, filename=None, ufilename=None, desc=None)")
    assert _core.Page.add_ink_annot.__doc__.endswith("`strokes` is a\nlist of point lists.")
    assert _core.Annot.__module__ == "pagewren._core"
