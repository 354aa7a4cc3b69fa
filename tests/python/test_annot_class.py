"""The Annot class: properties and reading methods on odd dictionaries, the
setters' entries, popups, replies, attached files, the normal appearance,
argument conversion, and annotations of real files next to pypdf."""
import hashlib
import zlib

import pytest

import textpdf
from docpdfs import real_pdfs, skip_note
from editpdf import new_doc
from pagewren import _core


def one_annot(annot, *objects, mediabox=b"0 0 612 792"):
    """A document whose page lists object 100 (`annot`) and the further
    objects 101, 102, ..."""
    extra = {100 + i: body for i, body in enumerate((annot,) + objects)}
    doc = _core.open_bytes(textpdf.make_pdf([b""], mediabox=mediabox, objects_extra=extra,
                                            page_extra=b" /Annots [%s]" % b" ".join(b"%d 0 R" % n for n in extra)))
    return doc, doc[0].first_annot


@pytest.mark.parametrize("entries, read, expected", [
    (b"/Rect [100 200 50 20]", lambda a: a.rect, (50.0, 20.0, 100.0, 200.0)),
    (b"/Rect [1 2 3]", lambda a: a.rect, (0.0, 0.0, 0.0, 0.0)),
    (b"/C [0.5]/IC [0 0 0 1]", lambda a: a.colors(), {"stroke": (0.5, 0.5, 0.5), "fill": (0.0, 0.0, 0.0)}),
    (b"/C [1 0]", lambda a: a.colors()["stroke"], None),
    (b"/RD [1 2 3 4]", lambda a: a.rect_delta(), (1.0, 2.0, -3.0, -4.0)),
    (b"", lambda a: a.rect_delta(), None),
    (b"/CA 0", lambda a: a.opacity, 0.0),
    (b"/Border [0 0 3]", lambda a: a.border_width, 3.0),
    (b"/BS << /W 2 /S /D /D [3 2] >>", lambda a: a.border_tuple(), (2.0, "D", [3.0, 2.0])),
    (b"", lambda a: a.border_tuple(), (1.0, "S", [])),
    (b"/F 4", lambda a: a.flags, 4),
    (b"/BM /Multiply", lambda a: a.blendmode, "Multiply"),
    (b"", lambda a: a.blendmode, None),
    (b"/LE [/Circle /ROpenArrow]", lambda a: a.line_ends(), (2, 7)),
    (b"/LE [/Circle]", lambda a: a.line_ends(), (0, 0)),
    (b"/Lang (de)", lambda a: a.language, "de"),
    (b"/Open true", lambda a: a.is_open, True),
    (b"/Vertices [1 2 3 (x) 5 6]", lambda a: a.vertices(), [(1.0, 2.0), (5.0, 6.0)]),
    (b"/IRT << /a 1 >>", lambda a: a.irt_xref, 0),
    (b"/Popup null", lambda a: (a.has_popup, a.popup_xref, a.popup_rect), (True, 0, None)),
    (b"/Contents (c)/NM (n)", lambda a: a.info(),
     {"content": "c", "id": "n", "icon_name": "", "name": "n", "title": ""}),
    (b"", lambda a: a.apn_bbox(), (-2147483648.0, -2147483648.0, 2147483520.0, 2147483520.0)),
    (b"", lambda a: (a.apn_matrix(), a.has_appearance), ((1.0, 0.0, 0.0, 1.0, 0.0, 0.0), False)),
])
def test_readers(entries, read, expected):
    _, annot = one_annot(b"<< /Type /Annot /Subtype /Square " + entries + b" >>")
    assert read(annot) == expected


def test_info_keys_in_order():
    _, annot = one_annot(b"<< /Subtype /Text /Contents <FEFF00E9> /NM (id) >>")
    info = annot.info()
    assert list(info) == ["content", "id", "icon_name", "name", "title"]
    assert info["content"] == "\u00e9"


