"""The Page class: identity, boxes, rotation, matrices, the box and rotation
setters, labels, language and optional content."""
import gc
import re

import pytest

from pagewren import _core


def make_pdf(objs, trailer=b""):
    """A PDF whose objects 1.. are the given bodies; object 1 is the catalog."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R %s >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, trailer, xref)
    return _core.open_bytes(bytes(out))


def one_page(page=b"/MediaBox [0 0 612 792]", pages=b"", catalog=b"", extra=()):
    """Catalog 1, page tree 2 (with `pages` entries), page 3 (with `page`
    entries); `extra` objects follow from number 4."""
    return make_pdf(
        [
            b"<< /Type /Catalog /Pages 2 0 R " + catalog + b" >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages + b" >>",
            b"<< /Type /Page /Parent 2 0 R " + page + b" >>",
            *extra,
        ]
    )


def n_pages(n, catalog=b""):
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(n))
    return make_pdf(
        [
            b"<< /Type /Catalog /Pages 2 0 R " + catalog + b" >>",
            b"<< /Type /Pages /Kids [" + kids + b"] /Count %d /MediaBox [0 0 100 100] >>" % n,
            *[b"<< /Type /Page /Parent 2 0 R >>"] * n,
        ]
    )


def nested(mid=b"", leaf=b""):
    """Root 2 -> node 3 (with `mid`) -> leaves 4 and 5 (with `leaf`)."""
    return make_pdf(
        [
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
            b"<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 " + mid + b" >>",
            b"<< /Type /Page /Parent 3 0 R " + leaf + b" >>",
            b"<< /Type /Page /Parent 3 0 R " + leaf + b" >>",
        ]
    )


# ---------------------------------------------------------------------------
# Identity


def test_identity_and_repr():
    d = n_pages(3)
    p = d.load_page(2)
    assert type(p) is _core.Page
    assert repr(p) == "<pagewren._core.Page number=2>"
    assert p.number == 2
    assert p.xref == 5 == d.page_xref(2)
    with pytest.raises(TypeError):
        _core.Page()
    with pytest.raises(AttributeError):
        p.number = 1


def test_page_outlives_its_document():
    d = one_page(b"/MediaBox [0 0 200 300]")
    p = d.load_page(0)
    del d
    gc.collect()
    assert p.rect() == (0.0, 0.0, 200.0, 300.0)
    p.set_rotation(90)
    assert p.rotation() == 90


# ---------------------------------------------------------------------------
# Boxes


@pytest.mark.parametrize(
    "page, pages, media, crop, art",
    [
        (b"", b"", (0, 0, 612, 792), (0, 0, 612, 792), (0, 0, 612, 792)),
        (b"/MediaBox [612 792 0 0]", b"", (0, 0, 612, 792), (0, 0, 612, 792), (0, 0, 612, 792)),
        (b"", b"/MediaBox [0 0 300 400]", (0, 0, 300, 400), (0, 0, 300, 400), (0, 0, 300, 400)),
        (b"/MediaBox [0 0 (a) 400]", b"", (0, 0, 612, 792), (0, 0, 612, 792), (0, 0, 612, 792)),
        (b"/MediaBox [0 0 100]", b"", (0, 0, 612, 792), (0, 0, 612, 792), (0, 0, 612, 792)),
        (b"/MediaBox [0 0 200 300] /CropBox [-10 50 150 900]", b"", (0, 0, 200, 300), (0, 50, 150, 300),
         (0, 50, 150, 300)),
        (b"/MediaBox [0 0 200 300] /CropBox [500 500 600 600]", b"", (0, 0, 200, 300), (0, 0, 0, 0), (0, 0, 0, 0)),
        (b"/MediaBox [0 0 200 300] /CropBox [0 0 5]", b"", (0, 0, 200, 300), (0, 0, 200, 300), (0, 0, 200, 300)),
        (b"/MediaBox [0 0 200 300]", b"/CropBox [10 10 100 100]", (0, 0, 200, 300), (10, 10, 100, 100),
         (10, 10, 100, 100)),
        # Art, bleed and trim boxes are normalised but not clipped, and not inherited.
        (b"/MediaBox [0 0 200 300] /ArtBox [900 20 5 -5]", b"", (0, 0, 200, 300), (0, 0, 200, 300),
         (5, -5, 900, 20)),
        (b"/MediaBox [0 0 200 300]", b"/ArtBox [1 1 2 2]", (0, 0, 200, 300), (0, 0, 200, 300), (0, 0, 200, 300)),
        (b"/MediaBox [0 0 200 4 0 R]", b"", (0, 0, 200, 300), (0, 0, 200, 300), (0, 0, 200, 300)),
    ],
)
def test_effective_boxes(page, pages, media, crop, art):
    p = one_page(page, pages, extra=[b"300"]).load_page(0)
    assert p.mediabox() == media
    assert p.cropbox() == crop
    # rect() is the page as displayed: the crop box's extent at the origin.
    assert p.rect() == p.bound() == (0, 0, crop[2] - crop[0], crop[3] - crop[1])
    assert p.artbox() == art
    for box in (p.mediabox(), p.rect(), p.cropbox(), p.artbox()):
        assert all(type(v) is float for v in box)


def test_bleed_and_trim_boxes():
    p = one_page(b"/MediaBox [0 0 200 300] /BleedBox [1 2 3 4] /TrimBox [7 8 5 6]").load_page(0)
    assert p.bleedbox() == (1, 2, 3, 4)
    assert p.trimbox() == (5, 6, 7, 8)
    q = one_page(b"/MediaBox [0 0 200 300] /CropBox [0 0 50 60]").load_page(0)
    assert q.bleedbox() == q.trimbox() == (0, 0, 50, 60)


# ---------------------------------------------------------------------------
# Rotation and matrices


@pytest.mark.parametrize(
    "rotate, pages, expected",
    [
        (b"", b"", 0),
        (b"/Rotate 90", b"", 90),
        (b"/Rotate -90", b"", 270),
        (b"/Rotate 450", b"", 90),
        (b"/Rotate -360", b"", 0),
        (b"/Rotate 45", b"", 0),
        (b"/Rotate 90.0", b"", 0),
        (b"/Rotate (90)", b"", 0),
        (b"", b"/Rotate 180", 180),
        (b"/Rotate 0", b"/Rotate 180", 0),
        (b"/Rotate 4 0 R", b"", 270),
    ],
)
def test_rotation(rotate, pages, expected):
    p = one_page(b"/MediaBox [0 0 595 842] " + rotate, pages, extra=[b"270"]).load_page(0)
    assert p.rotation() == expected
    assert type(p.rotation()) is int


W, H = 595.0, 842.0


@pytest.mark.parametrize(
    "rotate, rot, derot, trans",
    [
        (0, (1, 0, 0, 1, 0, 0), (1, 0, 0, 1, 0, 0), (1, 0, 0, -1, 0, H)),
        (90, (0, 1, -1, 0, H, 0), (0, -1, 1, 0, 0, H), (1, 0, 0, -1, 0, H)),
        (180, (-1, 0, 0, -1, W, H), (-1, 0, 0, -1, W, H), (1, 0, 0, -1, 0, H)),
        (270, (0, -1, 1, 0, 0, W), (0, 1, -1, 0, W, 0), (1, 0, 0, -1, 0, H)),
        (45, (1, 0, 0, 1, 0, 0), (1, 0, 0, 1, 0, 0), (1, 0, 0, -1, 0, H)),
    ],
)
def test_matrices(rotate, rot, derot, trans):
    p = one_page(b"/MediaBox [0 0 595 842] /Rotate %d" % rotate).load_page(0)
    assert p.rotation_matrix() == rot
    assert p.derotation_matrix() == derot
    assert p.transformation_matrix() == trans
    assert all(type(v) is float for v in p.rotation_matrix())


@pytest.mark.parametrize(
    "rotate, trans",
    [(0, (1, 0, 0, -1, -10, 300)), (90, (1, 0, 0, -1, -10, 300)), (270, (1, 0, 0, -1, -10, 300))],
)
def test_transformation_matrix_of_an_offset_crop_box(rotate, trans):
    # The box's offset stays in the matrix whatever the rotation, so that
    # followed by rotation_matrix() it maps user space into page space.
    p = one_page(b"/MediaBox [0 0 400 400] /CropBox [10 20 110 300] /Rotate %d" % rotate).load_page(0)
    assert p.transformation_matrix() == trans
    assert p.rect() == ((0, 0, 280, 100) if rotate in (90, 270) else (0, 0, 100, 280))


def test_matrices_follow_the_crop_box():
    p = one_page(b"/MediaBox [0 0 400 400] /CropBox [10 20 110 300] /Rotate 90").load_page(0)
    assert p.rotation_matrix() == (0, 1, -1, 0, 280, 0)
    assert p.derotation_matrix() == (0, -1, 1, 0, 0, 280)


# ---------------------------------------------------------------------------
# Setters


@pytest.mark.parametrize(
    "method, key, rect, stored",
    [
        ("set_mediabox", "MediaBox", (100, 200, 0, 0), "[0.0 0.0 100.0 200.0]"),
        ("set_mediabox", "MediaBox", (0, 0, 0, 0), "[0.0 0.0 0.0 0.0]"),
        ("set_artbox", "ArtBox", (-10, 900, 700, 5), "[-10.0 5.0 700.0 900.0]"),
        ("set_bleedbox", "BleedBox", (1.5, 2, 3, 4), "[1.5 2.0 3.0 4.0]"),
        ("set_trimbox", "TrimBox", (5, 5, 1, 1), "[1.0 1.0 5.0 5.0]"),
        ("set_cropbox", "CropBox", (-10, -10, 700, 900), "[0.0 0.0 612.0 792.0]"),
        ("set_cropbox", "CropBox", (100, 100, 50, 50), "[50.0 50.0 100.0 100.0]"),
        ("set_cropbox", "CropBox", (700, 800, 900, 1000), "[0.0 0.0 0.0 0.0]"),
    ],
)
def test_box_setters_store_normalised_boxes(method, key, rect, stored):
    d = one_page(b"", b"/MediaBox [0 0 612 792]")
    p = d.load_page(0)
    assert getattr(p, method)(rect) is None
    assert d.xref_get_key(3, key) == stored
    # The inherited MediaBox now sits in the leaf.
    assert d.xref_get_key(3, "MediaBox") is not None
    assert d.xref_get_key(2, "MediaBox") is None


def test_box_setters_read_back():
    d = one_page()
    p = d.load_page(0)
    p.set_mediabox((0, 0, 400, 500))
    p.set_cropbox((10, 10, 600, 600))
    p.set_artbox(rect=(1, 1, 2, 2))
    assert p.mediabox() == (0, 0, 400, 500)
    assert p.cropbox() == (10, 10, 400, 500)
    assert p.rect() == (0, 0, 390, 490)
    assert p.artbox() == (1, 1, 2, 2)
    assert d.is_dirty()


@pytest.mark.parametrize("value, stored", [(-90, "270"), (100, "0"), (450, "90"), (45, "0"), (-360, "0"), (180, "180")])
def test_set_rotation(value, stored):
    d = one_page()
    p = d.load_page(0)
    p.set_rotation(value)
    assert d.xref_get_key(3, "Rotate") == stored
    assert p.rotation() == int(stored)


def test_setters_flatten_the_tree_and_touch_one_page():
    d = nested(mid=b"/MediaBox [0 0 300 400] /Rotate 90")
    d.load_page(0).set_rotation(rotation=180)
    assert d.xref_get_key(2, "Kids") == "[4 0 R 5 0 R]"
    assert d.xref_get_key(4, "Rotate") == "180"
    assert d.xref_get_key(5, "Rotate") == "90"
    assert d.xref_get_key(5, "MediaBox") == "[0 0 300 400]"
    assert d.load_page(1).rotation() == 90


def test_setter_errors():
    # The page list of the tree is empty once the only leaf is no page.
    d = one_page()
    p = d.load_page(0)
    d.xref_set_key(2, "Kids", "[]")
    d.xref_set_key(3, "Type", "/Template")
    for call in (lambda: p.set_mediabox((0, 0, 1, 1)), lambda: p.set_cropbox((0, 0, 1, 1)),
                 lambda: p.set_rotation(90), lambda: p.set_oc(0), lambda: p.set_language("en")):
        with pytest.raises(_core.PdfUnsupportedError) as info:
            call()
        assert info.value.args == ("unsupported: page index out of range",)
    # A catalog whose /Pages is held directly cannot be flattened.
    d = one_page()
    p = d.load_page(0)
    d.xref_set_key(1, "Pages", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    for call in (lambda: p.set_trimbox((0, 0, 1, 1)), lambda: p.set_cropbox((0, 0, 1, 1))):
        with pytest.raises(_core.PdfSyntaxError, match="catalog /Pages is not an indirect reference"):
            call()


@pytest.mark.parametrize(
    "method, args, exc, text",
    [
        ("set_mediabox", ([0, 0, 1, 1],), TypeError, "'list' object is not an instance of 'tuple'"),
        ("set_cropbox", ((0, 0, 1),), ValueError, "expected tuple of length 4, but got tuple of length 3"),
        ("set_artbox", ((0, 0, 1, "a"),), TypeError, None),
        ("set_trimbox", (None,), TypeError, "'None' is not an instance of 'tuple'"),
        ("set_rotation", (1.5,), TypeError, None),
        ("set_rotation", (2**63,), OverflowError, None),
        ("set_oc", (-1,), OverflowError, "out of range integral type conversion attempted"),
        ("set_oc", (2**32,), OverflowError, "out of range integral type conversion attempted"),
        ("set_oc", ("7",), TypeError, None),
        ("set_language", (5,), TypeError, "'int' object is not an instance of 'str'"),
    ],
)
def test_argument_errors(method, args, exc, text):
    p = one_page().load_page(0)
    name = {"set_rotation": "rotation", "set_oc": "ocg", "set_language": "language"}.get(method, "rect")
    with pytest.raises(exc) as info:
        getattr(p, method)(*args)
    if text is not None:
        assert str(info.value) == text
    assert f"while processing '{name}'" in getattr(info.value, "__notes__", [])


def test_tuple_subclasses_and_number_like_items_are_accepted():
    class Box(tuple):
        pass

    class Num:
        def __float__(self):
            return 50.0

    d = one_page()
    d.load_page(0).set_mediabox(Box((0, 0, Num(), 60)))
    assert d.xref_get_key(3, "MediaBox") == "[0.0 0.0 50.0 60.0]"


@pytest.mark.parametrize("method", ["rect", "mediabox", "rotation", "derotation_matrix", "get_label", "get_oc"])
def test_methods_without_parameters_refuse_arguments(method):
    p = one_page().load_page(0)
    with pytest.raises(TypeError):
        getattr(p, method)(1)


def test_required_arguments():
    p = one_page().load_page(0)
    with pytest.raises(TypeError, match="missing 1 required"):
        p.set_mediabox()
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        p.set_oc(xref=3)


# ---------------------------------------------------------------------------
# Labels


@pytest.mark.parametrize(
    "labels, expected",
    [
        (b"", ["", "", "", "", "", ""]),
        (b"/PageLabels << /Nums [0 << /S /r >> 4 << /S /D >>] >>", ["i", "ii", "iii", "iv", "1", "2"]),
        (b"/PageLabels << /Nums [0 << /S /A /St 26 >>] >>", ["Z", "AA", "BB", "CC", "DD", "EE"]),
        (b"/PageLabels << /Nums [2 << /P (App-) /S /D /St 7 >> 5 << /P (End) >>] >>",
         ["", "", "App-7", "App-8", "App-9", "End"]),
    ],
)
def test_get_label(labels, expected):
    d = n_pages(6, catalog=labels)
    assert [d.load_page(i).get_label() for i in range(6)] == expected


# ---------------------------------------------------------------------------
# Language


@pytest.mark.parametrize(
    "page, pages, expected",
    [
        (b"", b"", None),
        (b"/Lang (de-DE)", b"/Lang (fr)", "de-DE"),
        (b"", b"/Lang (fr)", "fr"),
        (b"/Lang /en", b"/Lang (fr)", "fr"),
        (b"/Lang <e9>", b"", "\ufffd"),
    ],
)
def test_language(page, pages, expected):
    assert one_page(page, pages).load_page(0).language == expected


def test_language_of_a_grandparent():
    assert nested(mid=b"/Parent 2 0 R").load_page(1).language is None
    d = make_pdf(
        [
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 /Lang (it) >>",
            b"<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 3 0 R >>",
        ]
    )
    assert d.load_page(0).language == "it"


@pytest.mark.parametrize(
    "value, stored",
    [
        (None, None),
        ("", None),
        ("1en", None),
        ("EN-us", "(en)"),
        ("zh-TW", "(zh-Hant)"),
        ("deu-CH", "(deu)"),
    ],
)
def test_set_language(value, stored):
    d = one_page(b"/MediaBox [0 0 10 10] /Lang (xx)")
    p = d.load_page(0)
    if value is None:
        p.set_language()
    p.set_language(value)
    assert d.xref_get_key(3, "Lang") == stored
    assert p.language == (stored[1:-1] if stored else None)


# ---------------------------------------------------------------------------
# Optional content


@pytest.mark.parametrize(
    "page, expected",
    [(b"", 0), (b"/OC 4 0 R", 4), (b"/OC << /Type /OCG >>", 0), (b"/OC 4", 0)],
)
def test_get_oc(page, expected):
    assert one_page(page, extra=[b"<< /Type /OCG /Name (L) >>"]).load_page(0).get_oc() == expected


def test_get_oc_is_not_inherited():
    assert one_page(b"", b"/OC 4 0 R", extra=[b"<< /Type /OCG >>"]).load_page(0).get_oc() == 0


def test_set_oc():
    d = one_page(extra=[b"<< /Type /OCG /Name (L) >>"])
    p = d.load_page(0)
    p.set_oc(0)
    assert p.get_oc() == 0 and d.xref_get_key(3, "OC") is None
    p.set_oc(ocg=4)
    assert p.get_oc() == 4 and d.xref_get_key(3, "OC") == "4 0 R"
    for ocg, exc, text in ((99, RuntimeError, "bad xref"), (3, ValueError, "bad optional content: 'oc'")):
        with pytest.raises(exc, match=re.escape(text)):
            p.set_oc(ocg)
        assert p.get_oc() == 4
    p.set_oc(0)
    assert d.xref_get_key(3, "OC") is None
