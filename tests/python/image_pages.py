"""Letter pages that draw images, for the render tests and the render
benchmark: every colour space and kind of image placement a renderer meets.
The samples are smooth (gradients, soft rings) so that renderers that
resample differently still agree closely; each page also draws a light
background so the image area is not the only thing on it."""
import io
import zlib

import numpy as np

from textpdf import make_pdf, stream_object


def _ramp(w, h):
    yy, xx = np.mgrid[0:h, 0:w]
    return xx, yy


def _image(entries, data, flate=True):
    if flate:
        return stream_object(b"/Type /XObject /Subtype /Image " + entries + b" /Filter /FlateDecode",
                             zlib.compress(data))
    return stream_object(b"/Type /XObject /Subtype /Image " + entries, data)


def _jpeg(array, mode):
    from PIL import Image
    out = io.BytesIO()
    Image.fromarray(array, mode).save(out, "JPEG", quality=92)
    return out.getvalue()


def image_page_set():
    """{name: (content, {object number: body}, XObject resource entries)}."""
    xx, yy = _ramp(240, 160)
    rgb = np.stack([xx * 255 // 239, yy * 255 // 159, (xx + yy) * 255 // 398], axis=-1).astype(np.uint8)
    gray = ((xx + yy) * 255 // 398).astype(np.uint8)
    # Mostly black ink: renderers convert saturated CMYK by different models.
    cmyk = np.stack([xx * 40 // 239, xx * 40 // 239, xx * 40 // 239, (xx + yy) * 255 // 398],
                    axis=-1).astype(np.uint8)
    index = ((xx // 30 + yy // 40) % 8).astype(np.uint8)
    palette = bytes(np.array([[255, 0, 0], [0, 160, 0], [0, 0, 255], [255, 200, 0], [128, 0, 128],
                              [0, 200, 200], [60, 60, 60], [240, 240, 240]], np.uint8).tobytes())
    # One-bit images and stencils: large blocks, so edges are few.
    bits = np.packbits(((np.add.outer(np.arange(256) // 64, np.arange(256) // 64)) % 2).astype(bool), axis=1)
    ring_y, ring_x = np.mgrid[0:128, 0:128]
    ring = np.hypot(ring_x - 63.5, ring_y - 63.5)
    stencil = np.packbits(~((ring > 30) & (ring < 55)), axis=1)  # 0-bits paint: the ring
    alpha = np.clip(255 - ring * 255 / 64, 0, 255).astype(np.uint8)
    tx, ty = _ramp(32, 32)
    tile = np.stack([40 + tx * 6, 120 + ty * 3, 200 - tx * 4], axis=-1).astype(np.uint8)

    objects = {
        100: _image(b"/Width 240 /Height 160 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb.tobytes()),
        101: _image(b"/Width 240 /Height 160 /ColorSpace /DeviceGray /BitsPerComponent 8", gray.tobytes()),
        102: _image(b"/Width 240 /Height 160 /ColorSpace /DeviceCMYK /BitsPerComponent 8", cmyk.tobytes()),
        103: _image(b"/Width 240 /Height 160 /ColorSpace [/Indexed /DeviceRGB 7 <" + palette.hex().encode() +
                    b">] /BitsPerComponent 8", index.tobytes()),
        104: _image(b"/Width 256 /Height 256 /ColorSpace /DeviceGray /BitsPerComponent 1", bits.tobytes()),
        105: _image(b"/Width 128 /Height 128 /ImageMask true", stencil.tobytes()),
        106: _image(b"/Width 128 /Height 128 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 107 0 R",
                    np.broadcast_to(np.array([200, 30, 30], np.uint8), (128, 128, 3)).tobytes()),
        107: _image(b"/Width 128 /Height 128 /ColorSpace /DeviceGray /BitsPerComponent 8", alpha.tobytes()),
        108: _image(b"/Width 240 /Height 160 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                    _jpeg(rgb, "RGB"), flate=False),
        109: _image(b"/Width 32 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8", tile.tobytes()),
    }
    resources = (b" /XObject << /Rgb 100 0 R /Gray 101 0 R /Cmyk 102 0 R /Idx 103 0 R /Bit 104 0 R /St 105 0 R "
                 b"/Sm 106 0 R /Jpg 108 0 R /Tile 109 0 R >>")
    background = b"0.9 0.95 1 rg 0 0 612 792 re f "
    inline_rgb = b"".join(bytes([x * 4, 128, 255 - y * 4]) for y in range(64) for x in range(64))
    inline_mask = np.packbits(((np.add.outer(np.arange(32), np.arange(32)) // 8) % 2).astype(bool), axis=1)
    tiles = b"".join(b"q 60 0 0 60 %d %d cm /Tile Do Q " % (40 + (i % 6) * 90, 60 + (i // 6) * 100)
                     for i in range(42))
    pages = {
        "rgb": background + b"q 480 0 0 320 66 236 cm /Rgb Do Q",
        "gray": background + b"q 480 0 0 320 66 236 cm /Gray Do Q",
        "cmyk": background + b"q 480 0 0 320 66 236 cm /Cmyk Do Q",
        "indexed": background + b"q 480 0 0 320 66 236 cm /Idx Do Q",
        "one-bit": background + b"q 384 0 0 384 114 204 cm /Bit Do Q",
        "stencil": background + b"0.1 0.6 0.2 rg q 384 0 0 384 114 204 cm /St Do Q "
                                b"1 0 0 rg q 200 0 0 200 50 50 cm /St Do Q",
        "soft mask": background + b"0 0 1 rg 150 300 312 100 re f q 384 0 0 384 114 204 cm /Sm Do Q",
        "rotated and skewed": background + b"q 0.866 0.5 -0.5 0.866 300 200 cm 300 0 0 200 0 0 cm /Rgb Do Q "
                                           b"q 300 0 80 200 100 500 cm /Jpg Do Q",
        "jpeg": background + b"q 480 0 0 320 66 236 cm /Jpg Do Q",
        "inline": background + b"q 300 0 0 300 50 400 cm BI /W 64 /H 64 /CS /RGB /BPC 8 ID " + inline_rgb +
                  b" EI Q 0.8 0 0.4 rg q 120 0 0 120 380 150 cm BI /W 32 /H 32 /IM true ID " +
                  inline_mask.tobytes() + b" EI Q",
        "tiles": background + tiles,
    }
    return {name: (content, objects, resources) for name, content in pages.items()}


def image_pages_pdf(names=None):
    """One PDF of the pages `names` (all by default), in that order."""
    pages = image_page_set()
    names = names or list(pages)
    _, objects, resources = pages[names[0]]
    return make_pdf([pages[n][0] for n in names], resources=resources, objects_extra=objects)
