"""Page.get_pixmap on pages that draw images: image XObjects and inline
images, stencil masks in the fill colour, /Decode, soft masks, colour
spaces, Type 3 glyphs drawn as image masks, damaged and hostile images, and
agreement with pdftoppm."""
import io
import shutil
import threading
import time
import zlib

import numpy as np
import pytest

import pagewren
from image_pages import image_page_set, image_pages_pdf
from raster_compare import agreement, pdftoppm_pages
from textpdf import image_pdf, make_pdf, single_page, stream_object

needs_pdftoppm = pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="pdftoppm not installed")

GRAY = b"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8"
MASK8 = b"/Width 8 /Height 1 /ImageMask true"
WHITE = (255, 255, 255)


def pixels(pix):
    return np.frombuffer(pix.samples, np.uint8).reshape(pix.height, pix.width, pix.n)


def render(pdf, **kw):
    return pixels(pagewren.open_bytes(pdf)[0].get_pixmap(**kw))


def jpeg(width, height, colour, mode="RGB"):
    image = pytest.importorskip("PIL.Image")
    out = io.BytesIO()
    image.new(mode, (width, height), colour).save(out, "JPEG", quality=95)
    return out.getvalue()


def with_gstates(pdf):
    return pdf.replace(b"/Resources << ", b"/Resources << /ExtGState << /GS << /ca 0.5 >> /GS0 << /ca 0 >> >> ")


def near(got, want, tolerance=1):
    return all(abs(int(a) - int(b)) <= tolerance for a, b in zip(got, want))


# One image drawn over an 80 x 40 page at 72 dpi: the colours at x 10 and 70
# (inside the outer image pixels, away from where bilinear sampling blends).
@pytest.mark.parametrize("name, entries, data, content, left, right", [
    ("gray 200", GRAY, b"\xc8", None, (200, 200, 200), (200, 200, 200)),
    ("rgb two pixels", b"/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
     b"\xff\x00\x00\x00\x00\xff", None, (255, 0, 0), (0, 0, 255)),
    ("cmyk black", b"/Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
     b"\x00\x00\x00\xff", None, (34, 31, 31), (34, 31, 31)),
    ("one-bit gray inverted by /Decode", b"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 "
     b"/Decode [1 0]", b"\x40", None, WHITE, (0, 0, 0)),
    ("indexed", b"/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <00ff00ff00ff>] /BitsPerComponent 8",
     b"\x00\x01", None, (0, 255, 0), (255, 0, 255)),
    ("16-bit rgb", b"/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16",
     b"\xff\xff\x80\x00\x00\x00", None, (255, 128, 0), (255, 128, 0)),
    ("stencil paints its 0-bits in the fill colour", MASK8, b"\x0f", b"1 0 0 rg q 80 0 0 40 0 0 cm /Im0 Do Q",
     (255, 0, 0), WHITE),
    ("stencil with /Decode [1 0] paints its 1-bits", MASK8 + b" /Decode [1 0]", b"\x0f",
     b"0 0 1 rg q 80 0 0 40 0 0 cm /Im0 Do Q", WHITE, (0, 0, 255)),
    ("stencil with /Decode [1 1] paints its 0-bits", MASK8 + b" /Decode [1 1]", b"\x0f",
     b"0 g q 80 0 0 40 0 0 cm /Im0 Do Q", (0, 0, 0), WHITE),
    ("stencil in a gray fill", MASK8, b"\x0f", b"0.5 g q 80 0 0 40 0 0 cm /Im0 Do Q", (128, 128, 128), WHITE),
    ("stencil at half fill opacity", MASK8, b"\x0f", b"/GS gs 0 g q 80 0 0 40 0 0 cm /Im0 Do Q",
     (128, 128, 128), WHITE),
    ("image at half opacity", GRAY, b"\x00", b"/GS gs q 80 0 0 40 0 0 cm /Im0 Do Q", (128, 128, 128),
     (128, 128, 128)),
    ("zero opacity draws nothing", GRAY, b"\x00", b"/GS0 gs q 80 0 0 40 0 0 cm /Im0 Do Q", WHITE, WHITE),
    ("inside the clip only", GRAY, b"\x00", b"0 0 40 40 re W n q 80 0 0 40 0 0 cm /Im0 Do Q", (0, 0, 0), WHITE),
    ("a 1 x 1 image scaled to the page", b"/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
     b"\x10\x20\x30", None, (16, 32, 48), (16, 32, 48)),
    ("flipped placement", b"/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
     b"\xff\x00\x00\x00\x00\xff", b"q -80 0 0 40 80 0 cm /Im0 Do Q", (0, 0, 255), (255, 0, 0)),
    ("degenerate matrix draws nothing", GRAY, b"\x00", b"q 0 0 0 0 0 0 cm /Im0 Do Q", WHITE, WHITE),
    ("short data draws nothing", b"/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", b"\x00" * 5,
     None, WHITE, WHITE),
    ("unknown filter draws nothing", GRAY + b" /Filter /NoSuchDecode", b"\x00", None, WHITE, WHITE),
], ids=lambda v: v if isinstance(v, str) else "")
def test_image_colours(name, entries, data, content, left, right):
    pdf = with_gstates(image_pdf([(entries, data)], content=content, mediabox=b"0 0 80 40"))
    px = render(pdf, dpi=72)
    assert near(px[20, 10], left) and near(px[20, 70], right), (name, px[20, 10], px[20, 70])


