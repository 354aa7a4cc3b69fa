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
    with pytest.raises(_core.PdfSyntaxError, match="^incremental save would keep the redacted content in the original bytes; "
                       "redaction needs a full save$"):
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


def every_byte(path):
    """The file's bytes followed by every stream body inflated (object
    streams included, referenced or not)."""
    import re
    import zlib
    data = path.read_bytes()
    out = [data]
    for m in re.finditer(rb"stream\r?\n", data):
        try:
            out.append(zlib.decompressobj().decompress(data[m.end():]))
        except zlib.error:
            pass
    return b"\n".join(out)


def test_default_save_after_scrub_leaves_no_residue(tmp_path):
    """Everything scrub removes is gone from every stream of the next save,
    without a garbage pass, when the file kept it in object streams:
    the information dictionary, scripts of annotations and form fields,
    files of attachment annotations and associated files."""
    import shutil
    import subprocess
    if not shutil.which("qpdf"):
        pytest.skip("qpdf not installed")
    script = lambda name: b"<< /S /JavaScript /JS (" + name + b") >>"
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AF [106 0 R] /AcroForm << /Fields [110 0 R] >> "
           b"/Names << /EmbeddedFiles << /Names [(a.txt) 106 0 R] >> >> >>",
        100: b"<< /Title (old-info-title) /Producer (old-info-producer) >>",
        101: b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A " + script(b"link-script") + b" >>",
        102: b"<< /Type /Annot /Subtype /Square /Rect [20 20 40 40] /AA << /E " + script(b"enter-script") +
             b" /X << /S /URI /URI (https://kept.example) >> >> >>",
        103: b"<< /Type /Annot /Subtype /Widget /Rect [50 50 90 70] /Parent 110 0 R /A << /S /URI /URI (u) "
             b"/Next [" + script(b"next-script") + b"] >> >>",
        104: b"<< /Type /Annot /Subtype /FileAttachment /Rect [100 100 110 110] /FS 105 0 R /Contents (note) >>",
        105: b"<< /Type /Filespec /F (b.txt) /EF << /F 107 0 R >> >>",
        106: b"<< /Type /Filespec /F (a.txt) /EF << /F 108 0 R >> >>",
        107: textpdf.stream_object(b"/Type /EmbeddedFile", b"attached-file-bytes"),
        108: textpdf.stream_object(b"/Type /EmbeddedFile", b"associated-file-bytes"),
        110: b"<< /FT /Tx /T (name) /Kids [103 0 R] /AA << /K " + script(b"keystroke-script") + b" >> >>",
    }
    plain = tmp_path / "plain.pdf"
    plain.write_bytes(textpdf.make_pdf([b"BT /F1 12 Tf 72 700 Td (Hello) Tj ET"], objects_extra=objects,
                                       page_extra=b" /AF [106 0 R] /Annots [101 0 R 102 0 R 103 0 R 104 0 R]")
                      .replace(b"/Root 1 0 R", b"/Root 1 0 R /Info 100 0 R"))
    packed = tmp_path / "packed.pdf"
    subprocess.run(["qpdf", "--object-streams=generate", str(plain), str(packed)], check=True)
    leftovers = [b"old-info", b"-script", b"attached-file-bytes", b"associated-file-bytes"]
    assert all(s in every_byte(packed) for s in leftovers)

    doc = _core.open(str(packed))
    doc.scrub()
    path = saved(doc, tmp_path)
    everything = every_byte(path)
    for leftover in leftovers:
        assert leftover not in everything, leftover
    with pikepdf.open(path) as pdf:
        annots = pdf.pages[0].Annots
        assert [str(a.Subtype) for a in annots] == ["/Link", "/Square", "/Widget", "/FileAttachment"]
        assert "/A" not in annots[0] and "/A" not in annots[2] and "/FS" not in annots[3]
        assert annots[1].AA.keys() == {"/X"} and str(annots[1].AA.X.URI) == "https://kept.example"
        assert "/AA" not in pdf.Root.AcroForm.Fields[0]
        assert "/AF" not in pdf.Root and "/AF" not in pdf.pages[0]
    assert doc[0].get_text().strip() == "Hello"
