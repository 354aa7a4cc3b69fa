"""Page.get_svg_image: the document frame, glyph paths of embedded fonts,
well-formed output on hostile and real documents, and rsvg-convert's
rendering of our SVG next to pdftoppm's rendering of the page."""
import base64
import io
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import pagewren
from docpdfs import real_pdfs, skip_note
from fontfaces import build_font
from image_pages import image_page_set, image_pages_pdf
from raster_compare import agreement, pdftoppm_pages
from textpdf import make_pdf, stream_object

SVG = "{http://www.w3.org/2000/svg}"
XLINK = "{http://www.w3.org/1999/xlink}href"


def page_of(content=b"", **kw):
    return pagewren.open_bytes(make_pdf([content], **kw))[0]


def test_empty_letter_page_and_default_matrix():
    page = page_of()
    svg = page.get_svg_image()
    assert svg == ('<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
                   'xmlns:xlink="http://www.w3.org/1999/xlink" width="612" height="792" viewBox="0 0 612 792">\n'
                   '<g transform="matrix(1,0,0,-1,0,792)">\n</g>\n</svg>\n')
    assert page.get_svg_image(matrix=None) == svg


@pytest.mark.parametrize("kwargs, page_kw, size, transform", [
    ({}, {"pages_extra": b" /Rotate 90"}, ("792", "612"), "0,1,1,0,0,0"),
    ({}, {"page_extra": b" /Rotate -90"}, ("792", "612"), "0,-1,-1,0,792,612"),
    ({}, {"page_extra": b" /Rotate 90.0"}, ("612", "792"), "1,0,0,-1,0,792"),
    ({"matrix": (2, 0, 0, 2, 0, 0)}, {}, ("1224", "1584"), "2,0,0,-2,0,1584"),
    ({"matrix": (1, 0, 0, 1, 10, 20)}, {}, ("612", "792"), "1,0,0,-1,10,812"),
    ({}, {"mediabox": b"0 0 595.28 841.89"}, ("595.28", "841.89"), "1,0,0,-1,0,841.89"),
], ids=repr)
def test_frame(kwargs, page_kw, size, transform):
    root = ET.fromstring(page_of(**page_kw).get_svg_image(**kwargs))
    assert (root.get("width"), root.get("height")) == size
    assert root.get("viewBox") == "0 0 %s %s" % size
    assert root.find(SVG + "g").get("transform") == "matrix(%s)" % transform


@pytest.mark.parametrize("matrix, error", [((1, 0, 0, 1), ValueError), ("abc", TypeError), ((1, 0, 0, 1, 0, "x"),
                                                                                               TypeError)])
def test_refused_matrix(matrix, error):
    with pytest.raises(error):
        page_of().get_svg_image(matrix=matrix)