def test_image_rows_run_top_down():
    # A 1 x 2 image: its first row is drawn at the top of the unit square.
    pdf = image_pdf([(b"/Width 1 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", b"\xff\x00\x00\x00\x00\xff")],
                    mediabox=b"0 0 40 80")
    px = render(pdf, dpi=72)
    assert tuple(px[10, 20]) == (255, 0, 0) and tuple(px[70, 20]) == (0, 0, 255)


def test_soft_mask():
    # A black image; its mask is opaque on the left and clear on the right.
    mask = stream_object(b"/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                         b"/BitsPerComponent 8", b"\xff\x00")
    for smask, right in [(b"/SMask 20 0 R", WHITE),
                         (b"/SMask 21 0 R", (0, 0, 0)),    # three components: ignored
                         (b"/SMask 22 0 R", (0, 0, 0)),    # not a stream: ignored
                         (b"/SMask 23 0 R", (0, 0, 0)),    # missing: ignored
                         (b"/SMask << /Width 2 /Height 1 >>", (0, 0, 0))]:  # not a reference: ignored
        pdf = image_pdf([(b"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 " + smask, b"\x00\x00")],
                        mediabox=b"0 0 80 40",
                        extra={20: mask,
                               21: stream_object(b"/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                                 b"\x00\x00\x00"),
                               22: b"(not a stream)"})
        px = render(pdf, dpi=72)
        assert tuple(px[20, 10]) == (0, 0, 0), smask
        assert tuple(px[20, 70]) == right, smask
        # Over a transparent page the mask gives the alpha.
        if right == WHITE:
            px = render(pdf, dpi=72, alpha=True)
            assert px[20, 10, 3] == 255 and px[20, 70, 3] == 0


def test_inline_images():
    content = (b"q 40 0 0 40 0 0 cm BI /W 1 /H 1 /CS /RGB /BPC 8 ID \x00\xff\x00 EI Q "
               b"0 0 1 rg q 20 0 0 40 40 0 cm BI /W 8 /H 1 /IM true ID \x00 EI Q "
               b"1 0 0 rg q 20 0 0 40 60 0 cm BI /W 8 /H 1 /ImageMask false /IM true /D [1 0] ID \xff EI Q")
    px = render(make_pdf([content], mediabox=b"0 0 80 40"), dpi=72)
    assert tuple(px[20, 20]) == (0, 255, 0)
    assert tuple(px[20, 50]) == (0, 0, 255)
    assert tuple(px[20, 70]) == (255, 0, 0)


def test_inline_image_in_a_named_colour_space():
    content = b"q 40 0 0 40 0 0 cm BI /W 1 /H 1 /CS /P /BPC 8 ID \x01 EI Q"
    pdf = make_pdf([content], mediabox=b"0 0 40 40",
                   resources=b" /ColorSpace << /P [/Indexed /DeviceRGB 1 <ff000000ff00>] >>")
    assert tuple(render(pdf, dpi=72)[20, 20]) == (0, 255, 0)


def test_jpeg_image_and_a_truncated_one():
    good = jpeg(16, 16, (0, 0, 255))
    entries = b"/Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode"
    content = (b"q 40 0 0 40 0 0 cm /Im0 Do Q q 40 0 0 40 40 0 cm /Im1 Do Q "
               b"1 0 0 rg 70 30 10 10 re f")
    pdf = image_pdf([(entries, good), (entries, good[:40])], content=content, mediabox=b"0 0 80 40")
    px = render(pdf, dpi=72)
    assert all(abs(int(a) - b) <= 3 for a, b in zip(px[20, 20], (0, 0, 255)))
    assert tuple(px[20, 50]) == WHITE          # the truncated image: skipped
    assert tuple(px[5, 75]) == (255, 0, 0)     # drawn after it


# JPEG images in ink spaces: the samples are amounts of ink, drawn through
# the tint transform (a spot-colour JPEG is not a gray negative).
SPOT_RED = b"[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>]"


@pytest.mark.parametrize("name, space, data, want", [
    # Full red ink (sample 255) over a tint transform to RGB (1, 1-t, 1-t).
    ("separation, full ink", SPOT_RED, lambda: jpeg(16, 16, 255, "L"), (255, 0, 0)),
    ("separation, no ink", SPOT_RED, lambda: jpeg(16, 16, 0, "L"), WHITE),
    # Three inks of which only the last shows, in blue.
    ("devicen keeping its third ink", b"[/DeviceN [/Red /Green /Blue] /DeviceRGB 5 0 R]",
     lambda: jpeg(16, 16, (255, 255, 255)), (0, 0, 255)),
], ids=lambda v: v if isinstance(v, str) else "")
def test_jpeg_in_an_ink_space_goes_through_its_tint_transform(name, space, data, want):
    entries = b"/Width 16 /Height 16 /BitsPerComponent 8 /Filter /DCTDecode /ColorSpace " + space
    tint = stream_object(b"/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1]",
                         b"{exch pop exch pop 0 exch 0 exch}")
    pdf = image_pdf([(entries, data())], mediabox=b"0 0 40 40", extra={5: tint})
    assert near(render(pdf, dpi=72)[20, 20], want, tolerance=3), name


def test_image_drawn_many_times_through_a_form():
    # A form that places one image 100 times, drawn 10 times: every copy lands.
    image = stream_object(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                          b"/BitsPerComponent 8", b"\x00\x80\x00")
    places = b"".join(b"q 4 0 0 4 %d %d cm /I Do Q " % (x * 8, y * 8) for y in range(10) for x in range(10))
    form = stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 80 80] /Resources << /XObject << /I 5 0 R >> >>",
                         places)
    content = b"".join(b"q 1 0 0 1 %d 0 cm /F Do Q " % (i * 80) for i in range(10))
    pdf = single_page(content, resources=b"/XObject << /F 6 0 R >>", objects={5: image, 6: form},
                      mediabox=b"0 0 800 80")
    px = render(pdf, dpi=72)
    assert tuple(px[80 - 2, 2]) == (0, 128, 0)
    assert tuple(px[80 - 2, 800 - 78 + 0]) == (0, 128, 0)
    assert tuple(px[80 - 6, 6]) == WHITE


