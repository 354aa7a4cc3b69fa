"""Page.get_pixmap: sizes, colour spaces, paths, strokes, clips, shadings,
hostile content, and agreement with pdftoppm on generated pages."""
import os
import shutil
import time

import numpy as np
import pytest

import pagewren
from raster_compare import agreement, pdftoppm_pages
from textpdf import make_pdf

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


def page_of(content=b"", **kw):
    return pagewren.open_bytes(make_pdf([content], **kw))[0]


def pixels(pix):
    return np.frombuffer(pix.samples, np.uint8).reshape(pix.height, pix.width, pix.n)


# ---- sizes and arguments ----

@pytest.mark.parametrize("kwargs, page_kw, size", [
    ({}, {}, (612, 792)),
    ({"dpi": 144}, {}, (1224, 1584)),
    ({}, {"pages_extra": b" /Rotate 90"}, (792, 612)),       # inherited from the page tree
    ({}, {"page_extra": b" /Rotate -90"}, (792, 612)),
    ({}, {"page_extra": b" /Rotate 45"}, (612, 792)),
    ({}, {"page_extra": b" /Rotate 90.0"}, (612, 792)),      # a real counts as 0
    ({"matrix": (0, 1, -1, 0, 0, 0)}, {}, (792, 612)),       # a quarter turn: the turned page's bounds
    ({"matrix": (0.5, 0, 0, 0.5, 0, 0)}, {}, (306, 396)),
    ({"dpi": 144, "matrix": (3, 0, 0, 3, 0, 0)}, {}, (1224, 1584)),
    ({"clip": (10.2, 10.7, 20.1, 20.9)}, {}, (11, 11)),     # page space, edges rounded outwards
    ({"clip": (10.2, 10.7, 20.1, 20.9), "dpi": 144}, {}, (21, 21)),
    ({"clip": (600, 780, 700, 800)}, {}, (12, 12)),          # cut to the page
    ({"clip": (10, 20, 110, 70)}, {"page_extra": b" /Rotate 90"}, (100, 50)),
    ({"dpi": 0.4}, {}, (9, 11)),                             # rounds to 1 dpi
    ({"dpi": 72.5}, {}, (621, 803)),
], ids=lambda v: repr(v))
def test_sizes(kwargs, page_kw, size):
    pix = page_of(**page_kw).get_pixmap(**kwargs)
    assert (pix.width, pix.height) == size
    assert (pix.n, pix.xres, pix.yres) == (3, 96, 96)


def test_refused_arguments():
    page = page_of()
    for kwargs in ({"dpi": 0}, {"dpi": -5}, {"dpi": float("nan")}, {"clip": (10, 20, 10, 70)},
                   {"clip": (700, 20, 800, 70)}):
        with pytest.raises(pagewren.PdfSyntaxError, match="^invalid argument: ") as e:
            page.get_pixmap(**kwargs)
        assert isinstance(e.value, ValueError)
    with pytest.raises(pagewren.PdfLimitError, match=r"^limit exceeded: render target too large$"):
        page.get_pixmap(dpi=10000)
    with pytest.raises(ValueError, match="^colorspace must be an int, name string, or colorspace object$"):
        page.get_pixmap(colorspace=3.0)
    with pytest.raises(TypeError):
        page.get_pixmap(alpha=None)
    with pytest.raises(TypeError):
        page.get_pixmap(1)


# ---- colours and backgrounds ----

def test_empty_page_backgrounds():
    page = page_of()
    assert (pixels(page.get_pixmap(dpi=36)) == 255).all()
    pix = page.get_pixmap(dpi=36, alpha=True)
    assert pix.n == 4 and (pixels(pix) == 0).all()


@pytest.mark.parametrize("colorspace, n, value", [
    (None, 3, (255, 0, 0)),
    ("gray", 1, (76,)),
    (1, 1, (76,)),
    ("DeviceCMYK", 4, (0, 255, 255, 0)),
    (4, 4, (0, 255, 255, 0)),
])
def test_red_fill_in_each_colorspace(colorspace, n, value):
    pix = page_of(b"1 0 0 rg 0 0 612 792 re f").get_pixmap(dpi=18, colorspace=colorspace)
    assert pix.n == n
    assert tuple(pixels(pix)[5, 5]) == value


