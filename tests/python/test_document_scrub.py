"""Document.scrub: metadata, scripts, embedded files and links removed and
gone from the saved file, judged with pikepdf."""
import pikepdf
import pytest

import textpdf
from editpdf import saved
from pagewren import _core

LINK = b"<< /Type /Annot /Subtype /Link /Rect [10 10 100 30] /A << /S /URI /URI (https://example.org/kept) >> >>"


def loaded_doc():
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /Metadata 100 0 R /OpenAction 101 0 R /AA << /WC 101 0 R >> "
           b"/Names << /JavaScript 102 0 R >> >>",
        100: textpdf.stream_object(b"/Type /Metadata /Subtype /XML", b"<x:xmpmeta>xmp-author-name</x:xmpmeta>"),
        101: b"<< /S /JavaScript /JS (app.alert\\('script-text'\\)) >>",
        102: b"<< /Names [(run) 101 0 R] >>",
        103: LINK,
    }
    doc = _core.open_bytes(textpdf.make_pdf([b"BT /F1 12 Tf 72 700 Td (Hello) Tj ET"], objects_extra=objects,
                                            page_extra=b" /Annots [103 0 R]"))
    doc.set_metadata({"title": "title-text", "author": "author-text"})
    doc.embfile_add("notes.txt", b"embedded-file-bytes")
    return doc


def test_defaults_remove_everything_but_links(tmp_path):
    doc = loaded_doc()
    assert doc.scrub() is None
    path = saved(doc, tmp_path)
    data = path.read_bytes()
    for leftover in (b"xmp-author-name", b"script-text", b"embedded-file-bytes", b"title-text", b"author-text"):
        assert leftover not in data
    with pikepdf.open(path) as pdf:
        assert "/Info" not in pdf.trailer
        root = pdf.Root
        for key in ("/Metadata", "/OpenAction", "/AA"):
            assert key not in root
        assert "/JavaScript" not in root.Names and "/EmbeddedFiles" not in root.Names
        assert [a.A.URI for a in pdf.pages[0].Annots] == ["https://example.org/kept"]
    assert doc.page_count == 1 and doc[0].get_text().strip() == "Hello"
    # The original bytes still hold it all: no incremental save.
    with pytest.raises(_core.PdfSyntaxError, match="incremental save requires a clean parse; use full save"):
        doc.saveIncr(str(tmp_path / "incr.pdf"))
    assert not doc.can_save_incrementally()


def test_flags(tmp_path):
    doc = loaded_doc()
    doc.scrub(metadata=False, javascript=False, attached_files=False, xml_metadata=False, remove_links=True)
    with pikepdf.open(saved(doc, tmp_path)) as pdf:
        assert "/Annots" not in pdf.pages[0]
        assert "/Metadata" in pdf.Root and "/OpenAction" in pdf.Root and "/Info" in pdf.trailer
        assert pdf.attachments.keys() == {"notes.txt"}

    doc = loaded_doc()
    doc.scrub(metadata=False, javascript=False, attached_files=False, xml_metadata=False)
    assert doc.can_save_incrementally()
    with pikepdf.open(saved(doc, tmp_path, "none.pdf")) as pdf:
        assert str(pdf.docinfo["/Title"]) == "title-text" and "/Annots" in pdf.pages[0]


def test_arguments():
    doc = loaded_doc()
    with pytest.raises(TypeError):
        doc.scrub(True)
    with pytest.raises(TypeError) as info:
        doc.scrub(metadata=None)
    assert info.value.__notes__ == ["while processing 'metadata'"]


def test_scrub_releases_the_interpreter_lock(runs_without_gil):
    # An open action that names the first page: deciding what may be deleted
    # walks the whole document.
    pdf = textpdf.make_pdf([b"BT /F1 10 Tf 100 700 Td (x) Tj ET"] * 30000,
                           objects_extra={1: b"<< /Type /Catalog /Pages 2 0 R /OpenAction [5 0 R /Fit] >>"})
    doc = _core.open_bytes(pdf)
    assert runs_without_gil(doc.scrub) is None
    assert doc.page_count == 30000 and doc.xref_get_key(doc.pdf_catalog(), "OpenAction") is None
