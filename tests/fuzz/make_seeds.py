#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into OUT/<target>/.

Seeds are generated here (small hand-built PDFs, their qpdf rewrites and
encrypted variants, encoded filter streams, syntax snippets) plus the PDF
fixtures of the test suite; nothing is downloaded.

usage: make_seeds.py OUT
"""
import base64
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
from textpdf import packed_bits as packed  # noqa: E402
from type1font import type1_program  # noqa: E402


def write(outdir, data):
    os.makedirs(outdir, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(outdir, name), "wb") as f:
        f.write(data)


def build_pdf(objects, trailer_extra=b"", xref_stream=False, header=b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"):
    """A PDF from object bodies (numbered from 1) with a classic table or a
    cross-reference stream; /Root is object 1."""
    out = bytearray(header)
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    size = len(objects) + 1
    if not xref_stream:
        xref_at = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for off in offsets:
            out += b"%010d 00000 n \n" % off
        out += b"trailer\n<</Size %d /Root 1 0 R%s>>\nstartxref\n%d\n%%%%EOF\n" % (size, trailer_extra, xref_at)
    else:
        xref_at = len(out)
        rows = b"\x00\x00\x00\xff\xff" + b"".join(b"\x01" + off.to_bytes(3, "big") + b"\x00" for off in offsets)
        rows += b"\x01" + xref_at.to_bytes(3, "big") + b"\x00"
        data = zlib.compress(rows)
        out += (b"%d 0 obj\n<</Type/XRef/Size %d/W[1 3 1]/Root 1 0 R/Filter/FlateDecode/Length %d%s>>\nstream\n"
                % (size, size + 1, len(data), trailer_extra)) + data + b"\nendstream\nendobj\n"
        out += b"startxref\n%d\n%%%%EOF\n" % xref_at
    return bytes(out)


def stream(dict_body, data):
    return b"<<" + dict_body + b"/Length %d>>\nstream\n" % len(data) + data + b"\nendstream"


CONTENT = (b"BT /F1 12 Tf 72 720 Td (Hello, world) Tj 0 -14 TD [(Kern)-250(ed)] TJ T* (next) ' ET\n"
           b"q 1 0 0 1 10 10 cm 0.5 g 0 0 100 50 re f Q\n"
           b"BT /F1 10 Tf 3 Tr 100 100 Td <48656c6c6f> Tj ET\n")
FONT = b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>"


def base_objects(content=CONTENT, compress=True):
    data = zlib.compress(content) if compress else content
    filt = b"/Filter/FlateDecode" if compress else b""
    return [
        b"<</Type/Catalog/Pages 2 0 R>>",
        b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
        b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</Font<</F1 5 0 R>>>>/Contents 4 0 R>>",
        stream(filt, data),
        FONT,
    ]


def document_seeds(out, tmp):
    seeds = []
    seeds.append(build_pdf(base_objects()))
    seeds.append(build_pdf(base_objects(compress=False)))
    seeds.append(build_pdf(base_objects(), xref_stream=True))
    seeds.append(build_pdf(base_objects(), trailer_extra=b"/Info<</Title(t\\(x\\))/Author<FEFF0041>>>"))
    # Object stream holding objects 2, 3 and 5.
    members = [(2, b"<</Type/Pages/Kids[3 0 R]/Count 1>>"),
               (3, b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>"),
               (5, FONT)]
    head, body = b"", b""
    for num, text in members:
        head += b"%d %d " % (num, len(body))
        body += text + b" "
    objstm = zlib.compress(head + body)
    header = b"%PDF-1.5\n"
    objs = [b"<</Type/Catalog/Pages 2 0 R>>", stream(b"/Filter/FlateDecode", zlib.compress(CONTENT)),
            stream(b"/Type/ObjStm/N 3/First %d/Filter/FlateDecode" % len(head), objstm)]
    out_b = bytearray(header)
    offs = []
    for i, body_ in enumerate(objs):
        num = [1, 4, 6][i]
        offs.append((num, len(out_b)))
        out_b += b"%d 0 obj\n" % num + body_ + b"\nendobj\n"
    xref_at = len(out_b)
    rows = {0: b"\x00\x00\x00\xff\xff"}
    for num, off in offs:
        rows[num] = b"\x01" + off.to_bytes(3, "big") + b"\x00"
    for idx, (num, _) in enumerate(members):
        rows[num] = b"\x02" + (6).to_bytes(3, "big") + bytes([idx])
    rows[7] = b"\x01" + xref_at.to_bytes(3, "big") + b"\x00"
    data = zlib.compress(b"".join(rows[i] for i in range(8)))
    out_b += (b"7 0 obj\n<</Type/XRef/Size 8/W[1 3 1]/Root 1 0 R/Filter/FlateDecode/Length %d>>\nstream\n"
              % len(data)) + data + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    seeds.append(bytes(out_b))
    # Broken ones: wrong offsets (repair), no table, truncated, indirect length.
    good = build_pdf(base_objects())
    seeds.append(good.replace(b"0000000009", b"0000000001", 1))
    seeds.append(good[: good.find(b"xref")])
    seeds.append(good[: len(good) * 2 // 3])
    objs = base_objects()
    objs[3] = b"<</Length 6 0 R/Filter/FlateDecode>>\nstream\n" + zlib.compress(CONTENT) + b"\nendstream"
    objs.append(b"%d" % len(zlib.compress(CONTENT)))
    seeds.append(build_pdf(objs))
    # An incremental update replacing the page.
    inc = bytearray(good)
    prev = int(good.rsplit(b"startxref\n", 1)[1].split(b"\n")[0])
    at = len(inc)
    inc += b"3 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>>\nendobj\n"
    xref_at = len(inc)
    inc += b"xref\n3 1\n%010d 00000 n \ntrailer\n<</Size 6/Root 1 0 R/Prev %d>>\nstartxref\n%d\n%%%%EOF\n" % (
        at, prev, xref_at)
    seeds.append(bytes(inc))
    # Objects without a value and of pure garbage, and a far object number
    # appended by an update (backed by its header, and not).
    seeds.append(build_pdf(base_objects() + [b"", b"\x00\xff garbage ) ] >>"]))
    for backed in (True, False):
        far = bytearray(good)
        at = len(far)
        far += b"4000000000 0 obj\n<</Type/Font/Subtype/Type1/BaseFont/Courier>>\nendobj\n"
        xref_at = len(far)
        far += b"xref\n4000000000 1\n%010d 00000 n \ntrailer\n<</Size 4000000001/Root 1 0 R/Prev %d>>\n" % (
            at if backed else 9, prev)
        far += b"startxref\n%d\n%%%%EOF\n" % xref_at
        seeds.append(bytes(far))
    for s in seeds:
        write(out, s)

    # qpdf rewrites: object streams, linearized, QDF, and every encryption.
    if shutil.which("qpdf"):
        src = os.path.join(tmp, "base.pdf")
        with open(src, "wb") as f:
            f.write(good)
        variants = [["--object-streams=generate"], ["--linearize"], ["--qdf"],
                    ["--allow-weak-crypto", "--encrypt", "", "owner", "40", "--"],
                    ["--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"],
                    ["--encrypt", "", "owner", "128", "--use-aes=y", "--"],
                    ["--object-streams=generate", "--encrypt", "", "owner", "256", "--"],
                    ["--encrypt", "user", "owner", "256", "--"]]
        for i, v in enumerate(variants):
            dst = os.path.join(tmp, "v%d.pdf" % i)
            subprocess.run(["qpdf"] + v + [src, dst], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if os.path.exists(dst):
                with open(dst, "rb") as f:
                    write(out, f.read())
    for dirpath, _, files in os.walk(FIXTURES):
        for name in sorted(files):
            if name.endswith(".pdf"):
                with open(os.path.join(dirpath, name), "rb") as f:
                    data = f.read()
                if len(data) <= 64 * 1024:
                    write(out, data)


def lzw_encode(data, early=True):
    """LZW with 9..12-bit codes, clear code first, EOD last."""
    out_bits, nbits = 0, 0
    result = bytearray()
    width = 9

    def emit(code):
        nonlocal out_bits, nbits
        out_bits = (out_bits << width) | code
        nbits += width
        while nbits >= 8:
            nbits -= 8
            result.append((out_bits >> nbits) & 0xFF)

    table = {bytes([i]): i for i in range(256)}
    nxt = 258
    emit(256)
    w = b""
    for b in data:
        wc = w + bytes([b])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        table[wc] = nxt
        nxt += 1
        if nxt + (1 if early else 0) > (1 << width) and width < 12:
            width += 1
        w = bytes([b])
    if w:
        emit(table[w])
    emit(257)
    if nbits:
        result.append((out_bits << (8 - nbits)) & 0xFF)
    return bytes(result)


def run_length(data):
    out = bytearray()
    for i in range(0, len(data), 100):
        chunk = data[i:i + 100]
        out += bytes([len(chunk) - 1]) + chunk
    out += bytes([256 - 5]) + b"z"  # a run of six
    return bytes(out) + b"\x80"


def png_rows(raw, columns, kind):
    rows = bytearray()
    for i in range(0, len(raw), columns):
        rows += bytes([kind]) + raw[i:i + columns]
    return bytes(rows)


def filter_seeds(out):
    text = CONTENT * 3
    pixels = bytes((i * 7) % 256 for i in range(4 * 24))
    cases = [
        (b"<</Filter/FlateDecode>>", zlib.compress(text)),
        (b"<</Filter/Fl>>", zlib.compress(text)[2:-4]),
        (b"<</Filter/LZWDecode>>", lzw_encode(text)),
        (b"<</Filter/LZW/DecodeParms<</EarlyChange 0>>>>", lzw_encode(text, early=False)),
        (b"<</Filter/ASCIIHexDecode>>", text.hex().encode() + b">"),
        (b"<</Filter/AHx>>", b"48 65 6c 6C 6f>"),
        (b"<</Filter/ASCII85Decode>>", base64.a85encode(text, adobe=True)[2:]),
        (b"<</Filter/A85>>", b"z!!*-'~>"),
        (b"<</Filter/RunLengthDecode>>", run_length(text)),
        (b"<</Filter/RL>>", b"\x02abc\xfdz\x80"),
        (b"<</Filter[/AHx/Fl]>>", zlib.compress(text).hex().encode() + b">"),
        (b"<</Filter[/A85/LZW/Fl]>>", base64.a85encode(lzw_encode(zlib.compress(text)), adobe=True)[2:]),
        (b"<</Filter/FlateDecode/DecodeParms<</Predictor 2/Colors 3/BitsPerComponent 8/Columns 8>>>>",
         zlib.compress(pixels)),
        (b"<</Filter/FlateDecode/DecodeParms<</Predictor 2/Colors 1/BitsPerComponent 4/Columns 7>>>>",
         zlib.compress(pixels)),
        (b"<</Filter/FlateDecode/DecodeParms<</Predictor 2/Colors 2/BitsPerComponent 16/Columns 3>>>>",
         zlib.compress(pixels)),
        (b"<</Filter/FlateDecode/DecodeParms<</Predictor 10/Columns 4>>>>", zlib.compress(png_rows(pixels, 4, 0))),
        (b"<</Filter/FlateDecode/DecodeParms<</Predictor 11/Columns 4>>>>", zlib.compress(png_rows(pixels, 4, 1))),
        (b"<</Filter/FlateDecode/DecodeParms<</Predictor 12/Columns 4>>>>", zlib.compress(png_rows(pixels, 4, 2))),
        (b"<</Filter/FlateDecode/DecodeParms<</Predictor 13/Colors 2/Columns 2>>>>",
         zlib.compress(png_rows(pixels, 4, 3))),
        (b"<</Filter/FlateDecode/DecodeParms<</Predictor 14/Colors 4/Columns 1>>>>",
         zlib.compress(png_rows(pixels, 4, 4))),
        (b"<</Filter/FlateDecode/DecodeParms<</Predictor 15/BitsPerComponent 1/Columns 32>>>>",
         zlib.compress(png_rows(pixels, 4, 4))),
        (b"<</Filter/LZWDecode/DecodeParms<</Predictor 12/Columns 4>>>>", lzw_encode(png_rows(pixels, 4, 2))),
        (b"<</Filter[/Fl/DCTDecode]>>", zlib.compress(b"\xff\xd8\xff\xe0 not really a jpeg")),
        (b"<</Filter/CCITTFaxDecode/DecodeParms<</K -1/Columns 8>>>>", b"\x00\x10\x01"),
        (b"<</Filter/JBIG2Decode>>", b"\x97JB2"),
        (b"<</Filter/JPXDecode>>", b"\x00\x00\x00\x0cjP  "),
        (b"<</Filter[/Crypt/Fl]/DecodeParms[<</Name/Identity>>null]>>", zlib.compress(text)),
        (b"<</Filter 1 0 R/DecodeParms 2 0 R>>", zlib.compress(png_rows(pixels, 4, 2))),
        (b"<</Filter 4 0 R>>", zlib.compress(text).hex().encode()),
        (b"<</Filter/Fl/DP<</Predictor 12/Columns 3 0 R>>>>", zlib.compress(png_rows(pixels, 5, 2))),
    ]
    for header, data in cases:
        write(out, header + b"\nDATA\n" + data)


def object_seeds(out):
    snippets = [
        b"<</Type/Page/MediaBox[0 0 612.5 -792]/Name#20x/Str(a\\(b\\)\\101\\n)/Hex<4142 43>/R 12 0 R/B true/N null>>",
        b"[1 -2 +3 .5 -.5 1.e5 (nested (paren)) <> << >> [[[]]] /Empty# /a#2Fb]",
        b"12 0 obj\n<</Length 5>>\nstream\nhello\nendstream\nendobj\n",
        b"7 0 obj\n<</Length 8 0 R>>\nstream\r\nabc endstream\nendobj\n",
        b"1 0 obj 42 endobj 2 0 obj (str) endobj\n3 0 obj [1 0 R 2 0 R] endobj",
        b"%comment\n<< /K [ 1 2 3 ] % more\n/V (\\\r\n) >>",
        b"99999999999999999999 -99999999999999999999 1..2 --1 4.5.6",
        b"(unbalanced ( <zz> <</a",
    ]
    for s in snippets:
        write(out, s)


def content_seeds(out):
    snippets = [
        CONTENT,
        b"q 1 0 0 1 50 50 cm /GS1 gs 0.2 0.4 0.6 rg 0 0 m 10 0 l 10 10 l h f* Q",
        b"BT /F2 12 Tf 10 10 Td <00010002> Tj [<0010> -200 <0011>] TJ ET",
        b"BT /F3 10 Tf 3 Tr 1 2 Ts 110 Tz 2 Tc 3 Tw 12 TL (aaa) Tj T* (a) ' 1 2 (a) \" ET",
        b"/Fm1 Do /Im1 Do q 2 0 0 2 0 0 cm /Im1 Do Q",
        b"BI /W 2 /H 2 /CS /G /BPC 8 ID \x00\x01\x02\x03 EI Q",
        b"/CS1 cs 1 scn /CS2 CS 0.5 SCN /CS3 cs 0.1 0.2 0.3 sc /Pattern cs /P1 scn 0 0 5 5 re f /Sh1 sh",
        b"/OC /MC1 BDC 0 0 m 5 5 l S EMC /Span <</ActualText (x)>> BDC BT /F1 5 Tf (y) Tj ET EMC",
        b"0 0 m 1 1 2 2 3 3 c 4 4 5 5 v 6 6 7 7 y h W n [2 1] 0 d 3 w 1 J 1 j 5 M 0 0 10 10 re B b B* b* s",
        b"q q q Q Q Q Q Q 1 0 0 1 0 0 Tm BT ET ET 0 g 1 G 0 0 0 1 k 0 0 0 1 K 0.5 i /R1 ri d0 d1",
    ]
    for s in snippets:
        write(out, s)


def redact_seeds(out):
    """Content that redaction cuts into (text, paths with clips, images and
    forms under the fuzz target's areas), and a whole document."""
    snippets = [
        b"BT /F1 12 Tf 0 10 Td (Hello world) Tj [(Ke) -250 (rned)] TJ 12 TL (x) ' 1 2 (y) \" ET",
        b"BT /F2 10 Tf 100 105 Td <000100020003> Tj ET /Span <</ActualText (z)>> BDC BT /F1 9 Tf (z) Tj ET EMC",
        b"10 10 m 20 20 30 30 40 5 c h 0 0 600 600 re W f 10 10 20 20 re W n 1 1 m n",
        b"q 50 0 0 50 0 0 cm /Im1 Do Q q 100 0 0 100 0 0 cm /Im1 Do /Im2 Do Q q 10 0 0 10 5 5 cm /Im3 Do Q",
        b"/Fm1 Do q 2 0 0 2 100 100 cm /Fm1 Do Q /Sh1 sh BI /W 1 /H 1 /CS /G /BPC 8 ID \x00 EI",
    ]
    for s in snippets:
        write(out, s)
    write(out, build_pdf(base_objects()))


def paint_profile_seeds(out):
    """Content naming the resources of the paint-profile target's page."""
    snippets = [
        b"/GS0 gs /GS1 gs /GS2 gs /GS3 gs /GS4 gs /GS9 gs /F1 12 Tf /F2 1 Tf /F3 1 Tf /CS1 cs /CS2 CS /CS9 cs",
        b"/Fm1 Do /Fm2 Do /Im1 Do /Bad Do /Int Do /None Do /P1 scn 0.5 /P1 SCN /Sh1 sh /OC /MC1 BDC EMC",
        b"q BT BT ET ET Q Q [3 -1] 0 d [3 0] 0 d 5 Tr 2.5 J 200 i 0.5 i /OC <</x 1>> DP 1 2 3",
        b"/Fm2 Do q /Fm2 Do Q BI /W 1 /H 1 ID x EI ) > /Fm2 Do",
    ]
    for s in snippets:
        write(out, s)


def font_encoding_seeds(out):
    """Font programs with built-in encodings, and CID font programs whose
    character maps and glyph names give text: the test fixtures and small
    hand-written Type 1 cleartext parts."""
    for name in ("ligatures.t1", "ligatures.cff", "bare.cff", "cid_subset.cff", "symbolic.ttf"):
        with open(os.path.join(FIXTURES, "fonts", name), "rb") as f:
            write(out, f.read())
    write(out, b"%!PS-AdobeFont-1.0: X\n/Encoding StandardEncoding def\ncurrentfile eexec\n")
    write(out, b"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 12 /fi put\n"
               b"dup 65 /A put\nreadonly def\ncurrentfile eexec\n")


def sfnt_seeds(out):
    """Small TrueType files: a built one with format 4 and 12 character maps
    and a composite glyph, and a two-face collection of it. Without fontTools
    there are no seeds."""
    try:
        from fontTools.fontBuilder import FontBuilder
        from fontTools.pens.ttGlyphPen import TTGlyphPen
        from fontTools.ttLib import TTCollection
        from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent
    except ImportError:
        return
    import io

    def box():
        pen = TTGlyphPen(None)
        pen.moveTo((0, 0))
        pen.lineTo((0, 500))
        pen.lineTo((400, 500))
        pen.closePath()
        return pen.glyph()

    def build():
        fb = FontBuilder(1000, isTTF=True)
        names = [".notdef", "A", "B", "smile", "comp"]
        fb.setupGlyphOrder(names)
        fb.setupCharacterMap({0x41: "A", 0x42: "B", 0x1F600: "smile", 0xE9: "comp"})
        comp = Glyph()
        comp.numberOfContours = -1
        part = GlyphComponent()
        part.glyphName, part.x, part.y, part.flags = "A", 0, 0, 0
        comp.components = [part]
        fb.setupGlyf({".notdef": box(), "A": box(), "B": box(), "smile": box(), "comp": comp})
        fb.setupHorizontalMetrics({n: (500, 0) for n in names})
        fb.setupHorizontalHeader(ascent=800, descent=-200)
        fb.setupNameTable({"familyName": "Seed", "styleName": "Regular", "psName": "Seed-Regular"})
        fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
        fb.setupPost()
        return fb.font

    def saved(font):
        buf = io.BytesIO()
        font.save(buf)
        return buf.getvalue()

    font = build()
    write(out, saved(font))
    ttc = TTCollection()
    ttc.fonts = [build(), build()]
    buf = io.BytesIO()
    ttc.save(buf)
    write(out, buf.getvalue())


def jpeg_header_seeds(out):
    """JPEG headers: a tiny baseline file from PIL when it is there, and
    hand-made marker sequences (an Adobe segment before a 4-component frame,
    fill bytes, a standalone marker, a progressive frame)."""
    def segment(code, body):
        return b"\xff" + bytes([code]) + (len(body) + 2).to_bytes(2, "big") + body

    def frame(code, comps, precision=8, h=2, w=3):
        return segment(code, bytes([precision]) + h.to_bytes(2, "big") + w.to_bytes(2, "big") + bytes([comps]) +
                       b"\x01\x11\x00" * comps)

    soi = b"\xff\xd8"
    write(out, soi + segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00") + frame(0xC0, 3) + b"\xff\xd9")
    write(out, soi + segment(0xEE, b"Adobe\x00\x64\x00\x00\x00\x00\x02") + frame(0xC0, 4))
    write(out, soi + b"\x00\xff\xff\x01\xff\xd0" + frame(0xC2, 1))
    write(out, soi + frame(0xC1, 3, precision=12))
    try:
        import io
        from PIL import Image
    except ImportError:
        return
    buf = io.BytesIO()
    Image.new("RGB", (4, 4), (10, 200, 30)).save(buf, "JPEG")
    write(out, buf.getvalue())


def image_seeds(out):
    """The image codec fixtures, each for its codec's target, and image
    dictionaries with data for the end-to-end target."""
    images = os.path.join(FIXTURES, "image")

    def fixture(name):
        with open(os.path.join(images, name), "rb") as f:
            return f.read()

    for name in ["jpeg_gray.jpg", "jpeg_rgb.jpg", "jpeg_cmyk_adobe.jpg", "jpeg_two_components.jpg"]:
        write(os.path.join(out, "fuzz_image_dct"), fixture(name))
    for name in ["jpx_rgb.jp2", "jpx_rgba.jp2", "jpx_gray.j2k"]:
        write(os.path.join(out, "fuzz_image_jpx"), fixture(name))
    for name in ["jbig2_white.bin", "jbig2_mmr.bin"]:
        write(os.path.join(out, "fuzz_image_jbig2"), b"\x00\x00" + fixture(name))
    write(os.path.join(out, "fuzz_image_jbig2"), b"\x80\x00" + fixture("jbig2_mmr.bin"))
    # Flags byte (coding, alignment), columns - 1 (two bytes), rows.
    for name, flags in [("fax_g4.bin", 0x20), ("fax_g3_1d.bin", 0x21), ("fax_g3_2d.bin", 0x22),
                        ("fax_g3_2d_aligned.bin", 0x26)]:
        write(os.path.join(out, "fuzz_image_ccitt"), bytes([flags, 0, 39, 20]) + fixture(name))
    stream_target = os.path.join(out, "fuzz_image_stream")
    for entries, data in [
        (b"<< /W 4 /H 2 /BPC 1 /IM true >>", b"\xa0\x50"),
        (b"<< /W 2 /H 1 /CS /RGB /D [1 0 1 0 1 0] >>", b"abcdef"),
        (b"<< /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>] /BitsPerComponent 1 >>", b"\x40"),
        (b"<< /Width 3 /Height 1 /ColorSpace [/Lab] /BitsPerComponent 8 >>", b"abcdefghi"),
        (b"<< /Width 2 /Height 1 /ColorSpace /CS0 /Resources << /ColorSpace << /CS0 /DeviceRGB >> >> >>", b"abcdef"),
        (b"<< /Width 32 /Height 16 /Filter /DCTDecode /Decode [1 0] >>", fixture("jpeg_gray.jpg")),
        (b"<< /Width 40 /Height 20 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 40 >> >>",
         fixture("fax_g4.bin")),
        (b"<< /Width 8 /Height 2 /Filter /JBIG2Decode >>", fixture("jbig2_white.bin")),
        (b"<< /Width 24 /Height 12 /Filter [/FlateDecode /JPXDecode] >>", zlib.compress(fixture("jpx_gray.j2k"))),
    ]:
        write(stream_target, entries + b"\nDATA\n" + data)


def calculator_seeds(out):
    """PostScript calculator programs: every operator, nested procedures."""
    for program in [
        b"{ 2 copy mul 3 1 roll add }",
        b"{ dup 0.5 gt { 1 exch sub 2 mul } { 2 mul } ifelse dup 0.2 exch }",
        b"{ exch 720 mul sin 0.5 mul 0.5 add exch 360 mul cos 0.5 mul 0.5 add 2 copy mul }",
        b"{ 7 2 idiv 7 3 mod 1 4 bitshift 12 10 and 12 10 or 12 10 xor not 2.5 round 2.5 ceiling "
        b"2.5 floor 2.7 truncate 2.9 cvi 3 cvr 0 1 atan 2 10 exp 100 log 1 ln 16 sqrt abs neg }",
        b"{ 1 2 eq 1 2 ne 1 2 lt 1 2 le 1 2 gt 1 2 ge and or xor { 3 index } if 4 -1 roll pop }",
        b"{ true { false { 1 } { 2 } ifelse } if % comment\n 1.5e1 -.5 +3 }",
    ]:
        write(out, program)


def mesh_seeds(out):
    """Layout bytes (type and values, bit sizes, flag bits, row length) and
    mesh data: triangles with each edge flag, a lattice, Coons and tensor
    patches with a continuing patch."""
    # raw[1]: coordinate bits index 3 (8 bits), component bits index 3 (8 bits).
    layout = lambda kind, parametric=False, row=0: bytes([kind - 4 | (4 if parametric else 0), 3 | 3 << 3, 2, row])
    vertex = lambda flag, x, y, c: packed([(flag, 8), (x, 8), (y, 8)] + [(v, 8) for v in c])
    rgb = (200, 30, 90)
    write(out, layout(4) + vertex(0, 10, 10, rgb) + vertex(0, 250, 20, rgb) + vertex(0, 90, 240, rgb)
          + vertex(1, 240, 240, rgb) + vertex(2, 5, 200, rgb))
    write(out, layout(4, True) + vertex(0, 10, 10, (0,)) + vertex(0, 250, 20, (128,)) + vertex(0, 90, 240, (255,)))
    write(out, layout(5, row=3) + b"".join(packed([(x * 100, 8), (y * 100, 8)] + [(v, 8) for v in rgb])
                                          for y in range(3) for x in range(3)))
    boundary = [(0, 0), (0, 80), (0, 170), (0, 255), (80, 255), (170, 255), (255, 255), (255, 170), (255, 80),
                (255, 0), (170, 0), (80, 0)]
    patch = lambda flag, pts, colours: packed([(flag, 8)] + [(v, 8) for p in pts for v in p]
                                              + [(v, 8) for c in colours for v in c])
    write(out, layout(6) + patch(0, boundary, [rgb] * 4) + patch(1, boundary[4:], [rgb] * 2))
    write(out, layout(7) + patch(0, boundary + [(80, 80), (80, 170), (170, 170), (170, 80)], [rgb] * 4)
          + patch(3, boundary[4:] + [(80, 80), (80, 170), (170, 170), (170, 80)], [rgb] * 2))


def sfnt(tables):
    """An sfnt font program from {tag: bytes}; checksums are left at zero."""
    tags = sorted(tables)
    out = bytearray(struct.pack(">IHHHH", 0x00010000, len(tags), 16, 0, 0))
    offset = 12 + 16 * len(tags)
    body = bytearray()
    for tag in tags:
        data = tables[tag]
        out += struct.pack(">4sIII", tag.encode(), 0, offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return bytes(out + body)


def name_table(records):
    """A format 0 name table from (platform, encoding, language, name id, bytes)."""
    head = struct.pack(">HHH", 0, len(records), 6 + 12 * len(records))
    strings = b""
    entries = b""
    for platform, encoding, language, name_id, text in records:
        entries += struct.pack(">6H", platform, encoding, language, name_id, len(text), len(strings))
        strings += text
    return head + entries + strings


def cmap_table(mapping):
    """A cmap with a Windows BMP subtable (format 4) and a Windows UCS-4 one
    (format 12), both mapping {code point: glyph id}."""
    bmp = sorted((c, g) for c, g in mapping.items() if c < 0xFFFF) + [(0xFFFF, 0)]
    seg = len(bmp)
    ends = b"".join(struct.pack(">H", c) for c, _ in bmp)
    starts = b"".join(struct.pack(">H", c) for c, _ in bmp)
    deltas = b"".join(struct.pack(">H", (g - c) & 0xFFFF if c != 0xFFFF else 1) for c, g in bmp)
    f4 = struct.pack(">HHHH", seg * 2, 2, 0, seg * 2 - 2) + ends + b"\0\0" + starts + deltas + b"\0\0" * seg
    f4 = struct.pack(">HHH", 4, 6 + len(f4), 0) + f4
    groups = sorted(mapping.items())
    f12 = struct.pack(">HHIII", 12, 0, 16 + 12 * len(groups), 0, len(groups))
    f12 += b"".join(struct.pack(">III", c, c, g) for c, g in groups)
    return struct.pack(">HHHHIHHI", 0, 2, 3, 1, 20, 3, 10, 20 + len(f4)) + f4 + f12


def font_seeds(out):
    """Small TrueType programs: a square glyph 1 for A and U+1F600, name
    records on the Windows and Macintosh platforms."""
    square = struct.pack(">hhhhhHH", 1, 0, 0, 500, 700, 3, 0) + b"\x01" * 4
    square += struct.pack(">hhhh", 0, 500, 0, -500) + struct.pack(">hhhh", 0, 0, 700, 0)
    glyf = square
    loca = struct.pack(">HHH", 0, 0, len(square) // 2)
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, 1000, 0, 0,
                       0, 0, 500, 700, 0, 8, 2, 0, 0)
    hhea = struct.pack(">Ihhhhhhhhhhhhhhhh", 0x00010000, 800, -200, 0, 600, 0, 0, 500, 1, 0, 0, 0, 0, 0, 0, 0, 2)
    maxp = struct.pack(">IH", 0x00010000, 2) + b"\0" * 26
    hmtx = struct.pack(">hhhh", 500, 0, 600, 0)
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, 0, 0, 0, 0, 0, 0, 0)
    names = [(1, 0, 0, 1, b"Seed"), (3, 1, 0x409, 1, "Seed".encode("utf-16-be")),
             (3, 1, 0x409, 2, "Regular".encode("utf-16-be"))]
    tables = {"head": head, "hhea": hhea, "maxp": maxp, "hmtx": hmtx, "loca": loca, "glyf": glyf,
              "post": post, "cmap": cmap_table({0x41: 1, 0x1F600: 1}), "name": name_table(names)}
    write(out, sfnt(tables))
    # Only Macintosh names, one with a high Mac Roman byte; a broken glyph.
    mac = dict(tables, name=name_table([(1, 0, 0, 1, b"Caf\x8e"), (1, 0, 0, 2, b"Bold")]))
    write(out, sfnt(mac))
    write(out, sfnt(dict(tables, glyf=square[:12])))


def rle_bmp(width, height, bpp, data):
    """A bottom-up BMP of run-length data and a 16-colour palette."""
    pal = b"".join(bytes([16 * i, 255 - 16 * i, 8 * i, 0]) for i in range(16))
    offset = 14 + 40 + len(pal)
    head = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 1 if bpp == 8 else 2, len(data), 0, 0, 16, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + head + pal + data


def wider_canvas(webp, width, height):
    """An animated WebP whose header names a bigger canvas than its frames."""
    return webp[:24] + struct.pack("<I", width - 1)[:3] + struct.pack("<I", height - 1)[:3] + webp[30:]


def image_file_seeds(out):
    """Small image files of every format for the image-file targets (the
    first byte picks the service and the hint), and TIFF containers."""
    import io
    from PIL import Image

    def encode(im, fmt, **kw):
        b = io.BytesIO()
        im.save(b, fmt, **kw)
        return b.getvalue()

    rgb = Image.frombytes("RGB", (6, 4), bytes(range(72)))
    rgba = Image.frombytes("RGBA", (3, 3), bytes(range(0, 252, 7)))
    pal = rgb.convert("P")
    files = [
        encode(rgb, "PNG", dpi=(300, 300)), encode(rgba, "PNG"), encode(pal, "PNG", transparency=0),
        encode(rgb, "JPEG", dpi=(72, 72)), encode(rgb.convert("CMYK"), "JPEG"),
        encode(rgb, "TIFF", save_all=True, append_images=[rgb.convert("L")], compression="tiff_lzw"),
        encode(rgb, "TIFF", tiffinfo={274: 6, 282: 118, 283: 118, 296: 3}),
        encode(pal, "GIF", save_all=True, append_images=[pal.rotate(180)], disposal=2),
        encode(rgb, "BMP"), encode(rgb, "WEBP", lossless=True),
        # Run-length BMPs: runs, an absolute run, a delta and the ends of
        # line and picture, with 8-bit and 4-bit indices.
        rle_bmp(6, 4, 8, bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 1, 2, 5, 0, 0, 6, 2, 0, 1])),
        rle_bmp(6, 4, 4, bytes([6, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 2, 0, 1, 6, 0x9A, 0, 1])),
        # Animated WebPs (their first frame is the one read): lossless frames,
        # lossy frames with alpha, and a canvas wider than its first frame.
        encode(rgb, "WEBP", save_all=True, append_images=[rgb.rotate(180), rgb.convert("L")], lossless=True,
               duration=40),
        encode(rgba, "WEBP", save_all=True, append_images=[rgba.rotate(90)], quality=50, duration=40),
        wider_canvas(encode(rgb, "WEBP", save_all=True, append_images=[rgb.rotate(180)], lossless=True,
                            duration=40), 9, 5),
    ]
    for i, data in enumerate(files):
        write(os.path.join(out, "fuzz_image_files"), bytes([i % 3 | (6 << 2)]) + data)
        if data[:2] in (b"II", b"MM"):
            write(os.path.join(out, "fuzz_tiff_pages"), data)


