import ctypes
import io
import os
import random
import threading

import numpy
import pytest
from PIL import Image

from pagewren import _core

Pixmap = _core.Pixmap


class P:
    def __init__(self, x, y):
        self.x, self.y = x, y


class Quad:
    def __init__(self, ul, ur, ll, lr):
        self.ul, self.ur, self.ll, self.lr = (P(*ul), P(*ur), P(*ll), P(*lr))


def filled(colorspace, w, h, values, alpha=False):
    """A pixmap whose samples are `values` (bytes, repeated to fill)."""
    p = Pixmap(colorspace, (0, 0, w, h), alpha)
    n = p.n
    data = (bytes(values) * (w * h * n))[: w * h * n]
    for y in range(h):
        for x in range(w):
            at = (y * w + x) * n
            p.set_pixel(x, y, data[at : at + n])
    return p


# ---- construction and properties ----


def test_new_rgb_pixmap():
    p = Pixmap("rgb", (0, 0, 4, 2))
    assert (p.width, p.w, p.height, p.h, p.n, p.stride, p.size) == (4, 4, 2, 2, 3, 12, 24)
    assert p.samples == bytes(24)
    assert p.irect == (0, 0, 4, 2)
    assert (p.x, p.y, p.xres, p.yres) == (0, 0, 96, 96)
    assert p.alpha is False
    assert p.colorspace == "DeviceRGB"
    assert repr(p) == "Pixmap(DeviceRGB, 4x2, alpha=false)"
    assert len(p) == 24


def test_cmyk_with_alpha_drops_the_corner():
    p = Pixmap(4, (10, 20, 14, 22), True)
    assert (p.colorspace, p.n, p.irect, p.alpha) == ("DeviceCMYK", 5, (0, 0, 4, 2), True)
    assert repr(p) == "Pixmap(DeviceCMYK, 4x2, alpha=true)"


@pytest.mark.parametrize(
    "colorspace, expected",
    [(1, "DeviceGray"), (True, "DeviceGray"), (3, "DeviceRGB"), ("DeviceRGB", "DeviceRGB"),
     ("CSRGB", "DeviceRGB"), ("grey", "DeviceGray"), ("G", "DeviceGray"), ("devicecmyk", "DeviceCMYK"),
     (type("CS", (), {"n": 4})(), "DeviceCMYK")],
)
def test_colorspace_arguments(colorspace, expected):
    assert Pixmap(colorspace, (0, 0, 1, 1)).colorspace == expected


@pytest.mark.parametrize(
    "colorspace, message",
    [(3.0, "colorspace must be an int, name string, or colorspace object"),
     (b"rgb", "colorspace must be an int, name string, or colorspace object"),
     (None, "colorspace must be an int, name string, or colorspace object"),
     (2, "unsupported colorspace component count"),
     (-1, "unsupported colorspace component count"),
     (" rgb", "unrecognized colorspace name"),
     (type("CS", (), {"n": 2})(), "unsupported colorspace"),
     (type("CS", (), {"n": "x"})(), "colorspace must be an int, name string, or colorspace object")],
)
def test_colorspace_errors(colorspace, message):
    with pytest.raises(ValueError) as info:
        Pixmap(colorspace, (0, 0, 1, 1))
    assert str(info.value) == message


