"""Shadings of every type, PostScript calculator functions, rectangles under
turning matrices and enlarged images, rendered and held against pdftoppm at
the same resolution; the same shadings in SVG and in the paint profile, the
turned rectangle in get_drawings, and images that decode only in part."""
import math
import os
import shutil
import struct
import time
import warnings

import numpy as np
import pytest

import pagewren
from raster_compare import pdftoppm_pages
from test_render_paint import blurred_difference, pixels
from textpdf import image_pdf, make_pdf, packed_bits as bits, stream_object

needs_pdftoppm = pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="pdftoppm not installed")

SIZE = 200  # every fixture page is SIZE x SIZE points


# ---- mesh data ----

def coord(v, lo=0.0, hi=SIZE, nbits=16):
    return round((v - lo) / (hi - lo) * ((1 << nbits) - 1))


def vertex(x, y, values, flag=None, cbits=8):
    fields = [] if flag is None else [(flag, 8)]
    fields += [(coord(x), 16), (coord(y), 16)]
    fields += [(round(v * ((1 << cbits) - 1)), cbits) for v in values]
    return bits(fields)


def mesh_stream(entries, data):
    return stream_object(entries + b" /Decode [0 %d 0 %d 0 1 0 1 0 1]" % (SIZE, SIZE), data)


def patch(flag, points, colours):
    """One patch: its flag, then the points and corner colours the flag asks for."""
    fields = [(flag, 8)]
    for x, y in points:
        fields += [(coord(x), 16), (coord(y), 16)]
    for c in colours:
        fields += [(round(v * 255), 8) for v in c]
    return bits(fields)


FREE_FORM = mesh_stream(
    b"/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8",
    vertex(20, 20, (1, 0, 0), 0) + vertex(180, 30, (0, 1, 0), 0) + vertex(60, 170, (0, 0, 1), 0)
    + vertex(190, 190, (1, 1, 0), 1)       # shares the last two vertices
    + vertex(10, 120, (0, 1, 1), 2))       # shares the first and last of the previous

# One function input per vertex, coloured through an exponential function.
FREE_FORM_FUNCTION = stream_object(
    b"/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 16 /BitsPerFlag 8 "
    b"/Decode [0 200 0 200 0 1] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 0.3 1] /N 1 >>",
    b"".join(bits([(0, 8), (coord(x), 16), (coord(y), 16), (round(t * 65535), 16)])
             for x, y, t in [(10, 10, 0), (190, 15, 1), (100, 190, 0.5)]))

# A 4 x 4 lattice, its inner points pushed about.
LATTICE_POINTS = [[(20 + 53 * i + (8 if 0 < i < 3 and 0 < j < 3 else 0) * (-1) ** (i + j),
                    20 + 53 * j + (6 if 0 < i < 3 and 0 < j < 3 else 0)) for i in range(4)] for j in range(4)]
LATTICE = mesh_stream(
    b"/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /VerticesPerRow 4",
    b"".join(vertex(x, y, (i / 3, j / 3, 1 - (i * j) / 9)) for j, row in enumerate(LATTICE_POINTS)
             for i, (x, y) in enumerate(row)))

# The boundary anticlockwise from the lower left: up the left side, along
# the top, down the right side, back along the bottom; curved sides.
COONS_BOUNDARY = [(20, 20), (10, 70), (30, 130), (20, 180), (70, 195), (130, 165), (180, 180),
                  (190, 130), (170, 70), (180, 20), (130, 40), (70, 5)]
COONS = mesh_stream(
    b"/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8",
    patch(0, COONS_BOUNDARY, [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0)]))

# Two patches: the second continues from the first's right side (flag 2).
TENSOR_FIRST = [(10, 10), (10, 60), (10, 130), (10, 190), (40, 190), (70, 190), (100, 190),
                (100, 130), (100, 60), (100, 10), (70, 10), (40, 10),
                (60, 40), (20, 160), (90, 150), (50, 60)]
TENSOR = mesh_stream(
    b"/ShadingType 7 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8",
    patch(0, TENSOR_FIRST, [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1)])
    + patch(2, [(130, 10), (160, 10), (190, 10), (190, 70), (190, 130), (190, 190), (160, 190), (130, 190),
                (150, 60), (130, 120), (170, 150), (160, 40)],
            [(0, 1, 1), (1, 1, 1)]))

# x y -> (0.5 + 0.5 sin 720x, 0.5 + 0.5 cos 360y, their product)
PS_TWO_INPUTS = stream_object(
    b"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
    b"{ exch 720 mul sin 0.5 mul 0.5 add exch 360 mul cos 0.5 mul 0.5 add 2 copy mul }")
