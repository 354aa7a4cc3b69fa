"""Text of real-world font and stream shapes: built-in encodings of embedded
Type 1 and CFF programs, Type 3 and numbered glyph names, stream data ended
by an indirect /Length, damaged Flate data."""
import gzip
import os
import pathlib
import shutil
import subprocess
import zlib

import pytest

import pagewren
from textpdf import single_page, stream_object

FONTS = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "fonts"
BZIP2_MANUAL = "/usr/share/doc/bzip2/manual.pdf.gz"
LIGATURES = "\ufb00\ufb01\ufb02\ufb03\ufb04"


def text_of(pdf):
    return pagewren.open_bytes(pdf)[0].get_text()


def font_page(font, content, extra=None):
    """One page showing `content` with font object 5 (`font`) as /F1."""
    objects = {5: font}
    objects.update(extra or {})
    return single_page(content, b"/Font << /F1 5 0 R >>", objects)


@pytest.mark.parametrize("descriptor_entry, program, program_entries", [
    (b"/FontFile", "ligatures.t1", b" /Length1 600 /Length2 400 /Length3 0"),
    (b"/FontFile3", "ligatures.cff", b" /Subtype /Type1C"),
])
def test_builtin_encoding_of_embedded_program(descriptor_entry, program, program_entries):
    data = (FONTS / program).read_bytes()
    font = (b"<< /Type /Font /Subtype /Type1 /BaseFont /LigTest /FirstChar 11 /LastChar 15 "
            b"/Widths [500 500 500 500 500] /FontDescriptor 6 0 R >>")
    extra = {6: b"<< /Type /FontDescriptor /FontName /LigTest /Flags 4 " + descriptor_entry + b" 7 0 R >>",
             7: stream_object(b"/Filter /FlateDecode" + program_entries, zlib.compress(data))}
    content = b"BT /F1 12 Tf 72 700 Td (di\\013erent \\014le \\015ow o\\016ce ba\\017e A...) Tj ET"
    assert text_of(font_page(font, content, extra)) == "di\ufb00erent \ufb01le \ufb02ow o\ufb03ce ba\ufb04e A...\n"
    # /Differences apply over the program's own encoding.
    font_diff = font.replace(b"/FontDescriptor", b"/Encoding << /Differences [11 /f /i] >> /FontDescriptor")
    assert text_of(font_page(font_diff, b"BT /F1 12 Tf 72 700 Td (\\013\\014\\015) Tj ET", extra)) == "fi\ufb02\n"


def test_tex_math_extension_glyph_names():
    # A math extension font as TeX writes it: a Type 1 program whose
    # built-in encoding names the size variants and delimiter pieces, no
    # ToUnicode. The names read as the symbols they draw, and search finds
    # them; a name no list knows stays U+FFFD.
    program = (b"%!PS-AdobeFont-1.0: CMEX10\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
               b"dup 65 /summationdisplay put dup 66 /integraltext put dup 67 /parenleftBigg put\n"
               b"dup 68 /bracelefttp put dup 69 /nosuchmathglyph put\nreadonly def\ncurrentfile eexec\n")
    font = (b"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMEX10 /FirstChar 65 /LastChar 69 "
            b"/Widths [1000 600 800 900 500] /FontDescriptor 6 0 R >>")
    extra = {6: b"<< /Type /FontDescriptor /FontName /ABCDEF+CMEX10 /Flags 4 /FontFile 7 0 R >>",
             7: stream_object(b"/Length1 %d /Length2 0 /Length3 0" % len(program), program)}
    page = pagewren.open_bytes(font_page(font, b"BT /F1 20 Tf 72 700 Td (ABCDE) Tj ET", extra))[0]
    assert page.get_text() == "\u2211\u222b(\u23a7\ufffd\n"
    hits = page.search_for("\u2211")
    assert len(hits) == 1 and hits[0][0] < 100


CRC_DOC = "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz"


@pytest.mark.skipif(not os.path.exists(CRC_DOC), reason="not installed: " + CRC_DOC + " (zlib1g-dev)")
def test_crc_document_math_has_no_replacement_characters(tmp_path):
    path = tmp_path / "crc-doc.pdf"
    with gzip.open(CRC_DOC) as src:
        path.write_bytes(src.read())
    doc = pagewren.open(str(path))
    text = "".join(doc[i].get_text() for i in range(5))
    assert "\ufffd" not in text
    assert "\u2211" in text


@pytest.mark.skipif(not os.path.exists(BZIP2_MANUAL), reason="not installed: " + BZIP2_MANUAL + " (bzip2-doc)")
def test_bzip2_manual_computer_modern(tmp_path):
    path = tmp_path / "manual.pdf"
    with gzip.open(BZIP2_MANUAL) as src:
        path.write_bytes(src.read())
    doc = pagewren.open(str(path))
    pages = [doc[i].get_text() for i in range(doc.page_count)]
    text = "".join(pages)
    # The one replacement character left is CMMI10's "arrowhookright", a
    # piece of TeX's hooked arrow that has no Unicode character of its own
    # (pdftotext drops it).
    assert text.count("\ufffd") <= 1
    assert "pretty\u2190\ufffd" in text or text.count("\ufffd") == 0
    assert "\x00" not in text
    assert sum(text.count(c) for c in LIGATURES) > 100
    # The table of contents: leader dots are dots (CMMI10 code 58), not colons.
    assert ". . . . . . . . . ." in pages[2]
    assert ": : : :" not in text
    if shutil.which("pdftotext"):
        reference = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, check=True).stdout.decode()
        assert "\ufffd" not in reference
        assert text.count(":") == reference.count(":")


