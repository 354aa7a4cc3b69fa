"""Embedded files: adding, reading, changing and removing them by name,
judged against pikepdf after saving."""
import zlib

import pikepdf
import pytest

import textpdf
from editpdf import saved
from pagewren import _core


def doc_with(objects=None, catalog=b""):
    extra = {1: b"<< /Type /Catalog /Pages 2 0 R " + catalog + b" >>"}
    extra.update(objects or {})
    return _core.open_bytes(textpdf.make_pdf([b""], objects_extra=extra))


def tree_number(doc):
    names = doc.xref_get_key(doc.pdf_catalog(), "Names")
    return int(names.split("/EmbeddedFiles")[1].split()[0])


def test_add_list_read(tmp_path):
    doc = doc_with()
    assert doc.embfile_count() == 0 and doc.embfile_names() == []
    doc.embfile_add("b.txt", b"bee")
    doc.embfile_add("a.txt", bytearray(b"ay"), desc="first")
    doc.embfile_add("x", b"abc")
    doc.embfile_add("Größe.bin", bytes(range(256)), filename="Größe.bin")
    assert doc.embfile_names() == ["Größe.bin", "a.txt", "b.txt", "x"]
    assert doc.embfile_count() == 4
    assert doc.embfile_get("a.txt") == b"ay" and doc.embfile_get("Größe.bin") == bytes(range(256))
    assert doc.embfile_info("x") == {"name": "x", "filename": "x", "ufilename": "x", "desc": "", "size": 3,
                                     "length": 3}
    assert doc.embfile_info("a.txt")["desc"] == "first"
    assert doc.embfile_info("Größe.bin")["ufilename"] == "Größe.bin"

    tree = doc.xref_object(tree_number(doc))
    assert tree.index("(a.txt)") < tree.index("(b.txt)")
    spec = int(tree.split("(x)")[1].split()[0])
    assert doc.xref_get_key(spec, "F") == "(x)" and doc.xref_get_key(spec, "UF") == "(x)"
    assert doc.xref_get_key(spec, "Desc") is None
    stream = int(doc.xref_get_key(spec, "EF").split("/F")[1].split()[0])
    assert doc.xref_get_key(stream, "Length") == "3"
    assert doc.xref_get_key(stream, "Params") == "<</Size 3>>"

    path = saved(doc, tmp_path)
    with pikepdf.open(path) as pdf:
        # Keys are the names' UTF-8 bytes, which pikepdf reads as a byte
        # string; the file names are text strings.
        got = {spec.filename: spec.get_file().read_bytes() for spec in pdf.attachments.values()}
        assert sorted(n for n in pdf.attachments if n.isascii()) == ["a.txt", "b.txt", "x"]
    assert got == {"a.txt": b"ay", "b.txt": b"bee", "x": b"abc", "Größe.bin": bytes(range(256))}


def test_errors():
    doc = doc_with()
    doc.embfile_add("x", b"abc")
    with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: embedded file name already exists$"):
        doc.embfile_add("x", b"other")
    assert doc.embfile_get("x") == b"abc"
    for call in (doc.embfile_get, doc.embfile_del, doc.embfile_info, doc.embfile_upd):
        with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: no such embedded file$"):
            call("y")
    with pytest.raises(TypeError):
        doc.embfile_add("s", "text")


def test_update():
    data = zlib.compress(b"packed bytes")
    objects = {
        100: b"<< /Names [(z) 101 0 R] >>",
        101: b"<< /Type /Filespec /F (z) /UF (z) /EF << /F 102 0 R >> >>",
        102: textpdf.stream_object(b"/Type /EmbeddedFile /Filter /FlateDecode /Params 103 0 R", data),
        103: b"<< /Size 12 /CheckSum <00112233445566778899AABBCCDDEEFF> /CreationDate (D:2020) >>",
    }
    doc = doc_with(objects, b"/Names << /EmbeddedFiles 100 0 R >>")
    assert doc.embfile_get("z") == b"packed bytes"
    doc.embfile_upd("z", desc="note")
    assert doc.embfile_get("z") == b"packed bytes" and doc.embfile_info("z")["desc"] == "note"
    doc.embfile_upd("z", mod_date="D:20240101")
    assert doc.embfile_get("z") == b"packed bytes"
    params = doc.xref_get_key(102, "Params")
    assert "/ModDate (D:20240101)" in params and "/Size 12" in params
    doc.embfile_upd("z", b"new", filename="n.txt")
    assert doc.embfile_get("z") == b"new"
    assert doc.xref_get_key(102, "Filter") is None and doc.xref_get_key(102, "DL") == "3"
    params = doc.xref_get_key(102, "Params")
    assert "/Size 3" in params and "CheckSum" not in params and "/CreationDate" in params
    info = doc.embfile_info("z")
    assert (info["filename"], info["ufilename"], info["size"]) == ("n.txt", "z", 3)
    doc.embfile_upd("z", b"")
    assert doc.embfile_get("z") == b"" and doc.embfile_info("z")["size"] == 0


