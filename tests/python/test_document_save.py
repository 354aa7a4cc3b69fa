"""Saving documents: full and incremental saves to a path or to bytes."""
import os
import pathlib
import re
import shutil
import subprocess
import warnings

import pytest

from pagewren import _core
from textpdf import append_update, assemble, make_pdf, stream_object, text_at

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
THREE = FIXTURES / "api" / "three_pages.pdf"


def qpdf_check(path):
    """qpdf's verdict on a file: 0 clean, 3 warnings only."""
    return subprocess.run(["qpdf", "--check", str(path)], capture_output=True).returncode


needs_qpdf = pytest.mark.skipif(not shutil.which("qpdf"), reason="qpdf is not installed")


def three():
    return _core.open(str(THREE))


def repaired():
    data = bytearray(THREE.read_bytes())
    at = data.rindex(b"startxref\n") + len(b"startxref\n")
    data[at:at + 3] = b"999"
    return _core.open_bytes(bytes(data))


def test_full_save_round_trips(tmp_path):
    d = three()
    out = tmp_path / "out.pdf"
    assert d.save(str(out), garbage=3, deflate=True) is None
    again = _core.open(str(out))
    assert again.page_count == 3
    assert out.read_bytes() == d.tobytes(garbage=3, deflate=True)


@pytest.mark.parametrize(
    "kwargs, name",
    [
        ({"garbage": -1}, "garbage"),
        ({"garbage": 256}, "garbage"),
        ({"deflate": None}, "deflate"),
        ({"permissions": 2**31}, "permissions"),
        ({"user_pw": 5}, "user_pw"),
    ],
)
def test_argument_errors_name_the_argument(kwargs, name):
    with pytest.raises((TypeError, OverflowError, ValueError)) as info:
        three().tobytes(**kwargs)
    assert name in "".join(getattr(info.value, "__notes__", [])) + str(info.value)


def test_garbage_above_four_saves_like_four():
    d = three()
    assert _core.open_bytes(d.tobytes(garbage=9)).page_count == 3


@pytest.mark.parametrize("code", [0, 1, -7, None])
def test_codes_without_encryption(code):
    out = three().tobytes(encryption=code)
    assert b"/Encrypt" not in out


def test_unsupported_encryption_code():
    with pytest.raises(_core.PdfUnsupportedError, match="unsupported encryption method: 6"):
        three().tobytes(encryption=6)


@pytest.mark.parametrize("code, marker", [(2, b"/R 3"), (3, b"/R 3"), (4, b"/AESV2"), (5, b"/R 6")])
def test_encrypted_output_needs_the_user_password(code, marker, tmp_path):
    out = three().tobytes(encryption=code, user_pw="u", owner_pw="o")
    assert marker in out
    d = _core.open_bytes(out)
    assert d.needs_pass
    assert not d.authenticate("wrong")
    assert d.authenticate("u")
    assert d.page_count == 3
    if shutil.which("qpdf"):
        path = tmp_path / "enc.pdf"
        path.write_bytes(out)
        assert subprocess.run(["qpdf", "--password=u", "--check", str(path)], capture_output=True).returncode == 0
        assert subprocess.run(["qpdf", "--password=x", "--check", str(path)], capture_output=True).returncode != 0


def test_incremental_outputs_start_with_the_original_bytes(tmp_path):
    original = THREE.read_bytes()
    d = three()
    d.xref_set_key(1, "Lang", "(en)")
    first = d.tobytes(incremental=True, encryption=99, garbage=4)
    second = d.tobytes(incremental=True)
    assert first.startswith(original) and second.startswith(original)
    assert len(first) > len(original)
    assert d.is_dirty()
    again = _core.open_bytes(first)
    assert again.xref_get_key(1, "Lang") == "(en)"
    path = tmp_path / "incr.pdf"
    d.saveIncr(str(path))
    assert path.read_bytes().startswith(original)


def encrypt_directly_in_trailer(pdf):
    """`pdf` with its trailer holding the /Encrypt dictionary itself instead
    of a reference to it."""
    tail = pdf.rindex(b"trailer")
    number = int(re.search(rb"/Encrypt (\d+) 0 R", pdf[tail:]).group(1))
    body = re.search(rb"\n%d 0 obj\n(<<.*?>>)\nendobj" % number, pdf, re.S).group(1)
    return pdf[:tail] + pdf[tail:].replace(b"/Encrypt %d 0 R" % number, b"/Encrypt " + body)