def test_alpha_keeps_coverage():
    pix = page_of(b"0 0 1 rg 0 0 306 792 re f").get_pixmap(dpi=18, alpha=True)
    px = pixels(pix)
    assert tuple(px[5, 2]) == (0, 0, 255, 255)
    assert tuple(px[5, pix.width - 2]) == (0, 0, 0, 0)


def test_fill_alpha_and_even_odd():
    content = (b"q /G gs 0 0 1 rg 100 100 400 400 re f Q "
               b"0 g 0 0 m 612 0 l 612 792 l 0 792 l h 200 200 m 400 200 l 400 400 l 200 400 l h f*")
    pix = page_of(content, resources=b" /ExtGState << /G << /ca 0.5 >> >>").get_pixmap()
    px = pixels(pix)
    assert np.abs(px[792 - 300, 300].astype(int) - (127, 127, 255)).max() <= 1  # half-opaque blue in the hole
    assert tuple(px[792 - 50, 50]) == (0, 0, 0)


# ---- strokes ----

def column_width(px, x):
    """The stroke's width at column x, in pixels, from the darkness of the column."""
    return float((255 - px[:, x, 0].astype(float)).sum() / 255)


def runs(row):
    """Lengths of the dark and light runs along a row (dark first)."""
    dark = row < 128
    out, start = [], 0
    for i in range(1, len(dark) + 1):
        if i == len(dark) or dark[i] != dark[start]:
            out.append((bool(dark[start]), i - start))
            start = i
    return out


@pytest.mark.parametrize("width, pixels_wide", [(b"2", 4.0), (b"0", 1.0), (b"0.25", 0.5)])
def test_stroke_widths_at_dpi_144(width, pixels_wide):
    px = pixels(page_of(width + b" w 0 396 m 612 396 l S").get_pixmap(dpi=144))
    assert column_width(px, 300) == pytest.approx(pixels_wide, abs=0.05)


@pytest.mark.parametrize("dash, on, off", [
    (b"[3 2] 0", 6, 4),
    (b"[3] 0", 6, 6),       # an odd array repeats
    (b"[2 1 1 1] 0", 4, 2),
])
def test_dashes_at_dpi_144(dash, on, off):
    px = pixels(page_of(b"2 w " + dash + b" d 0 396 m 612 396 l S").get_pixmap(dpi=144))
    r = runs(px[791, :, 0])
    assert r[0] == (True, on) and r[1] == (False, off)


def test_solid_dashes():
    for dash in (b"[0 0] 0", b"[] 0", b"[0.0001] 0"):
        px = pixels(page_of(b"2 w " + dash + b" d 0 396 m 612 396 l S").get_pixmap(dpi=144))
        assert runs(px[791, :, 0]) == [(True, 1224)], dash


def test_round_capped_dots_are_drawn():
    px = pixels(page_of(b"1 J 6 w [0 12] 0 d 10 396 m 600 396 l S").get_pixmap())
    r = runs(px[396, :, 0])
    dots = [length for dark, length in r if dark]
    assert len(dots) == 50 and all(5 <= d <= 7 for d in dots)


def test_caps_and_joins_reach_the_stroke():
    # Butt caps end at the end point, square caps half a width beyond.
    butt = pixels(page_of(b"20 w 100 396 m 300 396 l S").get_pixmap())
    square = pixels(page_of(b"2 J 20 w 100 396 m 300 396 l S").get_pixmap())
    assert butt[396, 95, 0] == 255 and square[396, 95, 0] == 0
    # A sharp miter within the limit reaches its tip; under a small limit it is bevelled.
    sharp = b"20 w 100 300 m 200 500 l 300 300 l S"
    tip = (792 - 500 - 15, 200)
    assert pixels(page_of(sharp).get_pixmap())[tip][0] == 0
    assert pixels(page_of(b"1.5 M " + sharp).get_pixmap())[tip][0] == 255
    assert pixels(page_of(b"/S gs " + sharp, resources=b" /ExtGState << /S << /ML 1.5 >> >>").get_pixmap())[tip][0] == 255