def truetype_objects(font_bytes, composite=False):
    """Font object 100 embedding `font_bytes` as /FontFile2: a simple
    TrueType font, or a Type0 font with an Identity-H CID font."""
    descriptor = (b"<< /Type /FontDescriptor /FontName /Synth /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                  b"/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 102 0 R >>")
    objects = {101: descriptor, 102: stream_object(b"/Length1 %d" % len(font_bytes), font_bytes)}
    if composite:
        objects[100] = b"<< /Type /Font /Subtype /Type0 /BaseFont /Synth /Encoding /Identity-H /DescendantFonts [103 0 R] >>"
        objects[103] = (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Synth /CIDSystemInfo << /Registry (Adobe) "
                        b"/Ordering (Identity) /Supplement 0 >> /FontDescriptor 101 0 R /DW 500 >>")
    else:
        objects[100] = (b"<< /Type /Font /Subtype /TrueType /BaseFont /Synth /FirstChar 32 /LastChar 126 "
                        b"/Widths [" + b"500 " * 95 + b"] /Encoding /WinAnsiEncoding /FontDescriptor 101 0 R >>")
    return objects


def glyph_elements(svg):
    return [e for e in ET.fromstring(svg).iter(SVG + "path") if e.get("transform")]


def test_embedded_truetype_text_becomes_glyph_paths_in_ems():
    font = build_font("ab", upem=2048)
    svg = page_of(b"BT /F2 12 Tf 100 500 Td (ab) Tj 3 Tr (b) Tj ET", objects_extra=truetype_objects(font),
                  font_objects={"F2": 100}).get_svg_image()
    paths = glyph_elements(svg)
    assert len(paths) == 2  # the invisible third glyph writes nothing
    assert "<text" not in svg
    # The box glyph 0,0 - 400,500 of a 2048-unit font, in ems.
    assert paths[0].get("d").startswith("M0 0L0 0.244L0.195 0.244L0.195 0")
    assert paths[0].get("transform") == "matrix(12,0,0,12,100,500)"
    assert paths[1].get("transform") == "matrix(12,0,0,12,106,500)"
    assert paths[0].get("fill") == "#000000"


def test_composite_font_draws_by_glyph_id():
    font = build_font("xy", upem=1000)
    svg = page_of(b"BT /F2 10 Tf 0 0 Td <00010002> Tj ET", objects_extra=truetype_objects(font, composite=True),
                  font_objects={"F2": 100}).get_svg_image()
    assert len(glyph_elements(svg)) == 2


def test_unreadable_font_program_falls_back_to_text():
    objects = truetype_objects(b"\x00\x01\x00\x00garbage" * 40)
    svg = page_of(b"BT /F2 12 Tf 100 500 Td (a\x01b) Tj ET", objects_extra=objects,
                  font_objects={"F2": 100}).get_svg_image()
    root = ET.fromstring(svg)
    texts = list(root.iter(SVG + "text"))
    assert len(texts) == 1 and texts[0].text in ("ab", "a\u2022b")  # the control code never reaches the XML


def hostile_content():
    return b"q " * 5000 + b"0 0 10 10 re W n " * 5000 + b"Q " * 7000 + b"BT /F1 12 Tf (\\000\\001<&>) Tj ET"


def test_hostile_content_still_gives_a_well_formed_document():
    objects = {100: stream_object(b"/Type /XObject /Subtype /Image /Width 50 /Height 50 /ColorSpace /DeviceRGB "
                                  b"/BitsPerComponent 8 /Filter /DCTDecode", b"\xff\xd8 not a jpeg")}
    content = hostile_content() + b" q 50 0 0 50 0 0 cm /Bad Do Q"
    svg = page_of(content, resources=b" /XObject << /Bad 100 0 R >>", objects_extra=objects).get_svg_image()
    root = ET.fromstring(svg)
    assert not list(root.iter(SVG + "image"))


def embedded_pngs(svg):
    from PIL import Image
    out = []
    for image in ET.fromstring(svg).iter(SVG + "image"):
        href = image.get(XLINK)
        assert href.startswith("data:image/png;base64,")
        out.append((image, Image.open(io.BytesIO(base64.b64decode(href[22:])))))
    return out


def test_images_keep_soft_masks_and_opacity():
    pdf = image_pages_pdf(["soft mask", "stencil"])
    doc = pagewren.open_bytes(pdf)
    [(element, png)] = embedded_pngs(doc[0].get_svg_image())
    assert png.mode == "RGBA" and png.size == (128, 128)
    alpha = np.asarray(png)[..., 3]
    assert alpha[64, 64] > 240 and alpha[0, 0] == 0  # the mask's centre and corner
    assert element.get("opacity") is None
    assert element.get("transform") == "matrix(3,0,0,-3,114,588)"
    stencils = embedded_pngs(doc[1].get_svg_image())
    assert len(stencils) == 2
    colours = {tuple(np.asarray(png)[64, 10]) for _, png in stencils}  # on the ring, left of centre
    assert colours == {(26, 153, 51, 255), (255, 0, 0, 255)}
    # The fill alpha becomes the image's opacity; alpha 0 draws nothing.
    content, objects, resources = image_page_set()["rgb"]
    for ca, expected in ((b"0.5", ["0.502"]), (b"0", [])):
        pdf = make_pdf([b"/G gs " + content], objects_extra=objects,
                       resources=resources + b" /ExtGState << /G << /ca %s >> >>" % ca)
        images = embedded_pngs(pagewren.open_bytes(pdf)[0].get_svg_image())
        assert [e.get("opacity") for e, _ in images] == expected


@pytest.mark.real_files
def test_real_documents_give_well_formed_svg_with_their_images(tmp_path):
    pdfs = real_pdfs(tmp_path, limit=6)
    if not pdfs:
        pytest.skip(skip_note())
    for path in pdfs:
        doc = pagewren.open(str(path))
        if doc.page_count == 0:
            continue
        root = ET.fromstring(doc[0].get_svg_image())
        listed = subprocess.run(["pdfimages", "-f", "1", "-l", "1", "-list", str(path)], capture_output=True,
                                text=True).stdout.splitlines()[2:]
        sizes = {(int(line.split()[3]), int(line.split()[4])) for line in listed if line.split()}
        from PIL import Image
        for image in root.iter(SVG + "image"):
            href = image.get(XLINK)
            assert href.startswith("data:image/png;base64,"), path
            png = Image.open(io.BytesIO(base64.b64decode(href[22:])))
            png.load()
            assert png.size in sizes, (path, png.size, sizes)


# ---- rendered by an SVG reader ----

def rsvg_pixels(svg):
    from PIL import Image
    out = subprocess.run(["rsvg-convert", "--format", "png", "--background-color", "white"], input=svg.encode(),
                         capture_output=True, check=True).stdout
    return np.asarray(Image.open(io.BytesIO(out)).convert("RGB"))


SCENE = (b"0.9 0.2 0.1 rg 50 50 200 120 re f "
         b"0 0.4 0.8 RG 6 w 1 J 1 j 300 60 m 400 200 l 500 60 l S "
         b"q 2 0 0 2 0 0 cm 0.5 0.5 0.5 RG 2 w [6 3] 0 d 30 120 m 280 120 l S Q "
         b"q 60 300 200 150 re W n /Ax sh Q "
         b"q 300 300 m 500 300 l 400 480 l h W n 0.1 0.6 0.2 rg 250 250 300 300 re f Q "
         b"q 0.5 0 0 rg 1 0 0 1 0 0 cm 320 600 m 420 700 500 560 560 640 c 560 520 l h f* Q "
         b"BT /F2 40 Tf 60 650 Td (ab ba) Tj ET")

AXIAL = {200: b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [60 300 260 450] /Extend [true true] "
              b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.8 0] /C1 [0 0.2 1] /N 1 >> >>"}


# Ends not extended, an exponent, and a stitching function (sampled stops).
GRADIENTS = (b"q 0 250 612 100 re W n /A sh Q /R sh q 1 0 0 1 50 50 cm 0 0 200 200 re W n /S sh Q",
             b" /Shading << /A 200 0 R /R 201 0 R /S 202 0 R >>",
             {200: b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 300 300 300] /Function << /FunctionType 2 "
                   b"/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
              201: b"<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [400 600 0 420 610 100] /Extend [true false] "
                   b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >> >>",
              202: b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 0 200] /Extend [true true] /Function << "
                   b"/FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 "
                   b"/Domain [0 1] /C0 [1 0 0] /C1 [0 1 0] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] "
                   b"/C1 [1 1 0] /N 1 >>] >> >>"})


