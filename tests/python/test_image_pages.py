"""Image-only pages and image placements from Python: Page.is_image_only,
get_image_info, get_image_rects, get_image_bbox, and get_pixmap of a scan."""
import io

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
    # A clip over the whole page sends it down the full render road: the
    # same size at every scale, and near-same pixels at the image's own size
    # (scaled, the renderer filters where the fast road picks the nearest
    # sample, which on noise differs a lot).
    for dpi in (3, 6, 12):
        fast = page.get_pixmap(dpi=dpi)
        full = page.get_pixmap(dpi=dpi, clip=page.rect())
        assert (full.width, full.height, full.n) == (fast.width, fast.height, 3), dpi
        if dpi == 6:
            a = numpy.frombuffer(fast.samples, numpy.uint8).astype(int)
            b = numpy.frombuffer(full.samples, numpy.uint8).astype(int)
            assert numpy.abs(a - b).mean() < 2
    assert (page.get_pixmap(dpi=12).width, page.get_pixmap(dpi=12).height) == (102, 132)
