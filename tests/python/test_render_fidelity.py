"""Pages that need blend modes, transparency groups, form bounding boxes,
pattern-filled text and masks, and soft masks with their decode arrays and
transfer functions: each small page is held against pdftoppm at the same
resolution (blurred mean difference under 3), with a few pixel checks that
say what the comparison would only average."""
import os
import shutil
import tempfile
import zlib

import numpy as np
import pytest

import pagewren
from raster_compare import pdftoppm_pages, run_reference
from test_render_paint import blurred_difference, pixels
from textpdf import make_pdf, stream_object

needs_pdftoppm = pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="pdftoppm not installed")

BLEND_MODES = ["Normal", "Multiply", "Screen", "Overlay", "Darken", "Lighten", "ColorDodge", "ColorBurn",
               "HardLight", "SoftLight", "Difference", "Exclusion", "Hue", "Saturation", "Color", "Luminosity"]

# A backdrop of four colour bands and a grey ramp, for the blend modes to
# work against.
BACKDROP = (b"1 0 0 rg 0 0 50 200 re f 0 0.6 0 rg 50 0 50 200 re f 0.2 0.3 0.9 rg 100 0 50 200 re f "
            b"0.9 0.8 0.1 rg 150 0 50 200 re f "
            + b"".join(b"%g g %d 0 20 40 re f " % (i / 9, i * 20) for i in range(10)))


