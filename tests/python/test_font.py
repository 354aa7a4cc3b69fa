"""The Font class: standard-14 handles, program-backed handles from files
and bytes (judged against PIL on the Liberation faces), argument rules and
hostile files."""
import inspect
import io
import os
import pathlib
import threading
import time

import pytest
from PIL import ImageFont

import pagewren
from pagewren import _core

LIBERATION = pathlib.Path("/usr/share/fonts/truetype/liberation2")
SANS = LIBERATION / "LiberationSans-Regular.ttf"
NOT_A_FONT = "unsupported font program: not a TrueType (/FontFile2) or OpenType-CFF (/FontFile3) sfnt"
FLAG_KEYS = ["mono", "serif", "bold", "italic", "substitute", "stretch", "fake-bold", "fake-italic",
             "opentype", "invalid-bbox", "cjk", "cjk-lang", "embed", "never-embed"]


def test_default_handle_is_helvetica():
    f = _core.Font()
    assert f.name == "Helvetica"
    assert (f.ascender, f.descender) == (0.718, -0.207)
    assert f.bbox == (-0.166, -0.225, 1.0, 0.931)
    assert f.glyph_count == 315
    assert repr(f) == "Font('Helvetica')"
    assert list(f.flags) == FLAG_KEYS
    assert f.flags["embed"] == 1 and f.flags["mono"] == 0
    assert sum(f.flags.values()) == 1
    assert [type(v) for v in (f.is_bold, f.is_italic, f.is_serif, f.is_monospaced)] == [int] * 4
    assert f.is_writable is True
    assert type(f).__module__ == "pagewren._core"
    assert f.flags is not f.flags  # a new dict on every read


def test_class():
    assert str(inspect.signature(_core.Font)) == \
        "(fontname=None, fontfile=None, fontbuffer=None, *_args, index=0, **_kwargs)"
    assert _core.Font("helv", None, None, 1, 2, x=3).name == "Helvetica"  # surplus arguments are ignored
    assert pagewren.Font is _core.Font
    with pytest.raises(TypeError):
        class Derived(_core.Font):
            pass


@pytest.mark.parametrize("name, expected, bold, italic, serif, mono", [
    ("helv", "Helvetica", 0, 0, 0, 0),
    ("HELV", "Helvetica", 0, 0, 0, 0),
    (None, "Helvetica", 0, 0, 0, 0),
    ("tibo", "Times-Bold", 1, 0, 1, 0),
    ("cour", "Courier", 0, 0, 0, 1),
    ("cobi", "Courier-BoldOblique", 1, 1, 0, 1),
    ("times-roman", "Times-Roman", 0, 0, 1, 0),
    ("zadb", "ZapfDingbats", 0, 0, 0, 0),
    ("Arial-BoldItalic", "Helvetica-BoldOblique", 1, 1, 0, 0),
    ("Garamond", "Helvetica", 0, 0, 0, 0),
])
def test_standard_names_and_aliases(name, expected, bold, italic, serif, mono):
    f = _core.Font(name)
    assert f.name == expected
    assert (f.is_bold, f.is_italic, f.is_serif, f.is_monospaced) == (bold, italic, serif, mono)
    assert (f.flags["bold"], f.flags["italic"], f.flags["serif"], f.flags["mono"]) == (bold, italic, serif, mono)


def test_widths():
    f = _core.Font()
    assert f.glyph_advance(65) == 0.667
    assert f.glyph_advance(0xE9) == 0.556           # through its WinAnsi glyph name
    assert f.glyph_advance(0x2013) == 0.278         # the en dash: default width
    assert f.glyph_advance(0x80) == 0.278
    assert f.glyph_advance(0xFFFFFFFF) == 0.278
    assert f.text_length("") == 0
    assert f.text_length("Hello") == pytest.approx(25.058)
    assert f.text_length("Hello", fontsize=10) == pytest.approx(22.78)
    assert f.char_lengths("Hi") == pytest.approx([7.942, 2.442])
    assert f.char_lengths("Hi", 20, "ignored", extra=1) == pytest.approx([14.44, 4.44])
    assert _core.Font("cour").text_length("iW\u2014\u4e00", 10) == pytest.approx(24)


