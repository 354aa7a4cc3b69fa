"""Opening documents and the Document members for pages, state,
authentication and the journal."""
import os
import pathlib
import shutil
import subprocess

import pytest

from pagewren import _core
import docpdfs

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
THREE = FIXTURES / "api" / "three_pages.pdf"
LOCKED = FIXTURES / "api" / "three_pages_user_u.pdf"
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00"


def three():
    return _core.open(str(THREE))


# ---------------------------------------------------------------------------
# Opening


@pytest.mark.parametrize(
    "data, exc, text",
    [
        (PNG, _core.PdfUnsupportedError, "unsupported: missing %PDF- header"),
        (b"%PDF", _core.PdfUnsupportedError, "unsupported: missing %PDF- header"),
    ],
)
def test_open_bytes_rejects_what_is_not_a_pdf(data, exc, text):
    with pytest.raises(exc) as info:
        _core.open_bytes(data)
    assert info.value.args == (text,)
    assert isinstance(info.value, _core.PdfError)


def test_open_and_open_bytes_give_the_same_document():
    by_path = _core.open(str(THREE))
    by_bytes = _core.open_bytes(THREE.read_bytes())
    assert type(by_path) is _core.Document
    assert by_path.page_count == by_bytes.page_count == 3


def test_missing_file_is_file_not_found(tmp_path):
    missing = tmp_path / "missing.pdf"
    with pytest.raises(FileNotFoundError) as info:
        _core.open(missing)
    assert (info.value.errno, info.value.filename) == (2, str(missing))
    assert info.value.strerror == "No such file or directory (os error 2)"
    assert not isinstance(info.value, _core.PdfError)


def test_directory_is_os_error_not_pdf_error(tmp_path):
    with pytest.raises(OSError) as info:
        _core.open(str(tmp_path))
    assert not isinstance(info.value, FileNotFoundError)
    assert not isinstance(info.value, _core.PdfError)
    assert (info.value.errno, info.value.filename) == (21, str(tmp_path))


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file_is_os_error(tmp_path):
    p = tmp_path / "secret.pdf"
    p.write_bytes(THREE.read_bytes())
    p.chmod(0)
    with pytest.raises(PermissionError):
        _core.open(str(p))


@pytest.mark.parametrize(
    "call, arg, expected",
    [
        (_core.open, 5, "expected str, bytes or os.PathLike object, not int"),
        (_core.open_bytes, bytearray(b"%PDF-1.7"), "'bytearray' object is not an instance of 'bytes'"),
        (_core.open_bytes, memoryview(b"%PDF-1.7"), "'memoryview' object is not an instance of 'bytes'"),
    ],
)
def test_argument_types(call, arg, expected):
    with pytest.raises(TypeError) as info:
        call(arg)
    assert str(info.value) == expected
    param = "path" if call is _core.open else "data"
    assert getattr(info.value, "__notes__", [f"while processing '{param}'"]) == [
        f"while processing '{param}'"
    ]


def test_paths_are_str_bytes_or_path_like(tmp_path):
    class Named:
        def __init__(self, path):
            self.path = path

        def __fspath__(self):
            return self.path

    for path in (THREE, str(THREE), str(THREE).encode(), Named(str(THREE))):
        assert _core.open(path).page_count == 3, path
    doc = three()
    for name, path in [("path", tmp_path / "a.pdf"), ("bytes", str(tmp_path / "b.pdf").encode()),
                       ("fspath", Named(str(tmp_path / "c.pdf")))]:
        print(name)
        doc.save(path)
        doc.saveIncr(path)
        assert _core.open(path).page_count == 3
    pix = doc[0].get_pixmap(dpi=10)
    pix.save(tmp_path / "p.png")
    assert (tmp_path / "p.png").read_bytes().startswith(b"\x89PNG")
    with pytest.raises(ValueError, match="embedded null byte"):
        _core.open("a\0b")