@pytest.mark.parametrize("call, key, written", [
    (lambda a: a.set_rect((100, 200, 50, 20)), "Rect", "[50.0 20.0 100.0 200.0]"),
    (lambda a: a.set_colors(stroke=(2, -1, 0.5)), "C", "[1.0 0.0 0.5]"),
    (lambda a: a.set_colors(fill=None), "C", "[0.2]"),
    (lambda a: a.set_opacity(1.5), "CA", "1.0"),
    (lambda a: a.set_opacity(-3), "CA", "0.0"),
    (lambda a: a.set_border(), "Border", "[0 0 1.0]"),
    (lambda a: a.set_rotation(-1), "Rotate", "359"),
    (lambda a: a.set_rotation(), "Rotate", "0"),
    (lambda a: a.set_rotation(400), "Rotate", "40"),
    (lambda a: a.set_line_ends(4, 12), "LE", "[/OpenArrow /None]"),
    (lambda a: a.set_flags(4), "F", "4"),
    (lambda a: a.set_info(title="T"), "T", "(T)"),
    (lambda a: a.set_info(name="new"), "NM", "(new)"),
    (lambda a: a.set_name("Key"), "Name", "/Key"),
    (lambda a: a.set_open(True), "Open", "true"),
    (lambda a: a.set_blendmode("Screen"), "BM", "/Screen"),
    (lambda a: a.set_language(""), "Lang", None),
    (lambda a: a.set_language("de-DE"), "Lang", "(de-DE)"),
    (lambda a: a.set_colors(stroke=()), "C", "[]"),
    (lambda a: a.set_info(content="a\x00b"), "Contents", "(\\376\\377\\000a\\000\\000\\000b)"),
])
def test_setters(call, key, written):
    doc, annot = one_annot(b"<< /Type /Annot /Subtype /Square /C [0.2]/Lang (en) >>")
    assert call(annot) is None
    assert doc.xref_get_key(annot.xref, key) == written
    assert doc.xref_get_key(annot.xref, "AP") is None


def test_line_ends_round_trip_and_border():
    doc, annot = one_annot(b"<< /Subtype /Line /BS << /W 1 /S /D /D [3 2] >> >>")
    annot.set_line_ends(4, 12)
    assert annot.line_ends() == (4, 0)
    annot.set_border(2)
    assert annot.border_tuple() == (2.0, "S", [])
    assert doc.xref_get_key(annot.xref, "BS") == "<</S /S/Type /Border/W 2.0>>"


@pytest.mark.parametrize("call, exc, text, param", [
    (lambda a: a.set_rect([0, 0, 1, 1]), TypeError, "'list' object is not an instance of 'tuple'", "rect"),
    (lambda a: a.set_border(None), TypeError, None, "width"),
    (lambda a: a.set_open(1), TypeError, None, "open"),
    (lambda a: a.clean_contents("x"), TypeError, None, "sanitize"),
    (lambda a: a.update_file(buffer_=bytearray(b"x")), TypeError, None, "buffer_"),
    (lambda a: a.set_irt_xref(-1), OverflowError, "out of range integral type conversion attempted", "xref"),
    (lambda a: a.set_apn_matrix((1, 0, 0, 1, 0)), ValueError,
     "expected tuple of length 6, but got tuple of length 5", "m"),
    (lambda a: a.set_colors(stroke=(1, 0)), ValueError, "expected tuple of length 3", "stroke"),
    (lambda a: a.set_name(None), TypeError, None, "name"),
    (lambda a: a.info(1), TypeError, None, None),
])
def test_argument_errors(call, exc, text, param):
    doc, annot = one_annot(b"<< /Subtype /Square >>")
    with pytest.raises(exc) as info:
        call(annot)
    if text:
        assert text in str(info.value)
    if param:
        assert "while processing '%s'" % param in "".join(getattr(info.value, "__notes__", []))