# ---- clips ----

def test_clips_intersect_and_restore():
    content = (b"q 100 100 200 200 re W n 200 200 200 200 re W n 1 0 0 rg 0 0 612 792 re f Q "
               b"0 0 1 rg 0 0 50 50 re f")
    px = pixels(page_of(content).get_pixmap())
    assert tuple(px[792 - 250, 250]) == (255, 0, 0)
    assert tuple(px[792 - 150, 150]) == (255, 255, 255)
    assert tuple(px[792 - 350, 350]) == (255, 255, 255)
    assert tuple(px[792 - 25, 25]) == (0, 0, 255)     # the restore lifted the clip


def test_clip_shapes():
    # A triangle clip with the even-odd rule and a curve clip.
    content = b"q 0 0 m 612 0 l 306 792 l h W* n 0 g 0 0 612 792 re f Q"
    px = pixels(page_of(content).get_pixmap())
    assert px[700, 306, 0] == 0 and px[700, 20, 0] == 255
    content = b"q 306 196 m 416 196 506 286 506 396 c 506 506 416 596 306 596 c h W n 0 g 0 0 612 792 re f Q"
    px = pixels(page_of(content).get_pixmap())
    assert px[396, 480, 0] == 0 and px[396, 100, 0] == 255


@pytest.mark.parametrize("clip", [b"0 0 0 0 re W n", b"100 100 m 200 100 l W n"])
def test_zero_area_clip_clips_everything(clip):
    px = pixels(page_of(b"q " + clip + b" 0 g 0 0 612 792 re f Q").get_pixmap(dpi=36))
    assert (px == 255).all()


# ---- shadings ----

AXIAL = (b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 500 0] /Extend [%s] "
         b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>")


def shaded(shading, content=b"/Sh sh"):
    return page_of(content, resources=b" /Shading << /Sh 100 0 R >>", objects_extra={100: shading})


def test_axial_shading():
    px = pixels(shaded(AXIAL % b"false false").get_pixmap())
    assert np.abs(px[396, 300].astype(int) - (128, 0, 128)).max() <= 1
    assert tuple(px[396, 50]) == (255, 255, 255) and tuple(px[396, 560]) == (255, 255, 255)
    px = pixels(shaded(AXIAL % b"true true").get_pixmap())
    assert tuple(px[396, 50]) == (255, 0, 0) and tuple(px[396, 560]) == (0, 0, 255)


def test_shading_inside_clip_only():
    px = pixels(shaded(AXIAL % b"true true", b"q 0 0 306 792 re W n /Sh sh Q").get_pixmap())
    assert tuple(px[396, 50]) == (255, 0, 0) and tuple(px[396, 560]) == (255, 255, 255)