@pytest.mark.parametrize("code, direct", [(3, False), (4, False), (5, False), (5, True)])
def test_incremental_save_of_an_encrypted_file_stays_encrypted(code, direct, tmp_path):
    original = three().tobytes(encryption=code, user_pw="u", owner_pw="o")
    if direct:
        original = encrypt_directly_in_trailer(original)
    with pytest.raises(_core.PdfPasswordError, match="call authenticate"):
        _core.open_bytes(original).tobytes(incremental=True)

    d = _core.open_bytes(original)
    assert d.authenticate("u") and d.can_save_incrementally()
    d.set_metadata({"title": "Secret title"})
    d[0].insert_text((72, 72), "Added words", fontsize=11)
    d.set_toc([[1, "Secret heading", 2]])
    out = d.tobytes(incremental=True)
    # The update is encrypted with the file's own key: nothing of it is in
    # clear, the same password opens the new revision and shows the edits.
    assert out.startswith(original)
    assert b"Secret" not in out
    again = _core.open_bytes(out)
    assert again.needs_pass and not again.authenticate("x")
    assert again.authenticate("u")
    assert again.metadata()["title"] == "Secret title"
    assert again.get_toc() == [[1, "Secret heading", 2]]
    assert "Added words" in again[0].get_text()
    if shutil.which("qpdf"):
        path = tmp_path / "incr.pdf"
        path.write_bytes(out)
        assert subprocess.run(["qpdf", "--password=u", "--check", str(path)], capture_output=True).returncode == 0
    if shutil.which("pdftotext"):
        path = tmp_path / "incr.pdf"
        path.write_bytes(out)
        text = subprocess.run(["pdftotext", "-upw", "u", "-l", "1", str(path), "-"], capture_output=True).stdout
        assert b"Added words" in text


@needs_qpdf
def test_incremental_save_keeps_clear_metadata_clear(tmp_path):
    plain, locked = tmp_path / "plain.pdf", tmp_path / "locked.pdf"
    plain.write_bytes(three().tobytes())
    subprocess.run(["qpdf", "--encrypt", "u", "o", "256", "--cleartext-metadata", "--", str(plain), str(locked)],
                   check=True)
    d = _core.open(str(locked))
    assert d.authenticate("u")
    d.set_xml_metadata("<x:xmpmeta xmlns:x='adobe:ns:meta/'>clear words</x:xmpmeta>")
    d.set_metadata({"title": "Secret title"})
    out = tmp_path / "out.pdf"
    d.save(str(out), incremental=True)
    data = out.read_bytes()
    # /EncryptMetadata false: the metadata stream stays readable without a
    # key, while the /Info strings are encrypted.
    assert b"clear words" in data and b"Secret" not in data
    again = _core.open(str(out))
    assert again.authenticate("u")
    assert "clear words" in again.get_xml_metadata()
    assert again.metadata()["title"] == "Secret title"
    assert subprocess.run(["qpdf", "--password=u", "--check", str(out)], capture_output=True).returncode == 0


def test_an_encrypt_entry_naming_no_object_is_not_saved():
    # The file reads as unencrypted; its next new object takes number 5 and
    # must not become the saved file's security handler.
    content = b"BT /F1 12 Tf 20 100 Td (Hello) Tj ET"
    source = assemble({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        4: b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    }, trailer=b" /Encrypt 5 0 R")
    d = _core.open_bytes(source)
    assert not d.is_encrypted
    d.set_metadata({"title": "Kept"})
    for out in (d.tobytes(), d.tobytes(garbage=3), d.tobytes(incremental=True)):
        again = _core.open_bytes(out)
        assert not again.needs_pass and not again.is_encrypted
        assert again.metadata()["title"] == "Kept" and again.page_count == 1

    # Likewise a catalog entry naming a missing object: the outline made next
    # must not become the /Threads array the catalog names.
    d = _core.open_bytes(source.replace(b"/Pages 2 0 R >>", b"/Pages 2 0 R /Threads 6 0 R >>"))
    d.set_toc([[1, "One", 1]])
    assert d.xref_get_key(1, "Threads") == "6 0 R"
    assert d.xref_get_key(1, "Outlines") not in ("6 0 R", "")