def scene_pdf(name):
    if name.startswith("image: "):
        return image_pages_pdf([name[7:]])
    if name == "gradients":
        content, resources, objects = GRADIENTS
        return make_pdf([content], resources=resources, objects_extra=objects)
    objects = {**truetype_objects(build_font("ab", upem=1000)), **AXIAL}
    kw = {}
    if name.startswith("drawing rotated"):  # an offset page box, turned
        kw = {"page_extra": b" /Rotate " + name.split()[-1].encode(), "mediabox": b"20 30 600 700"}
    return make_pdf([SCENE], resources=b" /Shading << /Ax 200 0 R >>", objects_extra=objects,
                    font_objects={"F2": 100}, **kw)


@pytest.mark.skipif(shutil.which("rsvg-convert") is None, reason="rsvg-convert (librsvg2-bin) is not installed")
@pytest.mark.parametrize("name", ["drawing", "drawing rotated 90", "drawing rotated 180", "drawing rotated 270",
                                  "gradients"] + ["image: " + n for n in image_page_set()])
def test_svg_renders_like_the_page(name):
    pdf = scene_pdf(name)
    svg = pagewren.open_bytes(pdf)[0].get_svg_image()
    ours = rsvg_pixels(svg)
    theirs = pdftoppm_pages(pdf, 72)[0]
    assert ours.shape == theirs.shape
    mad, psnr = agreement(ours, theirs)
    assert mad < 2.0 and psnr > 25, (mad, psnr)


def test_type3_glyphs_draw_their_procedures():
    # Glyph "a": a 500 x 700 box in a 1000-unit glyph space, at size 10.
    objects = {
        100: b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
             b"/CharProcs << /a 110 0 R >> /Encoding << /Differences [65 /a] >> /FirstChar 65 /LastChar 65 "
             b"/Widths [1000] /Resources << >> >>",
        110: stream_object(b"", b"1000 0 0 0 1000 1000 d1 0 0 500 700 re f"),
    }
    svg = page_of(b"0 0 1 rg BT /F2 10 Tf 100 200 Td (AA) Tj ET", objects_extra=objects,
                  font_objects={"F2": 100}).get_svg_image()
    paths = [p.get("d") for p in ET.fromstring(svg).iter(SVG + "path")]
    assert paths == ["M100 200L105 200L105 207L100 207Z", "M110 200L115 200L115 207L110 207Z"]
    assert 'fill="#0000ff"' in svg  # an uncoloured (d1) glyph takes the text's colour