def test_separation_shading_through_its_alternate():
    sep = (b"<< /ShadingType 2 /Coords [100 0 500 0] /Extend [true true] "
           b"/ColorSpace [/Separation /Black /DeviceCMYK "
           b"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>] "
           b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>")
    px = pixels(shaded(sep).get_pixmap())
    # Full black ink, as viewers show it.
    assert tuple(px[396, 560]) == (35, 31, 32)
    assert tuple(px[396, 50]) == (255, 255, 255)


def test_function_array_per_component():
    arr = (b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 500 0] /Extend [true true] /Function ["
           b"<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> "
           b"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >> "
           b"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>] >>")
    px = pixels(shaded(arr).get_pixmap())
    assert tuple(px[396, 50]) == (255, 0, 0) and tuple(px[396, 560]) == (0, 0, 255)


def test_radial_shading_with_two_circles():
    radial = (b"<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [306 396 50 306 396 100] "
              b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.8] /N 1 >> >>")
    px = pixels(shaded(radial).get_pixmap())
    assert tuple(px[396, 306]) == (255, 255, 255)          # inside the start circle: nothing
    assert abs(int(px[396, 306 + 75, 0]) - 102) <= 2          # half way between the circles
    assert tuple(px[396, 306 + 150]) == (255, 255, 255)


# ---- hostile content ----

HOSTILE = {
    "huge and infinite coordinates": (
        b"q 1e200 0 0 1e200 0 0 cm 1e200 1e200 m -1e200 1e200 l 0 -1e200 l f Q "
        b"0 0 m 1e30 1e30 l 1e30 -1e30 l h f 5 w 0 0 m 1e30 5 l -1e30 5 l S "
        b"0 0 m 1e30 1e30 -1e30 1e30 612 792 c f", 72),
    "tiny dashes on a long line": (b"[0.0001] 0 d 0 396 m 1000000 396 l S", 72),
    "nested triangle clips": (b"q 0 0 m 612 0 l 306 792 l h W n " * 1024 + b"0 g 0 0 612 792 re f" + b" Q" * 1024, 600),
    "huge round joins": (b"1 j 1 J 1e9 w 0 0 m 10 10 l 20 0 l 30 10 l S", 72),
    "huge curves": (b"0 0 m 1e15 -1e15 -1e15 1e15 612 0 c 5 w S", 72),
    "syntax error half way": (b"1 0 0 rg 0 0 100 100 re f ] >> ( 0 0 1 rg 200 200 100 100 re f", 72),
}


@pytest.mark.parametrize("name", sorted(HOSTILE))
def test_hostile_content(name):
    content, dpi = HOSTILE[name]
    start = time.perf_counter()
    try:
        pix = page_of(content).get_pixmap(dpi=dpi)
        assert pix.width > 0
    except pagewren.PdfLimitError:
        pass
    assert time.perf_counter() - start < 20


def test_render_releases_the_interpreter_lock(runs_without_gil):
    content = b"".join(b"%d %d m %d %d l " % (i, 0, 612 - i, 792) for i in range(0, 612, 2)) + b"0.5 w S"
    page = page_of(content * 4)
    runs_without_gil(page.get_pixmap, dpi=300)


# ---- agreement with pdftoppm ----

GENERATED = {
    "paths": b"0.2 0.4 0.8 rg 50 600 m 250 750 l 450 600 l h f "
             b"0.9 0.5 0.1 rg 100 100 m 100 300 300 300 300 100 c f "
             b"0 0.6 0 RG 8 w 1 j 1 J 350 100 m 550 300 l 350 300 l S "
             b"0.5 g 400 400 150 100 re f 0 0 0.5 rg 60 400 m 200 400 l 200 550 l 60 550 l h "
             b"90 430 m 170 430 l 170 520 l 90 520 l h f*",
    "dashes": b"3 w [12 6] 0 d 50 700 m 560 700 l S [4 2 1 2] 3 d 50 650 m 560 600 l S "
              b"0 0 1 RG 6 w 2 J [1 10] 0 d 50 550 m 560 550 l S "
              b"1 0 0 RG 10 w [30 10] 0 d 100 100 m 500 100 l 500 400 l h S",
    "clips": b"q 100 100 400 500 re W n q 306 396 m 500 700 l 112 700 l h W n "
             b"1 0 0 rg 0 0 612 792 re f Q 0 0 1 rg 50 50 300 300 re f Q 0 g 400 50 150 100 re f",
    "shadings": b"q 50 400 500 300 re W n /Ax sh Q q 306 200 150 0 360 re W n /Ra sh Q",
}
SHADING_RES = b" /Shading << /Ax 100 0 R /Ra 101 0 R >>"
SHADING_OBJS = {
    100: b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 0 550 0] /Extend [true true] "
         b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.8 0] /C1 [0 0.2 1] /N 1 >> >>",
    101: b"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [306 200 10 306 200 140] /Extend [true true] "
         b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.3 0 0.5] /N 1 >> >>",
}


needs_pdftoppm = pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="pdftoppm not installed")


