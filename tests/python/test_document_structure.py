"""Page-structure edits of Document, page import, full copies and
Page.show_pdf_page, judged by pdftotext, pdfinfo, qpdf and pikepdf."""
import re
import shutil
import subprocess

import pytest

import textpdf
from editpdf import content_numbers, saved
from pagewren import _core

needs_poppler = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="pdftotext missing")


def lettered(n=3, **kwargs):
    """A document whose page i shows the letter 'A' + i."""
    return _core.open_bytes(textpdf.make_pdf(
        [textpdf.text_at(72, 700, chr(65 + i).encode()) for i in range(n)], **kwargs))


def letters(doc):
    return [doc.get_page_text(i).strip() for i in range(len(doc))]


def pdftotext(path, page):
    out = subprocess.run(["pdftotext", "-f", str(page + 1), "-l", str(page + 1), str(path), "-"],
                         capture_output=True, text=True, check=True)
    return out.stdout.strip()


def test_an_edit_flattens_an_inherited_tree(tmp_path):
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
        3: b"<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 400] /Rotate 90 >>",
        4: b"<< /Type /Page /Parent 3 0 R >>",
        5: b"<< /Type /Page /Parent 3 0 R >>",
    }
    doc = _core.open_bytes(textpdf.assemble(objects))
    doc.move_page(1, 0)
    assert doc.xref_get_key(2, "Kids") == "[5 0 R 4 0 R]"
    assert doc.xref_get_key(2, "Count") == "2"
    for leaf in (4, 5):
        assert doc.xref_get_key(leaf, "MediaBox") == "[0 0 300 400]"
        assert doc.xref_get_key(leaf, "Rotate") == "90"
        assert doc.xref_get_key(leaf, "Parent") == "2 0 R"
    saved(doc, tmp_path)


@pytest.mark.parametrize("edit, order", [
    (lambda d: d.move_page(0, 2), "BCA"),
    (lambda d: d.move_page(2, 0), "CAB"),
    (lambda d: d.move_page(0, 99), "BCA"),
    (lambda d: d.copy_page(0, 1000), "ABCA"),
    (lambda d: d.copy_page(2, 0), "CABC"),
    (lambda d: d.delete_page(1), "AC"),
    (lambda d: d.select([2, 0, 2]), "CAC"),
    (lambda d: d.select([]), ""),
])
def test_page_order(edit, order, tmp_path):
    doc = lettered()
    edit(doc)
    assert "".join(letters(doc)) == order
    path = saved(doc, tmp_path)
    if shutil.which("pdfinfo") and len(doc):  # poppler refuses a document without pages
        info = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True).stdout
        assert re.search(r"Pages:\s+%d\n" % len(doc), info)


def test_select_repeats_become_new_page_objects():
    doc = lettered()
    xrefs = [doc.page_xref(i) for i in range(3)]
    doc.select([2, 0, 2])
    new = [doc.page_xref(i) for i in range(3)]
    assert new[:2] == [xrefs[2], xrefs[0]]
    assert new[2] not in xrefs
    assert doc.xref_get_key(new[2], "Contents") == doc.xref_get_key(xrefs[2], "Contents")


@pytest.mark.parametrize("edit, message", [
    (lambda d: d.select([5]), "unsupported: select: index out of range"),
    (lambda d: d.select([0, 0, 5]), "unsupported: select: index out of range"),
    (lambda d: d.delete_page(3), "unsupported: delete_page: index out of range"),
    (lambda d: d.copy_page(3, 0), "unsupported: copy_page: from index out of range"),
    (lambda d: d.move_page(3, 0), "unsupported: move_page: from index out of range"),
])
def test_bad_indices_change_nothing(edit, message):
    doc = lettered()
    length = doc.xref_length()
    with pytest.raises(_core.PdfUnsupportedError) as err:
        edit(doc)
    assert str(err.value) == message
    assert doc.xref_length() == length
    assert "".join(letters(doc)) == "ABC"


@pytest.mark.parametrize("call, error", [
    (lambda d: d.delete_page(-1), OverflowError),
    (lambda d: d.select("12"), TypeError),
    (lambda d: d.fullcopy_page(3), _core.PdfSyntaxError),
    (lambda d: d.page_mediabox(3), _core.PdfSyntaxError),
    (lambda d: d.get_page_text(3), _core.PdfSyntaxError),
    (lambda d: d.insert_pdf("file.pdf"), TypeError),
    (lambda d: d.new_page(0, 0, 100), _core.PdfUnsupportedError),
    (lambda d: d.new_page(0, float("nan"), 100), _core.PdfUnsupportedError),
])
def test_argument_and_index_errors(call, error):
    doc = lettered()
    with pytest.raises(error):
        call(doc)
    assert len(doc) == 3


