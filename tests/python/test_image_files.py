"""Image files as documents: image_to_pdf and image_profile, judged against
PIL (the source pixels and sizes), qpdf --check and poppler's pdfimages and
pdftoppm."""
import io
import re
import shutil
import struct
import subprocess
import time
import zlib

import numpy
import pytest
from PIL import Image

from pagewren import _core
from raster_compare import run_reference

QPDF = shutil.which("qpdf")
PDFIMAGES = shutil.which("pdfimages")
PDFTOPPM = shutil.which("pdftoppm")
PROFILE_KEYS = ["width", "height", "orientation", "transform", "xres", "yres", "colorspace", "bpc", "ext",
                "cs-name"]


def noise(mode, w, h, seed=5):
    rng = numpy.random.default_rng(seed)
    bands = len(Image.new(mode, (1, 1)).getbands())
    return Image.fromarray(rng.integers(0, 256, (h, w, bands), dtype=numpy.uint8).squeeze(), mode)


def encode(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def objects(pdf):
    """{number: object text} of a PDF written without object streams."""
    return {int(m.group(1)): m.group(2) for m in
            re.finditer(rb"(\d+) 0 obj\n(.*?)\nendobj", pdf, re.S)}


def check_outside(tmp_path, pdf, frames, lossless=True):
    """qpdf accepts the file, pdfimages lists every frame at its size, and
    pdftoppm gives the source pixels.

    pdftoppm smooths an image drawn at one device pixel per sample (its
    bilinear scaler runs below a scale of 4), so a page drawn at exactly its
    frame's dpi blends neighbouring samples. At four times the frame's dpi
    it replicates each sample into a 4 x 4 block instead; the centre of each
    block is the sample. Only the top-left corner (at most 128 x 128
    samples) is rendered, to keep big pages cheap."""
    path = tmp_path / "out.pdf"
    path.write_bytes(pdf)
    if QPDF:
        subprocess.run([QPDF, "--check", str(path)], check=True, capture_output=True)
    if PDFIMAGES:
        listing = subprocess.run([PDFIMAGES, "-list", str(path)], check=True, capture_output=True,
                                 text=True).stdout.splitlines()[2:]
        images = [line.split() for line in listing if line.split()[2] == "image"]
        assert [(int(r[3]), int(r[4])) for r in images] == [im.size for im, _ in frames]
    if PDFTOPPM:
        for page, (im, dpi) in enumerate(frames, start=1):
            w, h = min(im.width, 128), min(im.height, 128)
            out = tmp_path / "page"
            run_reference([PDFTOPPM, "-r", str(4 * dpi), "-f", str(page), "-l", str(page), "-x", "0", "-y", "0",
                           "-W", str(4 * w), "-H", str(4 * h), "-singlefile", str(path), str(out)], check=True)
            got = numpy.asarray(Image.open(str(out) + ".ppm").convert("RGB")).astype(int)[2::4, 2::4]
            want = numpy.asarray(im.convert("RGB").crop((0, 0, w, h))).astype(int)
            assert got.shape == want.shape
            if lossless:
                assert (got == want).all(), f"page {page}: {(got != want).any(axis=2).sum()} pixels differ"
            else:
                assert numpy.abs(got - want).mean() < 3


def test_sniffing_refuses_what_is_not_an_image():
    png = encode(noise("RGB", 4, 4), "PNG")
    for data in [b"hello, world", png[:7], b"GIF89", b"\x00" * 64]:
        with pytest.raises(_core.PdfUnsupportedError,
                           match="^unsupported: invalid argument: not a recognized image format$"):
            _core.image_to_pdf(data)
        assert _core.image_profile(data) is None
    with pytest.raises(TypeError):
        _core.image_to_pdf(bytearray(png))


def test_scan_at_300_dpi_fills_a_letter_page(tmp_path):
    # JFIF states 300 dpi exactly: the page is Letter to the digit.
    jpeg = encode(Image.new("L", (2550, 3300), 200), "JPEG", dpi=(300, 300))
    pdf = _core.image_to_pdf(jpeg)
    assert b"/MediaBox [0.0 0.0 612.0 792.0]" in pdf
    assert b"q 612.0000 0 0 792.0000 0 0 cm /Img0 Do Q\n" in pdf
    # A PNG stores whole pixels per metre: "300 dpi" is 11811 px/m, 299.9994 dpi.
    im = noise("RGB", 2550, 3300)
    pdf = _core.image_to_pdf(encode(im, "PNG", dpi=(300, 300)))
    assert b"/MediaBox [0.0 0.0 612.001224 792.001584]" in pdf
    assert b"q 612.0012 0 0 792.0016 0 0 cm /Img0 Do Q\n" in pdf
    check_outside(tmp_path, pdf, [(im, 300)])
    # The large image stream is deflated in slices: every row must survive.
    stored = _core.open_bytes(pdf).extract_image(3)["image"]
    assert Image.open(io.BytesIO(stored)).tobytes() == im.tobytes()


def test_rgba_png_puts_the_soft_mask_first(tmp_path):
    im = noise("RGBA", 20, 10)
    pdf = _core.image_to_pdf(encode(im, "PNG"))
    objs = objects(pdf)
    assert b"/ColorSpace /DeviceGray" in objs[3] and b"/SMask" not in objs[3]
    assert b"/SMask 3 0 R" in objs[4]
    assert b"/Img0 Do" in objs[5]
    assert b"/Type /Page" in objs[6]
    assert b"/Kids [6 0 R]" in objs[2] and b"/Count 1" in objs[2]
    doc = _core.open_bytes(pdf)
    image = doc.extract_image(4)
    assert Image.open(io.BytesIO(image["image"])).size == (20, 10)
    check_outside(tmp_path, pdf, [(Image.alpha_composite(Image.new("RGBA", im.size, "white"), im), 72)],
                  lossless=False)


def test_palette_png_keeps_its_colours_and_transparency(tmp_path):
    im = Image.new("P", (6, 2))
    im.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0])  # entries 1 and 3 share their colour
    im.putdata([0, 1, 2, 3, 0, 1, 2, 3, 3, 2, 1, 0])
    opaque = _core.image_to_pdf(encode(im, "PNG"))
    objs = objects(opaque)
    # Re-indexed by first appearance: red, green, blue.
    assert b"/Indexed /DeviceRGB 2 3 0 R" in objs[4]
    assert b"/SMask" not in opaque
    check_outside(tmp_path, opaque, [(im, 72)])
    im.info["transparency"] = 0
    masked = _core.image_to_pdf(encode(im, "PNG", transparency=0))
    assert b"/SMask 3 0 R" in objects(masked)[5]