def test_a_new_document_has_no_pages_and_takes_pages_in():
    for doc in (_core.open(), _core.open_bytes(b""), _core.open_bytes()):
        assert (doc.page_count, doc.pages(), doc.needs_pass, doc.is_dirty()) == (0, [], False, False)
    doc = _core.open()
    doc.new_page(width=200, height=100)
    doc.insert_pdf(three(), from_page=1, to_page=1)
    again = _core.open_bytes(doc.tobytes())
    assert [p.rect() for p in again] == [(0, 0, 200, 100), three()[1].rect()]
    assert again[1].get_text() == three()[1].get_text()


def test_with_closes_the_document():
    with _core.open(str(THREE)) as doc:
        page = doc[0]
        assert repr(doc) == "<pagewren._core.Document page_count=3>"
    assert repr(doc) == "<pagewren._core.Document closed>"
    # Every use of a closed document says so; closing again does not.
    for use in (lambda: doc[0], lambda: len(doc), lambda: doc.page_count, lambda: doc.load_page(0),
                lambda: doc.tobytes(), lambda: doc.get_toc(), lambda: _core.open().insert_pdf(doc),
                lambda: doc.__enter__()):
        with pytest.raises(ValueError, match="^document closed$"):
            use()
    doc.close()
    doc.__exit__(None, None, None)
    # A page taken before keeps its own hold on the data.
    assert page.get_text().strip() != ""
    # An exception in the block closes the document too and goes on.
    with pytest.raises(KeyError):
        with _core.open(str(THREE)) as other:
            raise KeyError
    with pytest.raises(ValueError):
        other.page_count


def test_document_outlives_its_file(tmp_path):
    p = tmp_path / "copy.pdf"
    shutil.copy(THREE, p)
    d = _core.open(str(p))
    p.unlink()
    assert d.page_count == 3
    assert repr(d[2]) == "<pagewren._core.Page number=2>"


def test_repaired_file():
    data = bytearray(THREE.read_bytes())
    at = data.rindex(b"startxref\n") + len(b"startxref\n")
    data[at:at + 3] = b"999"  # startxref points nowhere
    d = _core.open_bytes(bytes(data))
    assert d.is_repaired
    assert d.page_count == 3
    assert d.version_count == 1
    assert d.can_save_incrementally() is False