def blend_page(mode):
    # A translucent-free fill, a stroke, text and an image, all in the mode.
    content = (BACKDROP + b"q /B gs 0.3 0.7 0.5 rg 20 60 160 60 re f "
               b"0.8 0.2 0.6 RG 8 w 20 150 m 180 150 l S "
               b"BT /F1 40 Tf 0.1 0.5 0.9 rg 30 165 Td (Aa) Tj ET "
               b"q 60 0 0 30 130 20 cm /Im Do Q Q")
    image = stream_object(b"/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                          b"/BitsPerComponent 8", bytes([255, 128, 0, 0, 128, 255]))
    return make_pdf([content], mediabox=b"0 0 200 200",
                    resources=b" /ExtGState << /B << /BM /%s >> >> /XObject << /Im 100 0 R >>" % mode.encode(),
                    objects_extra={100: image})


def form_pdf(group, content, gs=b"", page_before=b"", bbox=b"0 0 100 100", matrix=b"1 0 0 1 0 0"):
    form = stream_object(b"/Type /XObject /Subtype /Form /BBox [" + bbox + b"] /Matrix [" + matrix + b"] "
                         + group + b" /Resources << /ExtGState << /H << /ca 0.5 >> /M << /BM /Multiply >> >> >>",
                         content)
    page = page_before + b"q " + gs + b" /Fm Do Q"
    return make_pdf([page], mediabox=b"0 0 200 200",
                    resources=b" /XObject << /Fm 100 0 R >> /ExtGState << /A << /ca 0.5 >> "
                              b"/M << /BM /Multiply >> >>",
                    objects_extra={100: form})


def highlight_pdf():
    doc = pagewren.open_bytes(make_pdf([b"BT /F1 24 Tf 40 100 Td (Hello) Tj ET"], mediabox=b"0 0 200 200"))
    page = doc[0]
    page.add_highlight_annot(page.search_for("Hello"))
    return doc.tobytes()


# The cell paints all of itself: pdftoppm fills a stencil mask's unpainted
# cell parts black, where they should stay clear.
CHECKER = stream_object(b"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                        b"/Resources << >>", b"1 0 0 rg 0 0 10 10 re f 0 0 1 rg 5 5 5 5 re f 0 0 5 5 re f")
AXIAL = b"<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] " \
        b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Extend [true true] >> >>"
# 64 x 64 one-bit samples: diagonal bands 16 samples wide (fine enough
# that smoothing of enlarged masks does not decide the comparison).
STENCIL = bytes(sum((((x + y) // 16) % 2) << (7 - x % 8) for x in range(col * 8, col * 8 + 8))
                for y in range(64) for col in range(8))


def pattern_pdf(content):
    mask = stream_object(b"/Type /XObject /Subtype /Image /Width 64 /Height 64 /ImageMask true "
                         b"/BitsPerComponent 1", STENCIL)
    return make_pdf([content], mediabox=b"0 0 200 200", fonts={"F1": "Helvetica-Bold"},
                    resources=b" /Pattern << /Ch 100 0 R /Ax 101 0 R /Bad 103 0 R >> /XObject << /Mk 102 0 R >>",
                    objects_extra={100: CHECKER, 101: AXIAL, 102: mask, 103: b"<< /PatternType 9 >>"})


def soft_mask_pdf(smask_entries, cm=b"200 0 0 200 0 0"):
    """A red image of one pixel over a blue backdrop, through a 200 x 1 ramp
    soft mask (drawn at one sample a pixel)."""
    ramp = bytes(i * 255 // 199 for i in range(200))
    smask = stream_object(b"/Type /XObject /Subtype /Image /Width 200 /Height 1 /ColorSpace /DeviceGray "
                          b"/BitsPerComponent 8 " + smask_entries, ramp)
    image = stream_object(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                          b"/BitsPerComponent 8 /SMask 101 0 R", b"\xff\x00\x00")
    return make_pdf([b"0 0 1 rg 0 0 200 200 re f q " + cm + b" cm /Im Do Q"], mediabox=b"0 0 200 200",
                    resources=b" /XObject << /Im 100 0 R >>", objects_extra={100: image, 101: smask})


def alpha_mask_pdf(transfer):
    group = stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >>",
                          b"0 g 0 0 200 200 re f")
    mask = b"<< /Type /Mask /S /Alpha /G 101 0 R" + transfer + b" >>"
    return make_pdf([b"q /S gs 1 0 0 rg 0 0 200 200 re f Q"], mediabox=b"0 0 200 200",
                    resources=b" /ExtGState << /S << /SMask 102 0 R >> >>",
                    objects_extra={101: group, 102: mask})


# (name, pdf bytes, dpi)
CASES = [("highlight over text", highlight_pdf, 72)]
# pdftoppm's Hue and Saturation take backdrop and source the other way
# round; those two are held against the modes' formulas below instead.
CASES += [("blend " + m, (lambda m=m: blend_page(m)), 72) for m in BLEND_MODES if m not in ("Hue", "Saturation")]
CASES += [
    ("form overfilling its bbox", lambda: form_pdf(b"", b"0 0.5 0 rg -500 -500 1000 1000 re f",
                                                    bbox=b"10 10 60 60"), 72),
    ("turned form overfilling its bbox", lambda: form_pdf(b"", b"0.8 0 0 rg -500 -500 1000 1000 re f",
                                                           bbox=b"0 0 50 50", matrix=b"0.7071 0.7071 -0.7071 0.7071 100 40"), 72),
    ("isolated group at half opacity", lambda: form_pdf(
        b"/Group << /S /Transparency /I true >>", b"1 0 0 rg 10 10 60 60 re f 0 0 1 rg 40 40 60 60 re f",
        gs=b"/A gs", page_before=b"0 1 0 rg 0 0 200 100 re f "), 72),
    ("non-isolated group at half opacity", lambda: form_pdf(
        b"/Group << /S /Transparency >>", b"1 0 0 rg 10 10 60 60 re f 0 0 1 rg 40 40 60 60 re f",
        gs=b"/A gs", page_before=b"0 1 0 rg 0 0 200 100 re f "), 72),
    ("group in multiply", lambda: form_pdf(
        b"/Group << /S /Transparency /I true >>", b"1 1 0 rg 10 10 80 80 re f",
        gs=b"/M gs", page_before=b"0 0.5 1 rg 0 0 200 100 re f "), 72),
    ("multiply inside an isolated group", lambda: form_pdf(
        b"/Group << /S /Transparency /I true >>", b"0 0 1 rg 0 0 100 100 re f /M gs 1 1 0 rg 20 20 60 60 re f",
        page_before=b"1 0 0 rg 0 0 200 200 re f "), 72),
    ("pattern-filled text", lambda: pattern_pdf(
        b"BT /F1 60 Tf /Pattern cs /Ch scn 10 120 Td (HW) Tj /Ax scn -0 -90 Td (HW) Tj ET"), 72),
    ("pattern-filled stencil mask", lambda: pattern_pdf(
        b"/Pattern cs /Ch scn q 64 0 0 64 5 100 cm /Mk Do Q /Ax scn q 64 0 0 64 105 5 cm /Mk Do Q"), 72),
    ("undrawable pattern text and mask", lambda: pattern_pdf(
        b"/Pattern cs /Bad scn BT /F1 60 Tf 10 120 Td (HW) Tj ET q 64 0 0 64 105 5 cm /Mk Do Q"), 72),
    ("inverted-decode soft mask", lambda: soft_mask_pdf(b"/Decode [1 0]"), 72),
    ("soft mask under a turned cm", lambda: soft_mask_pdf(b"", cm=b"100 100 -100 100 100 0"), 72),
    ("alpha soft mask with a transfer function", lambda: alpha_mask_pdf(
        b" /TR << /FunctionType 2 /Domain [0 1] /C0 [0.8] /C1 [0.2] /N 1 >>"), 72),
]


def colour_pdf():
    # Process colours and Lab colours (a D65 space with its own range and a
    # D50 one with the default range) in swatches.
    swatches = [b"1 0 0 0 k", b"0 1 0 0 k", b"0 0 1 0 k", b"0 0 0 1 k", b"1 1 0 0 k", b"0.2 0.5 0.1 0.3 k",
                b"/L65 cs 50 0 0 sc", b"/L65 cs 50 60 -40 sc", b"/L50 cs 80 -30 60 sc", b"/L50 cs 30 20 20 sc"]
    content = b"".join(b"%s %d 0 20 100 re f " % (c, 20 * i) for i, c in enumerate(swatches))
    return make_pdf([content], mediabox=b"0 0 200 100",
                    resources=b" /ColorSpace << /L65 [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]"
                              b" /L50 [/Lab << /WhitePoint [0.9642 1 0.8249] >>] >>")


CASES += [("process and Lab colours", colour_pdf, 72)]


def type3_pdf(size, bbox, op, place=b"20 %d Td", colours=(b"0.8 0.1 0.1 rg", b"0.1 0.2 0.9 rg"),
              matrix=b"1 0 0 1 0 0", units=1.0, clip=b""):
    """A Type 3 font with the font matrix `matrix` (by default the identity),
    its one glyph a square with a notch that comes out 24 pt wide at `size`
    (procedures drawn in `units` glyph units per text-space unit), shown
    under a page-wide clip and `clip` once in each of `colours` (`place`
    puts each line, by its height: 70, then 30). `op` "d0" leaves the
    glyph's colour to the text, "d1" declares a glyph box too."""
    g = units * (24.0 / size if place.endswith(b"Td") else 1.0)
    head = b"%g 0 d0 " % (g * 1.25) if op == "d0" else b"%g 0 0 0 %g %g d1 " % (g * 1.25, g, g)
    proc = head + b"0 0 m %g 0 l %g %g l %g %g l %g %g l 0 %g l h f" % (g, g, g, g / 2, g / 2, g / 2, g, g)
    font = (b"<< /Type /Font /Subtype /Type3 /FontBBox [" + bbox + b"] /FontMatrix [" + matrix + b"] "
            b"/CharProcs << /sq 101 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq] >> "
            b"/FirstChar 65 /LastChar 65 /Widths [%g] /Resources << >> >>" % (g * 1.25))
    lines = b"".join(b"%s BT /T3 %g Tf " % (c, size) + place % (70 - 40 * i) + b" (AAA) Tj ET "
                     for i, c in enumerate(colours))
    return make_pdf([b"5 5 190 110 re W n " + clip + lines], mediabox=b"0 0 200 120",
                    resources=b" /Font << /T3 100 0 R >>",
                    objects_extra={100: font, 101: stream_object(b"", proc)})


# Identity font matrices with glyph procedures in text-space units, at
# sizes 1 (the text matrix scaling), 12 and 1000; an empty glyph box, and
# one written in thousandths as if the matrix scaled by 0.001.
CASES += [("type3 size %g bbox %s %s" % (size, name, op),
           (lambda size=size, bbox=bbox, op=op, place=place: type3_pdf(size, bbox, op, place)), 72)
          for size, place in [(1, b"24 0 0 24 20 %d Tm"), (12, b"20 %d Td"), (1000, b"20 %d Td")]
          for name, bbox in [("empty", b"0 0 0 0"), ("in thousandths", b"0 -200 1000 800")]
          for op in ["d0", "d1"]]

# Font matrices that flip, turn, shear or scale glyph space unevenly, on
# procedures drawn in thousandths, and one on procedures in tenths, under a
# slanted clip that cuts glyphs through.
CASES += [("type3 matrix %s %s" % (name, op),
           (lambda matrix=matrix, units=units, op=op: type3_pdf(
               12, b"0 0 0 0", op, matrix=matrix, units=units, clip=b"0 0 m 230 0 l 0 120 l h W n ")), 72)
          for name, matrix, units in [("flipped", b"0.001 0 0 -0.001 0 0", 1000),
                                      ("turned", b"0 0.001 -0.001 0 0 0", 1000),
                                      ("sheared", b"0.001 0 0.0005 0.001 0 0", 1000),
                                      ("uneven", b"0.002 0 0 0.0005 0 0", 1000),
                                      ("tenths", b"0.1 0 0 0.1 0 0", 10)]
          for op in ["d0", "d1"]]


@needs_pdftoppm
@pytest.mark.parametrize("name, build, dpi", CASES, ids=[c[0] for c in CASES])
def test_renders_agree_with_pdftoppm(name, build, dpi):
    pdf = build()
    ours = pixels(pagewren.open_bytes(pdf)[0].get_pixmap(dpi=dpi))
    (theirs,) = pdftoppm_pages(pdf, dpi)
    assert ours.shape == theirs.shape, name
    diff = blurred_difference(ours, theirs)
    print(name, round(diff, 3))
    assert diff < 3, (name, diff)


@pytest.mark.skipif(shutil.which("pdftocairo") is None, reason="pdftocairo not installed")
def test_type3_font_matrix_translation_moves_the_glyphs():
    # The font matrix maps glyph space to text space, its translation too:
    # 0.2 0.3 at 12 pt moves every glyph by 2.4 pt right and 3.6 pt up.
    # pdftoppm drops that translation, so pdftocairo is the judge here.
    from PIL import Image
    moved = type3_pdf(12, b"0 0 0 0", "d0", matrix=b"0.001 0 0 0.001 0.2 0.3", units=1000)
    ours = pixels(pagewren.open_bytes(moved)[0].get_pixmap(dpi=144))
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "in.pdf"), "wb") as f:
            f.write(moved)
        run_reference(["pdftocairo", "-png", "-r", "144", "-singlefile", os.path.join(tmp, "in.pdf"),
                       os.path.join(tmp, "out")], check=True, capture_output=True)
        theirs = np.asarray(Image.open(os.path.join(tmp, "out.png")).convert("RGB"))
    assert ours.shape == theirs.shape
    assert blurred_difference(ours, theirs) < 3
    still = type3_pdf(12, b"0 0 0 0", "d0", matrix=b"0.001 0 0 0.001 0 0", units=1000)
    assert blurred_difference(pixels(pagewren.open_bytes(still)[0].get_pixmap(dpi=144)), theirs) > 6


def test_highlight_keeps_the_text_legible():
    pdf = highlight_pdf()
    page = pagewren.open_bytes(pdf)[0]
    x0, y0, x1, y1 = page.search_for("Hello")[0]
    px = pixels(page.get_pixmap(dpi=144))
    inside = px[int(y0 * 2) + 2:int(y1 * 2) - 2, int(x0 * 2) + 2:int(x1 * 2) - 2]
    # The glyphs stay dark under the yellow, the rest is yellow.
    assert inside.min(axis=(0, 1)).max() < 90, inside.min(axis=(0, 1))
    assert tuple(np.median(inside.reshape(-1, 3), axis=0)) == (255, 255, 0)


def lum(c):
    return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]


def set_lum(c, l):
    d = l - lum(c)
    c = [v + d for v in c]
    l, n, x = lum(c), min(c), max(c)
    if n < 0:
        c = [l + (v - l) * l / (l - n) for v in c]
    if x > 1:
        c = [l + (v - l) * (1 - l) / (x - l) for v in c]
    return c


def set_sat(c, s):
    order = sorted(range(3), key=lambda i: c[i])
    lo, mid, hi = order
    out = [0.0, 0.0, 0.0]
    if c[hi] > c[lo]:
        out[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo])
        out[hi] = s
    return out


def sat(c):
    return max(c) - min(c)


@pytest.mark.parametrize("mode, formula", [
    ("Hue", lambda b, s: set_lum(set_sat(s, sat(b)), lum(b))),
    ("Saturation", lambda b, s: set_lum(set_sat(b, sat(s)), lum(b))),
    ("Color", lambda b, s: set_lum(s, lum(b))),
    ("Luminosity", lambda b, s: set_lum(b, lum(s))),
])
def test_non_separable_modes_follow_their_formulas(mode, formula):
    px = pixels(pagewren.open_bytes(blend_page(mode))[0].get_pixmap())
    source = (0.3, 0.7, 0.5)
    for x, backdrop in [(25, (1, 0, 0)), (75, (0, 0.6, 0)), (125, (0.2, 0.3, 0.9))]:
        want = [round(v * 255) for v in formula(backdrop, source)]
        got = px[200 - 90, x].astype(int)
        assert np.abs(got - want).max() <= 2, (mode, backdrop, got, want)


def test_knockout_group_elements_replace_each_other():
    # Two half-transparent squares in a knockout group: where they overlap
    # the later one lies over the backdrop alone (green), not over the red.
    pdf = form_pdf(b"/Group << /S /Transparency /I true /K true >>",
                   b"/H gs 1 0 0 rg 10 10 60 60 re f 0 0 1 rg 40 40 60 60 re f",
                   page_before=b"0 1 0 rg 0 0 200 100 re f ")
    px = pixels(pagewren.open_bytes(pdf)[0].get_pixmap()).astype(int)
    overlap, blue_only, red_only = px[200 - 55, 55], px[200 - 85, 85], px[200 - 20, 20]
    assert np.abs(overlap - (0, 128, 128)).max() <= 2, overlap
    assert np.abs(blue_only - (0, 128, 128)).max() <= 2, blue_only
    assert np.abs(red_only - (128, 128, 0)).max() <= 2, red_only


def test_svg_carries_blend_modes_groups_and_text_style():
    pdf = make_pdf([b"q /B gs 1 0 0 rg 10 10 50 50 re f BT /F1 12 Tf 10 100 Td (a   b) Tj ET Q "
                    b"q /A gs /Fm Do Q"],
                   mediabox=b"0 0 200 200", fonts={"F1": "Times-BoldItalic"},
                   resources=b" /ExtGState << /B << /BM /Multiply >> /A << /ca 0.5 >> >> /XObject << /Fm 100 0 R >>",
                   objects_extra={100: stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 50 50] "
                                                     b"/Group << /S /Transparency /I true >>",
                                                     b"0 0 1 rg 0 0 100 100 re f")})
    svg = pagewren.open_bytes(pdf)[0].get_svg_image()
    assert svg.count('style="mix-blend-mode:multiply"') == 2, svg
    assert '<g opacity="0.502" style="isolation:isolate;mix-blend-mode:normal">' in svg
    assert 'xml:space="preserve"' in svg and "a   b" in svg
    assert "font-family=\"'Times', serif\" font-weight=\"bold\" font-style=\"italic\"" in svg
    # The form's box clips what it paints.
    assert '<clipPath id="clip' in svg