def test_properties_are_read_only():
    _, annot = one_annot(b"<< /Subtype /Square >>")
    with pytest.raises(AttributeError):
        annot.rect = (0, 0, 1, 1)
    with pytest.raises(TypeError):
        _core.Annot()


def test_popup_on_a_600_by_800_page():
    doc, annot = one_annot(b"<< /Subtype /Square /Rect [0 0 10 10] >>", mediabox=b"0 0 600 800")
    annot.set_popup((10, 20, 110, 70))
    popup = annot.popup_xref
    assert doc.xref_get_key(popup, "Rect") == "[10.0 730.0 110.0 780.0]"
    assert annot.popup_rect == (10.0, 20.0, 110.0, 70.0)
    annot.set_popup((0, 0, 5, 5))
    assert annot.popup_xref == popup
    assert doc[0].annot_xrefs() == [annot.xref]


def test_appearance_box_on_a_600_by_800_page():
    stream = textpdf.stream_object(b"/BBox [0 0 100 50]", b"0 0 m")
    doc, annot = one_annot(b"<< /Subtype /Square /AP << /N 101 0 R >> >>", stream, mediabox=b"0 0 600 800")
    assert annot.apn_bbox() == (0.0, 750.0, 100.0, 800.0)
    annot.set_apn_bbox((0, 750, 100, 800))
    assert doc.xref_get_key(101, "BBox") == "[0.0 0.0 100.0 50.0]"
    annot.set_apn_matrix((1, 0, 0, 1, 5, 6))
    assert annot.apn_matrix() == (1.0, 0.0, 0.0, 1.0, 5.0, 6.0)
    _, bare = one_annot(b"<< /Subtype /Square >>")
    with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: annotation has no /AP /N stream$"):
        bare.set_apn_bbox((0, 0, 1, 1))


def test_clean_contents():
    stream = textpdf.stream_object(b"/Filter /FlateDecode", zlib.compress(b"  0 0 m 10 10 l S\n\n"))
    doc, annot = one_annot(b"<< /Subtype /Square /AP << /N 101 0 R >> >>", stream)
    annot.clean_contents(0)
    assert doc.xref_stream(101) == b"q\n0 0 m 10 10 l S\nQ"
    assert doc.xref_get_key(101, "Length") == "19"
    assert doc.xref_get_key(101, "Filter") is None


def test_update_regenerates():
    doc, annot = one_annot(b"<< /Subtype /Square /Rect [0 0 10 10] >>")
    assert not annot.has_appearance
    annot.set_colors(stroke=(1, 0, 0))
    annot.update()
    assert annot.has_appearance
    ap = doc.xref_get_key(annot.xref, "AP")
    annot.update()
    assert doc.xref_get_key(annot.xref, "AP") == ap


def test_regenerated_text_keeps_pdfdocencoding_punctuation(tmp_path):
    # /Contents in PDFDocEncoding (euro, curly quotes, bullet) is drawn with
    # the WinAnsi codes of those characters, which pdftotext reads back.
    import shutil
    import subprocess
    from editpdf import saved
    doc, annot = one_annot(b"<< /Subtype /FreeText /Rect [50 600 400 650] "
                           b"/Contents (Price \\240 5 \\215x\\216 \\200) >>")
    annot.update()
    stream = doc.xref_stream(int(doc.xref_get_key(annot.xref, "AP").split()[1]))
    assert b"(Price \x80 5 \x93x\x94 \x95) Tj" in stream
    if shutil.which("pdftotext"):
        path = saved(doc, tmp_path)
        text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, check=True).stdout.decode()
        assert "Price \u20ac 5 \u201cx\u201d \u2022" in text