def test_type3_glyph_drawn_as_an_image_mask_takes_the_text_colour():
    # An uncoloured (d1) glyph whose procedure is an 8 x 8 inline image mask
    # that paints everything: a square of 1000 glyph units = 20 points.
    proc = stream_object(b"", b"1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm "
                              b"BI /W 8 /H 8 /IM true ID " + b"\x00" * 8 + b" EI Q")
    font = (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
            b"/CharProcs << /sq 6 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq] >> "
            b"/FirstChar 65 /LastChar 65 /Widths [1000] >>")
    content = b"0 0 1 rg BT /T3 20 Tf 10 10 Td (A) Tj ET"
    pdf = single_page(content, resources=b"/Font << /T3 5 0 R >>", objects={5: font, 6: proc},
                      mediabox=b"0 0 40 40")
    px = render(pdf, dpi=72)
    assert tuple(px[40 - 20, 20]) == (0, 0, 255)   # inside the glyph square (10..30)
    assert tuple(px[40 - 5, 5]) == WHITE           # outside it


def test_hostile_images_render_within_seconds():
    huge = b"/Width 60000 /Height 60000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode"
    one = b"/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8"
    content = (b"q 612 0 0 792 0 0 cm /Im1 Do Q q 10 0 0 10 0 0 cm /Im0 Do Q "
               b"q 1e30 0 0 1e30 0 0 cm /Im1 Do Q q 1e-30 0 0 1e-30 5 5 cm /Im1 Do Q "
               b"0 0 1 rg 0 0 5 5 re f")
    pdf = image_pdf([(huge, zlib.compress(b"\x00" * 100000)), (one, b"\xff\x00\x00")], content=content)
    start = time.monotonic()
    px = render(pdf, dpi=150)
    assert time.monotonic() - start < 10
    assert px.shape == (1650, 1275, 3)
    # The 1 x 1 image covers the page; the huge one is skipped; the fill after them lands.
    assert tuple(px[800, 600]) == (255, 0, 0)
    assert tuple(px[1650 - 3, 3]) == (0, 0, 255)