def test_constructor_errors():
    for irect in [(5, 0, 5, 10), (9, 0, 5, 10), (0, 0, 0, 10)]:
        with pytest.raises(_core.PdfUnsupportedError) as info:
            Pixmap("gray", irect)
        assert str(info.value) == "unsupported: invalid argument: zero pixmap dimension"
    with pytest.raises(ValueError, match="^invalid irect width$"):
        Pixmap("gray", (0, 0, 4294967296, 1))
    with pytest.raises(ValueError, match="^invalid irect height$"):
        Pixmap("gray", (0, 0, 1, 4294967296))
    with pytest.raises(ValueError, match="^invalid irect width$"):
        Pixmap("gray", (-(2**63), 0, 2**63 - 1, 1))
    with pytest.raises(TypeError):
        Pixmap("gray", [0, 0, 1, 1])
    with pytest.raises(ValueError, match="expected tuple of length 4, but got tuple of length 3"):
        Pixmap("gray", (0, 0, 1))
    with pytest.raises(TypeError):
        Pixmap("gray", (0, 0, 1, 1), 1)
    # A bad irect is reported before a bad colour space.
    with pytest.raises(TypeError):
        Pixmap(3.0, [0, 0, 1, 1])
    assert Pixmap("gray", (0, 0, 1, 1), numpy.bool_(True)).alpha is True


def test_huge_pixmap_fails_before_allocating():
    with pytest.raises(_core.PdfLimitError) as info:
        Pixmap("rgb", (0, 0, 200000, 200000))
    assert str(info.value) == "limit exceeded: image pixel count exceeds cap"


def test_read_only_properties_and_missing_attributes():
    p = Pixmap("gray", (0, 0, 1, 1))
    with pytest.raises(AttributeError):
        p.width = 3
    with pytest.raises(AttributeError, match="^'Pixmap' object has no attribute 'nope'$"):
        p.nope


# ---- samples, copies and views ----


def test_copy_on_write_and_views():
    a = Pixmap("rgb", (0, 0, 2, 1))
    b = a.copy()
    early = memoryview(a)
    a.set_pixel(0, 0, (255, 255, 255))
    assert b.pixel(0, 0) == (0, 0, 0)
    assert a.pixel(0, 0) == (255, 255, 255)
    late = a.samples_mv
    del a
    assert early[0] == 0 and late[0] == 255
    assert early.readonly and late.readonly
    assert bytes(b) == b.samples


def test_large_samples_copies_are_whole_while_the_pixmap_changes():
    # Past a megabyte the copy runs without the interpreter lock; a thread
    # clearing the pixmap meanwhile either waits its turn (a borrow error)
    # or changes a buffer the copy no longer shares: every copy is uniform.
    p = Pixmap("rgb", (0, 0, 1000, 400))
    assert p.size > 1 << 20
    p.clear_with(7)
    stop = []
    errors = []

    def clear():
        v = 0
        while not stop:
            v = (v + 1) % 256
            try:
                p.clear_with(v)
            except RuntimeError as e:
                errors.append(str(e))

    t = threading.Thread(target=clear)
    t.start()
    try:
        copies = [p.samples for _ in range(200)]
    finally:
        stop.append(None)
        t.join()
    assert set(errors) <= {"Already borrowed"}
    for c in copies:
        assert len(c) == p.size and c.count(c[0]) == len(c)
    assert p.samples == bytes(p.samples_mv)


def test_copy_resets_origin_and_resolution():
    a = Pixmap("gray", (0, 0, 1, 1))
    a.set_origin(3, 4)
    a.set_dpi(300, 300)
    assert (a.x, a.y, a.xres, a.yres) == (3, 4, 300, 300)
    b = a.copy()
    assert (b.x, b.y, b.xres, b.yres) == (0, 0, 96, 96)


def test_writable_buffer_request_is_refused():
    p = Pixmap("gray", (0, 0, 2, 2))
    get_buffer = ctypes.pythonapi.PyObject_GetBuffer
    get_buffer.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]
    view = ctypes.create_string_buffer(256)  # room for a Py_buffer
    PyBUF_WRITABLE = 0x0001
    with pytest.raises(BufferError):
        get_buffer(p, ctypes.addressof(view), PyBUF_WRITABLE)
    assert memoryview(p).readonly