@needs_pdftoppm
@pytest.mark.parametrize("name", sorted(GENERATED))
def test_agrees_with_pdftoppm(name):
    pdf = make_pdf([GENERATED[name]], resources=SHADING_RES, objects_extra=SHADING_OBJS)
    ours = pixels(pagewren.open_bytes(pdf)[0].get_pixmap(dpi=150))
    (theirs,) = pdftoppm_pages(pdf, 150)
    assert abs(ours.shape[0] - theirs.shape[0]) <= 1 and abs(ours.shape[1] - theirs.shape[1]) <= 1
    mad, psnr = agreement(ours, theirs)
    assert mad <= 2 and psnr >= 30, (name, mad, psnr)


def ink(px):
    """How many pixels' worth of black a gray page holds."""
    return (255 - px[..., 0].astype(int)).sum() / 255


@needs_pdftoppm
@pytest.mark.parametrize("content", [
    b"1 J 10 w 100 150 m 100 150 l S",                # a disc of the width
    b"0 J 10 w 100 150 m 100 150 l S",                # nothing with butt caps
    b"1 J 10 w 40 40 m 40 40 l 60 40 l S 100 150 m 100 150 l S",  # beside a line
])
def test_zero_length_subpaths_with_round_caps_are_dots_as_in_pdftoppm(content):
    # MetaPost and TikZ draw dots as a stroke of one point. pdftoppm
    # anti-aliases the edge of any round cap differently (its edge pixels
    # differ from ours by up to 70 for ordinary lines too), so the dot is
    # judged by its neighbourhood on average and by its ink.
    pdf = make_pdf([content], mediabox=b"0 0 200 200")
    ours = pixels(pagewren.open_bytes(pdf)[0].get_pixmap(dpi=72)).astype(int)
    (theirs,) = pdftoppm_pages(pdf, 72)
    assert ours.shape == theirs.shape
    near = (slice(40, 60), slice(90, 110))
    assert np.abs(ours[near] - theirs[near]).mean() <= 8, content
    assert abs(ink(ours) - ink(theirs)) <= 0.1 * ink(theirs), content
    if b"1 J" in content:
        assert ours[50, 100, 0] == 0 and ink(ours[40:60, 90:110]) == pytest.approx(25 * 3.14159, rel=0.05)


@pytest.mark.parametrize("content, box", [
    (b"2 J 10 w 100 150 m 100 150 l S", (95, 45, 105, 55)),
    # Rotated with the transform: the box of a square turned by atan(3/4).
    (b"q 0.8 0.6 -0.6 0.8 100 150 cm 2 J 10 w 0 0 m 0 0 l S Q", (93, 43, 107, 57)),
])
def test_zero_length_subpaths_with_square_caps_are_squares(content, box):
    px = pixels(page_of(content, mediabox=b"0 0 200 200").get_pixmap(dpi=72))
    x0, y0, x1, y1 = box
    assert ink(px) == pytest.approx(100, rel=0.03)
    assert ink(px[y0:y1, x0:x1]) == pytest.approx(ink(px), abs=0.1)
    if b"cm" not in content:
        assert (px[y0:y1, x0:x1] == 0).all()  # on whole pixels: solid
    else:
        assert px[50, 100, 0] == 0 and px[y0, x0, 0] == 255 and px[y1 - 1, x1 - 1, 0] == 255


MACHINE_PDFS = ["text/groff_twocol.pdf", "text/gs_paragraph.pdf", "fonts/cairo_truetype.pdf",
                "fonts/gs_base14.pdf", "api/three_pages.pdf"]


@needs_pdftoppm
@pytest.mark.parametrize("name", MACHINE_PDFS)
def test_machine_pdf_page_sizes_match_pdftoppm(name):
    path = os.path.join(FIXTURES, name)
    with open(path, "rb") as f:
        data = f.read()
    theirs = pdftoppm_pages(data, 150)
    doc = pagewren.open(path)
    assert doc.page_count == len(theirs)
    for i, ref in enumerate(theirs):
        pix = doc[i].get_pixmap(dpi=150)
        assert abs(pix.width - ref.shape[1]) <= 1 and abs(pix.height - ref.shape[0]) <= 1