@pytest.mark.parametrize("catalog, tree", [
    (b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 ) >>"),  # tree root unreadable
    (b"<< /Type /Catalog 0 /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"),  # catalog unreadable
])
def test_pages_found_by_the_scan_are_saved(catalog, tree, tmp_path):
    # The pages of a document whose catalog or page tree cannot be read are
    # found by scanning for /Type /Page; the saved file lists them in a tree
    # of its own instead of dropping them.
    objects = {1: catalog, 2: tree,
               3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
               4: stream_object(b"", text_at(20, 100, b"First")),
               5: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>",
               6: stream_object(b"", text_at(20, 100, b"Second"))}
    for k in (3, 5):
        objects[k] = objects[k].replace(b">>", b" /Resources << /Font << /F1 7 0 R >> >> >>")
    objects[7] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    d = _core.open_bytes(assemble(objects))
    assert [d.get_page_text(i).strip() for i in range(d.page_count)] == ["First", "Second"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        outputs = [d.tobytes(garbage=g) for g in (0, 1, 3)]
    for i, out in enumerate(outputs):
        again = _core.open_bytes(out)
        assert [again.get_page_text(p).strip() for p in range(again.page_count)] == ["First", "Second"]
        if shutil.which("qpdf"):
            path = tmp_path / ("out%d.pdf" % i)
            path.write_bytes(out)
            assert qpdf_check(path) == 0


def test_incremental_save_of_a_repaired_file():
    d = repaired()
    with pytest.raises(_core.PdfSyntaxError, match="incremental save requires a clean parse; use full save"):
        d.tobytes(incremental=True)
    assert _core.open_bytes(d.tobytes()).page_count == 3


def test_save_into_a_missing_directory(tmp_path):
    path = tmp_path / "no" / "such" / "out.pdf"
    with pytest.raises(FileNotFoundError) as info:
        three().save(str(path))
    assert info.value.args == (2, "No such file or directory (os error 2)")
    assert info.value.filename == str(path)
    # Incremental saves raise a plain OSError with the system's text.
    for save in (three().saveIncr, lambda p: three().save(p, incremental=True)):
        with pytest.raises(OSError) as info:
            save(str(path))
        assert type(info.value) is OSError and info.value.args == ("No such file or directory",)
    with pytest.raises(OSError) as info:
        three().save(str(tmp_path))
    assert info.value.args == (21, "Is a directory (os error 21)")
    assert not path.exists()




def test_save_keeps_the_file_the_user_meant(tmp_path):
    target = tmp_path / "a.pdf"
    link = tmp_path / "l.pdf"
    target.write_bytes(THREE.read_bytes())
    target.chmod(0o600)
    link.symlink_to("a.pdf")
    d = _core.open(str(link))
    d.xref_set_key(1, "Lang", "(en)")
    d.save(str(link), garbage=1)
    assert link.is_symlink()
    assert target.read_bytes() == d.tobytes(garbage=1)
    assert target.stat().st_mode & 0o777 == 0o600
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.pdf", "l.pdf"]

    # Both names of a hard-linked file see the new bytes.
    other = tmp_path / "b.pdf"
    os.link(target, other)
    d.save(str(other), incremental=True)
    assert os.stat(target).st_nlink == 2
    assert target.read_bytes() == other.read_bytes() == d.tobytes(incremental=True)

    # A save that fails leaves the file as it was.
    before = target.read_bytes()
    with pytest.raises(_core.PdfUnsupportedError):
        d.save(str(link), encryption=6)
    locked = _core.open_bytes(three().tobytes(encryption=4, user_pw="u"))
    with pytest.raises(_core.PdfPasswordError):
        locked.save(str(link))
    assert target.read_bytes() == before


def test_new_file_takes_the_default_mode(tmp_path):
    old = os.umask(0o027)
    try:
        three().save(str(tmp_path / "new.pdf"))
    finally:
        os.umask(old)
    assert (tmp_path / "new.pdf").stat().st_mode & 0o777 == 0o640


def test_far_object_numbers_cost_what_the_objects_cost(tmp_path):
    small = make_pdf([text_at(72, 700, b"far")])
    # An update appending a font numbered 4000000000 over a trailer /Size
    # that no file of this length holds.
    far = append_update(small, {4000000000: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                        b" /Size 4000000001")
    d = _core.open_bytes(far)
    assert d.xref_object(4000000000).startswith("<</BaseFont /Helvetica")
    assert d.subset_fonts() == 0
    out = d.tobytes()
    assert len(out) < len(far) + 1024
    assert _core.open_bytes(out).xref_object(4000000000) == d.xref_object(4000000000)

    hostile = append_update(small, {}, b" /Size 999999999")
    assert _core.open_bytes(hostile).subset_fonts() == 0
    assert _core.open_bytes(hostile).xref_length() < 100

    d = _core.open_bytes(small)
    base = len(d.tobytes())
    d.update_object(2**32 - 2, "<<>>")
    out = d.tobytes()
    assert len(out) - base < 1024
    assert _core.open_bytes(out).xref_object(2**32 - 2) == "<<>>"
    if shutil.which("qpdf"):
        # qpdf reads object numbers up to 2**31 - 1 only.
        d = _core.open_bytes(small)
        d.update_object(2**31 - 2, "<<>>")
        path = tmp_path / "far.pdf"
        path.write_bytes(d.tobytes())
        assert qpdf_check(path) == 0


def test_empty_and_broken_objects_are_saved_as_null(tmp_path):
    catalog = {1: b"<< /Type /Catalog /Pages 2 0 R /Extra [13 0 R 14 0 R] >>",
               2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}
    d = _core.open_bytes(assemble({**catalog, 13: b"", 14: b"(fine)"}))
    assert d.xref_object(13) == "null"
    path = tmp_path / "empty.pdf"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        path.write_bytes(d.tobytes(garbage=3))
    if shutil.which("qpdf"):
        assert qpdf_check(path) == 0

    d = _core.open_bytes(assemble({**catalog, 13: b"\x00\xff garbage ) ] >>", 14: b"(fine)"}))
    with pytest.warns(RuntimeWarning, match="object 13 could not be read and was written as null"):
        out = d.tobytes(garbage=3)
    back = _core.open_bytes(out)
    assert back.page_count == 1
    assert back.xref_get_key(1, "Extra") == "[4 0 R 5 0 R]"
    assert back.xref_object(4) == "null" and back.xref_object(5) == "(fine)"
    if shutil.which("qpdf"):
        path.write_bytes(out)
        assert qpdf_check(path) == 0


def test_references_to_objects_not_written_are_saved_as_null(tmp_path):
    # Objects 8 and 9 are nowhere in the file: a saved reference to them
    # would name nothing, or whatever object a later edit numbers 8 or 9.
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R /Outlines 8 0 R >>",
               2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                  b"/Resources << /Font << /F1 5 0 R /F2 9 0 R >> >> /Annots [9 0 R 6 0 R] >>",
               4: stream_object(b"", text_at(20, 100, b"Kept")),
               5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               6: b"<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>"}
    d = _core.open_bytes(assemble(objects, trailer=b" /Info 9 0 R"))
    for garbage in (0, 3):
        out = d.tobytes(garbage=garbage)
        assert not re.search(rb"\b[89] 0 R", out), garbage
        back = _core.open_bytes(out)
        assert back.get_page_text(0).strip() == "Kept"
        assert back.xref_get_key(1, "Outlines") == "null"
        assert "/Info" not in back.pdf_trailer()
        if shutil.which("qpdf"):
            path = tmp_path / ("out%d.pdf" % garbage)
            path.write_bytes(out)
            assert qpdf_check(path) == 0
    assert re.search(rb"/Annots \[null [0-9]+ 0 R\]", d.tobytes(garbage=3))


FONT = pathlib.Path("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf")


def unfiltered_pdf(pages=4):
    """Pages of text whose content streams and embedded TrueType font are
    all stored without a filter."""
    font = FONT.read_bytes()
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        4: b"<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 /LastChar 126 "
           b"/Widths [" + b" ".join([b"556"] * 95) + b"] /Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >>",
        5: b"<< /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [-203 -303 1050 910] "
           b"/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 /FontFile2 6 0 R >>",
        6: stream_object(b"/Length1 %d" % len(font), font),
    }
    kids = []
    for i in range(pages):
        page, content = 10 + 2 * i, 11 + 2 * i
        lines = b"".join(text_at(72, 720 - 14 * k, b"Page %d line %d: plain words in a plain stream" % (i, k), 11)
                         for k in range(48))
        objects[content] = stream_object(b"", lines)
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                         b"/Resources << /Font << /F1 4 0 R >> >> >>" % content)
        kids.append(b"%d 0 R" % page)
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    return assemble(objects)