@pytest.mark.parametrize("name, chr, expected", [
    ("helv", 65, 65), ("helv", 0xFF, 0xFF), ("helv", 0x100, -1), ("helv", 0x4E00, -1),
    ("helv", 0xD800, -1), ("symb", 0x4E00, 0x4E00), ("symb", 0xD800, -1), ("symb", 0x110000, -1),
    ("zadb", 0x4E00, -1),
])
def test_has_glyph_without_a_program(name, chr, expected):
    assert _core.Font(name).has_glyph(chr) == expected


def test_glyph_names():
    f = _core.Font()
    assert f.unicode_to_glyph_name(65) == "A"
    assert f.unicode_to_glyph_name(0x1F600) == "uni1F600"
    assert f.unicode_to_glyph_name(0x110000) == ""
    assert f.glyph_name_to_unicode("A.sc") == 65
    assert f.glyph_name_to_unicode("uni20AC") == 0x20AC
    assert f.glyph_name_to_unicode("no-such-glyph") == 65533
    with pytest.raises(TypeError):
        f.glyph_name_to_unicode("A", 1)  # no extra arguments here


def test_valid_codepoints_without_a_program():
    cps = _core.Font().valid_codepoints(1, x=2)
    assert cps == sorted(set(cps))
    assert 65 in cps and 0x20AC in cps and 0x4E00 not in cps
    symbol = _core.Font("symb").valid_codepoints()
    assert len(symbol) == 189 and 0x2211 in symbol  # the whole built-in encoding, summation at 0xE5


def test_metrics_only_handles_refuse_program_members():
    f = _core.Font()
    with pytest.raises(_core.PdfUnsupportedError, match=r"^Font\.buffer: this is a metrics-only Core-14 handle "
                       r"with no embedded /FontFile\* program; load a fontfile=/fontbuffer= or an embedded "
                       r"font to expose program bytes$"):
        f.buffer
    with pytest.raises(_core.PdfUnsupportedError, match=r"^Font\.glyph_bbox: this is a metrics-only Core-14 "
                       r"handle with no per-glyph outlines \(only a font-level bbox\); load a "
                       r"fontfile=/fontbuffer= or an embedded font to get real per-glyph boxes$"):
        f.glyph_bbox(65)


@pytest.mark.parametrize("call, exc, text, param", [
    (lambda f: f.has_glyph(-1), OverflowError, "out of range integral type conversion attempted", "chr"),
    (lambda f: f.glyph_advance(1 << 32), OverflowError, "out of range integral type conversion attempted",
     "chr"),
    (lambda f: f.has_glyph("A"), TypeError, None, "chr"),
    (lambda f: f.text_length(b"A"), TypeError, None, "text"),
    (lambda f: f.text_length("A", fontsize="big"), TypeError, None, "fontsize"),
    (lambda f: f.unicode_to_glyph_name(-5), OverflowError, None, "ch"),
    (lambda f: _core.Font(fontbuffer=bytearray(b"x")), TypeError, None, "fontbuffer"),
    (lambda f: _core.Font(fontfile=12), TypeError, None, "fontfile"),
    (lambda f: _core.Font(fontfile=str(SANS), index=-1), OverflowError, None, "index"),
    (lambda f: _core.Font(12), TypeError, None, "fontname"),
])
def test_argument_errors(call, exc, text, param):
    with pytest.raises(exc) as info:
        call(_core.Font())
    if text:
        assert str(info.value) == text
    assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])


def test_bytes_that_are_not_a_font():
    for data in (b"", b"not a font at all", SANS.read_bytes()[:64]):
        with pytest.raises(ValueError) as info:
            _core.Font(fontbuffer=data)
        assert str(info.value) == NOT_A_FONT


@pytest.mark.parametrize("path", sorted(LIBERATION.glob("*.ttf")), ids=lambda p: p.name)
def test_program_names_and_glyph_counts_match_pil(path):
    pil = ImageFont.truetype(str(path), 10)
    for f in (_core.Font(fontfile=str(path)), _core.Font(fontbuffer=path.read_bytes())):
        assert f.name == " ".join(pil.getname())
        assert f.glyph_count == pil.font.glyphs
        assert repr(f) == f"Font('{f.name}')"