def shifted_update(shift=192):
    """A correct first section (catalog 1, an empty page tree 2), then an
    update holding the page tree, a page, its content and its font, whose
    table lists each object `shift` bytes after where it lies. Every object
    of the update takes `shift` bytes, so each listed offset is the header of
    the next object: the page tree's entry leads to the font dictionary."""
    from textpdf import assemble, stream_object
    base = assemble({1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [] /Count 0 >>"})
    prev = int(base[base.rindex(b"startxref") + 9:].split()[0])
    update = {2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
              3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                 b"/Resources << /Font << /F1 5 0 R >> >> >>",
              4: stream_object(b"", b"BT /F1 24 Tf 72 700 Td (Listed too far) Tj ET")}
    out, listed = bytearray(base), {}
    for n, body in update.items():
        listed[n] = len(out) + shift
        block = b"%d 0 obj\n" % n + body + b"\n%"
        block += b"x" * (shift - len(block) - len(b"\nendobj\n")) + b"\nendobj\n"
        assert len(block) == shift
        out += block
    xref = len(out)
    out += b"xref\n" + b"".join(b"%d 1\n%010d 00000 n \n" % (n, listed[n]) for n in sorted(listed))
    out += b"trailer\n<< /Size 6 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (prev, xref)
    return bytes(out)


def test_objects_not_where_the_table_lists_them_are_found_by_repair(tmp_path):
    path = tmp_path / "shifted.pdf"
    path.write_bytes(shifted_update())
    d = _core.open(str(path))
    assert (d.page_count, d.is_repaired) == (1, True)
    text = d[0].get_text()
    assert text == "Listed too far\n"
    if shutil.which("pdftotext"):
        theirs = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True).stdout
        assert theirs.split() == text.split()
    saved = tmp_path / "saved.pdf"
    saved.write_bytes(d.tobytes())
    if shutil.which("qpdf"):
        subprocess.run(["qpdf", "--check", str(saved)], check=True, capture_output=True)
    again = _core.open(str(saved))
    assert (again.page_count, again.is_repaired, again[0].get_text()) == (1, False, text)


@pytest.mark.parametrize("user, damage, linearize", [
    ("", "startxref", False),     # the empty password: found by a scan with the key
    ("usr", "startxref", False),  # locked: placed as the cross-reference stream lists them
    # Linearized, the /Encrypt of the first-page trailer near the start counts
    # though the main trailer at the end has none, or is cut off.
    ("usr", "startxref", True),
    ("", "truncated", True),
])
def test_repaired_encrypted_file_keeps_its_object_streams(tmp_path, user, damage, linearize):
    # Unlinearized, catalog, page tree and pages all sit in encrypted object
    # streams.
    if not shutil.which("qpdf"):
        pytest.skip("qpdf not installed")
    import subprocess
    import textpdf
    plain = tmp_path / "plain.pdf"
    plain.write_bytes(textpdf.make_pdf([textpdf.text_at(72, 700, b"Page %d" % i) for i in range(3)]))
    locked = tmp_path / "locked.pdf"
    subprocess.run(["qpdf", "--encrypt", user, "own", "256", "--", "--object-streams=generate", str(plain),
                    str(locked)] + (["--linearize"] if linearize else []), check=True)
    data = locked.read_bytes()
    if damage == "startxref":
        data = data[:data.rindex(b"startxref")] + b"startxref\n999999\n%%EOF\n"
    else:
        xref = data.rindex(b"/Type /XRef")
        data = data[:data.rindex(b"endobj", 0, xref) + 6]
    d = _core.open_bytes(data)
    assert d.is_repaired
    if user:
        assert d.needs_pass
        assert d.authenticate(user)
    assert [d[i].get_text().strip() for i in range(d.page_count)] == ["Page 0", "Page 1", "Page 2"]


def test_open_releases_the_interpreter_lock(tmp_path, runs_without_gil):
    # Many pages behind a broken cross-reference table: the whole file is
    # scanned and every page object read.
    count = 100_000
    parts = [b"%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"]
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(count))
    parts.append(b"2 0 obj\n<< /Type /Pages /Count %d /Kids [%s] >>\nendobj\n" % (count, kids))
    for i in range(count):
        parts.append(b"%d 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n" % (3 + i))
    parts.append(b"trailer\n<< /Root 1 0 R /Size %d >>\nstartxref\n1\n%%%%EOF\n" % (count + 3))
    p = tmp_path / "big.pdf"
    p.write_bytes(b"".join(parts))
    d = runs_without_gil(_core.open, str(p))
    assert d.page_count == count
    assert d.is_repaired
    d = runs_without_gil(_core.open_bytes, p.read_bytes())
    assert d.page_count == count


# ---------------------------------------------------------------------------
# Pages


def test_counting_and_representation():
    d = three()
    assert d.page_count == 3
    assert len(d) == 3
    assert repr(d) == "<pagewren._core.Document page_count=3>"
    assert d.chapter_count == 1
    assert d.chapter_page_count(0) == 3
    assert d.chapter_page_count(1) == 0
    assert d.last_location == (0, 2)
    assert d.is_pdf is True


def test_iteration():
    d = three()
    assert [p.number for p in d] == list(range(d.page_count))
    assert [repr(p) for p in list(d)] == [repr(d[i]) for i in range(3)]


def test_indexing():
    d = three()
    assert [repr(d[i]) for i in (0, 1, 2, -1, -3)] == [
        "<pagewren._core.Page number=0>",
        "<pagewren._core.Page number=1>",
        "<pagewren._core.Page number=2>",
        "<pagewren._core.Page number=2>",
        "<pagewren._core.Page number=0>",
    ]
    for key in (3, -4, 2**62, -(2**63)):
        with pytest.raises(IndexError) as info:
            d[key]
        assert info.value.args == ("page index out of range",)
    with pytest.raises(TypeError) as info:
        d["0"]
    assert getattr(info.value, "__notes__", ["while processing 'index'"]) == ["while processing 'index'"]