@pytest.mark.parametrize("matrix", [(1, 0, 0, -1, 0, 0), (-1, 0, 0, 1, 0, 0), (-1, 0, 0, -1, 0, 0), (0, 1, 1, 0, 0, 0)],
                         ids=["flip y", "flip x", "half turn", "transpose"])
def test_flips_of_a_page_of_half_pixel_height_are_the_upright_render_flipped(matrix):
    page = pagewren.open_bytes(make_pdf([b"1 0 0 rg 0 0 10 10 re f 0 0 1 rg 50 90 20 10.5 re f"],
                                        mediabox=b"0 0 100 100.5"))[0]
    upright = pixels(page.get_pixmap())
    turned = pixels(page.get_pixmap(matrix=matrix))
    a, b, c, d = matrix[:4]
    want = upright
    if (a, d) == (0, 0):
        want = want.transpose(1, 0, 2)
    else:
        want = want[::-1 if d < 0 else 1, ::-1 if a < 0 else 1]
    assert turned.shape == want.shape
    assert (turned == want).all()


def test_a_turned_page_clips_its_content_to_the_page():
    # Content far beyond the page's box stays off the target's corners.
    page = pagewren.open_bytes(make_pdf([b"0 g -1000 -1000 3000 3000 re f"], mediabox=b"0 0 100 100"))[0]
    c = 0.5 ** 0.5
    px = pixels(page.get_pixmap(matrix=(c, c, -c, c, 0, 0)))
    assert (px[0, 0] == 255).all() and (px[-1, -1] == 255).all() and (px[0, -1] == 255).all()
    assert (px[px.shape[0] // 2, px.shape[1] // 2] == 0).all()
