"""Image-only pages and image placements from Python: Page.is_image_only,
get_image_info, get_image_rects, get_image_bbox, and get_pixmap of a scan."""
import io
import math
import zlib

import numpy
import pytest
from PIL import Image

from pagewren import _core
from textpdf import image_pdf

INFO_KEYS = ["number", "xref", "name", "inline", "bbox", "width", "height", "bpc", "colorspace", "cs-name",
             "filter"]
GRAY_2X2 = (b"/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", b"\x00\x40\x80\xff")


def page_of(content, images=(GRAY_2X2,)):
    return _core.open_bytes(image_pdf(list(images), content=content)).load_page(0)


@pytest.mark.parametrize("content,expected", [
    (b"q 612 0 0 792 0 0 cm /Im0 Do Q", True),
    (b"q 612 0 0 792 0 0 cm /Im0 Do Q BT /F1 12 Tf (x) Tj ET", False),
    (b"/Im0 Do /Im0 Do", True),
    (b"q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q", False),
    (b"", False),
])
def test_is_image_only(content, expected):
    assert page_of(content).is_image_only is expected


def test_image_placements():
    page = page_of(b"q 100 0 0 50 72 500 cm /Im0 Do Q q 10 0 0 10 0 0 cm /Im1 Do Q",
                   images=[GRAY_2X2, GRAY_2X2])
    info = page.get_image_info()
    assert [list(d) for d in info] == [INFO_KEYS] * 2
    assert [(d["number"], d["xref"], d["name"], d["inline"], d["width"], d["height"]) for d in info] == [
        (0, 10, "Im0", False, 2, 2), (1, 11, "Im1", False, 2, 2)]
    assert info[0]["colorspace"] == info[0]["cs-name"]
    assert info[0]["bbox"] == pytest.approx((72, 792 - 550, 172, 792 - 500))
    assert page.get_image_rects() == [(d["name"], d["inline"], d["bbox"], d["width"], d["height"]) for d in info]
    assert page.get_image_bbox("Im1") == info[1]["bbox"]
    assert page.get_image_bbox("11") == info[1]["bbox"]
    for text in ["0", "+", "", "Im7"]:
        assert page.get_image_bbox(text) is None
    with pytest.raises(TypeError) as raised:
        page.get_image_bbox(11)
    assert raised.value.__notes__ == ["while processing 'name_or_xref'"]
    # An inline image has no name: the empty text does not find it.
    inline = page_of(b"q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q")
    assert [(d["name"], d["inline"]) for d in inline.get_image_info()] == [("", True)]
    assert inline.get_image_bbox("") is None


@pytest.mark.parametrize("crop", [None, (100, 100, 400, 500)])
@pytest.mark.parametrize("rotation", [0, 90, 180, 270])
def test_image_rects_are_the_text_page_image_blocks(rotation, crop):
    # The placements are the image blocks of the page's text page, beside
    # text, on a turned page and under a crop box that some images lie
    # outside of (they are placed all the same, outside the page).
    content = (b"q 100 0 0 50 72 500 cm /Im0 Do Q q 30 0 0 20 500 700 cm /Im1 Do Q "
               b"q 40 0 0 40 150 150 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q")
    doc = _core.open_bytes(image_pdf([GRAY_2X2, GRAY_2X2], content=content))
    page = doc[0]
    page.insert_text((80, 300), "Figure 1: a caption below the first image")
    if crop:
        page.set_cropbox(crop)
    page.set_rotation(rotation)
    page = doc[0]
    blocks = [b for b in page.get_text("dict")["blocks"] if b["type"] == 1]
    rects = page.get_image_rects()
    assert len(rects) == len(blocks) == 3
    assert [(bbox, w, h) for _, _, bbox, w, h in rects] == [(b["bbox"], b["width"], b["height"]) for b in blocks]
    assert [inline for _, inline, _, _, _ in rects] == [False, False, True]