def test_replies():
    doc = new_doc()
    page = doc[0]
    note = page.add_text_annot((10, 10), "q")
    reply = page.add_text_annot((40, 10), "a")
    other = page.add_caret_annot((80, 10))
    reply.set_irt_xref(note.xref)
    assert reply.irt_xref == note.xref
    with pytest.raises(_core.PdfSyntaxError,
                       match="^invalid argument: set_irt_xref: xref is not an annotation on this page$"):
        reply.set_irt_xref(note.popup_xref)
    note.delete_responses()
    assert page.annot_xrefs() == [note.xref, other.xref]
    assert doc.xref_get_key(page.xref, "Annots") == "[%d 0 R %d 0 R %d 0 R]" % (
        note.xref, note.popup_xref, other.xref)


def test_attached_files():
    doc = new_doc()
    annot = doc[0].add_file_annot((0, 0), b"x" * 1234, "a.txt")
    assert annot.file_info()["length"] == 1234 and annot.file_info()["size"] == 1234
    annot.update_file(filename="b.txt", ufilename="c.txt", desc="about")
    assert annot.file_info() == {"filename": "b.txt", "description": "about", "length": 1234, "size": 1234}
    annot.update_file(ufilename="\u00e9.txt")
    assert annot.file_info()["filename"] == "\u00e9.txt"
    annot.update_file(b"new")
    assert annot.get_file() == b"new"
    _, plain = one_annot(b"<< /Subtype /Text >>")
    with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: annotation has no embedded file$"):
        plain.get_file()
    with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: annotation has no /FS file spec$"):
        plain.file_info()


def test_get_textbox():
    doc = new_doc()
    free = doc[0].add_freetext_annot((100, 100, 300, 150), "Hello annot", fontsize=12)
    assert free.get_textbox((0, 0, 612, 792)) == "Hello annot"
    assert free.get_textbox((400, 400, 500, 500)) == ""
    assert doc[0].add_caret_annot((0, 0)).get_textbox((0, 0, 612, 792)) == ""
    _, bare = one_annot(b"<< /Subtype /FreeText /Rect [0 0 10 10] >>")
    assert bare.get_textbox((0, 0, 612, 792)) == ""


def test_hostile_annotations():
    vertices = b"/Vertices [" + b"1 " * 100_000 + b"]"
    objects = {
        100: b"[100 0 R 101 0 R 102 0 R 103 0 R 104 0 R 5 0 R 42]",
        101: b"<< /Subtype /Text /Rect [1 2 3]/Popup 102 0 R /IRT 102 0 R >>",
        102: b"<< /Subtype /Text /Popup 101 0 R /IRT 101 0 R /Parent 101 0 R >>",
        103: b"<< /Subtype /PolyLine " + vertices + b" >>",
        104: b"<< /Subtype /Square /AP << /N 5 0 R >>/FS 1 0 R /IRT 101 0 R >>",
    }
    doc = _core.open_bytes(textpdf.make_pdf([b""], page_extra=b" /Annots 100 0 R", objects_extra=objects))
    page = doc[0]
    annots = page.annots()
    assert [a.xref for a in annots] == [100, 101, 102, 103, 104, 5]
    for a in annots:
        a.rect, a.colors(), a.info(), a.popup_rect, a.irt_xref, a.apn_bbox(), a.has_appearance, a.type_string
    assert annots[1].rect == (0.0, 0.0, 0.0, 0.0)
    assert len(annots[3].vertices()) == 50_000
    annots[3].update()
    # The page and the catalog are never deleted along with an annotation.
    page.delete_annot(104)
    assert doc.xref_object(5).startswith("<<") and doc.xref_object(1).startswith("<<")
    assert doc[0].xref == 5
    # 101 and 102 reply to each other and name each other as popup: each
    # is the other's popup, which stays.
    annots[1].delete_responses()
    annots[2].delete_responses()
    assert page.annot_xrefs() == [100, 101, 102, 103, 5]