def table_seeds(out):
    """Inputs of the table finder target: a setup byte, then records."""
    def at(v):  # on the 5-pt lattice
        return (int(v // 5) << 4).to_bytes(2, "big")

    def word(x, y, w=20, h=8):
        return b"\x01" + at(x) + at(y) + bytes([w, h])

    grid = b"\xe2" + at(100) + at(100) + bytes([40, 2])  # 3 x 3 slots of 40 pt
    words = b"".join(word(110 + 40 * c, 115 + 40 * r) for r in range(3) for c in range(3))
    write(out, b"\x00" + grid + words)
    write(out, b"\x02" + words)  # the text strategy
    boxes = b"\x80" + at(0) + at(0) + at(100) + at(50) + b"\x80" + at(100) + at(0) + at(200) + at(50)
    write(out, b"\x00" + boxes)
    write(out, b"\x1c\x05\x05\x06" + grid + words)  # NaN and infinite options


def render_seeds(out):
    """Content naming the resources of the render target's page."""
    snippets = [
        b"/GS1 gs 2 J 1 j 4 M 6 w [3 2 1] 1 d 0 0 m 300 200 l 100 400 l S 1 0 0 RG 0 0 m 1e30 5 l S",
        b"q 10 10 200 300 re W n /Ax sh Q q 50 50 m 300 60 l 200 300 l h W* n /Ra sh Q /Sp sh /Fa sh",
        b"q 0.8 0.6 -0.6 0.8 100 0 cm 0 0 300 200 re W n /Me sh Q /Co sh q 0.5 0 0.3 1 0 0 cm /Fb sh Q",
        b"q 0 0 0 0 re W n 0 0 612 792 re f Q q 1 0 0 1 5 5 cm /Fm1 Do Q /GS2 gs /Im1 Do",
        b"0.5 g 10 10 m 100 10 200 200 10 100 c h f* [0.0001] 0 d 0 0 m 1000000 0 l S",
        b"q 0 0 m 612 0 l 306 792 l h W n q 0 0 m 612 0 l 306 792 l h W n 0 g 0 0 612 792 re f Q Q Q Q",
        b"BI /W 8 /H 1 /IM true /D [1 0] ID \x0f EI 1 0 0 rg BI /W 1 /H 1 /CS /RGB /BPC 8 ID abc EI",
        b"0 1 0 rg q 30 0 0 20 5 5 cm /Im3 Do Q q 0 50 -50 0 300 40 cm /Im2 Do /Im2 Do Q /GS1 gs q 1 2 3 4 5 6 cm /Im1 Do Q",
        b"/Pattern cs /P1 scn 0 0 300 300 re f /CS2 CS 0 1 0 /P2 SCN 8 w 0 0 m 400 300 l S "
        b"q 2 0 0 2 0 0 cm /Pattern cs /P3 scn 50 50 m 200 60 l 100 200 l h f* Q /Pattern cs /Nope scn 0 0 9 9 re f",
        b"q /GS3 gs 1 0 0 rg 0 0 612 792 re f /GS4 gs /Fm1 Do /GS5 gs /Im2 Do Q q /GS4 gs 10 10 m 300 300 l S Q",
    ]
    for s in snippets:
        write(out, s)


def displaylist_seeds(out):
    """Content naming the resources of the display-list target's page."""
    snippets = [
        b"q 1 0 0 rg 10 10 100 100 re f Q BT /F1 12 Tf 72 700 Td (Hi) Tj 7 Tr (clip) Tj ET /Ax sh",
        b"BT /F2 9 Tf <00010002> Tj /F3 9 Tf <0001> Tj ET q 30 0 0 20 5 5 cm /Im1 Do /Im2 Do /Im3 Do Q",
        b"q 10 10 50 50 re W n q 0 0 0 0 re W n 0 0 612 792 re f Q Q Q Q /Fm1 Do",
        b"q 20 0 0 20 100 100 cm BI /W 2 /H 2 /BPC 8 /CS /Gr /F /AHx ID 00408 0ff> EI Q 3 w [4 2] 0 d 0 0 m 9 9 l S",
        b"q 1e300 0 0 1e300 0 0 cm 0 0 m 10 10 l S 0 0 10 10 re f /Im1 Do Q",
    ]
    for s in snippets:
        write(out, s)


def image_page_scan_seeds(out):
    """Scan images for fuzz_image_page_scan: width - 1, height - 1, colour
    space (0 gray, 1 RGB, 2 CMYK), filter in an array, pixmap width - 1 and
    height - 1, then the FlateDecode stream."""
    for w, h, space, array, ow, oh, tail in [(8, 4, 0, 0, 4, 2, b""), (5, 3, 1, 1, 10, 6, b""),
                                               (3, 3, 2, 0, 3, 3, b""), (4, 4, 0, 0, 2, 7, b"more"),
                                               (6, 2, 1, 0, 1, 1, None)]:
        samples = bytes((37 * i + 11) % 256 for i in range(w * h * (1, 3, 4)[space]))
        data = zlib.compress(samples + (tail or b""))
        if tail is None:
            data = data[: len(data) // 2]
        write(out, bytes([w - 1, h - 1, space, array, ow - 1, oh - 1]) + data)


def image_page_seeds(out):
    """Content naming the images and forms of the image-page target's page."""
    for s in [b"q 612 0 0 792 0 0 cm /Im0 Do Q", b"/Im0 Do /Im1 Do", b"q 1 0 0 1 0 0 cm /Fm2 Do Q",
              b"/Fm1 Do", b"/Bad Do", b"BT ET /Im0 Do", b"BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI /Im0 Do",
              b"/GS0 gs 0.5 g /Im1 Do"]:
        write(out, s)


def glyph_font_seeds(out):
    """Type 1 programs (binary and hexadecimal sections, flex, seac,
    subroutines) and the small font fixtures."""
    glyphs = {
        ".notdef": "0 0 hsbw endchar",
        "A": "20 500 hsbw 0 0 rmoveto 100 0 rlineto 0 100 rlineto closepath 0 callsubr endchar",
        "B": "0 0 hsbw 10 10 rmoveto 0 1 callothersubr 5 5 rmoveto 0 2 callothersubr 50 45 10 3 0 callothersubr "
             "pop pop setcurrentpoint 7 2 div 1 rrcurveto endchar",
        "C": "20 500 hsbw 30 40 10 65 66 seac",
    }
    subrs = ["1 1 rlineto return", "0 callsubr return"]
    write(out, type1_program(glyphs, subrs, encoding={65: "A", 66: "B"}))
    write(out, type1_program(glyphs, subrs, hexadecimal=True))
    for name in ("bare.cff", "cid_subset.cff", "symbolic.ttf"):
        with open(os.path.join(FIXTURES, "fonts", name), "rb") as f:
            write(out, f.read())


def structure_seeds(out):
    """Documents with an outline, named destinations, page labels and links."""
    objs = base_objects()
    objs[0] = (b"<</Type/Catalog/Pages 2 0 R/Outlines 6 0 R/Dests<</a[3 0 R/XYZ 0 700 1]/b/a>>"
               b"/Names<</Dests 9 0 R>>/PageLabels<</Nums[0<</S/r/P(x)>>]>>>>")
    objs[2] = objs[2].replace(b">>>>", b">>>>/Annots[10 0 R 11 0 R]")
    objs += [
        b"<</Type/Outlines/First 7 0 R/Last 7 0 R/Count 2>>",
        b"<</Title(One)/Parent 6 0 R/Dest/a/First 8 0 R/Last 8 0 R/Count -1>>",
        b"<</Title<FEFF00C4>/Parent 7 0 R/A<</S/URI/URI(https://x)>>/Next 8 0 R>>",
        b"<</Kids[<</Limits[(c)(d)]/Names[(c)[0/Fit](d)(c)]>>]>>",
        b"<</Subtype/Link/Rect[0 0 10 10]/Dest(b)>>",
        b"<</Subtype/Link/Rect[0 0 10 10]/A<</S/GoToR/D[0/Fit]>>/Border[0 0 1]/C[1 0 0]>>",
    ]
    write(out, build_pdf(objs))


def markdown_seeds(out):
    """Markdown for fuzz_markdown (first byte: options): the repository's
    Markdown files and a document of every block kind with a small data:
    PNG."""
    for name in ("README.md", os.path.join("data", "LICENSES", "README.md")):
        path = os.path.join(ROOT, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                write(out, b"\x00" + f.read()[:6000])
    rows = b"\x00" + bytes([0, 255, 128, 255, 0, 128])  # one row: filter byte, two RGB pixels
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    doc = (b"# Title {#top}\n\nText *em* **strong** `code` ~~gone~~ [link](#top) <me@x.y>\\\nnext\n\n"
           b"## Sub\n\n> quote\n> > nested\n\n- [x] done\n- [ ] todo\n  1. one\n  2. two\n\n"
           b"```\ncode\tblock\n```\n\n---\n\n| a | b |\n|:-|-:|\n| 1 | 2 |\n\n"
           b"![img](data:image/png;base64," + base64.b64encode(png) + b")\n\n\xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac\n")
    for flags in (0x00, 0x25, 0xC3):
        write(out, bytes([flags]) + doc)
    write(out, b"\x00" + b"> " * 300)
    write(out, b"\x00|a|b|\n|-|-|\n" + b"x|y\n" * 50)


def annot_seeds(out):
    """Pages with annotations of every kind, popups, replies, an attached
    file and appearance streams, and a few damaged ones."""
    objs = base_objects()
    objs[2] = objs[2].replace(b">>>>", b">>>>/Annots[6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R]")
    objs += [
        b"<</Type/Annot/Subtype/Text/Rect[10 10 28 30]/Contents(hi)/NM(vorn-A0)/Popup 7 0 R/AP<</N 13 0 R>>>>",
        b"<</Type/Annot/Subtype/Popup/Rect[28 0 228 30]/Parent 6 0 R>>",
        b"<</Type/Annot/Subtype/Square/Rect[0 0 50 50]/IRT 6 0 R/C[1 0 0]/IC[0 0 0 1]/BS<</W 2/D[3 1]>>>>",
        b"<</Type/Annot/Subtype/Squiggly/QuadPoints[0 10 100 10 0 0 100 0]/LE[/Circle/Slash]>>",
        b"<</Type/Annot/Subtype/FileAttachment/Rect[0 0 18 20]/FS<</F(a.txt)/EF<</F 14 0 R>>>>>>",
        b"<</Type/Annot/Subtype/FreeText/Rect[0 0 100 50]/DA(1 0 0 rg /Helv 9 Tf)/Contents<FEFF00E9000A0041>>>",
        b"<</Type/Annot/Subtype/Ink/InkList[[0 0 5 5][1 1]]/Vertices[1 2 3]/IRT 8 0 R>>",
        stream(b"/Type/XObject/Subtype/Form/BBox[0 0 18 20]", b"0 0 m 18 20 l S"),
        stream(b"/Type/EmbeddedFile/Filter/FlateDecode", zlib.compress(b"attached")),
    ]
    write(out, build_pdf(objs))
    # Damage: /Annots naming itself, popup and reply cycles, a short /Rect.
    objs = base_objects()
    objs[2] = objs[2].replace(b">>>>", b">>>>/Annots 6 0 R")
    objs += [
        b"[6 0 R 7 0 R 8 0 R 3 0 R 42]",
        b"<</Subtype/Text/Rect[1 2 3]/Popup 8 0 R/IRT 8 0 R>>",
        b"<</Subtype/Popup/Parent 7 0 R/Popup 7 0 R/IRT 7 0 R/AP<</N 3 0 R>>/FS 1 0 R>>",
    ]
    write(out, build_pdf(objs))


def ocr_tsv_seeds(out):
    """Tesseract TSV tables: the usual twelve columns with word and other
    rows, CRLF lines, a reordered header, tabs in the text, odd numbers."""
    header = b"level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
    rows = [b"1\t1\t0\t0\t0\t0\t0\t0\t2550\t3300\t-1\t\n",
            b"5\t1\t1\t1\t1\t1\t300\t290\t212\t50\t96.5\tHello\n",
            b"5\t1\t1\t1\t1\t2\t540\t290\t230\t50\t95.1\tW\xc3\xb6rld \t!\n",
            b"5\t1\t1\t1\t1\t3\t1e1\t+2\t.5\t7.\tnan\t\xf0\x9f\x98\x80\n"]
    write(out, header + b"".join(rows))
    write(out, (header + b"".join(rows)).replace(b"\n", b"\r\n"))
    write(out, b"text\tconf\theight\twidth\ttop\tleft\tlevel\nabc\t90\t10\t30\t5\t5\t5\n")


def ocr_graph_seeds(out):
    """fuzz_ocr_graph: the test models of the OCR engine, among them the
    convolution blocks every rewrite applies to."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import ocr_models
    for data in (ocr_models.block_model(), ocr_models.slice_model(), ocr_models.matmul_model(), ocr_models.det_model(),
                 ocr_models.rec_model()):
        write(out, data)


def ocr_paddle_seeds(out):
    """fuzz_ocr_paddle: variable texts, a dictionary, then a map (one byte
    a value, 250 = 1.0) with a block or a slanted stroke on it."""
    def seed(variables, dictionary, map_w, map_h, raster_w, raster_h, cells):
        data = bytes([len(variables)])
        for index, value in variables:
            data += bytes([index, len(value)]) + value
        for parser_text in (b"1e-3", b"+42", b"-7"):
            data += bytes([len(parser_text)]) + parser_text
        data += bytes([len(dictionary)]) + dictionary
        data += bytes([map_w - 1, map_h - 1]) + struct.pack(">HH", raster_w - 1, raster_h - 1)
        grid = bytearray(map_w * map_h)
        for x, y in cells:
            grid[y * map_w + x] = 230
        write(out, data + bytes(grid) + bytes([3, 200, 1]) + bytes(range(0, 250, 7)))

    block = [(x, y) for x in range(8, 20) for y in range(10, 14)]
    stroke = [(8 + i + d, 8 + i // 2 + e) for i in range(20) for d in range(2) for e in range(3)]
    seed([], b"blank\na\nb\n", 32, 32, 256, 256, block)
    seed([(1, b"thai")], b"x\r\ny", 40, 30, 299, 120, block + [(30, 20), (31, 21)])
    seed([(6, b"2.0"), (7, b"0.5"), (5, b"-1")], b"", 48, 48, 64, 300, stroke)
    seed([(4, b"INF"), (3, b"0")], b"blank\n", 24, 24, 100, 100, stroke[:20])


def form_seeds(out):
    """Forms: a field tree with text, check box, radio and choice fields and
    /DA strings; then damaged trees (a field that is its own /Parent, a /Kids
    loop, a /DA with operators between its operands)."""
    objs = base_objects()
    objs[0] = objs[0].replace(b">>", b"/AcroForm<</Fields[6 0 R 9 0 R 10 0 R 11 0 R]/DA(0 g /Helv 0 Tf)"
                              b"/DR<</Font<</Helv<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>>>/SigFlags 3>>>>", 1)
    objs[2] = objs[2].replace(b">>>>", b">>>>/Annots[7 0 R 8 0 R 9 0 R 12 0 R 13 0 R 11 0 R]")
    objs += [
        b"<</T(person)/Kids[7 0 R 8 0 R]>>",
        b"<</T(name)/FT/Tx/Parent 6 0 R/Subtype/Widget/Rect[50 700 250 720]/Q 1/DA(1 0 0 rg /Helv 9 Tf)>>",
        b"<</T(bio)/FT/Tx/Ff 4096/Parent 6 0 R/Subtype/Widget/Rect[50 600 250 680]/V<FEFF00E9>/AP<</N 14 0 R>>>>",
        b"<</T(agree)/FT/Btn/Subtype/Widget/Rect[0 0 9 9]/AP<</N<</Off 14 0 R/Yes 14 0 R>>>>/AS/Off>>",
        b"<</T(size)/FT/Btn/Ff 32768/Kids[12 0 R 13 0 R]/V/S>>",
        b"<</T(colour)/FT/Ch/Ff 131072/Opt[(red)[(g)(green)]]/Subtype/Widget/Rect[0 0 90 20]/DV(red)>>",
        b"<</Parent 10 0 R/Subtype/Widget/Rect[0 0 9 9]/AP<</N<</S 14 0 R/Off 14 0 R>>>>/AS/S>>",
        b"<</Parent 10 0 R/Subtype/Widget/Rect[9 0 18 9]/AP<</N<</L 14 0 R/Off 14 0 R>>>>/AS/Off>>",
        stream(b"/Type/XObject/Subtype/Form/BBox[0 0 9 9]", b""),
    ]
    write(out, b"0.5 g /Helv 12 Tf\n" + build_pdf(objs))
    objs = base_objects()
    objs[0] = objs[0].replace(b">>", b"/AcroForm 6 0 R>>", 1)
    objs[2] = objs[2].replace(b">>>>", b">>>>/Annots[7 0 R 8 0 R]")
    objs += [
        b"<</Fields[7 0 R 8 0 R 7 0 R]/DA(1 0 0 rg (x) Tj /F 9 Tf)>>",
        b"<</T(self)/FT/Tx/Parent 7 0 R/Subtype/Widget/Rect[0 0 9 9]/Kids[8 0 R]>>",
        b"<</T(loop)/Parent 7 0 R/Kids[7 0 R 8 0 R]/FT/Btn/Ff 32768/Subtype/Widget>>",
    ]
    write(out, b"1 0 0 rg (x) Tj /F nan Tf\n" + build_pdf(objs))


def reduced_seeds(out):
    """Images read averaged down: factor byte, dictionary, stored samples
    (plain, deflated, deflated behind a PNG predictor)."""
    gray = bytes(range(0, 240, 4)) * 4
    rows = b"".join(b"\x01" + bytes([7] * 12) for _ in range(5))
    for factor, entries, data in [
        (3, b"<< /Width 12 /Height 20 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", gray),
        (2, b"<< /Width 20 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 4 /Filter /FlateDecode >>",
         zlib.compress(bytes(range(160)))),
        (4, b"<< /Width 4 /Height 5 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode "
            b"/DecodeParms << /Predictor 11 /Colors 3 /Columns 4 >> >>", zlib.compress(rows)),
        (1, b"<< /W 16 /H 2 /CS /G /BPC 1 >>", b"\xaa\x55\x0f\xf0"),
    ]:
        write(out, bytes([factor]) + entries + b"\nDATA\n" + data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        document_seeds(os.path.join(out, "fuzz_document"), tmp)
    shutil.copytree(os.path.join(out, "fuzz_document"), os.path.join(out, "fuzz_save"), dirs_exist_ok=True)
    shutil.copytree(os.path.join(out, "fuzz_document"), os.path.join(out, "fuzz_merge"), dirs_exist_ok=True)
    shutil.copytree(os.path.join(out, "fuzz_document"), os.path.join(out, "fuzz_redact"), dirs_exist_ok=True)
    content_seeds(os.path.join(out, "fuzz_content"))
    content_seeds(os.path.join(out, "fuzz_paint_profile"))
    paint_profile_seeds(os.path.join(out, "fuzz_paint_profile"))
    content_seeds(os.path.join(out, "fuzz_render"))
    render_seeds(os.path.join(out, "fuzz_render"))
    content_seeds(os.path.join(out, "fuzz_displaylist"))
    displaylist_seeds(os.path.join(out, "fuzz_displaylist"))
    content_seeds(os.path.join(out, "fuzz_redact"))
    redact_seeds(os.path.join(out, "fuzz_redact"))
    image_page_seeds(os.path.join(out, "fuzz_image_page"))
    image_page_scan_seeds(os.path.join(out, "fuzz_image_page_scan"))
    filter_seeds(os.path.join(out, "fuzz_filters"))
    object_seeds(os.path.join(out, "fuzz_object"))
    font_encoding_seeds(os.path.join(out, "fuzz_font_encoding"))
    image_seeds(out)
    font_seeds(os.path.join(out, "fuzz_font"))
    image_file_seeds(out)
    table_seeds(os.path.join(out, "fuzz_tables"))
    glyph_font_seeds(os.path.join(out, "fuzz_glyph_font"))
    structure_seeds(os.path.join(out, "fuzz_structure"))
    markdown_seeds(os.path.join(out, "fuzz_markdown"))
    annot_seeds(os.path.join(out, "fuzz_annots"))
    ocr_tsv_seeds(os.path.join(out, "fuzz_ocr_tsv"))
    ocr_paddle_seeds(os.path.join(out, "fuzz_ocr_paddle"))
    ocr_graph_seeds(os.path.join(out, "fuzz_ocr_graph"))
    form_seeds(os.path.join(out, "fuzz_forms"))
    sfnt_seeds(os.path.join(out, "fuzz_sfnt"))
    image_seeds(out)
    font_seeds(os.path.join(out, "fuzz_font"))
    table_seeds(os.path.join(out, "fuzz_tables"))
    jpeg_header_seeds(os.path.join(out, "fuzz_jpeg_header"))
    calculator_seeds(os.path.join(out, "fuzz_function_calculator"))
    mesh_seeds(os.path.join(out, "fuzz_shading_mesh"))
    reduced_seeds(os.path.join(out, "fuzz_image_reduced"))
    for target in sorted(os.listdir(out)):
        print("%s: %d seeds" % (target, len(os.listdir(os.path.join(out, target)))))


if __name__ == "__main__":
    main()
