"""The image codec libraries, FreeType and the Markdown parser are the
platform's own, opened the first time something needs one: importing the
module and extracting text in the standard fonts map none of them, and each
image, glyph or Markdown road maps its library when first taken (and
works). Each case runs in a fresh
interpreter, since a library once opened stays."""
import io
import json
import os
import pathlib
import subprocess
import sys
import zlib

import numpy
import pytest
from PIL import Image

from textpdf import image_pdf, make_pdf, text_at

TESTS = pathlib.Path(__file__).resolve().parent
FIXTURES = TESTS.parent / "fixtures" / "image"

# The libraries opened on first use, by the start of their file names (a
# mapped file carries its full version, which need not be the SONAME's).
LAZY = ["libpng16.so", "libjpeg.so", "libopenjp2.so", "libjbig2dec.so", "libtiff.so", "libgif.so", "libwebp.so",
        "libwebpdemux.so", "libdeflate.so", "libfreetype.so", "libcmark-gfm.so", "libcmark-gfm-extensions.so"]

CHILD = r"""
import json, os, sys
from pagewren import _core

def mapped():
    with open("/proc/self/maps") as f:
        return sorted({os.path.basename(l.split()[5]) for l in f if len(l.split()) >= 6})

data = open(sys.argv[1], "rb").read()
before = mapped()
result = %s
print(json.dumps({"before": before, "after": mapped(), "result": result}))
"""


def run_child(tmp_path, data, action):
    """Maps before and after `action` (an expression over `data`, the bytes
    given) in a fresh interpreter, and the action's value."""
    src = tmp_path / "input"
    src.write_bytes(data)
    env = dict(os.environ)
    out = subprocess.run([sys.executable, "-c", CHILD % action, str(src)], env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def lazy_in(names):
    return [c for c in LAZY if any(n.startswith(c) for n in names)]


def encoded(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def ramp(mode="RGB"):
    yy, xx = numpy.mgrid[0:12, 0:24]
    rgb = numpy.stack([xx * 10, yy * 20, xx + yy], axis=-1).astype(numpy.uint8)
    return Image.fromarray(rgb, "RGB").convert(mode)


def animated_webp():
    return encoded(ramp(), "WEBP", save_all=True, append_images=[ramp().rotate(180)], lossless=True, duration=40)


def text_pdf():
    return make_pdf([text_at(72, 700, b"Hello, world") + text_at(72, 680, b"caf\xe9 na\xefve"),
                     text_at(72, 700, b"Second page")])


def test_import_and_text_extraction_map_none_of_them(tmp_path):
    forms = ["text", "words", "blocks", "dict", "rawdict", "json", "html", "xhtml", "xml"]
    child = run_child(tmp_path, text_pdf(),
                      "[[len(str(p.get_text(f))) > 0 for f in %r] for p in _core.open_bytes(data)]" % forms)
    assert child["result"] == [[True] * len(forms)] * 2
    assert lazy_in(child["before"]) == []
    assert lazy_in(child["after"]) == []
    # The module carries its C++ runtime instead of mapping the shared one.
    assert not [n for n in child["after"] if n.startswith(("libstdc++.so", "libgcc_s.so"))]


def scan_pdf():
    """A page that is one deflated 8-bit RGB image: its pixmap is inflated by
    libdeflate."""
    samples = numpy.asarray(ramp()).tobytes()
    return image_pdf([(b"/Width 24 /Height 12 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                       zlib.compress(samples))])


def drawn(entries, data):
    return image_pdf([(b"/Width 24 /Height 12 /BitsPerComponent 8 " + entries, data)])


PIXMAP_SIZE = "(lambda p: [p.width, p.height])(_core.open_bytes(data)[0].get_pixmap(dpi=18))"
IMAGE_PAGES = "_core.open_bytes(_core.image_to_pdf(data)).page_count"

CASES = [
    # (road, library it maps, input, action, result)
    ("png file", "libpng16.so", lambda: encoded(ramp(), "PNG"), IMAGE_PAGES, 1),
    ("png output", "libpng16.so", text_pdf,
     "_core.open_bytes(data)[0].get_pixmap(dpi=18).tobytes('png')[:8].hex()", "89504e470d0a1a0a"),
    ("jpeg image", "libjpeg.so", lambda: drawn(b"/ColorSpace /DeviceRGB /Filter /DCTDecode",
                                                  encoded(ramp(), "JPEG")), PIXMAP_SIZE, [153, 198]),
    ("jpx image", "libopenjp2.so", lambda: drawn(b"/ColorSpace /DeviceRGB /Filter /JPXDecode",
                                                   (FIXTURES / "jpx_rgb.jp2").read_bytes()), PIXMAP_SIZE, [153, 198]),
    ("jbig2 image", "libjbig2dec.so",
     lambda: image_pdf([(b"/Width 40 /Height 20 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode",
                         (FIXTURES / "jbig2_white.bin").read_bytes())]), PIXMAP_SIZE, [153, 198]),
    ("tiff file", "libtiff.so", lambda: encoded(ramp(), "TIFF"), IMAGE_PAGES, 1),
    ("gif file", "libgif.so", lambda: encoded(ramp("P"), "GIF"), IMAGE_PAGES, 1),
    ("webp file", "libwebp.so", lambda: encoded(ramp(), "WEBP", lossless=True), IMAGE_PAGES, 1),
    ("animated webp file", "libwebpdemux.so", animated_webp, IMAGE_PAGES, 1),
    ("scan pixmap", "libdeflate.so", scan_pdf, PIXMAP_SIZE, [153, 198]),
    ("glyph outlines", "libfreetype.so", text_pdf, PIXMAP_SIZE, [153, 198]),
    ("markdown", "libcmark-gfm-extensions.so", lambda: b"# T\n\n| a |\n|-|\n| b |",
     "_core.open_bytes(_core.markdown_to_pdf(data.decode())).page_count", 1),
]


@pytest.mark.parametrize("road, library, make, action, result", CASES, ids=[c[0] for c in CASES])
def test_each_image_road_opens_its_library_on_first_use(tmp_path, road, library, make, action, result):
    child = run_child(tmp_path, make(), action)
    assert child["result"] == result, road
    assert lazy_in(child["before"]) == [], road
    assert library in lazy_in(child["after"]), road


def test_a_still_webp_leaves_the_animation_decoder_closed(tmp_path):
    # Only an animated WebP needs libwebpdemux.
    child = run_child(tmp_path, encoded(ramp(), "WEBP", lossless=True), IMAGE_PAGES)
    assert child["result"] == 1
    assert "libwebp.so" in lazy_in(child["after"])
    assert "libwebpdemux.so" not in lazy_in(child["after"])