def scan_page(kind):
    """A scanned page: one image covering a page of 300.3 x 400.7 pt, its
    97 x 131 pixels lined up with no render grid."""
    yy, xx = numpy.mgrid[0:131, 0:97]
    rgb = numpy.stack([xx * 255 // 96, (yy * 7 + xx * 13) % 256, (xx * yy) % 251], axis=-1).astype(numpy.uint8)
    head = b"/Width 97 /Height 131 /BitsPerComponent 8 "
    if kind == "jpeg":
        out = io.BytesIO()
        Image.fromarray(rgb, "RGB").save(out, "JPEG", quality=90)
        image = (head + b"/ColorSpace /DeviceRGB /Filter /DCTDecode", out.getvalue())
    elif kind == "flate gray":
        image = (head + b"/ColorSpace /DeviceGray /Filter /FlateDecode", zlib.compress(rgb[:, :, 1].tobytes()))
    elif kind == "flate cmyk":
        cmyk = numpy.concatenate([255 - rgb, rgb[:, :, :1] // 4], axis=-1)
        image = (head + b"/ColorSpace /DeviceCMYK /Filter /FlateDecode", zlib.compress(cmyk.tobytes()))
    else:
        image = (head + b"/ColorSpace /DeviceRGB /Filter /FlateDecode", zlib.compress(rgb.tobytes()))
    return _core.open_bytes(image_pdf([image], mediabox=b"0 0 300.3 400.7")).load_page(0)


def pixels_of(pm):
    return numpy.frombuffer(pm.samples, numpy.uint8).reshape(pm.height, pm.width, pm.n)


def device_window(options, clip, size=(300.3, 400.7)):
    """The device pixels a page-space clip, cut to the page, touches in the
    whole page's pixmap under the options' matrix (or dpi)."""
    if "dpi" in options:
        m = (options["dpi"] / 72, 0, 0, options["dpi"] / 72, 0, 0)
    else:
        m = options["matrix"]
    w, h = size

    def corners(x0, y0, x1, y1):
        return [(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]) for x in (x0, x1) for y in (y0, y1)]

    # A turned or mirrored pixmap is the upright one moved pixel for pixel:
    # the page's sides are first rounded to whole pixels.
    sw, sh = (abs(m[0]), abs(m[3])) if m[1] == m[2] == 0 else (abs(m[1]), abs(m[2]))
    page = corners(0, 0, round(w * sw) / sw, round(h * sh) / sh)
    sx, sy = min(p[0] for p in page), min(p[1] for p in page)
    cut = corners(max(clip[0], 0), max(clip[1], 0), min(clip[2], w), min(clip[3], h))
    # Within the whole pixmap (its sides rounded).
    fw, fh = round(abs(page[3][0] - page[0][0])), round(abs(page[3][1] - page[0][1]))
    x0 = min(max(math.floor(min(p[0] for p in cut) - sx + 1e-6), 0), fw - 1)
    y0 = min(max(math.floor(min(p[1] for p in cut) - sy + 1e-6), 0), fh - 1)
    x1 = min(max(math.ceil(max(p[0] for p in cut) - sx - 1e-6), x0 + 1), fw)
    y1 = min(max(math.ceil(max(p[1] for p in cut) - sy - 1e-6), y0 + 1), fh)
    return x0, y0, x1, y1


@pytest.mark.parametrize("kind", ["flate rgb", "flate gray", "flate cmyk", "jpeg"])
def test_scan_clips_and_gray_are_the_full_render_sampled_once(kind):
    # Whatever the request, a scan is sampled one way: a clip (in page space,
    # cut to the page) is the same area of the full pixmap, gray is that
    # pixmap's luminance and CMYK's black its darkness.
    page = scan_page(kind)
    assert page.is_image_only
    for options in [{"dpi": 50}, {"matrix": (1.37, 0, 0, 1.37, 0, 0)}, {"matrix": (-1.5, 0, 0, 1.5, 0, 0)},
                    {"matrix": (0, 1.2, -1.2, 0, 0, 0)}, {"dpi": 30, "alpha": True}]:
        full = pixels_of(page.get_pixmap(**options))
        h, w, n = full.shape
        for clip in [(13.4, 7.2, 90.6, 61.1), (280.3, 385.7, 310.3, 405.7), (-4, -3, 5, 6), (0, 0, 300.3, 400.7)]:
            x0, y0, x1, y1 = device_window(options, clip)
            pm = page.get_pixmap(clip=clip, **options)
            got = pixels_of(pm)
            assert (pm.x, pm.y) == (x0, y0), (kind, options, clip)
            assert got.shape == (y1 - y0, x1 - x0, n) and (got == full[y0:y1, x0:x1]).all(), (kind, options, clip)
        gray = pixels_of(page.get_pixmap(colorspace="gray", **options)).astype(int)
        assert gray.shape == (h, w, n - 2), (kind, options)
        luminance = numpy.floor(full[:, :, :3] @ [0.299, 0.587, 0.114] + 0.5)
        assert numpy.abs(gray[:, :, 0] - luminance).max() <= 1, (kind, options)
        if options.get("alpha"):
            assert (gray[:, :, 1] == full[:, :, 3]).all()
        x0, y0, x1, y1 = device_window(options, (10, 10, 40, 30))
        gray_clip = pixels_of(page.get_pixmap(colorspace="gray", clip=(10, 10, 40, 30), **options))
        assert (gray_clip == gray[y0:y1, x0:x1]).all(), (kind, options)
        cmyk = pixels_of(page.get_pixmap(colorspace="cmyk", clip=(10, 10, 40, 30), **options)).astype(int)
        assert numpy.abs(cmyk[:, :, 3] - (255 - full[y0:y1, x0:x1, :3].max(axis=2))).max() <= 1, (kind, options)


def test_scan_pixmap_fast_and_full_roads_agree_on_size():
    rng = numpy.random.default_rng(7)
    pixels = rng.integers(0, 256, (66, 51, 3), dtype=numpy.uint8)
    page = page_of(b"q 612 0 0 792 0 0 cm /Im0 Do Q",
                   images=[(b"/Width 51 /Height 66 /BitsPerComponent 8 /ColorSpace /DeviceRGB", pixels.tobytes())])
    assert page.is_image_only
    pm = page.get_pixmap(dpi=6)  # 612 x 792 pt at 6 dpi: the image's own 51 x 66 pixels
    assert (pm.width, pm.height, pm.n) == (51, 66, 3)
    assert numpy.frombuffer(pm.samples, numpy.uint8).reshape(66, 51, 3).tolist() == pixels.tolist()
    clipped = page.get_pixmap(dpi=6, clip=(0, 0, 120, 120))  # page space: 10 pixels at 6 dpi
    assert (clipped.width, clipped.height) == (10, 10)
    # A clip over the whole page gives the same pixels at every scale, noise
    # and all: clipped or not, the scan is sampled the one way.
    for dpi in (3, 6, 12):
        fast = page.get_pixmap(dpi=dpi)
        whole = page.get_pixmap(dpi=dpi, clip=page.rect())
        assert (whole.width, whole.height, whole.n) == (fast.width, fast.height, 3), dpi
        assert whole.samples == fast.samples, dpi
    assert (page.get_pixmap(dpi=12).width, page.get_pixmap(dpi=12).height) == (102, 132)