def test_load_page():
    d = three()
    assert repr(d.load_page(2)) == "<pagewren._core.Page number=2>"
    assert repr(d.load_page(index=0)) == "<pagewren._core.Page number=0>"
    with pytest.raises(_core.PdfSyntaxError) as info:
        d.load_page(3)
    assert info.value.args == ("page index 3 out of range",)
    with pytest.raises(OverflowError) as info:
        d.load_page(-1)
    assert getattr(info.value, "__notes__", ["while processing 'index'"]) == ["while processing 'index'"]
    assert repr(d.reload_page(1)) == "<pagewren._core.Page number=1>"
    with pytest.raises(_core.PdfSyntaxError):
        d.reload_page(3)


def test_page_xref_and_pages():
    d = three()
    xrefs = [d.page_xref(i) for i in range(3)]
    assert all(x > 0 for x in xrefs) and len(set(xrefs)) == 3
    assert d.page_xref(3) == 0
    assert [repr(p) for p in d.pages()] == [f"<pagewren._core.Page number={i}>" for i in range(3)]


def test_pages_outlive_the_document():
    page = three()[1]
    assert repr(page) == "<pagewren._core.Page number=1>"


def test_empty_document():
    data = (
        b"%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        b"2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
        b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"
    )
    d = _core.open_bytes(data)
    assert len(d) == 0
    assert d.last_location == (0, 0)
    with pytest.raises(IndexError):
        d[-1]
    with pytest.raises(_core.PdfSyntaxError, match="^page index 0 out of range$") as e:
        d.load_page(0)
    assert isinstance(e.value, ValueError)
    assert d.pages() == []


def test_classes_cannot_be_made_or_changed():
    d = three()
    with pytest.raises(TypeError):
        _core.Document()
    with pytest.raises(TypeError):
        _core.Page()
    with pytest.raises(AttributeError):
        d.page_count = 4
    with pytest.raises(TypeError):
        type("Sub", (_core.Document,), {})


# ---------------------------------------------------------------------------
# State and authentication


def test_unencrypted_state():
    d = three()
    assert d.is_encrypted is False
    assert d.needs_pass is False
    assert d.permissions == -4
    assert d.authenticate("whatever") is True
    assert d.authenticate(b"") is True
    assert d.is_repaired is False
    assert d.is_dirty() is False
    assert d.version_count == 1
    assert d.is_fast_webaccess() is False
    assert d.can_save_incrementally() is True


def test_user_password():
    d = _core.open(str(LOCKED))
    assert d.is_encrypted is True
    assert d.needs_pass is True
    assert d.permissions == 0
    assert d.authenticate("bad") is False
    assert d.is_encrypted is True
    assert d.authenticate("u") is True
    assert d.is_encrypted is False
    assert d.needs_pass is True
    assert d.permissions == -4
    assert d.page_count == 3


def test_a_locked_document_raises_instead_of_reading_blank():
    d = _core.open(str(LOCKED))
    text = "document needs a password: call authenticate()"
    assert (d.page_count, d.needs_pass, d.is_encrypted) == (3, True, True)
    for name, read in [("doc[0]", lambda: d[0]), ("load_page", lambda: d.load_page(0)), ("pages", d.pages),
                       ("iteration", lambda: list(d)), ("get_page_text", lambda: d.get_page_text(0)),
                       ("metadata", d.metadata), ("get_toc", d.get_toc), ("outline", lambda: d.outline),
                       ("resolve_names", d.resolve_names), ("xref_object", lambda: d.xref_object(1)),
                       ("embfile_names", d.embfile_names), ("form_field_names", d.form_field_names),
                       ("get_page_labels", d.get_page_labels),
                       # Removing pages reads the outline and names to drop what leads to them.
                       ("select", lambda: d.select([0])), ("delete_page", lambda: d.delete_page(0))]:
        print(name)
        with pytest.raises(_core.PdfPasswordError) as e:
            read()
        assert e.value.args == (text,)
    assert d.page_count == 3
    assert d.authenticate("u") is True
    assert d[0].get_text().strip() == "Page one"
    assert d.metadata() is not None