def test_new_page_positions_and_sizes(tmp_path):
    empty = _core.open_bytes(textpdf.assemble({
        1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [] /Count 0 >>"}))
    page = empty.new_page()
    assert len(empty) == 1 and page.number == 0
    assert empty.page_mediabox(0) == (0.0, 0.0, 595.0, 842.0)
    saved(empty, tmp_path, "empty.pdf")

    doc = lettered()
    page = doc.new_page(0, 100, 200)
    assert page.number == 0 and doc.page_mediabox(0) == (0.0, 0.0, 100.0, 200.0)
    assert letters(doc) == ["", "A", "B", "C"]
    for pno in (-5, 10**6):
        assert doc.newPage(pno).number == len(doc) - 1
    assert len(doc) == 6


def test_page_boxes_by_number():
    doc = lettered(page_extra=b" /CropBox [700 800 900 1000]")
    assert doc.page_mediabox(0) == (0.0, 0.0, 612.0, 792.0)
    assert doc.page_cropbox(0) == (0.0, 0.0, 0.0, 0.0)
    assert lettered().page_cropbox(2) == (0.0, 0.0, 612.0, 792.0)


def test_page_queries_by_number():
    annots = {100: b"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /NM (note-1) >>",
              101: b"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] >>"}
    doc = lettered(2, images=True, page_extra=b" /Annots [100 0 R 101 0 R << /Subtype /Text >>]",
                   objects_extra=annots)
    assert doc.page_annot_xrefs(0) == [(100, "Text", "note-1"), (101, "Link", "")]
    assert doc.page_annot_xrefs(99) == []
    rows = doc.get_page_xobjects(1)
    assert [(r[0], r[1], r[2]) for r in rows] == [(4, "Im1", "Image")]
    assert doc.get_page_xobjects(99) == []
    assert doc.get_page_text(1) == doc[1].get_text()
    assert doc.get_page_text(0, "html") == doc[0].get_text("html")


def five_page_source():
    """Five pages sharing one font; page 1 carries an annotation whose /P is
    its page and which reaches a cycle 102 <-> 103; page 2 links to page 4."""
    objects = {100: b"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /P 7 0 R /X 102 0 R >>",
               101: b"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [13 0 R /Fit] >>",
               102: b"<< /Other 103 0 R >>",
               103: b"<< /Other 102 0 R >>"}
    pdf = textpdf.make_pdf([textpdf.text_at(72, 700, b"Source page %d" % i) for i in range(5)],
                           objects_extra=objects)
    # Page objects are 5, 7, 9, 11, 13: give pages 1 and 2 their annotations.
    pdf = pdf.replace(b"7 0 obj\n<< /Type /Page", b"7 0 obj\n<< /Annots [100 0 R] /Type /Page")
    pdf = pdf.replace(b"9 0 obj\n<< /Type /Page", b"9 0 obj\n<< /Annots [101 0 R] /Type /Page")
    return _core.open_bytes(textpdf.assemble(dict(_objects(pdf))))


def _objects(pdf):
    for m in re.finditer(rb"(\d+) 0 obj\n(.*?)\nendobj\n", pdf, re.S):
        yield int(m.group(1)), m.group(2)


@needs_poppler
def test_insert_pdf_backwards_range(tmp_path):
    src = five_page_source()
    doc = lettered(1)
    before = doc.xref_length()
    assert doc.insert_pdf(src, from_page=3, to_page=1) is None
    assert len(doc) == 4
    src_path = saved(src, tmp_path, "src.pdf")
    path = saved(doc, tmp_path)
    for new, old in zip((1, 2, 3), (3, 2, 1)):
        assert pdftotext(path, new) == pdftotext(src_path, old) == "Source page %d" % old
    # Three pages, their three content streams, the font once, annotation
    # 100 and its cycle, and link 101, whose target (page 4) is not copied.
    assert doc.xref_length() == before + 3 + 3 + 1 + 3 + 1
    fonts = {doc.xref_get_key(doc.page_xref(i), "Resources") for i in (1, 2, 3)}
    assert len(fonts) == 1
    note = doc.page_annot_xrefs(3)[0][0]
    assert doc.xref_get_key(note, "P") == "%d 0 R" % doc.page_xref(3)
    link = doc.page_annot_xrefs(2)[0][0]
    assert doc.xref_get_key(link, "Dest") == "[null /Fit]"
    cycle = int(doc.xref_get_key(note, "X").split()[0])
    other = int(doc.xref_get_key(cycle, "Other").split()[0])
    assert doc.xref_get_key(other, "Other") == "%d 0 R" % cycle


def test_insert_pdf_positions_and_alias():
    src = five_page_source()
    doc = lettered()
    doc.insertPDF(src, to_page=1, start_at=0)
    assert [t[:13] for t in letters(doc)] == ["Source page 0", "Source page 1", "A", "B", "C"]
    doc.insert_pdf(src, from_page=7)
    assert letters(doc)[-1] == "Source page 4"
    with pytest.raises(OverflowError):
        doc.insert_pdf(src, from_page=-1)


def test_insert_pdf_copies_an_unreadable_object_as_null(tmp_path):
    # Page 1's annotation (object 100) is not PDF: saving the source writes it
    # as null, and a merge copies it as null too instead of failing whole.
    pdf = textpdf.make_pdf([textpdf.text_at(72, 700, b"Damaged source %d" % i) for i in range(3)],
                           objects_extra={100: b"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] ) >>"})
    pdf = pdf.replace(b"7 0 obj\n<< /Type /Page", b"7 0 obj\n<< /Annots [100 0 R] /Type /Page")
    src = _core.open_bytes(pdf)
    doc = lettered(1)
    doc.insert_pdf(src)
    assert letters(doc) == ["A"] + ["Damaged source %d" % i for i in range(3)]
    annot = int(doc.xref_get_key(doc.page_xref(2), "Annots").strip("[]").split()[0])
    assert doc.xref_object(annot) == "null"
    path = saved(doc, tmp_path)
    assert _core.open(str(path)).page_count == 4


def test_a_locked_source_is_refused_until_authenticated():
    # A locked document shows no pages; importing from it must not pass for
    # a copy of nothing.
    locked = _core.open_bytes(lettered(2).tobytes(encryption=4, user_pw="u"))
    doc = lettered(1)
    with pytest.raises(_core.PdfPasswordError, match="call authenticate"):
        doc.insert_pdf(locked)
    with pytest.raises(_core.PdfPasswordError, match="call authenticate"):
        doc[0].show_pdf_page((0, 0, 306, 396), locked, 1)
    assert letters(doc) == ["A"] and not doc.is_dirty()
    assert locked.authenticate("u")
    doc.insert_pdf(locked)
    assert doc[0].show_pdf_page((0, 0, 306, 396), locked, 1) == "Fm0"
    assert letters(doc)[1:] == ["A", "B"] and "B" in letters(doc)[0]


def test_whole_document_copies(tmp_path):
    doc = lettered()
    assert doc.fullcopy_page(0) == 3
    assert doc.fullcopy_page(1, to=1) == 1
    assert doc.fullcopy_page(0, 99) == 5
    assert "".join(letters(doc)) == "ABBCAA"
    # A full copy has content of its own, unlike copy_page.
    assert content_numbers(doc, 4) != content_numbers(doc, 0)
    doc.insert_pdf(doc)
    assert "".join(letters(doc)) == "ABBCAA" * 2
    path = saved(doc, tmp_path)
    pikepdf = pytest.importorskip("pikepdf")
    with pikepdf.open(path) as pdf:
        assert len(pdf.pages) == 12
        texts = [bytes(p.Contents.read_bytes()) if not isinstance(p.Contents, pikepdf.Array)
                 else b"".join(c.read_bytes() for c in p.Contents) for p in pdf.pages]
        assert [re.search(rb"\((.)\) Tj", t).group(1).decode() for t in texts] == list("ABBCAA" * 2)


@needs_poppler
def test_show_pdf_page(tmp_path):
    src = lettered(2)
    rotated = lettered(3, page_extra=b" /Rotate 270")
    doc = lettered(1)
    page = doc[0]
    assert page.show_pdf_page((0, 0, 306, 396), src, 1) == "Fm0"
    assert doc.xref_stream(content_numbers(doc)[-1]) == b"q\n0.5 0 0 0.5 0 396 cm\n/Fm0 Do\nQ\n"
    assert page.show_pdf_page((0, 0, 396, 306), rotated, pno=2) == "Fm1"
    assert doc.xref_stream(content_numbers(doc)[-1]) == b"q\n0 0.5 -0.5 0 396 486 cm\n/Fm1 Do\nQ\n"
    assert page.show_pdf_page((300, 400, 100, 200), doc, pno=0) == "Fm2"  # itself as source
    text = page.get_text()
    path = saved(doc, tmp_path)
    for letter in "ABC":
        assert letter in text and letter in pdftotext(path, 0)

    with pytest.raises(OverflowError):
        page.show_pdf_page((0, 0, 1, 1), src, pno=-1)
    with pytest.raises(_core.PdfUnsupportedError, match="^unsupported: show_pdf_page: source page out of range$"):
        page.show_pdf_page((0, 0, 1, 1), src, pno=len(src))
    with pytest.raises(TypeError) as err:
        page.show_pdf_page((0, 0, 1, 1), "file.pdf")
    assert "while processing 'src'" in "\n".join(getattr(err.value, "__notes__", []))
    empty = lettered(1, mediabox=b"0 0 0 792")
    with pytest.raises(_core.PdfUnsupportedError, match="empty MediaBox"):
        page.show_pdf_page((0, 0, 1, 1), empty)
    for oc, exc, message in ((999999, RuntimeError, "bad xref"), (1, ValueError, "bad optional content: 'oc'")):
        with pytest.raises(exc, match=f"^{re.escape(message)}$"):
            page.show_pdf_page((0, 0, 1, 1), src, pno=0, oc=oc)


def test_copies_release_the_interpreter_lock(runs_without_gil):
    # 24,000 pages: each import takes a few tenths of a second, long
    # enough for the probe even on a quick machine.
    src = lettered(24000)
    doc = lettered(1)
    runs_without_gil(doc.insert_pdf, src)
    assert len(doc) > 24000