def test_jpeg_goes_in_unchanged(tmp_path):
    rgb = noise("RGB", 80, 60)
    jpeg = encode(rgb, "JPEG", quality=95)
    pdf = _core.image_to_pdf(jpeg)
    assert jpeg in pdf and b"/Filter /DCTDecode" in pdf
    assert b"/MediaBox [0.0 0.0 80.0 60.0]" in pdf  # no JFIF density: 72 dpi
    check_outside(tmp_path, pdf, [(Image.open(io.BytesIO(jpeg)), 72)], lossless=False)
    cmyk = _core.image_to_pdf(encode(noise("CMYK", 8, 8), "JPEG"))
    assert b"/ColorSpace /DeviceCMYK" in cmyk and b"/Decode [1 0 1 0 1 0 1 0]" in cmyk


def test_jpeg_of_an_unusable_component_count_is_refused():
    jpeg = bytearray(encode(noise("L", 8, 8), "JPEG"))
    sof = jpeg.index(b"\xff\xc0")
    jpeg[sof + 9] = 2  # component count
    with pytest.raises(_core.PdfDecodeError, match="^decode error in DCTDecode: unsupported JPEG component count$"):
        _core.image_to_pdf(bytes(jpeg))


def test_multi_page_tiff_gives_a_page_per_ifd(tmp_path):
    pages = [noise("RGB", 30, 20, seed=1), noise("L", 16, 24, seed=2), noise("RGB", 10, 10, seed=3)]
    b = io.BytesIO()
    pages[0].save(b, "TIFF", save_all=True, append_images=pages[1:], dpi=(150, 150), compression="tiff_lzw")
    pdf = _core.image_to_pdf(b.getvalue())
    assert b"/Count 3" in pdf
    for i in range(3):
        assert b"/Img%d Do" % i in pdf
    check_outside(tmp_path, pdf, [(p, 150) for p in pages])