FUNCTION_BASED = (b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [160 0 0 160 20 20] "
                  b"/Function 101 0 R >>")
# t -> a tent of red and blue: 2t up to the middle, 2 - 2t after it.
PS_ONE_INPUT = stream_object(
    b"/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
    b"{ dup 0.5 gt { 1 exch sub 2 mul } { 2 mul } ifelse dup 0.2 exch }")
PS_AXIAL = (b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 180 0] /Extend [true true] "
            b"/Function 101 0 R >>")


def shading_pdf(shading, extra=None, content=b"/Sh sh"):
    objects = {100: shading}
    objects.update(extra or {})
    return make_pdf([b"q " + content + b" Q"], mediabox=b"0 0 %d %d" % (SIZE, SIZE),
                    resources=b" /Shading << /Sh 100 0 R >>", objects_extra=objects)


# A checkerboard of 8 x 8 one-bit pixels, enlarged. Against pdftoppm it is
# drawn at 160 points, a whole 20 device pixels a pixel at 72 dpi: where a
# pixel's edge falls on half a device pixel the two renderers round it
# apart, one device pixel along every edge.
CHECKER_BITS = bytes([0xAA, 0x55] * 4)


def checker(size, mask=True, entries=b""):
    kind = b"/ImageMask true" if mask else b"/ColorSpace /DeviceGray"
    return image_pdf([(b"/Width 8 /Height 8 /BitsPerComponent 1 " + kind + entries, CHECKER_BITS)],
                     content=b"0 0.4 0 rg q %d 0 0 %d 10 10 cm /Im0 Do Q" % (size, size), mediabox=b"0 0 200 200")


CHECKER_MASK = checker(160)
CHECKER_IMAGE = checker(160, mask=False)

C30, S30 = math.cos(math.radians(30)), math.sin(math.radians(30))
TURN = b"%.6f %.6f %.6f %.6f 100 30 cm" % (C30, S30, -S30, C30)
# The inverse of TURN, back to page space after clipping.
UNTURN = b"%.6f %.6f %.6f %.6f %.6f %.6f cm" % (C30, -S30, S30, C30, -(C30 * 100 + S30 * 30),
                                                  S30 * 100 - C30 * 30)


def page(content):
    return make_pdf([content], mediabox=b"0 0 200 200")


CASES = [
    ("rotated re fill", page(b"q 0.7071 0.7071 -0.7071 0.7071 100 30 cm 0.8 0.1 0.1 rg 0 0 100 100 re f Q")),
    ("rotated re stroke", page(b"q " + TURN + b" 8 w 0 0 1 RG 10 10 90 60 re S Q")),
    ("sheared re fill", page(b"q 1 0 0.6 1 20 20 cm 0 0.5 0 rg 0 0 90 120 re f Q")),
    ("rotated re clip", page(b"q " + TURN + b" 0 0 80 80 re W n " + UNTURN +
                             b" 0.2 0.3 0.9 rg 0 0 200 200 re f Q")),
    ("type 1 function-based", shading_pdf(FUNCTION_BASED, {101: PS_TWO_INPUTS})),
    ("type 4 free-form", shading_pdf(FREE_FORM)),
    ("type 4 with a function", shading_pdf(FREE_FORM_FUNCTION)),
    ("type 5 lattice", shading_pdf(LATTICE)),
    ("type 6 Coons", shading_pdf(COONS)),
    ("type 7 tensor", shading_pdf(TENSOR)),
    ("PostScript function axial", shading_pdf(PS_AXIAL, {101: PS_ONE_INPUT})),
    ("mesh under a turned clip", shading_pdf(LATTICE, content=TURN + b" 0 0 90 90 re W n " + UNTURN + b" /Sh sh")),
    ("patch mesh as a pattern fill", make_pdf([b"/Pattern cs /P scn 20 20 m 190 60 l 90 190 l h f"],
                                              mediabox=b"0 0 200 200", resources=b" /Pattern << /P 102 0 R >>",
                                              objects_extra={100: COONS,
                                                             102: b"<< /PatternType 2 /Shading 100 0 R >>"})),
    ("upscaled checkerboard mask", CHECKER_MASK),
    ("upscaled checkerboard image", CHECKER_IMAGE),
]


@needs_pdftoppm
@pytest.mark.parametrize("name, pdf", CASES, ids=[c[0] for c in CASES])
def test_renders_agree_with_pdftoppm(name, pdf):
    ours = pixels(pagewren.open_bytes(pdf)[0].get_pixmap(dpi=72))
    (theirs,) = pdftoppm_pages(pdf, 72)
    diff = blurred_difference(ours, theirs)
    assert diff < 3, (name, diff)
    # Something was drawn: a blank page would agree with a blank reference.
    assert (theirs < 250).any(), name


