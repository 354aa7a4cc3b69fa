"""Document members on font objects: extract_font, get_char_widths and
subset_fonts."""
import pytest

from pagewren import _core


def stream(entries, data):
    return b"<< %s /Length %d >>\nstream\n%s\nendstream" % (entries, len(data), data)


OBJECTS = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
    # Type 1 with /FontFile.
    4: b"<< /Type /Font /Subtype /Type1 /BaseFont /Tiro /FontDescriptor 5 0 R /FirstChar 32 /Widths [250 null 500.5] >>",
    5: b"<< /Type /FontDescriptor /FontFile 6 0 R >>",
    6: stream(b"", b"%!PS-AdobeFont"),
    # Composite font whose descendant carries CFF data of a CID font.
    7: b"<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Cid /DescendantFonts [8 0 R 21 0 R] >>",
    8: b"<< /Type /Font /Subtype /CIDFontType0 /FontDescriptor 9 0 R >>",
    9: b"<< /Type /FontDescriptor /FontFile3 10 0 R >>",
    10: stream(b"/Subtype /CIDFontType0C", b"cid-data"),
    # FontFile3 of another subtype, OpenType, TrueType.
    11: b"<< /Type /Font /Subtype /Type1 /BaseFont /Bare /FontDescriptor << /FontFile3 12 0 R >> >>",
    12: stream(b"/Subtype /Type1C", b"cff"),
    13: b"<< /Type /Font /Subtype /Type1 /BaseFont /Open /FontDescriptor << /FontFile3 14 0 R >> >>",
    14: stream(b"/Subtype /OpenType", b"otf"),
    15: b"<< /Type /Font /Subtype /TrueType /BaseFont /Tt /FontDescriptor << /FontFile2 16 0 R /FontFile 6 0 R >> >>",
    16: stream(b"/Filter /ASCIIHexDecode", b"747466>"),
    # Not a reference: passed over as if absent.
    17: b"<< /Type /Font /Subtype /TrueType /BaseFont /Direct /FontDescriptor << /FontFile2 5 >> >>",
    # Standard font without descriptor; a dictionary without /Type.
    18: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths 19 0 R >>",
    19: b"[600 700]",
    20: b"<< /Subtype /Type1 /BaseFont /Untyped /FontDescriptor 5 0 R >>",
    # A second descendant that also carries a program.
    21: b"<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor << /FontFile2 16 0 R >> >>",
    # A program reference that does not resolve.
    22: b"<< /Type /Font /Subtype /Type1 /BaseFont /Lost /FontDescriptor << /FontFile3 99 0 R >> >>",
}


def document():
    size = max(OBJECTS) + 1
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for num in sorted(OBJECTS):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + OBJECTS[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n" % size
    for n in range(size):
        out += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return _core.open_bytes(bytes(out))


@pytest.mark.parametrize(
    "xref, expected",
    [
        (4, ("Tiro", "pfa", "Type1", b"%!PS-AdobeFont")),
        (7, ("ABCDEF+Cid", "cid", "Type0", b"cid-data")),
        (11, ("Bare", "cff", "Type1", b"cff")),
        (13, ("Open", "otf", "Type1", b"otf")),
        (15, ("Tt", "ttf", "TrueType", b"ttf")),
        (17, ("Direct", "n/a", "TrueType", b"")),
        (18, ("Helvetica", "n/a", "Type1", b"")),
        (22, ("Lost", "cff", "Type1", b"")),
        (20, ("", "", "", b"")),
        (3, ("", "", "", b"")),
        (0, ("", "", "", b"")),
        (500, ("", "", "", b"")),
    ],
)
def test_extract_font(xref, expected):
    d = document()
    assert d.extract_font(xref) == expected
    assert d.extract_font(xref, info_only=True) == expected[:3] + (b"",)


def test_extract_font_defaults_and_argument_errors():
    d = document()
    assert d.extract_font() == ("", "", "", b"")
    with pytest.raises(TypeError) as info:
        d.extract_font(4, info_only=1)
    assert "while processing 'info_only'" in getattr(info.value, "__notes__", [])
    with pytest.raises(OverflowError):
        d.extract_font(-1)


@pytest.mark.parametrize(
    "xref, expected",
    [
        (4, [(32, 0.25), (34, 0.5005)]),
        (18, [(0, 0.6), (1, 0.7)]),
        (7, []),
        (19, []),
        (500, []),
    ],
)
def test_get_char_widths(xref, expected):
    widths = document().get_char_widths(xref)
    assert widths == expected
    assert all(type(code) is int and type(w) is float for code, w in widths)


def test_subset_fonts_counts_fonts_with_programs():
    d = document()
    # 4, 7 (once, though both descendants carry one), 8, 11, 13, 15, 21, 22,
    # and 17, whose program key counts by its presence alone.
    assert d.subset_fonts() == 9
    assert d.subset_fonts(1, 2, x=3) == 9
    assert not d.is_dirty()