@pytest.mark.parametrize("font, codes, expected", [
    (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs 6 0 R "
     b"/Encoding << /Differences [65 /a65 /a66 /uni263A] >> /FirstChar 65 /LastChar 67 /Widths [500 500 500] "
     b"/Resources << >> >>", b"ABC", "AB\u263a\n"),
    (b"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats "
     b"/Encoding << /Differences [65 /a1 /a2] >> >>", b"AB", "\u2701\u2702\n"),
    (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs 6 0 R "
     b"/Encoding << /Differences [65 /G41 /G42] >> /FirstChar 65 /LastChar 66 /Widths [500 500] "
     b"/Resources << >> >>", b"AB", "AB\n"),
])
def test_type3_and_numbered_glyph_names(font, codes, expected):
    procs = b"<< /a65 7 0 R /a66 7 0 R /uni263A 7 0 R /G41 7 0 R /G42 7 0 R >>"
    extra = {6: procs, 7: stream_object(b"", b"500 0 d0")}
    assert text_of(font_page(font, b"BT /F1 12 Tf 72 700 Td (" + codes + b") Tj ET", extra)) == expected


def content_ending_in_cr():
    """A content stream whose Flate data ends in byte 0x0D."""
    for pad in range(5000):
        content = b"BT /F1 12 Tf 72 700 Td (Hello from the last line) Tj ET\n%" + b"x" * pad
        z = zlib.compress(content)
        if z[-1] == 0x0D:
            return z
    raise AssertionError("no padding gives a final CR")


@pytest.mark.parametrize("length", [b"%d", b"%d\n", b"999"])
def test_flate_content_ending_in_cr_with_indirect_length(length):
    z = content_ending_in_cr()
    body = b"<< /Length 9 0 R /Filter /FlateDecode >>\nstream\n" + z + b"\r\nendstream"
    pdf = single_page(body, b"/Font << /F1 5 0 R >>",
                      {5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                       9: length % len(z) if b"%" in length else length})
    # The right length keeps the final CR; a wrong one falls back to the
    # search, which drops it, and the checksum-less data still inflates.
    assert text_of(pdf) == "Hello from the last line\n"


@pytest.mark.parametrize("length, word", [(b"%d", b"endstream"), (b"4 0 R", b"the end"), (b"77 0 R", b"the end")])
def test_content_showing_the_word_endstream(tmp_path, length, word):
    # A manual showing PDF syntax: its text holds "endstream", and the
    # stream's /Length is an object of its own, which ends the data. A
    # length leading back to the stream itself or to a missing object
    # leaves the search for "endstream".
    content = b"BT /F1 12 Tf 72 700 Td (the data ends at %s) Tj 0 -14 Td (and goes on after it) Tj ET\n" % word
    body = b"<< /Length 8 0 R >>\nstream\n" + content + b"endstream"
    pdf = single_page(body, b"/Font << /F1 5 0 R >>",
                      {5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                       8: length % len(content) if b"%" in length else length})
    doc = pagewren.open_bytes(pdf)
    assert doc[0].get_text() == "the data ends at %s\nand goes on after it\n" % word.decode()
    assert not doc.is_repaired
    if shutil.which("qpdf") and length == b"%d":
        out = tmp_path / "out.pdf"
        out.write_bytes(doc.tobytes())
        subprocess.run(["qpdf", "--check", str(out)], check=True, capture_output=True)
        assert pagewren.open(str(out))[0].get_text() == doc[0].get_text()