def test_gif_frames_compose_on_the_canvas(tmp_path):
    frames = [Image.new("P", (12, 8), i) for i in range(3)]
    for i, f in enumerate(frames):
        f.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255] + [0] * 759)
    gif = encode(frames[0], "GIF", save_all=True, append_images=frames[1:], disposal=1)
    pdf = _core.image_to_pdf(gif)
    assert b"/Count 3" in pdf
    check_outside(tmp_path, pdf, [(f.convert("RGB"), 72) for f in frames])


@pytest.mark.parametrize("fmt,kw", [("BMP", {}), ("WEBP", {"lossless": True})])
def test_bmp_and_webp(tmp_path, fmt, kw):
    im = noise("RGB", 17, 9)
    pdf = _core.image_to_pdf(encode(im, fmt, **kw))
    check_outside(tmp_path, pdf, [(im, 72)])


def animated_webp(frames, canvas=None):
    """A lossless animated WebP of `frames`; `canvas` (width, height)
    rewrites the canvas size in its header, the frames staying where they
    are (top left)."""
    data = bytearray(encode(frames[0], "WEBP", save_all=True, append_images=frames[1:], lossless=True,
                            duration=40))
    assert data[12:16] == b"VP8X" and data[20] & 0x02  # the animation flag
    if canvas:
        data[24:30] = struct.pack("<I", canvas[0] - 1)[:3] + struct.pack("<I", canvas[1] - 1)[:3]
    return bytes(data)


def webp_frames(mode):
    """Three different 8 x 6 frames; translucent ones have no alpha of 0,
    under which a lossless encoder need not keep the colour."""
    frames = [noise(mode, 8, 6, seed=s) for s in (1, 2, 3)]
    if mode == "RGBA":
        frames = [Image.fromarray(numpy.maximum(numpy.asarray(f), [0, 0, 0, 1]).astype(numpy.uint8), "RGBA")
                  for f in frames]
    return frames


ANIMATIONS = [
    # (case, mode of the frames, canvas)
    ("opaque", "RGB", (8, 6)),
    ("translucent", "RGBA", (8, 6)),
    # Where the first frame leaves the canvas uncovered it is transparent.
    ("canvas beyond the first frame", "RGB", (11, 9)),
]


@pytest.mark.parametrize("case, mode, canvas", ANIMATIONS, ids=[a[0] for a in ANIMATIONS])
def test_animated_webp_gives_its_first_frame_as_shown(tmp_path, case, mode, canvas):
    frames = webp_frames(mode)
    data = animated_webp(frames, canvas if canvas != frames[0].size else None)
    shown = Image.new("RGBA", canvas, (0, 0, 0, 0))
    shown.paste(frames[0].convert("RGBA"), (0, 0))
    pdf = _core.image_to_pdf(data)
    assert b"/Count 1" in pdf and b"/Img1 " not in pdf, case
    doc = _core.open_bytes(pdf)
    masked = case != "opaque"
    color = Image.open(io.BytesIO(doc.extract_image(4 if masked else 3)["image"]))
    assert (color.mode, color.size) == ("RGB", canvas), case
    assert color.tobytes() == shown.convert("RGB").tobytes(), case
    if masked:
        assert b"/SMask 3 0 R" in objects(pdf)[4], case
        mask = Image.open(io.BytesIO(doc.extract_image(3)["image"]))
        assert mask.tobytes() == shown.getchannel("A").tobytes(), case
    else:
        assert b"/SMask" not in pdf, case
    p = _core.image_profile(data)
    assert (p["width"], p["height"], p["colorspace"], p["ext"], p["cs-name"]) == (*canvas, 3, "n/a", "DeviceRGB")
    on_white = Image.alpha_composite(Image.new("RGBA", canvas, "white"), shown)
    check_outside(tmp_path, pdf, [(on_white, 72)], lossless=not masked)