def test_numpy_and_array_interface():
    p = Pixmap("rgb", (0, 0, 4, 2), True)
    p.set_pixel(1, 0, (1, 2, 3, 4))
    assert p.__array_interface__ == {"shape": (2, 4, 4), "typestr": "|u1", "data": (p.samples_ptr, True),
                                     "version": 3}
    assert list(p.__array_interface__) == ["shape", "typestr", "data", "version"]
    a = numpy.frombuffer(p, numpy.uint8)
    assert a.shape == (32,) and list(a[4:8]) == [1, 2, 3, 4]
    assert not a.flags.writeable
    view = numpy.asarray(p).reshape(2, 4, 4)
    assert list(view[0, 1]) == [1, 2, 3, 4]


def test_pixel_access_errors():
    p = Pixmap("rgb", (0, 0, 2, 2))
    with pytest.raises(ValueError, match="^pixel coordinate out of range$"):
        p.pixel(2, 0)
    with pytest.raises(OverflowError):
        p.pixel(-1, 0)
    with pytest.raises(_core.PdfUnsupportedError) as info:
        p.set_pixel(0, 0, b"\x01\x02")
    assert str(info.value) == "unsupported: invalid argument: pixel value length != n"
    with pytest.raises(_core.PdfUnsupportedError, match="pixel coordinate out of range"):
        p.set_pixel(0, 2, b"\x01\x02\x03")
    with pytest.raises(TypeError):
        p.set_pixel(0, 0, "abc")
    p.set_pixel(1, 1, bytearray(b"\x01\x02\x03"))
    assert p.pixel(1, 1) == (1, 2, 3)


# ---- operations ----


def test_set_rect_and_invert():
    p = Pixmap("rgb", (0, 0, 4, 2))
    assert p.set_rect((-5, -5, 2, 1), (255, 0, 0)) is True
    assert [p.pixel(x, y) for y in range(2) for x in range(4)] == [
        (255, 0, 0), (255, 0, 0)] + [(0, 0, 0)] * 6
    assert p.set_rect((4, 0, 9, 2), (255,)) is False
    assert p.set_rect((0, 1, 4294967297, 2), (9,)) is True
    assert p.pixel(3, 1) == (9, 0, 0)
    before = p.samples
    p.invert_irect()
    assert p.pixel(0, 0) == (0, 255, 255)
    p.invert_irect(None)
    assert p.samples == before
    a = Pixmap("rgb", (0, 0, 1, 1), True)
    a.set_pixel(0, 0, (1, 2, 3, 4))
    a.invert_irect((0, 0, 1, 1))
    assert a.pixel(0, 0) == (254, 253, 252, 4)


def test_alpha_and_clear():
    a = Pixmap("gray", (0, 0, 2, 1), True)
    a.set_alpha(128)
    assert a.samples == b"\x00\x80\x00\x80"
    a.clear_with()
    assert a.samples == bytes(4)
    a.clear_with(255)
    assert a.samples == b"\xff" * 4
    rgb = Pixmap("rgb", (0, 0, 1, 1))
    rgb.set_alpha(128)
    assert rgb.samples == bytes(3)
    with pytest.raises(OverflowError):
        rgb.set_alpha(256)


@pytest.mark.parametrize(
    "cs, before, call, after",
    [("gray", b"\x80", lambda p: p.gamma_with(2.0), b"\x40"),
     ("gray", b"\x80", lambda p: p.gamma_with(0.0), b"\xff"),
     ("rgb", b"\x00\x80\xff", lambda p: p.tint_with(16777215, 0), b"\xff\x7f\x00"),
     ("gray", b"\x0a", lambda p: p.tint_with(0, 16711680), b"\x0a"),
     ("cmyk", b"\x01\x02\x03\x04", lambda p: p.tint_with(16777215, 0), b"\x01\x02\x03\x04"),
     ("rgb", b"\x09\x63\xc7", lambda p: p.tint_with(), b"\x09\x63\xc7")],
)
def test_colour_operations(cs, before, call, after):
    p = filled(cs, 1, 1, before)
    call(p)
    assert p.samples == after


