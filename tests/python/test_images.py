"""Image XObjects: Document.extract_image and the image bytes of the text
forms, judged against PIL and poppler's pdfimages."""
import base64
import io
import json
import os
import pathlib
import shutil
import struct
import subprocess
import zlib

import numpy
import pytest
from PIL import Image, TiffImagePlugin

from pagewren import _core
from docpdfs import real_pdfs, skip_note
from textpdf import image_pdf, stream_object

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "image"
PDFIMAGES = shutil.which("pdfimages")
IMAGE_KEYS = ["ext", "colorspace", "bpc", "width", "height", "n", "smask", "image"]


def fixture(name):
    return (FIXTURES / name).read_bytes()


def jpeg_of(im, **kw):
    b = io.BytesIO()
    im.save(b, "JPEG", quality=92, **kw)
    return b.getvalue()


def noise(mode, w, h, seed=3):
    rng = numpy.random.default_rng(seed)
    bands = len(Image.new(mode, (1, 1)).getbands())
    return Image.fromarray(rng.integers(0, 256, (h, w, bands), dtype=numpy.uint8).squeeze(), mode)


def pdfimages_png(tmp_path, pdf):
    """The images pdfimages -png writes for the PDF, in page order."""
    src = tmp_path / "in.pdf"
    src.write_bytes(pdf)
    subprocess.run([PDFIMAGES, "-png", str(src), str(tmp_path / "img")], check=True)
    return [Image.open(p) for p in sorted(tmp_path.glob("img-*.png"))]


def pixels(im, mode=None):
    return numpy.asarray(im.convert(mode) if mode else im)


def test_extract_passes_jpeg_through_and_keeps_its_keys():
    cmyk = fixture("jpeg_cmyk_adobe.jpg")
    doc = _core.open_bytes(image_pdf(
        [(b"/Width 32 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Filter /DCTDecode", cmyk)]))
    image = doc.extract_image(10)
    assert list(image) == IMAGE_KEYS
    assert (image["ext"], image["n"], image["colorspace"], image["bpc"], image["width"], image["height"],
            image["smask"]) == ("jpeg", 4, "DeviceCMYK", 8, 32, 16, 0)
    assert image["image"] == cmyk


def test_extract_after_general_filters_gives_a_real_jpeg():
    jpeg = jpeg_of(noise("RGB", 20, 10))
    doc = _core.open_bytes(image_pdf(
        [(b"/Width 20 /Height 10 /ColorSpace /DeviceRGB /Filter [/FlateDecode /DCTDecode]", zlib.compress(jpeg))]))
    image = doc.extract_image(10)
    assert (image["ext"], image["image"]) == ("jpeg", jpeg)
    assert Image.open(io.BytesIO(image["image"])).size == (20, 10)


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages not installed")
def test_extract_png_has_the_pixels_pdfimages_writes(tmp_path):
    rgb = noise("RGB", 23, 11)
    gray4 = numpy.random.default_rng(5).integers(0, 16, (7, 9), dtype=numpy.uint8)
    packed4 = b"".join(bytes((row[i] << 4) | (row[i + 1] if i + 1 < len(row) else 0) for i in range(0, len(row), 2))
                       for row in gray4)
    palette = bytes.fromhex("ff0000 00ff00 0000ff 101010")
    idx = numpy.random.default_rng(6).integers(0, 4, (5, 6), dtype=numpy.uint8)
    pdf = image_pdf([
        (b"/Width 23 /Height 11 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
         zlib.compress(rgb.tobytes())),
        (b"/Width 9 /Height 7 /BitsPerComponent 4 /ColorSpace /DeviceGray", packed4),
        (b"/Width 6 /Height 5 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 3 <" + palette.hex().encode() +
         b">]", idx.tobytes()),
        (b"/Width 6 /Height 5 /BitsPerComponent 8 /ColorSpace /DeviceGray /Decode [1 0]", idx.tobytes() * 40),
    ])
    doc = _core.open_bytes(pdf)
    theirs = pdfimages_png(tmp_path, pdf)
    for xref, expected_n, reference in zip([10, 11, 12, 13], [3, 1, 3, 1], theirs):
        image = doc.extract_image(xref)
        assert (image["ext"], image["n"]) == ("png", expected_n), xref
        ours = Image.open(io.BytesIO(image["image"]))
        mode = "RGB" if expected_n == 3 else "L"
        assert numpy.array_equal(pixels(ours, mode), pixels(reference, mode)), xref
    assert doc.extract_image(12)["colorspace"] == "Indexed"