@needs_qpdf
@pytest.mark.skipif(not FONT.exists() or not shutil.which("pdftotext"), reason="font or pdftotext missing")
def test_deflate_compresses_unfiltered_streams_from_the_file(tmp_path):
    source = tmp_path / "plain.pdf"
    source.write_bytes(unfiltered_pdf())
    ours = tmp_path / "ours.pdf"
    _core.open(str(source)).save(str(ours), garbage=1, deflate=True)
    theirs = tmp_path / "theirs.pdf"
    subprocess.run(["qpdf", str(source), str(theirs)], check=True)
    assert ours.stat().st_size <= 1.05 * theirs.stat().st_size
    assert ours.stat().st_size < 0.6 * source.stat().st_size
    assert qpdf_check(ours) == 0

    def text(path):
        return subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, check=True).stdout

    assert text(ours) == text(source)
    assert b"Page 3 line 47: plain words" in text(ours)

    # Streams that carry a filter keep their bytes.
    d = _core.open(str(ours))
    raw = {n: d.xref_stream_raw(n) for n in range(1, d.xref_length()) if d.xref_is_stream(n)}
    again = _core.open_bytes(d.tobytes(deflate=True))
    assert {n: again.xref_stream_raw(n) for n in raw} == raw


# ---------------------------------------------------------------- object streams