def test_an_image_beyond_the_pixel_cap_is_drawn_reduced():
    # 16400 x 16400 one-bit pixels, more than a decoded image may hold
    # (2^28): read averaged down to the resolution the page shows it at
    # instead of being skipped, so its black band lands where it belongs.
    side = 16400
    white = b"\xff" * (side // 8)
    band = b"\xff" * 500 + b"\x00" * 1000 + white[1500:]  # columns 4000 to 11999
    packer = zlib.compressobj(1)
    data = b"".join(packer.compress(band if 8000 <= y < 8400 else white) for y in range(side)) + packer.flush()
    entries = b"/Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 1" % (side, side)
    page = b"0 0 612 612"
    px = render(image_pdf([(entries + b" /Filter /FlateDecode", data)], mediabox=page), dpi=72)
    assert px.shape == (612, 612, 3)
    # The band: rows 8000 to 8399 of 16400 are 298.5 to 313.4 of 612.
    assert px[305, 300].max() < 64
    assert px[305, 100].min() > 192 and px[200, 300].min() > 192
    # One it cannot read that way (a filter it does not stream) is a clear
    # error, not a blank page.
    with pytest.raises(pagewren.PdfLimitError) as e:
        render(image_pdf([(entries + b" /Filter /RunLengthDecode", b"\x80")], mediabox=page), dpi=72)
    assert str(e.value) == ("limit exceeded: image of 16400 x 16400 pixels is too large to draw "
                            "(image too large to read reduced: its filter)")


def test_rendering_releases_the_interpreter():
    # While a worker renders an image page, this thread keeps running: the
    # longest pause between its steps is far shorter than the render.
    doc = pagewren.open_bytes(image_pages_pdf(["rgb"]))
    took = []

    def work():
        start = time.monotonic()
        doc[0].get_pixmap(dpi=400)
        took.append(time.monotonic() - start)

    worker = threading.Thread(target=work)
    last, longest = time.monotonic(), 0.0
    worker.start()
    while worker.is_alive():
        now = time.monotonic()
        longest, last = max(longest, now - last), now
    worker.join()
    assert took and longest < max(0.5 * took[0], 0.05), (longest, took)


@needs_pdftoppm
@pytest.mark.parametrize("name", sorted(image_page_set()))
def test_image_pages_agree_with_pdftoppm(name):
    pdf = image_pages_pdf([name])
    ours = render(pdf, dpi=150)
    (theirs,) = pdftoppm_pages(pdf, 150)
    assert abs(ours.shape[0] - theirs.shape[0]) <= 1 and abs(ours.shape[1] - theirs.shape[1]) <= 1
    mad, psnr = agreement(ours, theirs)
    assert mad <= 2 and psnr >= 30, (name, mad, psnr)