def test_delete_and_damaged_entries(tmp_path):
    objects = {
        100: b"<< /Kids [104 0 R] >>",
        104: b"<< /Names [(d) << /Type /Filespec >> (e) 101 0 R (i) 105 0 R] >>",
        101: b"<< /Type /Filespec /F (e) /EF 106 0 R >>",
        105: b"(not a dict)",
        106: b"<< /F 102 0 R >>",
        102: textpdf.stream_object(b"/Type /EmbeddedFile", b"eee"),
    }
    doc = doc_with(objects, b"/Names << /EmbeddedFiles 100 0 R >>")
    assert doc.embfile_names() == ["e", "i"]
    with pytest.raises(_core.PdfSyntaxError, match="filespec has no /EF stream"):
        doc.embfile_get("e")
    assert doc.embfile_info("e")["size"] == 0
    with pytest.raises(_core.PdfSyntaxError, match="filespec is not a dict"):
        doc.embfile_info("i")
    doc.embfile_add("d", b"dd")
    assert doc.embfile_names() == ["d", "e", "i"]
    assert tree_number(doc) == 100 and "/Kids" not in doc.xref_object(100)
    doc.embfile_del("e")
    doc.embfile_del("i")
    doc.embfile_del("d")
    assert doc.embfile_count() == 0
    assert doc.xref_get_key(100, "Names") == "[]"
    # The removed entries' objects stay, unreferenced.
    assert doc.xref_object(102).startswith("<<")
    saved(doc, tmp_path)


def test_hostile_tree_is_bounded():
    kids = b" ".join([b"101 0 R"] * 100000)
    objects = {100: b"<< /Kids [101 0 R] >>", 101: b"<< /Kids [" + kids + b"] /Names [(a) 102 0 R] >>",
               102: b"<< /Type /Filespec >>"}
    doc = doc_with(objects, b"/Names << /EmbeddedFiles 100 0 R >>")
    assert doc.embfile_names() == ["a"]


def test_tree_leading_back_to_its_root(tmp_path):
    # A kid leading back to the root is skipped like one leading to any node
    # above it: the file is listed once, and rewriting the tree on an add
    # does not store it twice.
    objects = {100: b"<< /Names [(a) 101 0 R] /Kids [100 0 R 103 0 R] >>", 103: b"<< /Kids [100 0 R] >>",
               101: b"<< /Type /Filespec /F (a) /EF << /F 102 0 R >> >>",
               102: textpdf.stream_object(b"/Type /EmbeddedFile", b"aaa")}
    doc = doc_with(objects, b"/Names << /EmbeddedFiles 100 0 R >>")
    assert doc.embfile_names() == ["a"] and doc.embfile_count() == 1
    doc.embfile_add("b", b"bb")
    assert doc.embfile_names() == ["a", "b"]
    assert doc.xref_get_key(tree_number(doc), "Names").count("(a)") == 1
    doc = _core.open_bytes(saved(doc, tmp_path).read_bytes())
    assert doc.embfile_names() == ["a", "b"] and doc.embfile_get("a") == b"aaa"


def test_non_utf8_name_is_shown_with_replacement():
    objects = {100: b"<< /Names [(a\xffb) 101 0 R] >>", 101: b"<< /Type /Filespec /EF << /F 102 0 R >> >>",
               102: textpdf.stream_object(b"", b"q")}
    doc = doc_with(objects, b"/Names << /EmbeddedFiles 100 0 R >>")
    assert doc.embfile_names() == ["a\ufffdb"]
    with pytest.raises(_core.PdfSyntaxError, match="no such embedded file"):
        doc.embfile_get("a\ufffdb")


def test_locked_document_shows_no_ciphertext_names(tmp_path):
    # Before the password the names in the tree are ciphertext: listing,
    # reading or writing by name asks for the password instead of showing
    # those bytes or rebuilding the tree from them.
    import shutil
    import subprocess
    if not shutil.which("qpdf"):
        pytest.skip("qpdf not installed")
    doc = doc_with(catalog=b"/Names << /Dests << /Names [(chapter) [3 0 R /Fit]] >> >>")
    doc.embfile_add("secret.txt", b"top secret", desc="notes")
    assert list(doc.resolve_names()) == ["chapter"]
    plain = saved(doc, tmp_path, "plain.pdf")
    locked = tmp_path / "locked.pdf"
    subprocess.run(["qpdf", "--encrypt", "u", "o", "128", "--use-aes=y", "--", str(plain), str(locked)], check=True)
    doc = _core.open(str(locked))
    assert doc.needs_pass and doc.is_encrypted
    for call in (doc.embfile_names, doc.embfile_count, doc.resolve_names, lambda: doc.embfile_get("secret.txt"), lambda: doc.embfile_info("secret.txt"),
                 lambda: doc.embfile_upd("secret.txt", b"x"), lambda: doc.embfile_del("secret.txt"),
                 lambda: doc.embfile_add("new.txt", b"x")):
        with pytest.raises(_core.PdfPasswordError, match="call authenticate"):
            call()
    assert doc.authenticate("u")
    assert doc.embfile_names() == ["secret.txt"]
    assert list(doc.resolve_names()) == ["chapter"]
    assert doc.embfile_get("secret.txt") == b"top secret"
    assert doc.embfile_info("secret.txt")["desc"] == "notes"
    doc.embfile_add("new.txt", b"x")
    assert doc.embfile_names() == ["new.txt", "secret.txt"]