def test_damaged_animated_webp_is_refused():
    frames = webp_frames("RGB")
    good = animated_webp(frames)
    damaged = bytearray(good)
    pixels = good.index(b"VP8L", good.index(b"ANMF")) + 8 + 20  # inside the first frame's coded pixels
    damaged[pixels:pixels + 4] = bytes(b ^ 0xFF for b in good[pixels:pixels + 4])
    decode_failed = (_core.PdfDecodeError, "^decode error in WEBP: decode failed$")
    cases = [
        ("cut short", good[:len(good) // 2], decode_failed),
        ("cut after the first frame", good[:good.index(b"ANMF", good.index(b"ANMF") + 4) + 20], decode_failed),
        ("first frame's pixels damaged", bytes(damaged), decode_failed),
        # 2^28 pixels pass the pixel cap, but the decoder's two RGBA canvases
        # would take 2 GiB: refused before the decoder allocates them.
        ("canvas past the decoder's memory", animated_webp(frames, (16384, 16384)), decode_failed),
        ("canvas past the side cap", animated_webp(frames, (200001, 6)),
         (_core.PdfLimitError, "image dimension exceeds cap$")),
    ]
    for name, data, (error, message) in cases:
        with pytest.raises(error, match=message):
            _core.image_to_pdf(data)
        assert _core.image_profile(data) is None, name


RLE_PALETTE = [(17 * i, 255 - 13 * i, (90 + 41 * i) % 256) for i in range(16)]


def rle_bmp(width, height, bpp, data, top_down=False, compression=None):
    """A BMP of run-length data (8 or 4 bits per index) with RLE_PALETTE."""
    pal = b"".join(bytes([b, g, r, 0]) for r, g, b in RLE_PALETTE)
    offset = 14 + 40 + len(pal)
    compression = compression if compression is not None else (1 if bpp == 8 else 2)
    head = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bpp, compression, len(data),
                       2835, 2835, len(RLE_PALETTE), 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + head + pal + data


def rle_rows(rows, bpp):
    """Run-length data and the index grid (top row first) of rows given
    bottom row first as lists of ("run", count, index) and ("abs", indices)."""
    out, grid = bytearray(), []
    for row in rows:
        line = []
        for seg in row:
            if seg[0] == "run":
                _, count, index = seg
                out += bytes([count, index if bpp == 8 else index << 4 | index])
                line += [index] * count
            else:
                values = seg[1]
                packed = bytes(values) if bpp == 8 else bytes(
                    values[k] << 4 | (values[k + 1] if k + 1 < len(values) else 0) for k in range(0, len(values), 2))
                out += bytes([0, len(values)]) + packed + b"\x00" * (len(packed) % 2)
                line += values
        out += b"\x00\x00"
        grid.insert(0, line)
    return bytes(out[:-2]) + b"\x00\x01", grid


def bmp_pixels(pdf):
    """The RGB rows of the one image our PDF of a BMP holds."""
    im = Image.open(io.BytesIO(_core.open_bytes(pdf).extract_image(3)["image"])).convert("RGB")
    return numpy.asarray(im).tolist()


def grid_rgb(grid):
    return [[list(RLE_PALETTE[i]) for i in line] for line in grid]


@pytest.mark.parametrize("bpp", [8, 4])
def test_run_length_bmp_decodes_like_pil(tmp_path, bpp):
    # Whole rows of runs and absolute runs (even-length ones for 4 bits,
    # which PIL reads right), every index of the palette.
    rng = numpy.random.default_rng(bpp)
    width, rows = 40, []
    for y in range(23):
        row, left = [], width
        while left:
            n = 2 * int(rng.integers(2, 6))  # absolute runs need at least 3 pixels
            n = left if left - n < 4 else n
            values = [int(v) for v in rng.integers(0, 16, n)]
            row.append(("run", n, values[0]) if y % 3 == 0 or rng.integers(2) else ("abs", values))
            left -= n
        rows.append(row)
    data, grid = rle_rows(rows, bpp)
    bmp = rle_bmp(width, len(rows), bpp, data)
    pil = Image.open(io.BytesIO(bmp)).convert("RGB")
    assert numpy.asarray(pil).tolist() == grid_rgb(grid)
    pdf = _core.image_to_pdf(bmp)
    assert bmp_pixels(pdf) == grid_rgb(grid)
    check_outside(tmp_path, pdf, [(pil, 72)])


def test_run_length_bmp_escapes_and_damage():
    # (bits, width, height, data, index grid top row first): pixels the
    # data never reach keep index 0; a run past its row is cut at the edge;
    # data that stop early, or move past the last row, end the picture.
    cases = [
        ("delta", 8, 4, 3, bytes([1, 3, 0, 2, 2, 1, 1, 5, 0, 0, 2, 6, 0, 1]),
         [[6, 6, 0, 0], [0, 0, 0, 5], [3, 0, 0, 0]]),
        ("odd 4-bit absolute run", 4, 5, 1, bytes([0, 5, 0x34, 0x56, 0x70, 0, 0, 1]), [[3, 4, 5, 6, 7]]),
        ("4-bit run alternates nibbles", 4, 5, 1, bytes([5, 0x12, 0, 1]), [[1, 2, 1, 2, 1]]),
        ("odd 8-bit absolute run", 8, 3, 1, bytes([0, 3, 4, 5, 6, 0, 0, 1]), [[4, 5, 6]]),
        ("run past the row", 8, 4, 2, bytes([6, 3, 0, 0, 1, 4, 0, 1]), [[4, 0, 0, 0], [3, 3, 3, 3]]),
        ("absolute run past the row", 8, 3, 2, bytes([0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 6, 0, 1]),
         [[6, 0, 0], [1, 2, 3]]),
        ("no end of picture", 8, 4, 2, bytes([4, 3]), [[0, 0, 0, 0], [3, 3, 3, 3]]),
        ("cut inside an absolute run", 8, 4, 2, bytes([0, 4, 1, 2]), [[0, 0, 0, 0], [1, 2, 0, 0]]),
        ("cut inside a delta", 8, 2, 2, bytes([1, 7, 0, 2, 1]), [[0, 0], [7, 0]]),
        ("delta past the last row", 8, 4, 2, bytes([1, 2, 0, 2, 0, 5, 1, 1]), [[0, 0, 0, 0], [2, 0, 0, 0]]),
        ("end of line past the last row", 8, 2, 1, bytes([2, 3, 0, 0, 2, 9, 0, 1]), [[3, 3]]),
        ("index past the palette", 8, 2, 1, bytes([2, 200, 0, 1]), [[15, 15]]),
        ("nothing at all", 8, 3, 2, b"", [[0, 0, 0], [0, 0, 0]]),
    ]
    for name, bpp, width, height, data, grid in cases:
        pdf = _core.image_to_pdf(rle_bmp(width, height, bpp, data))
        assert bmp_pixels(pdf) == grid_rgb(grid), name


def test_run_length_bmp_refusals():
    data = bytes([2, 1, 0, 1])
    good = rle_bmp(2, 1, 8, data)
    for name, bmp in [("top-down", rle_bmp(2, 1, 8, data, top_down=True)),
                      ("8-bit runs on 4-bit pixels", rle_bmp(2, 1, 4, data, compression=1)),
                      ("4-bit runs on 8-bit pixels", rle_bmp(2, 1, 8, data, compression=2)),
                      ("data offset past the end", good[:10] + struct.pack("<I", len(good) + 1) + good[14:])]:
        with pytest.raises(_core.PdfDecodeError, match="^decode error in BMP: decode failed$"):
            _core.image_to_pdf(bmp)
        assert _core.image_profile(bmp) is None, name


def test_profile_keys_sizes_and_resolutions():
    png = encode(noise("RGB", 40, 30), "PNG", dpi=(72, 72))  # 2834 px/m
    p = _core.image_profile(png)
    assert list(p) == PROFILE_KEYS
    assert p == {"width": 40, "height": 30, "orientation": 0, "transform": (1.0, 0.0, 0.0, 1.0, 0.0, 0.0),
                 "xres": 72, "yres": 72, "colorspace": 3, "bpc": 8, "ext": "png", "cs-name": "DeviceRGB"}
    assert _core.image_profile(png, keep_image=1) == p == _core.TOOLS.image_profile(png)
    with pytest.raises(TypeError) as info:
        _core.image_profile(png, keep_image=None)
    assert info.value.__notes__ == ["while processing 'keep_image'"]
    cases = [
        (encode(noise("L", 9, 7), "JPEG", dpi=(72, 72)), (9, 7, 72, 72, 1, "jpeg", "DeviceGray")),
        (encode(noise("L", 9, 7), "JPEG"), (9, 7, 72, 72, 1, "jpeg", "DeviceGray")),
        (encode(noise("CMYK", 5, 5), "JPEG"), (5, 5, 72, 72, 4, "jpeg", "DeviceCMYK")),
        (encode(noise("RGB", 6, 4), "WEBP", lossless=True), (6, 4, 96, 96, 3, "n/a", "DeviceRGB")),
        (encode(Image.new("I;16", (3, 2)), "PNG"), (3, 2, 96, 96, 1, "png", "DeviceGray")),
        (encode(noise("RGB", 8, 8).convert("P"), "PNG"), (8, 8, 96, 96, 3, "png", "DeviceRGB")),
        (encode(noise("RGB", 5, 3), "BMP"), (5, 3, 96, 96, 3, "bmp", "DeviceRGB")),
        (encode(noise("RGB", 5, 3), "GIF"), (5, 3, 96, 96, 3, "gif", "DeviceRGB")),
    ]
    for data, (w, h, xres, yres, n, ext, cs) in cases:
        p = _core.image_profile(data)
        got = (p["width"], p["height"], p["xres"], p["yres"], p["colorspace"], p["ext"], p["cs-name"])
        # PIL writes a JFIF density of 1 dot per inch ... without units when no dpi is given.
        if ext == "jpeg" and "dpi" not in Image.open(io.BytesIO(data)).info:
            xres = yres = 96
        assert got == (w, h, xres, yres, n, ext, cs)
        assert (p["width"], p["height"]) == Image.open(io.BytesIO(data)).size


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages not installed")
@pytest.mark.parametrize("mode, extra_samples", [("RGBA", 2), ("RGBa", 1), ("LA", 2)])
def test_tiff_alpha_is_stored_once(tmp_path, mode, extra_samples):
    # Unassociated alpha (PIL's RGBA and LA): the image holds the source's
    # colour and the soft mask its alpha, so the colour is not multiplied by
    # the alpha twice. Associated alpha (RGBa) keeps the colour as stored.
    rng = numpy.random.default_rng(8)
    w, h = 23, 17
    bands = len(mode)
    data = rng.integers(0, 256, (h, w, bands), dtype=numpy.uint8)
    data[..., -1] = rng.choice([0, 1, 64, 128, 200, 255], (h, w))
    if mode == "RGBa":
        data[..., :3] = (data[..., :3].astype(int) * data[..., 3:] // 255).astype(numpy.uint8)
    source = Image.frombytes(mode.upper(), (w, h), data.tobytes())
    tiff = encode(source, "TIFF", compression="tiff_lzw")
    if mode == "RGBa":  # PIL writes no associated alpha: its ExtraSamples entry is set to 1 here
        entry = struct.pack("<HHII", 338, 3, 1, 2)
        assert tiff.count(entry) == 1
        tiff = tiff.replace(entry, struct.pack("<HHII", 338, 3, 1, 1))
    assert Image.open(io.BytesIO(tiff)).tag_v2[338] == (extra_samples,)
    path = tmp_path / "out.pdf"
    path.write_bytes(_core.image_to_pdf(tiff))
    subprocess.run([PDFIMAGES, "-png", str(path), str(tmp_path / "img")], check=True)
    image, mask = (numpy.asarray(Image.open(p)) for p in sorted(tmp_path.glob("img-*.png")))
    colour, alpha = data[..., :-1].squeeze(), data[..., -1]
    assert numpy.array_equal(mask, alpha)
    seen = alpha > 0
    assert numpy.array_equal(image[seen], colour[seen])


def tiff_ifd(entries, next_ifd=0):
    """A little-endian IFD of (tag, type, count, value) entries."""
    out = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        out += struct.pack("<HHII", tag, typ, count, value)
    return out + struct.pack("<I", next_ifd)


def test_tiff_containers_and_orientation():
    # An IFD that points back at itself.
    looped = b"II*\x00" + struct.pack("<I", 8) + tiff_ifd([(256, 3, 1, 1)], next_ifd=8)
    with pytest.raises(_core.PdfDecodeError, match="^decode error in TIFF: malformed TIFF container$"):
        _core.image_to_pdf(looped)
    im = noise("RGB", 6, 4)
    b = io.BytesIO()
    im.save(b, "TIFF", tiffinfo={274: 6, 282: 118, 283: 118, 296: 3})
    pdf = _core.image_to_pdf(b.getvalue())
    doc = _core.open_bytes(pdf)
    shown = Image.open(io.BytesIO(doc.extract_image(3)["image"]))
    assert shown.size == (4, 6)
    assert (numpy.asarray(shown) == numpy.asarray(im.transpose(Image.Transpose.ROTATE_270))).all()
    box = [float(v) for v in re.search(rb"/MediaBox \[([^\]]*)\]", pdf).group(1).split()]
    assert box[2:] == pytest.approx([4 / 299.72 * 72, 6 / 299.72 * 72], abs=1e-5)  # 118 px/cm
    floats = io.BytesIO()
    Image.new("F", (3, 3)).save(floats, "TIFF")
    with pytest.raises(_core.PdfDecodeError, match="^decode error in TIFF: unsupported TIFF color type$"):
        _core.image_to_pdf(floats.getvalue())


@pytest.mark.parametrize("h, rows_per_strip", [(200000, 200000), (1000, 10)])
def test_tall_palette_tiff_decodes_each_strip_once(h, rows_per_strip):
    # Palette pixels take libtiff's general reader, which decodes a strip
    # from its start at every request reaching into it: one LZW strip of
    # 200,000 rows read a few rows at a time took most of a minute. Strips of
    # 10 rows do not line up with the reader's bands of 64.
    w = 128
    rows = numpy.arange(h, dtype=numpy.uint32)[:, None] + numpy.arange(w, dtype=numpy.uint32)[None, :]
    im = Image.frombytes("P", (w, h), (rows % 5).astype(numpy.uint8).tobytes())
    im.putpalette([17 * i for i in range(3 * 5)])
    b = io.BytesIO()
    im.save(b, "TIFF", compression="tiff_lzw", strip_size=rows_per_strip * w)
    start = time.monotonic()
    pdf = _core.image_to_pdf(b.getvalue())
    assert time.monotonic() - start < 10
    doc = _core.open_bytes(pdf)
    xref = next(n for n, text in objects(pdf).items() if b"/Subtype /Image" in text)
    shown = Image.open(io.BytesIO(doc.extract_image(xref)["image"]))
    assert shown.size == (w, h)
    assert (numpy.asarray(shown.convert("RGB")) == numpy.asarray(im.convert("RGB"))).all()


def test_corrupt_png_data():
    png = bytearray(encode(noise("RGB", 32, 32), "PNG"))
    idat = png.index(b"IDAT")
    png[idat + 10: idat + 30] = b"\xff" * 20
    with pytest.raises(_core.PdfDecodeError, match="^decode error in FlateDecode: PNG decode failed$"):
        _core.image_to_pdf(bytes(png))


def gif_of_frames(width, height, frames):
    """A GIF with a width x height canvas and `frames` 1 x 1 frames."""
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
    frame = b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00"
    return out + frame * frames + b"\x3b"


def test_gif_bombs_and_frame_limit():
    assert _core.open_bytes(_core.image_to_pdf(gif_of_frames(2, 2, 5000))).page_count == 4096
    start = time.monotonic()
    with pytest.raises(_core.PdfLimitError):
        _core.image_to_pdf(gif_of_frames(16384, 16384, 4096))
    with pytest.raises(_core.PdfLimitError):
        _core.image_to_pdf(gif_of_frames(8192, 8192, 4096))
    assert time.monotonic() - start < 10


def test_tiff_bomb_of_ifds_sharing_one_strip():
    count = 4096
    strip_at = 8
    data = bytearray(b"II*\x00" + struct.pack("<I", 8 + 16))
    data += zlib.compress(b"\x00" * 1024)[:16]
    ifd_size = 2 + 12 * 6 + 4
    for i in range(count):
        at = len(data)
        nxt = at + ifd_size if i + 1 < count else 0
        data += tiff_ifd([(256, 4, 1, 16384), (257, 4, 1, 16384), (258, 3, 1, 8), (259, 3, 1, 8),
                          (273, 4, 1, strip_at), (279, 4, 1, 16)], next_ifd=nxt)
    start = time.monotonic()
    with pytest.raises(_core.PdfLimitError, match="image pixel count exceeds cap"):
        _core.image_to_pdf(bytes(data))
    assert time.monotonic() - start < 10