def test_extract_errors():
    doc = _core.open_bytes(image_pdf([(b"/Width 1 /Height 1", b"\x00")],
                                     extra={5: stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 1 1]", b""),
                                            6: b"<< /Subtype /Image >>"}))
    with pytest.raises(_core.PdfUnsupportedError) as info:
        doc.extract_image(5)
    assert str(info.value) == "unsupported: invalid argument: xref is not an image XObject"
    with pytest.raises(_core.PdfUnsupportedError, match="object is not a stream"):
        doc.extract_image(6)
    with pytest.raises(TypeError):
        doc.extract_image("10")


def png_predict(data, row_bytes, bpp):
    """`data` PNG-predicted in rows of `row_bytes` bytes, the last one short
    when the length is not a multiple; the rows cycle through the five tags."""
    out, up = bytearray(), bytes(row_bytes)
    for r, start in enumerate(range(0, len(data), row_bytes)):
        row = data[start:start + row_bytes]
        tag = r % 5
        out.append(tag)
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = up[i]
            c = up[i - bpp] if i >= bpp else 0
            if tag == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                pred = (0, a, b, (a + b) // 2)[tag] if tag else 0
            out.append((x - pred) & 0xFF)
        up = row + bytes(row_bytes - len(row))
    return bytes(out)


def ghostscript_style_image():
    """A 213 x 177 RGB image of 4-bit samples whose predictor works on 8-bit
    columns (/DecodeParms without /BitsPerComponent), as Ghostscript writes
    them: its 56640 bytes are 88 predictor rows of 639 bytes and a last row
    of 408 (409 with its tag)."""
    w, h = 213, 177
    y, x = numpy.mgrid[0:h, 0:w]
    nibbles = numpy.stack([x * 16 // w, y * 16 // h, (x + 2 * y) % 16], axis=-1).reshape(h, w * 3)
    nibbles = numpy.pad(nibbles, ((0, 0), (0, 1)))  # each row ends on a byte
    packed = (nibbles[:, 0::2] << 4 | nibbles[:, 1::2]).astype(numpy.uint8).tobytes()
    assert len(packed) == 56640 and len(packed) % 639 == 408
    entries = (b"/Width 213 /Height 177 /ColorSpace /DeviceRGB /BitsPerComponent 4 /Filter /FlateDecode "
               b"/DecodeParms << /Predictor 15 /Colors 3 /Columns 213 >>")
    return entries, zlib.compress(png_predict(packed, 639, 3)), packed


@pytest.mark.skipif(shutil.which("qpdf") is None, reason="qpdf not installed")
def test_predictor_rows_ending_in_a_partial_row(tmp_path):
    entries, data, packed = ghostscript_style_image()
    pdf = image_pdf([(entries, data)], mediabox=b"0 0 213 177")
    (tmp_path / "in.pdf").write_bytes(pdf)
    theirs = subprocess.run(["qpdf", "--show-object=10", "--filtered-stream-data", str(tmp_path / "in.pdf")],
                            capture_output=True, check=True).stdout
    assert theirs[:56640] == packed  # qpdf pads the last predictor row to its full width
    doc = _core.open_bytes(pdf)
    image = doc.extract_image(10)
    assert (image["ext"], image["width"], image["height"]) == ("png", 213, 177)
    samples = numpy.frombuffer(theirs[:56640], numpy.uint8).reshape(177, 320)
    nibbles = numpy.stack([samples >> 4, samples & 15], axis=-1).reshape(177, 640)[:, :639]
    expected = (nibbles * 17).reshape(177, 213, 3)
    assert numpy.array_equal(pixels(Image.open(io.BytesIO(image["image"])), "RGB"), expected)
    pix = doc[0].get_pixmap(dpi=72)
    drawn = numpy.frombuffer(pix.samples, numpy.uint8).reshape(pix.height, pix.width, pix.n)
    assert abs(drawn.astype(int) - expected).mean() < 2
    # The same data cut short mid-row is still too short for the image.
    cut = zlib.compress(png_predict(packed, 639, 3)[:40000])
    with pytest.raises(_core.PdfDecodeError, match="truncated sample data"):
        _core.open_bytes(image_pdf([(entries, cut)])).extract_image(10)


def test_a_small_image_stops_inflating_at_what_it_can_need():
    # A 10 x 10 image whose Flate data inflates to 8 MiB: decoding stops at a
    # bound made from its size, far below the decompression budget, so a few
    # kilobytes of file cannot cost gigabytes. The page still renders and
    # lays out; extracting the image says why it cannot.
    bomb = zlib.compress(b"\x80" * (8 << 20), 9)
    small = zlib.compress(b"\x80" * 300)
    doc = _core.open_bytes(image_pdf([
        (b"/Width 10 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", bomb),
        (b"/Width 10 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/FlateDecode]", small),
    ]))
    with pytest.raises(_core.PdfLimitError, match="decompressed-stream"):
        doc.extract_image(10)
    assert doc.extract_image(11)["width"] == 10
    page = doc[0]
    assert page.get_pixmap(dpi=10).width > 0
    assert len([b for b in page.get_text("dict")["blocks"] if b["type"] == 1]) == 2


def tiff_strip(im, **save):
    TiffImagePlugin.WRITE_LIBTIFF = True
    b = io.BytesIO()
    im.save(b, "TIFF", tiffinfo={278: im.height, **save.pop("tiffinfo", {})}, **save)
    t = Image.open(io.BytesIO(b.getvalue()))
    (offset,), (count,) = t.tag_v2[273], t.tag_v2[279]
    return b.getvalue()[offset : offset + count], t


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages not installed")
@pytest.mark.parametrize("compression, t4, parms", [
    ("group4", None, b"/K -1"),
    ("group3", None, b"/K 0"),
    ("group3", 1, b"/K 1"),
    ("group3", 5, b"/K 1 /EncodedByteAlign true"),
])
@pytest.mark.parametrize("black_is_1", [False, True])
def test_fax_fixtures_read_alike_in_pil_and_pdfimages(tmp_path, compression, t4, parms, black_is_1):
    """The fax data of a TIFF written by PIL, shown by pdfimages with our
    parameters, is the picture PIL reads from the TIFF (inverted with
    BlackIs1). The C++ tests decode the same kind of data to the same bits."""
    picture = noise("1", 61, 33, seed=9)
    data, tiff = tiff_strip(picture, compression=compression, tiffinfo={292: t4} if t4 is not None else {})
    # PIL writes bilevel TIFFs as BlackIsZero, for which the fax data code the inverse.
    if tiff.tag_v2[262] == 1:
        black_is_1 = not black_is_1
    entries = b"/Width 61 /Height 33 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
    entries += b"/DecodeParms << /Columns 61 /Rows 33 " + parms + (b" /BlackIs1 true" if black_is_1 else b"") + b" >>"
    pdf = image_pdf([(entries, data)])
    (reference,) = pdfimages_png(tmp_path, pdf)
    expected = pixels(tiff, "L")
    if black_is_1 != (tiff.tag_v2[262] == 1):
        expected = 255 - expected
    assert numpy.array_equal(pixels(reference, "L"), expected)
    image = _core.open_bytes(pdf).extract_image(10)
    assert (image["ext"], image["n"], image["image"]) == ("ccitt", 1, data)


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages not installed")
def test_jbig2_with_globals_comes_out_as_png(tmp_path):
    """The JBIG2 fixture's page is one MMR-coded region whose data is the
    Group 4 data of fax_g4.bin: decoded through the globals road it shows
    what pdfimages shows for that fax data. (pdfimages itself repeats the
    last coded row of such a JBIG2 region down the page, so its fax decoder
    is the judge here.)"""
    page = fixture("jbig2_mmr.bin")
    pdf = image_pdf([(b"/Width 40 /Height 20 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode "
                      b"/DecodeParms << /JBIG2Globals 5 0 R >>", page),
                     (b"/Width 40 /Height 20 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode", page),
                     (b"/Width 40 /Height 20 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
                      b"/DecodeParms << /K -1 /Columns 40 /Rows 20 >>", fixture("fax_g4.bin"))],
                    extra={5: stream_object(b"", b"")})
    doc = _core.open_bytes(pdf)
    with_globals, plain = doc.extract_image(10), doc.extract_image(11)
    assert (plain["ext"], plain["n"], plain["image"]) == ("jb2", 1, page)
    assert (with_globals["ext"], with_globals["n"]) == ("png", 1)
    fax_reference = pdfimages_png(tmp_path, pdf)[2]
    assert numpy.array_equal(pixels(Image.open(io.BytesIO(with_globals["image"])), "L"), pixels(fax_reference, "L"))


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages not installed")
def test_jpx_fixtures_match_pdfimages(tmp_path):
    for name, cs, size in [("jpx_rgb.jp2", b"/DeviceRGB", 3), ("jpx_rgba.jp2", b"/DeviceRGB", 3),
                           ("jpx_gray.j2k", b"/DeviceGray", 1)]:
        data = fixture(name)
        pdf = image_pdf([(b"/Width 24 /Height 12 /ColorSpace " + cs + b" /BitsPerComponent 8 /Filter /JPXDecode",
                          data)])
        image = _core.open_bytes(pdf).extract_image(10)
        assert (image["ext"], image["n"], image["image"]) == ("jpx", size, data)
        out = tmp_path / name
        out.mkdir()
        (reference,) = pdfimages_png(out, pdf)
        # The samples our decoder gives (checked against these files in the
        # C++ tests) are those pdfimages shows.
        pil = numpy.frombuffer(fixture(name.rsplit(".", 1)[0] + ".pil"), numpy.uint8)
        assert numpy.array_equal(pixels(reference, "RGB" if size == 3 else "L").ravel(), pil), name


def test_json_image_blocks_hold_images_pil_opens():
    jpeg = jpeg_of(noise("RGB", 16, 8))
    pdf = image_pdf([(b"/Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpeg),
                     (b"/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", b"\x00\x40\x80\xc0\xff\x10")],
                    content=b"q 100 0 0 50 72 600 cm /Im0 Do Q q 30 0 0 20 72 400 cm /Im1 Do Q")
    page = _core.open_bytes(pdf)[0]
    blocks = [b for b in json.loads(page.get_text("json"))["blocks"] if b["type"] == 1]
    assert len(blocks) == 2
    for block in blocks:
        im = Image.open(io.BytesIO(base64.b64decode(block["image"])))
        assert im.size == (block["width"], block["height"])
    assert {b["ext"] for b in blocks} == {"jpeg", "png"}


@pytest.mark.real_files
@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages not installed")
def test_real_files_extract_at_pdfimages_sizes(tmp_path):
    files = [str(p) for p in real_pdfs(tmp_path, limit=None)]
    if not files:
        pytest.skip(skip_note())
    checked = 0
    for path in files:
        listing = subprocess.run([PDFIMAGES, "-list", path], capture_output=True, text=True)
        if listing.returncode != 0:
            continue
        try:
            doc = _core.open(path)
        except _core.PdfError:
            continue
        seen = set()
        for line in listing.stdout.splitlines()[2:]:
            cols = line.split()
            # Inline images have no object number ("[inline]"): nothing to extract by number.
            if len(cols) < 12 or cols[2] not in ("image", "mask", "smask", "stencil") or not cols[10].isdigit():
                continue
            width, height, xref = int(cols[3]), int(cols[4]), int(cols[10])
            if xref in seen:
                continue
            seen.add(xref)
            image = doc.extract_image(xref)
            assert (image["width"], image["height"]) == (width, height), (path, xref)
            if image["ext"] in ("png", "jpeg", "jpx"):
                assert Image.open(io.BytesIO(image["image"])).size == (width, height), (path, xref)
            checked += 1
    if not checked:
        pytest.skip("no images in the real files")


def test_extract_image_releases_the_lock(runs_without_gil):
    big = noise("RGB", 1500, 1500)
    doc = _core.open_bytes(image_pdf([(b"/Width 1500 /Height 1500 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                       b"/Filter /FlateDecode", zlib.compress(big.tobytes(), 1))]))
    image = runs_without_gil(doc.extract_image, 10)
    assert image["ext"] == "png"