@pytest.mark.parametrize("call", [
    lambda a: a.update(),
    lambda a: a.set_flags(2),
    lambda a: a.set_popup((0, 0, 10, 10)),
    lambda a: a.set_rect((0, 0, 10, 10)),
    lambda a: a.set_colors(stroke=(1, 0, 0)),
    lambda a: a.set_info(content="x"),
    lambda a: a.set_opacity(0.5),
    lambda a: a.set_irt_xref(5),
    lambda a: a.set_apn_matrix((1, 0, 0, 1, 0, 0)),
    lambda a: a.clean_contents(),
    lambda a: a.update_file(filename="x"),
])
def test_setters_write_only_into_annotations(call):
    # A damaged /Annots naming the catalog, the page tree, the page itself,
    # a content stream and a dictionary that is no annotation: readers read
    # them, writers refuse and change nothing.
    doc = _core.open_bytes(textpdf.make_pdf([b""], page_extra=b" /Annots [1 0 R 2 0 R 5 0 R 100 0 R 101 0 R]",
                                            objects_extra={100: textpdf.stream_object(b"", b"0 0 9 9 re f"),
                                                           101: b"<< /Rect [0 0 9 9] /Count 3 >>"}))
    annots = doc[0].annots()
    assert [a.xref for a in annots] == [1, 2, 5, 100, 101]
    before = doc.tobytes()
    for annot in annots:
        with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: object %d is not an annotation$" % annot.xref):
            call(annot)
    assert doc.tobytes() == before


def test_reading_writes_nothing(tmp_path):
    doc, annot = one_annot(b"<< /Subtype /Square /Rect [0 0 9 9]/Popup 101 0 R >>",
                           b"<< /Subtype /Popup /Parent 100 0 R >>")
    untouched = doc.tobytes()
    for a in doc[0].annots():
        a.rect, a.colors(), a.info(), a.popup_rect, a.apn_bbox(), a.border_tuple(), a.vertices()
    assert doc.tobytes() == untouched


def test_real_files(tmp_path):
    pypdf = pytest.importorskip("pypdf")
    files = [p for p in real_pdfs(tmp_path, limit=None) if b"/Annots" in p.read_bytes()]
    if not files:
        pytest.skip("no annotated real file; " + skip_note())
    for path in files[:6]:
        data = path.read_bytes()
        doc = _core.open_bytes(data)
        if doc.needs_pass:
            continue
        reader = pypdf.PdfReader(path)
        before = hashlib.sha256(doc.tobytes()).hexdigest()
        for number, page in enumerate(reader.pages[:20]):
            listed = page.get("/Annots")
            listed = listed.get_object() if listed is not None else []
            theirs = [a.get_object() for a in listed if isinstance(a, pypdf.generic.IndirectObject)]
            theirs = [a for a in theirs if a.get("/Subtype") != "/Popup"]
            ours = doc[number].annots()
            assert [a.type_string for a in ours] == [
                t["/Subtype"][1:] if t.get("/Subtype") in ["/" + k for k in KINDS] else "Annot" for t in theirs
            ], (path, number)
            for a, t in zip(ours, theirs):
                rect = [float(v) for v in t["/Rect"]] if len(t.get("/Rect", [])) == 4 else [0, 0, 0, 0]
                assert a.rect == (min(rect[0], rect[2]), min(rect[1], rect[3]), max(rect[0], rect[2]),
                                  max(rect[1], rect[3])), (path, number)
                assert a.flags == (t["/F"] if isinstance(t.get("/F"), int) else 0)
                assert a.info()["id"] == (t["/NM"] if isinstance(t.get("/NM"), str) else "")
                color = t.get("/C")
                if isinstance(color, list) and len(color) == 3:
                    assert a.colors()["stroke"] == tuple(float(v) for v in color)
                border = t.get("/Border")
                if "/BS" not in t and isinstance(border, list) and len(border) >= 3:
                    assert a.border_width == float(border[2])
        assert hashlib.sha256(doc.tobytes()).hexdigest() == before, path


KINDS = ["Text", "FreeText", "Highlight", "Underline", "StrikeOut", "Squiggly", "Square", "Circle", "Line",
         "Polygon", "PolyLine", "Ink", "Stamp", "Caret", "FileAttachment", "Redact", "Link", "Widget"]