def test_shadings_paint_their_colours():
    """Colours at known points: the corners of the free-form mesh and of
    the Coons patch, the function-based shading's function, and nothing
    outside a mesh."""
    def at(pdf, x, y):
        px = pixels(pagewren.open_bytes(pdf)[0].get_pixmap(dpi=72))
        return px[SIZE - 1 - y, x].astype(int)

    near = lambda got, want: np.abs(got - np.array(want)).max() <= 24
    tri = shading_pdf(FREE_FORM)
    assert near(at(tri, 23, 22), (255, 0, 0)) and near(at(tri, 176, 31), (0, 255, 0))
    assert (at(tri, 195, 5) == 255).all(), "outside the triangles nothing is painted"
    coons = shading_pdf(COONS)
    assert near(at(coons, 23, 23), (255, 0, 0)) and near(at(coons, 177, 177), (0, 0, 255))
    func = shading_pdf(FUNCTION_BASED, {101: PS_TWO_INPUTS})
    # Domain point (0.25, 0.5): sin 180 = 0, cos 180 = -1.
    assert near(at(func, 60, 100), (128, 0, 0))
    assert (at(func, 10, 10) == 255).all(), "outside the domain nothing is painted"


def test_meshes_have_no_seams():
    """A one-coloured lattice, turned: every pixel well inside it is that
    colour exactly, on the triangles' shared edges too (no lighter lines
    where two anti-aliased edges would meet)."""
    data = b"".join(vertex(x, y, (0.2, 0.6, 1.0)) for y in range(20, 200, 30) for x in range(20, 200, 30))
    lattice = mesh_stream(b"/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
                          b"/VerticesPerRow 6", data)
    for dpi in (72, 97):
        pdf = shading_pdf(lattice, content=b"0.96 0.26 -0.26 0.96 30 -20 cm /Sh sh")
        px = pixels(pagewren.open_bytes(pdf)[0].get_pixmap(dpi=dpi)).astype(int)
        s = dpi / 72
        inner = px[int(70 * s):int(130 * s), int(80 * s):int(140 * s)]
        assert (inner == (51, 153, 255)).all(), dpi


def test_turned_rectangle_in_drawings_and_svg():
    pdf = page(b"q 0.7071 0.7071 -0.7071 0.7071 100 30 cm 0 0 1 rg 0 0 100 100 re f Q "
               b"q 0 1 -1 0 150 0 cm 0 0 20 30 re f Q")
    p = pagewren.open_bytes(pdf)[0]
    turned, quarter = p.get_cdrawings()
    kinds = [item[0] for item in turned["items"]]
    assert kinds == ["l", "l", "l", "l"] and turned["closePath"]
    corners = [item[1] for item in turned["items"]]
    want = [(100, 30), (170.71, 100.71), (100, 171.42), (29.29, 100.71)]
    assert all(math.dist(c, w) < 0.01 for c, w in zip(corners, want)), corners
    assert turned["items"][-1][2] == turned["items"][0][1]
    # A quarter turn keeps the axes: still one rectangle.
    assert [item[0] for item in quarter["items"]] == ["re"]
    assert quarter["items"][0][1] == pytest.approx((120, 0, 150, 20))
    svg = p.get_svg_image()
    assert "M100 30L170.71 100.71L100 171.42L29.29 100.71L100 30Z" in svg


@pytest.mark.parametrize("name, pdf", [
    ("type 1", shading_pdf(FUNCTION_BASED, {101: PS_TWO_INPUTS})),
    ("type 5", shading_pdf(LATTICE)),
    ("type 7", shading_pdf(TENSOR)),
], ids=lambda v: v if isinstance(v, str) else "")
def test_svg_draws_function_and_mesh_shadings_as_images(name, pdf):
    svg = pagewren.open_bytes(pdf)[0].get_svg_image()
    assert svg.count("<image ") == 1, name
    assert "data:image/png;base64," in svg