def test_shrink():
    p = filled("gray", 5, 3, b"\x04")
    p.shrink(1)
    assert (p.width, p.height, p.stride) == (2, 1, 2)
    p.shrink(1)
    assert (p.width, p.height) == (2, 1)
    q = filled("rgb", 8, 2, b"\x10", alpha=True)
    q.shrink(3)
    assert (q.width, q.height, q.n) == (4, 1, 4)
    b = filled("gray", 2, 2, b"\x01\x02\x02\x02")
    b.shrink(0)
    assert b.width == 2
    b.shrink(1)
    assert b.samples == b"\x01"


def test_colour_inspections():
    p = Pixmap("rgb", (0, 0, 4, 1))
    for x, c in enumerate([(255, 0, 0), (255, 0, 0), (0, 0, 255), (255, 0, 0)]):
        p.set_pixel(x, 0, c)
    assert p.color_topusage() == (0.75, b"\xff\x00\x00")
    assert p.color_count() == 2
    a = Pixmap("rgb", (0, 0, 2, 1), True)
    a.set_pixel(0, 0, (1, 2, 3, 0))
    a.set_pixel(1, 0, (1, 2, 3, 255))
    assert a.color_count() == 1
    assert a.is_unicolor is True
    assert a.is_monochrome is False
    m = Pixmap("rgb", (0, 0, 2, 1))
    m.set_pixel(1, 0, (255, 255, 255))
    assert m.is_monochrome is True
    m.set_pixel(1, 0, (255, 255, 0))
    assert m.is_monochrome is False


def test_digest():
    a = filled("rgb", 2, 2, b"\x01\x02\x03")
    b = filled("rgb", 2, 2, b"\x01\x02\x03")
    b.set_origin(5, 5)
    assert a.digest() == b.digest() and len(a.digest()) == 16
    b.set_pixel(1, 1, (1, 2, 4))
    assert a.digest() != b.digest()


# ---- warp ----