NETTLE = "/usr/share/doc/nettle-dev/nettle.pdf.gz"  # pdfTeX, with object streams


def unpacked(path, tmp_path):
    import gzip
    if not os.path.exists(path):
        pytest.skip(f"{path} is not installed")
    local = tmp_path / os.path.basename(path)[:-3]
    local.write_bytes(gzip.open(path).read())
    return local


def object_streams(path):
    import pikepdf
    with pikepdf.open(path) as pdf:
        return sum(1 for o in pdf.objects if isinstance(o, pikepdf.Stream) and o.get("/Type") == "/ObjStm")


@needs_qpdf
def test_object_streams_when_asked_and_when_the_source_had_them(tmp_path):
    # A file without object streams keeps the classic table unless asked;
    # with use_objstms every object that is not a stream is packed, and
    # the file reads back the same everywhere.
    plain = three()
    for ask, packed in [(None, False), (False, False), (True, True)]:
        print("use_objstms", ask)
        data = plain.tobytes(use_objstms=ask, garbage=1)
        path = tmp_path / f"three-{ask}.pdf"
        path.write_bytes(data)
        assert qpdf_check(path) == 0
        assert (object_streams(path) > 0) == packed
        assert (b"/Type /XRef" in data) == packed
        again = _core.open(path)
        assert [p.get_text() for p in again] == [p.get_text() for p in plain]
    # Encrypted and packed: the objects are inside encrypted streams.
    data = plain.tobytes(use_objstms=True, encryption=4, user_pw="u")
    locked = _core.open_bytes(data)
    assert locked.needs_pass and locked.authenticate("u")
    assert [p.get_text() for p in locked] == [p.get_text() for p in plain]


@needs_qpdf
def test_a_default_save_of_a_file_with_object_streams_stays_as_small_as_qpdfs(tmp_path):
    src = unpacked(NETTLE, tmp_path)
    ours, theirs = tmp_path / "ours.pdf", tmp_path / "theirs.pdf"
    _core.open(src).save(ours)
    subprocess.run(["qpdf", str(src), str(theirs)], check=True)
    assert qpdf_check(ours) == 0
    assert object_streams(ours) > 0
    print("ours", ours.stat().st_size, "qpdf", theirs.stat().st_size)
    assert ours.stat().st_size <= 1.05 * theirs.stat().st_size
    # Without object streams it would not be.
    _core.open(src).save(tmp_path / "classic.pdf", use_objstms=False)
    assert (tmp_path / "classic.pdf").stat().st_size > 1.1 * theirs.stat().st_size