def test_program_backed_handle():
    data = SANS.read_bytes()
    f = _core.Font("tiro", fontfile=str(SANS))
    # Font-level metrics of Times-Roman; name, coverage and widths of the
    # program (a character it lacks measures as its missing glyph).
    times = _core.Font("tiro")
    assert (f.ascender, f.descender, f.bbox) == (times.ascender, times.descender, times.bbox)
    assert f.glyph_advance(65) == 1366 / 2048
    assert f.glyph_advance(0x4E00) == f.glyph_advance(0xD800) == 1536 / 2048
    assert f.text_length("AA", 10) == pytest.approx(2 * 13660 / 2048)
    assert f.is_serif == 1
    assert f.name == "Liberation Sans Regular"
    assert f.buffer == data and f.buffer is not f.buffer
    assert f.has_glyph(0x100) == 0x100 and f.has_glyph(0x4E00) == -1
    cps = f.valid_codepoints()
    assert cps == sorted(set(cps)) and 0x100 in cps and 0x4E00 not in cps
    assert all(f.has_glyph(c) == c for c in cps[:300])
    x0, y0, x1, y1 = f.glyph_bbox(65)
    assert 0 <= x0 < x1 < 1 and y0 == 0 and 0.6 < y1 < 0.8
    assert f.glyph_bbox(32) == (0.0, 0.0, 0.0, 0.0)
    assert f.glyph_bbox(0x4E00) == (0.0, 0.0, 0.0, 0.0)
    assert f.glyph_bbox(0xD800) == (0.0, 0.0, 0.0, 0.0)
    # fontbuffer wins over fontfile.
    assert _core.Font(fontfile="/nonexistent", fontbuffer=data).name == "Liberation Sans Regular"


def test_unreadable_font_files(tmp_path):
    missing = tmp_path / "missing.ttf"
    cases = [
        (missing, FileNotFoundError, "No such file or directory (os error 2)"),
        (tmp_path, IsADirectoryError, "Is a directory (os error 21)"),
        (pathlib.Path("/dev/zero"), OSError, "not a regular file"),
    ]
    for path, kind, text in cases:
        for given in (str(path), path):  # str or os.PathLike
            with pytest.raises(OSError) as info:
                _core.Font(fontfile=given)
            assert type(info.value) is kind
            assert (info.value.strerror, info.value.filename) == (text, str(path))


def test_faces_of_a_collection():
    noto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
    if not os.path.exists(noto):
        pytest.skip(noto + " is not installed")
    names = [_core.Font(fontfile=noto, index=i).name for i in (0, 2)]
    assert names == ["Noto Sans CJK JP Regular", "Noto Sans CJK SC Regular"]
    with pytest.raises(ValueError, match="^Font: face index 10 out of range: the font file has 10 faces$"):
        _core.Font(fontfile=noto, index=10)
    with pytest.raises(ValueError, match="face index 1 out of range: the font file has 1 face$"):
        _core.Font(fontfile=str(SANS), index=1)
    # WOFF is refused here as the insertion calls refuse it.
    from fontTools.ttLib import TTFont
    woff = TTFont(str(SANS))
    woff.flavor = "woff"
    buf = io.BytesIO()
    woff.save(buf)
    with pytest.raises(ValueError):
        _core.Font(fontbuffer=buf.getvalue())
    doc = _core.open_bytes(_core.markdown_to_pdf("x"))
    with pytest.raises(_core.PdfUnsupportedError):
        doc[0].insert_text((9, 9), "x", fontfile=buf.getvalue())


def test_fifo_fails_at_once(tmp_path):
    fifo = tmp_path / "font.fifo"
    os.mkfifo(fifo)

    # Should the open wait for a writer after all, this writer ends the wait
    # so that the test fails instead of hanging.
    def unblock():
        time.sleep(5)
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            os.close(fd)
        except OSError:
            pass

    threading.Thread(target=unblock, daemon=True).start()
    start = time.monotonic()
    with pytest.raises(OSError) as info:
        _core.Font(fontfile=str(fifo))
    assert time.monotonic() - start < 2
    assert (info.value.strerror, info.value.filename) == ("not a regular file", str(fifo))