def test_truncated_flate_content_keeps_its_prefix():
    content = b"".join(b"BT /F1 12 Tf 72 %d Td (Line %d of the page) Tj ET\n" % (700 - 14 * i, i) for i in range(40))
    z = zlib.compress(content)
    font = {5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    cut = single_page(stream_object(b"/Filter /FlateDecode", z[:-10]), b"/Font << /F1 5 0 R >>", font)
    text = text_of(cut)
    assert text.startswith("Line 0 of the page\nLine 1 of the page\n")
    assert "Line 38 of the page" in text
    assert pagewren.open_bytes(cut).xref_stream(4) == content[:len(pagewren.open_bytes(cut).xref_stream(4))]
    # Cut before anything inflates: the decode error stays.
    nothing = pagewren.open_bytes(single_page(stream_object(b"/Filter /FlateDecode", z[:2]), b"/Font << /F1 5 0 R >>", font))
    with pytest.raises(pagewren.PdfDecodeError, match="decode error in FlateDecode: truncated deflate stream"):
        nothing.xref_stream(4)


FIXTURES_TEXT = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "text"


def test_mixed_direction_lines_in_logical_order():
    # Made with Pango (make_bidi_page.py): two mixed lines laid out left to
    # right, a pure Hebrew and a pure Arabic line.
    doc = pagewren.open(str(FIXTURES_TEXT / "bidi_mixed.pdf"))
    assert doc[0].get_text().splitlines() == [
        "The word \u05e9\u05dc\u05d5\u05dd means peace",
        "Version 2 \u05e9\u05dc \u05d4\u05e1\u05e4\u05e8\u05d9\u05d9\u05d4 \u05d9\u05e6\u05d0\u05d4 \u05d4\u05d9\u05d5\u05dd",
        "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05d1\u05e8\u05d5\u05db\u05d9\u05dd \u05d4\u05d1\u05d0\u05d9\u05dd",
        "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u0627\u0644\u062c\u0645\u064a\u0644",
    ]


def test_search_matches_ligatures_as_letters():
    font = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
            b"/Encoding << /Differences [1 /fi /ffl] >> >>")
    pdf = font_page(font, b"BT /F1 12 Tf 72 700 Td (the \\001rst wa\\002e) Tj ET")
    page = pagewren.open_bytes(pdf)[0]
    assert page.get_text() == "the \ufb01rst wa\ufb04e\n"
    chars = [c for b in page.get_text("rawdict")["blocks"] for l in b["lines"] for s in l["spans"] for c in s["chars"]]
    lig = next(c for c in chars if c["c"] == "\ufb01")
    for needle in ("first", "FIRST", "\ufb01rst"):
        hits = page.search_for(needle)
        assert len(hits) == 1, needle
        rect = hits[0].rect if hasattr(hits[0], "rect") else hits[0]
        assert rect[0] <= lig["bbox"][0] + 1e-6 and rect[2] >= lig["bbox"][2] - 1e-6, needle
    assert len(page.search_for("waffle")) == 1
    assert len(page.search_for("irst")) == 1


@pytest.mark.parametrize("descriptor", [
    b"/Ascent 3500 /Descent -3000 /FontBBox [0 -3000 1000 3500]",  # bbox as tall: one em
    b"/Ascent 3500 /Descent -3000 /FontBBox [0 -250 1000 750]",    # a sane bbox bounds it
    b"/Ascent 3500 /Descent -3000",
])
def test_tall_font_lines_stay_apart(descriptor):
    font = (b"<< /Type /Font /Subtype /Type1 /BaseFont /MathFont /FirstChar 32 /LastChar 126 "
            b"/Widths [" + b" 500" * 95 + b"] /FontDescriptor 6 0 R >>")
    extra = {6: b"<< /Type /FontDescriptor /FontName /MathFont /Flags 32 " + descriptor + b" >>"}
    content = (b"BT /F1 10 Tf 72 700 Td (first line of text) Tj ET\n"
               b"BT /F1 10 Tf 72 668 Td (second line here) Tj ET\n")
    page = pagewren.open_bytes(font_page(font, content, extra))[0]
    assert page.get_text() == "first line of text\nsecond line here\n"
    lines = [l for b in page.get_text("dict")["blocks"] for l in b["lines"]]
    assert len(lines) == 2
    assert lines[0]["bbox"][3] <= lines[1]["bbox"][1] + 1e-6


LIBERATION_SERIF = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"


@pytest.mark.skipif(not os.path.exists(LIBERATION_SERIF), reason="not installed: " + LIBERATION_SERIF)
@pytest.mark.parametrize("ascent, descent, embedded, height", [
    # A descriptor copying a face's tall Windows metrics (1.79 em): the
    # embedded program's own typographic ascent and descent are used.
    (1098, -692, True, 0.909),
    # The same without a program: held to 1.2 em.
    (1098, -692, False, 1.2),
    # Plausible values are taken as they are.
    (891, -216, True, 1.107),
])
def test_word_boxes_keep_a_plausible_height(ascent, descent, embedded, height):
    program = pathlib.Path(LIBERATION_SERIF).read_bytes()
    font = (b"<< /Type /Font /Subtype /TrueType /BaseFont /TeXGyrePagella /FirstChar 32 /LastChar 126 "
            b"/Widths [%s] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>" % b" ".join([b"500"] * 95))
    descriptor = (b"<< /Type /FontDescriptor /FontName /TeXGyrePagella /Flags 34 /FontBBox [-543 -303 1277 981] "
                  b"/Ascent %d /Descent %d" % (ascent, descent))
    extra = {6: descriptor + (b" /FontFile2 7 0 R >>" if embedded else b" >>"),
             7: stream_object(b"/Filter /FlateDecode /Length1 %d" % len(program), zlib.compress(program))}
    page = pagewren.open_bytes(font_page(font, b"BT /F1 10 Tf 72 700 Td (Pagella text) Tj ET", extra))[0]
    (box,) = page.search_for("Pagella")
    assert box[3] - box[1] == pytest.approx(10 * height, abs=0.01)
