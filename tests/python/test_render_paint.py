"""Rendering of pattern fills and strokes, soft masks from the graphics
state, and matrices that turn or mirror the page: judged by pixels, by
pdftoppm on generated pages, and by numpy turns of the upright render."""
import shutil
import time

import numpy as np
import pytest

import pagewren
from raster_compare import agreement, blurred_difference, pdftoppm_pages
from textpdf import image_pdf, make_pdf, stream_object

needs_pdftoppm = pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="pdftoppm not installed")


def pixels(pix):
    return np.frombuffer(pix.samples, np.uint8).reshape(pix.height, pix.width, pix.n)


def against_pdftoppm(pdf, dpi=72):
    ours = pixels(pagewren.open_bytes(pdf)[0].get_pixmap(dpi=dpi))
    (theirs,) = pdftoppm_pages(pdf, dpi)
    return ours, theirs, blurred_difference(ours, theirs)


# ---- patterns ----

AXIAL = (b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 400 0] /Extend [true true] "
         b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>")
RADIAL = (b"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [300 600 0 300 600 120] /Extend [false true] "
          b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> >>")
CHECKER = stream_object(b"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 40] /XStep 40 /YStep 40 "
                        b"/Matrix [1 0 0 1 5 5] /Resources << >>",
                        b"1 0 0 rg 0 0 20 20 re f 0 0 1 rg 20 20 20 20 re f")
DOTS = stream_object(b"/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 16 16] /XStep 16 /YStep 16 "
                     b"/Resources << >>", b"0 0 8 8 re f")
PATTERNS = {
    100: b"<< /PatternType 2 /Shading 110 0 R >>",
    101: b"<< /PatternType 2 /Shading 111 0 R /Matrix [1 0 0 1 100 0] >>",
    102: CHECKER,
    103: DOTS,
    110: AXIAL,
    111: RADIAL,
}
PATTERN_RES = (b" /Pattern << /Ax 100 0 R /Ra 101 0 R /Ch 102 0 R /Dots 103 0 R >>"
               b" /ColorSpace << /CsDots [/Pattern /DeviceRGB] >>")
# Pattern space is the page's default space: the cm before the fill moves the
# area, not the pattern.
SHADING_PAGE = (b"0.8 g 0 0 612 792 re f "
                b"/Pattern cs /Ax scn 50 50 300 200 re f "
                b"q 2 0 0 2 0 0 cm 200 20 100 80 re f Q "
                b"/Pattern CS /Ax SCN 20 w 60 400 m 500 420 l S "
                b"/Pattern cs /Ra scn 250 500 m 550 500 l 400 760 l h f")
TILING_PAGE = (b"0.9 g 0 0 612 792 re f "
               b"/Pattern cs /Ch scn 50 50 m 300 50 l 175 300 l h f "
               b"/CsDots cs 0 0.5 0 /Dots scn 320 50 250 250 re f "
               b"q 1 0 0 1 0 400 cm /Pattern cs /Ch scn 50 50 500 200 re f Q")


def pattern_pdf(content):
    return make_pdf([content], resources=PATTERN_RES, objects_extra=PATTERNS)


@needs_pdftoppm
@pytest.mark.parametrize("name, content", [("shading", SHADING_PAGE), ("tiling", TILING_PAGE)])
def test_patterns_agree_with_pdftoppm(name, content):
    ours, theirs, diff = against_pdftoppm(pattern_pdf(content))
    assert diff <= 5, (name, diff)


def test_shading_pattern_fills_with_the_gradient():
    px = pixels(pagewren.open_bytes(pattern_pdf(SHADING_PAGE))[0].get_pixmap())
    # x = 50 and 350 along the axis from (0, 0) to (400, 0): red to blue.
    left, right = px[792 - 150, 51].astype(int), px[792 - 150, 348].astype(int)
    assert left[0] > 200 and left[2] < 50 and right[2] > 200 and right[0] < 50
    # The scaled square (400..600 x 40..200) continues the same gradient:
    # blue at x = 420 (past the axis end, extended), not the axis in its own space.
    assert tuple(px[792 - 100, 420]) == (0, 0, 255)


def test_tiling_pattern_tiles_its_cell():
    px = pixels(pagewren.open_bytes(pattern_pdf(TILING_PAGE))[0].get_pixmap())
    # The checkerboard's cells start at 5 + 40k in default space (the cm
    # before the fill does not move them): red at (5..25) + 40k, blue at
    # (25..45) + 40k.
    assert tuple(px[792 - 455, 135]) == (255, 0, 0)
    assert tuple(px[792 - 475, 155]) == (0, 0, 255)
    assert tuple(px[792 - 475, 135]) == (230, 230, 230)
    # The uncoloured dots take the colour of scn.
    assert tuple(px[792 - 68, 324]) == (0, 128, 0)
    assert tuple(px[792 - 60, 332]) == (230, 230, 230)


@pytest.mark.parametrize("pattern, content", [
    (b"<< /PatternType 2 /Shading << /ShadingType 7 >> >>", b""),                  # a shading not drawn
    (b"<< /PatternType 3 >>", b""),                                                # no such type
    (stream_object(b"/PatternType 1 /PaintType 1 /BBox [0 0 1 1] /XStep 0 /YStep 1", b"0 g 0 0 1 1 re f"), b""),
    (None, b""),                                                                   # not in the resources
], ids=["shading type 7", "pattern type 3", "zero step", "missing"])
def test_undrawable_patterns_leave_the_area_unpainted(pattern, content):
    objects = {100: pattern} if pattern else {}
    res = b" /Pattern << /P 100 0 R >>" if pattern else b""
    pdf = make_pdf([b"/Pattern cs /P scn 100 100 200 200 re f" + content], resources=res, objects_extra=objects)
    px = pixels(pagewren.open_bytes(pdf)[0].get_pixmap())
    assert (px == 255).all()


@pytest.mark.parametrize("cell", [
    stream_object(b"/PatternType 1 /PaintType 1 /BBox [0 0 1e-6 1e-6] /XStep 1e-6 /YStep 1e-6",
                  b"0 g 0 0 1 1 re f"),                                   # billions of cells
    stream_object(b"/PatternType 1 /PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                  b"/Resources << /Pattern << /P 100 0 R >> >>",
                  b"/Pattern cs /P scn 0 0 10 10 re f"),                  # a cell painting with itself
], ids=["tiny steps", "self reference"])
def test_hostile_tiling_patterns_are_bounded(cell):
    pdf = make_pdf([b"/Pattern cs /P scn 0 0 612 792 re f"], resources=b" /Pattern << /P 100 0 R >>",
                   objects_extra={100: cell})
    start = time.perf_counter()
    pix = pagewren.open_bytes(pdf)[0].get_pixmap()
    assert pix.width == 612 and time.perf_counter() - start < 20


def test_svg_writes_a_gradient_for_a_shading_pattern():
    svg = pagewren.open_bytes(pattern_pdf(b"/Pattern cs /Ax scn 50 50 300 200 re f"))[0].get_svg_image()
    assert "<linearGradient" in svg and "clip-path=" in svg
    assert 'fill="#000000"' not in svg


# ---- soft masks ----

MASK_GROUP = stream_object(
    b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceGray >> "
    b"/Resources << /Shading << /G 121 0 R >> >>",
    b"1 g 50 450 200 200 re f 0.5 g 300 450 200 200 re f q 50 50 500 300 re W n /G sh Q")
GRAY_RAMP = (b"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [50 0 550 0] "
             b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>")


def masked_pdf(mask_entries, content=b"q /M gs 0.8 0 0 rg 0 0 612 792 re f Q"):
    return make_pdf([content], resources=b" /ExtGState << /M 120 0 R >>",
                    objects_extra={120: b"<< /Type /ExtGState /SMask << " + mask_entries + b" >> >>",
                                   121: GRAY_RAMP, 122: MASK_GROUP})


@needs_pdftoppm
def test_luminosity_soft_mask_agrees_with_pdftoppm():
    ours, theirs, diff = against_pdftoppm(masked_pdf(b"/S /Luminosity /G 122 0 R"))
    assert diff <= 5, diff


@pytest.mark.parametrize("entries, white, half, outside, ramp_left", [
    (b"/S /Luminosity /G 122 0 R", (204, 0, 0), (230, 128, 128), (255, 255, 255), (255, 255, 255)),
    (b"/S /Luminosity /G 122 0 R /BC [1]", (204, 0, 0), (230, 128, 128), (204, 0, 0), (255, 255, 255)),
    (b"/S /Alpha /G 122 0 R", (204, 0, 0), (204, 0, 0), (255, 255, 255), (204, 0, 0)),
    # /TR inverting the luminosity.
    (b"/S /Luminosity /G 122 0 R /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>",
     (255, 255, 255), (230, 128, 128), (204, 0, 0), (204, 0, 0)),
], ids=["luminosity", "backdrop", "alpha", "transfer"])
def test_soft_mask_coverage(entries, white, half, outside, ramp_left):
    px = pixels(pagewren.open_bytes(masked_pdf(entries))[0].get_pixmap()).astype(int)
    for (x, y), want in [((150, 550), white), ((400, 550), half), ((300, 420), outside), ((52, 200), ramp_left)]:
        assert np.abs(px[792 - y, x] - want).max() <= 2, (entries, (x, y), px[792 - y, x], want)


def test_soft_mask_ends_with_restore_and_none():
    after_restore = masked_pdf(b"/S /Luminosity /G 122 0 R",
                               b"q /M gs Q 0.8 0 0 rg 0 0 612 792 re f")
    removed = make_pdf([b"/M gs /N gs 0.8 0 0 rg 0 0 612 792 re f"],
                       resources=b" /ExtGState << /M 120 0 R /N << /SMask /None >> >>",
                       objects_extra={120: b"<< /SMask << /S /Luminosity /G 122 0 R >> >>",
                                      121: GRAY_RAMP, 122: MASK_GROUP})
    for pdf in (after_restore, removed):
        px = pixels(pagewren.open_bytes(pdf)[0].get_pixmap())
        assert (px.reshape(-1, 3) == (204, 0, 0)).all()


# ---- turning and mirroring matrices ----

TURN_PAGE = (b"1 0 0 rg 20 20 200 100 re f 0 0 1 rg 400 600 150 150 re f "
             b"0 0.6 0 RG 6 w 50 700 m 300 400 l S 0.5 g 500 50 m 580 50 l 580 300 l h f")
TURNS = [
    ((0, 1, -1, 0, 0, 0), lambda a: np.rot90(a, -1)),
    ((0, -1, 1, 0, 0, 0), lambda a: np.rot90(a, 1)),
    ((-1, 0, 0, -1, 0, 0), lambda a: np.rot90(a, 2)),
    ((-1, 0, 0, 1, 0, 0), np.fliplr),
    ((1, 0, 0, -1, 0, 0), np.flipud),
    ((0, 1, 1, 0, 40, 40), lambda a: np.transpose(a, (1, 0, 2))),  # translation drops out
]
TURN_IDS = ["90", "270", "180", "mirror x", "mirror y", "transpose"]


def image_page():
    """A scanned page: one 80 x 60 RGB image over the whole page."""
    img = np.zeros((60, 80, 3), np.uint8)
    img[:30, :40] = (255, 0, 0)
    img[30:, 40:] = (0, 0, 255)
    img[:, 70:] = (0, 200, 0)
    pdf = image_pdf([(b"/Width 80 /Height 60 /ColorSpace /DeviceRGB /BitsPerComponent 8", img.tobytes())],
                    mediabox=b"0 0 400 300")
    return pagewren.open_bytes(pdf)[0]


@pytest.mark.parametrize("source", ["vector", "vector list", "image", "image list"])
@pytest.mark.parametrize("matrix, turn", TURNS, ids=TURN_IDS)
def test_turned_renders_are_the_upright_render_turned(source, matrix, turn):
    page = image_page() if source.startswith("image") else pagewren.open_bytes(make_pdf([TURN_PAGE]))[0]
    target = page.get_displaylist() if source.endswith("list") else page
    upright = pixels(target.get_pixmap(matrix=(1.5, 0, 0, 1.5, 0, 0)))
    s = 1.5
    turned = pixels(target.get_pixmap(matrix=tuple(v * s if i < 4 else v for i, v in enumerate(matrix))))
    want = turn(upright)
    assert turned.shape == want.shape, (source, matrix)
    assert np.abs(turned.astype(int) - want.astype(int)).mean() < 1, (source, matrix)


def test_a_45_degree_matrix_holds_the_whole_page():
    page = pagewren.open_bytes(make_pdf([b"0 g 0 0 612 792 re f"]))[0]
    c = 0.5 ** 0.5
    px = pixels(page.get_pixmap(matrix=(c, c, -c, c, 0, 0)))
    assert abs(px.shape[1] - round((612 + 792) * c)) <= 1 and abs(px.shape[0] - round((612 + 792) * c)) <= 1
    # The page's corners touch the four sides; the target's corners stay white.
    assert (px[0, 0] == 255).all() and (px[-1, -1] == 255).all()
    black = (px == 0).all(axis=2)
    assert black.any(axis=0)[2:-2].all() and black.any(axis=1)[2:-2].all()