def test_warp_full_area_keeps_colours():
    p = Pixmap("rgb", (0, 0, 2, 2))
    colours = [(10, 20, 30), (40, 50, 60), (70, 80, 90), (100, 110, 120)]
    for i, c in enumerate(colours):
        p.set_pixel(i % 2, i // 2, c)
    w = p.warp(Quad((0, 0), (2, 0), (0, 2), (2, 2)), 2, 2)
    assert (w.width, w.height, w.alpha, w.colorspace) == (2, 2, True, "DeviceRGB")
    assert [w.pixel(i % 2, i // 2) for i in range(4)] == [c + (255,) for c in colours]
    assert (w.x, w.xres) == (0, 96)
    assert p.warp(Quad((0, 0), (2, 0), (0, 2), (2, 2)), 0, 5).width == 0


def test_warp_errors():
    p = Pixmap("rgb", (0, 0, 2, 2))
    with pytest.raises(ValueError) as info:
        p.warp(Quad((0, 0), (2, 2), (0, 2), (2, 0)), 2, 2)
    assert str(info.value) == "invalid argument: warp quad must be convex and nondegenerate"
    with pytest.raises(ValueError, match="^invalid argument: warp quad must be finite$"):
        p.warp(Quad((0, 0), (float("nan"), 0), (0, 2), (2, 2)), 2, 2)
    with pytest.raises(TypeError, match="^quad must expose ul, ur, ll, lr points$"):
        p.warp((0, 0, 2, 2), 2, 2)
    with pytest.raises(_core.PdfLimitError, match="image pixel count exceeds cap"):
        p.warp(Quad((0, 0), (2, 0), (0, 2), (2, 2)), 20000, 20000)
    with pytest.raises(ValueError, match="^invalid warp width$"):
        p.warp(Quad((0, 0), (2, 0), (0, 2), (2, 2)), -1, 2)
    with pytest.raises(ValueError, match="^invalid warp height$"):
        p.warp(Quad((0, 0), (2, 0), (0, 2), (2, 2)), 2, 2**32)
    bad = Quad((0, 0), (2, 0), (0, 2), (2, 2))
    del bad.lr.y
    with pytest.raises(AttributeError):
        p.warp(bad, 2, 2)


# ---- encoding and saving ----


def test_tobytes_formats():
    p = Pixmap("rgb", (0, 0, 2, 1))
    p.set_pixel(0, 0, (1, 2, 3))
    p.set_pixel(1, 0, (4, 5, 6))
    assert p.tobytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert p.tobytes("PAM") == (b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"
                                b"\x01\x02\x03\x04\x05\x06")
    assert p.tobytes("ppm") == b"P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06"
    assert p.tobytes("pgm").startswith(b"P6\n")
    g = Pixmap("gray", (0, 0, 2, 1), True)
    assert g.tobytes("pgm") == b"P5\n2 1\n255\n\x00\x00"
    c = Pixmap("cmyk", (0, 0, 1, 1), True)
    assert c.tobytes("pam").startswith(b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nTUPLTYPE CMYK_ALPHA\n")
    for bad in ["jpg", "", "pngx"]:
        with pytest.raises(_core.PdfUnsupportedError) as info:
            p.tobytes(bad)
        assert str(info.value) == "unsupported: Pixmap::tobytes format"
    with pytest.raises(TypeError):
        p.tobytes(None)
    assert p.pil_tobytes() == p.tobytes()
    assert p.pil_tobytes(format="Ppm", optimize=True) == p.tobytes("ppm")


def test_cmyk_black_converts_to_the_same_rgb_in_pnm_and_png():
    c = Pixmap("cmyk", (0, 0, 1, 1))
    c.set_pixel(0, 0, (0, 0, 0, 255))
    assert c.tobytes("pnm")[-3:] == bytes((34, 31, 31))
    assert Image.open(io.BytesIO(c.tobytes())).getpixel((0, 0)) == (34, 31, 31)


def cmyk_to_rgb(c, m, y, k):
    kr = (255 - k) * 221 // 255 + 34
    kgb = (255 - k) * 224 // 255 + 31
    return ((255 - c) * kr // 255, (255 - m) * kgb // 255, (255 - y) * kgb // 255)


@pytest.mark.parametrize("cs, alpha", [("gray", False), ("gray", True), ("rgb", False), ("rgb", True),
                                       ("cmyk", False), ("cmyk", True)])
def test_pil_reads_our_png_and_pnm(cs, alpha):
    rng = numpy.random.default_rng(7)
    w, h = 37, 23
    p = Pixmap(cs, (0, 0, w, h), alpha)
    data = rng.integers(0, 256, size=p.size, dtype=numpy.uint8)
    for y in range(h):
        for x in range(w):
            at = (y * w + x) * p.n
            p.set_pixel(x, y, bytes(data[at : at + p.n]))
    px = numpy.frombuffer(p, numpy.uint8).reshape(h, w, p.n).astype(int)
    ncolor = p.n - (1 if alpha else 0)
    if cs == "cmyk":
        rgb = numpy.zeros((h, w, 3), int)
        for y in range(h):
            for x in range(w):
                rgb[y, x] = cmyk_to_rgb(*px[y, x, :4])
        colour = rgb
    else:
        colour = px[:, :, :ncolor]
    expected_png = numpy.concatenate([colour, px[:, :, -1:]], axis=2) if alpha else colour
    png = numpy.asarray(Image.open(io.BytesIO(p.tobytes("png")))).astype(int).reshape(expected_png.shape)
    assert (png == expected_png).all()
    pnm = numpy.asarray(Image.open(io.BytesIO(p.tobytes("pnm")))).astype(int).reshape(colour.shape)
    assert (pnm == colour).all()


def test_save_by_extension_and_failures(tmp_path):
    p = Pixmap("rgb", (0, 0, 2, 1))
    p.save(str(tmp_path / "x.PAM"))
    assert (tmp_path / "x.PAM").read_bytes().startswith(b"P7\n")
    p.save(str(tmp_path / "plain"))
    assert (tmp_path / "plain").read_bytes().startswith(b"\x89PNG")
    p.save(str(tmp_path / ".pam"))
    assert (tmp_path / ".pam").read_bytes().startswith(b"\x89PNG")
    p.save(str(tmp_path / "a.tar.ppm"))
    assert (tmp_path / "a.tar.ppm").read_bytes().startswith(b"P6\n")
    os.mkdir(tmp_path / "dir.pam")
    p.save(str(tmp_path / "dir.pam" / "inner"))
    assert (tmp_path / "dir.pam" / "inner").read_bytes().startswith(b"\x89PNG")
    with pytest.raises(_core.PdfUnsupportedError):
        p.save(str(tmp_path / "x.jpg"))
    assert not (tmp_path / "x.jpg").exists()
    p.save(str(tmp_path / "x.jpg"), "png")
    assert (tmp_path / "x.jpg").read_bytes().startswith(b"\x89PNG")
    with pytest.raises(OSError) as info:
        p.save(str(tmp_path / "nodir" / "x.png"))
    assert str(info.value) == "No such file or directory (os error 2)"
    with pytest.raises(ValueError, match="^embedded null byte$"):
        p.save(str(tmp_path / "a\0b.png"))
    # Paths may be path objects or bytes as well.
    p.save(tmp_path / "path-object.png")
    p.pil_save(bytes(tmp_path / "bytes.png"))
    assert (tmp_path / "path-object.png").read_bytes() == (tmp_path / "bytes.png").read_bytes() == p.tobytes()
    with pytest.raises(TypeError):
        p.save(5)
    p.pil_save(str(tmp_path / "y.pam"), format=None, optimize=True)
    assert (tmp_path / "y.pam").read_bytes() == p.tobytes("pam")
    p.pil_save(str(tmp_path / "z.png"), format="PPM")
    assert (tmp_path / "z.png").read_bytes() == p.tobytes("ppm")


def test_failed_save_keeps_the_old_file(tmp_path):
    target = tmp_path / "keep.png"
    target.write_bytes(b"old")
    with pytest.raises(_core.PdfUnsupportedError):
        Pixmap("rgb", (0, 0, 1, 1)).save(str(target), "bmp")
    assert target.read_bytes() == b"old"
    os.chmod(target, 0o600)
    Pixmap("rgb", (0, 0, 1, 1)).save(str(target))
    assert target.read_bytes().startswith(b"\x89PNG")
    assert list(tmp_path.iterdir()) == [target]


# ---- borrows and the interpreter lock ----


def test_encoding_releases_the_lock_and_keeps_its_borrow(runs_without_gil):
    # Random columns crossed by random row tails: little for deflate to
    # match, so the encoding takes long enough for the probe to judge.
    rng = random.Random(1)
    p = Pixmap("rgb", (0, 0, 3000, 3000))
    for x in range(3000):
        p.set_rect((x, 0, x + 1, 3000), tuple(rng.randrange(256) for _ in range(3)))
    for y in range(3000):
        p.set_rect((rng.randrange(3000), y, 3000, y + 1), tuple(rng.randrange(256) for _ in range(3)))
    result = []
    errors = []

    def mutate():
        while not result:
            try:
                p.shrink(0)  # changes nothing, but needs the exclusive borrow
            except RuntimeError as e:
                errors.append(str(e))

    t = threading.Thread(target=mutate)
    t.start()
    try:
        png = runs_without_gil(p.tobytes)
    finally:
        result.append(None)  # stops the mutating thread even when the probe fails
        t.join()
    assert errors and set(errors) == {"Already borrowed"}
    assert Image.open(io.BytesIO(png)).size == (3000, 3000)