@pytest.mark.parametrize("shading, accounted", [
    (FREE_FORM, True),
    (FUNCTION_BASED, True),
    (PS_AXIAL, True),
    (COONS.replace(b"/DeviceRGB", b"/CalRGB"), False),              # not a device space
    (b"<< /ShadingType 4 /ColorSpace /DeviceRGB >>", False),       # a mesh without data
    (b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Function << /FunctionType 9 >> >>", False),
    (b"<< /ShadingType 8 /ColorSpace /DeviceRGB >>", False),
], ids=["mesh", "function-based", "PostScript function", "CalRGB", "no data", "bad function", "type 8"])
def test_paint_profile_accounts_for_drawn_shadings(shading, accounted):
    pdf = shading_pdf(shading, {101: PS_TWO_INPUTS if shading is FUNCTION_BASED else PS_ONE_INPUT})
    profile = pagewren.open_bytes(pdf)[0].get_paint_profile()
    sh = [op for op in profile.operators if op["mnemonic"] == "sh"]
    assert len(sh) == 1
    codes = [d["code"] for d in profile.diagnostics]
    assert (sh[0]["disposition"] == "supported") == accounted
    assert ("shading_not_strictly_accounted" in codes) != accounted


@pytest.mark.parametrize("data", [
    b"",                                          # no data
    b"\x00" * 5,                                  # a vertex cut short
    b"\x07" + b"\x00" * 40,                       # a flag no triangle mesh has
    b"\x01" + b"\x00" * 40,                       # continues a triangle that is not there
    os.urandom(4096),                             # noise
    b"\x00" * (1 << 20),                          # a million zero bytes: many empty triangles
], ids=["empty", "short", "bad flag", "no previous", "noise", "many"])
def test_hostile_mesh_data_is_bounded(data):
    for kind in (b"4", b"6", b"7"):
        shading = stream_object(b"/ShadingType " + kind + b" /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
                                b"/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 200 0 200 0 1 0 1 0 1]", data)
        start = time.perf_counter()
        pix = pagewren.open_bytes(shading_pdf(shading))[0].get_pixmap(dpi=72)
        assert pix.width == SIZE and time.perf_counter() - start < 5
        pagewren.open_bytes(shading_pdf(shading))[0].get_svg_image()


def test_interpolate_smooths_an_enlarged_image():
    """An 8 x 8 checkerboard at 180 points stays a checkerboard of two
    colours, mask or image, upright or turned; with /Interpolate the
    pixels of an image blend, and so they do when the image is enlarged
    less than four times (as pdftoppm draws it)."""
    def distinct(pdf, matrix=None):
        pix = pagewren.open_bytes(pdf)[0].get_pixmap(dpi=72 if matrix is None else None, matrix=matrix)
        return len(np.unique(pixels(pix)[40:160, 40:160, 1]))

    for mask in (True, False):
        assert distinct(checker(180, mask)) == 2, mask
        # A quarter turn and a mirror keep the pixels whole too.
        assert distinct(checker(180, mask), (0, 1, 1, 0, 0, 0)) == 2, mask
    assert distinct(checker(180, False, b" /Interpolate true")) > 10
    # Enlarged three times an image stays smooth; a mask does not.
    def small(mask):
        px = pixels(pagewren.open_bytes(checker(24, mask))[0].get_pixmap(dpi=72))
        return len(np.unique(px[200 - 32:200 - 12, 12:32, 1]))

    assert small(False) > 5 and small(True) == 2


def jbig2_fixture():
    with open(os.path.join(os.path.dirname(__file__), "..", "fixtures", "image", "jbig2_mmr.bin"), "rb") as f:
        return f.read()


def test_partly_decoded_jbig2_warns_naming_the_image():
    # The fixture's page, then an intermediate generic region, which the
    # decoder does not implement: the first region is drawn, the rest stays
    # blank, and each render says so.
    refused = struct.pack(">IBBBI", 2, 36, 0, 1, 18) + struct.pack(">IIIIBB", 40, 20, 0, 0, 0, 0)
    data = jbig2_fixture() + refused
    entries = b"/Width 40 /Height 20 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode"
    damaged = image_pdf([(entries, data)], mediabox=b"0 0 40 20")
    whole = image_pdf([(entries, jbig2_fixture())], mediabox=b"0 0 40 20")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        sound = pixels(pagewren.open_bytes(whole)[0].get_pixmap(dpi=72))
    doc = pagewren.open_bytes(damaged)
    for render in (lambda p: p.get_pixmap(dpi=72), lambda p: p.get_displaylist().get_pixmap(dpi=72),
                   lambda p: p.get_pixmap(dpi=72, clip=(0, 0, 20, 20)), lambda p: p.get_svg_image()):
        with pytest.warns(RuntimeWarning, match=r"^image 10 decoded in part \(JBIG2Decode: page decoded in part\)"):
            out = render(doc[0])
    with pytest.warns(RuntimeWarning):
        assert (pixels(doc[0].get_pixmap(dpi=72)) == sound).all()