def test_password_as_bytes_and_owner_password():
    d = _core.open(str(LOCKED))
    assert d.authenticate(b"owner") is True
    assert d.is_encrypted is False


def test_password_type():
    d = _core.open(str(LOCKED))
    with pytest.raises(TypeError) as info:
        d.authenticate(5)
    assert str(info.value) == "'int' object is not an instance of 'str'"
    assert not getattr(info.value, "__notes__", [])


@pytest.mark.parametrize("name", ["r4aese.pdf", "r6e.pdf", "r3e.pdf"])
def test_empty_user_password_opens_unlocked(name):
    d = _core.open(str(FIXTURES / "crypto" / name))
    assert d.is_encrypted is False
    assert d.needs_pass is False
    assert d.permissions == -4
    assert d.page_count == 1


def test_permissions_of_a_restricted_file():
    d = _core.open(str(FIXTURES / "api" / "three_pages_restricted.pdf"))
    assert (d.is_encrypted, d.needs_pass) == (False, False)
    assert d.permissions == -3376
    assert d.page_count == 3


def test_linearized_file():
    d = _core.open(str(FIXTURES / "core" / "xref_linearized.pdf"))
    assert d.is_fast_webaccess() is True
    assert d.version_count == 1


# ---------------------------------------------------------------------------
# Journal


def test_journal_off_by_default():
    d = three()
    assert d.journal_is_enabled() is False
    assert d.journal_can_undo() is False
    assert d.journal_can_redo() is False
    assert d.journal_undo() is False
    assert d.journal_redo() is False
    assert d.journal_save_state() is None
    assert d.journal_can_undo() is False


def test_journal_moves_between_checkpoints():
    d = three()
    assert d.journal_enable() is None
    assert d.journal_is_enabled() is True
    d.journal_save_state()
    assert d.journal_can_undo() is True
    assert d.journal_undo() is True
    assert d.journal_can_redo() is True
    assert d.journal_undo() is False
    assert d.journal_redo() is True
    assert d.journal_redo() is False
    d.journal_undo()
    d.journal_save_state()
    assert d.journal_can_redo() is False
    assert d.page_count == 3


# ---------------------------------------------------------------------------
# Real-world files


def pdfinfo_pages(path):
    out = docpdfs.pdfinfo(path)
    if out is None:
        return None
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return None


def test_page_count_matches_pdfinfo():
    if not docpdfs.have_pdfinfo():
        pytest.skip("pdfinfo is not installed")
    checked = 0
    mismatches = []
    for path in sorted(p for p in FIXTURES.rglob("*.pdf") if p.is_file() and p.stat().st_size <= 64 << 20):
        expected = pdfinfo_pages(path)
        if expected is None:
            continue
        got = _core.open(str(path)).page_count
        checked += 1
        if got != expected:
            mismatches.append(f"{path}: {got} pages, pdfinfo says {expected}")
    assert checked > 0
    assert mismatches == []


@pytest.mark.real_files
@pytest.mark.parametrize("listed", docpdfs.parameters())
def test_real_file_page_count_matches_pdfinfo(tmp_path, listed):
    path = pathlib.Path(listed)
    if not path.is_file():
        pytest.skip("not installed: " + listed)
    if not docpdfs.have_pdfinfo():
        pytest.skip("pdfinfo is not installed")
    path = docpdfs.unpacked(path, tmp_path)
    expected = pdfinfo_pages(path)
    if expected is None:
        pytest.skip("pdfinfo does not open it")
    assert _core.open(str(path)).page_count == expected


def test_document_surface_signatures():
    assert isinstance(_core.Document.__dict__["form_fonts"], type(_core.Document.__dict__["is_form_pdf"]))
    signatures = {"new_page": "($self, pno=-1, width=595.0, height=842.0)",
                  "bake": "($self, *, annots=True, widgets=True)",
                  "set_layer": "($self, *, on=..., off=...)",
                  "add_layer": "($self, name, *, creator=None, on=...)"}
    for name, text in signatures.items():
        print(name)
        assert getattr(_core.Document, name).__text_signature__ == text
