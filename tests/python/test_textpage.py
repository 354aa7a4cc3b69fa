"""The TextPage class: its forms, search, text in a rectangle and between
points, the size statistic and the representation."""
import pytest

from pagewren import _core
from textpdf import make_pdf, text_at

HELLO = text_at(72, 720, b"Hello World")


def page_of(*contents, **kw):
    return _core.open_bytes(make_pdf(contents or [b""], **kw))[0]


def textpage(*contents, **kw):
    return page_of(*contents, **kw).get_textpage()


def test_cannot_be_constructed_from_python():
    with pytest.raises(TypeError):
        _core.TextPage()
    assert _core.TextPage.__doc__ in ("", None)
    assert _core.TextPage.__module__ == "pagewren._core"


@pytest.mark.parametrize(
    "mediabox, size",
    [(b"0 0 612 792", "612x792"), (b"0 0 595.5 842", "596x842"), (b"0 0 594.5 842", "594x842")],
)
def test_repr_and_size(mediabox, size):
    tp = textpage(HELLO + text_at(72, 400, b"x"), mediabox=mediabox)
    assert repr(tp).startswith("<pagewren._core.TextPage blocks=")
    assert repr(tp).endswith(f" {size}>")
    w, h = (float(v) for v in mediabox.split()[2:])
    assert (tp.width, tp.height) == (w, h)


def test_extract_methods_match_the_page_forms():
    page = page_of(HELLO + text_at(72, 500, b"second block"))
    tp = page.get_textpage()
    methods = {
        "extractText": "text", "extractWORDS": "words", "extractBLOCKS": "blocks", "extractDICT": "dict",
        "extractRAWDICT": "rawdict", "extractJSON": "json", "extractRAWJSON": "rawjson", "extractHTML": "html",
        "extractXHTML": "xhtml", "extractXML": "xml",
    }
    for method, option in methods.items():
        assert getattr(tp, method)() == page.get_text(option), method
        with pytest.raises(TypeError):
            getattr(tp, method)(1)
    assert tp.extractText() == "Hello World\nsecond block\n"


def test_page_backed_forms_use_their_own_default_flags():
    page = page_of(HELLO + b"q 100 0 0 50 72 500 cm /Im1 Do Q", images=True)
    # Built with flags that leave images out, the dictionary still has them
    # (its default is 71) and the blocks form still leaves them out (67).
    tp = page.get_textpage(flags=0)
    assert [b["type"] for b in tp.extractDICT()["blocks"]] == [0, 1]
    assert [b[6] for b in tp.extractBLOCKS()] == [0]


def test_blocks_and_words_keep_text_page_order():
    tp = textpage(text_at(72, 600, b"lower") + text_at(72, 700, b"upper"))
    blocks = tp.extractBLOCKS()
    assert [b[5] for b in blocks] == list(range(len(blocks)))
    words = tp.extractWORDS()
    assert [(w[5], w[6], w[7]) for w in words] == sorted((w[5], w[6], w[7]) for w in words)


def test_search():
    tp = textpage(HELLO + text_at(72, 500, b"hello again"))
    rects = tp.search("HELLO")
    quads = tp.search("hello", quads=True)
    assert len(rects) == len(quads) == 2
    for rect, quad in zip(rects, quads):
        assert len(rect) == 4 and len(quad) == 8
        xs, ys = quad[0::2], quad[1::2]
        assert rect == (min(xs), min(ys), max(xs), max(ys))
    assert tp.search("absent") == []


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda tp: tp.search("x", quads=None), TypeError, "'None' is not an instance of 'bool'"),
        (lambda tp: tp.search(3), TypeError, "'int' object is not an instance of 'str'"),
        (lambda tp: tp.extractTextbox([0, 0, 1, 1]), TypeError, "'list' object is not an instance of 'tuple'"),
        (lambda tp: tp.extractTextbox((0, 0, 1)), ValueError, "expected tuple of length 4, but got tuple of length 3"),
        (lambda tp: tp.extractTextbox((0, 0, 1, "a")), TypeError, None),
        (lambda tp: tp.extractSelection((0, 0), (1, 2, 3)), ValueError,
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda tp: tp.extractSelection((0, 0)), TypeError, None),
    ],
)
def test_argument_errors(call, exc, message):
    tp = textpage(HELLO)
    with pytest.raises(exc) as info:
        call(tp)
    if message:
        assert str(info.value) == message


def test_textbox_and_selection():
    tp = textpage(HELLO + text_at(72, 500, b"Far below"))
    assert tp.extractTextbox((0, 60, 612, 75)) == "Hello World"
    assert tp.extractTextbox((612, 75, 0, 60)) == "Hello World"  # normalised first
    assert tp.extractTextbox((0, 0, 10, 10)) == ""
    whole = tp.extractSelection((0, 0), (612, 792))
    assert "Hello World" in whole and "Far below" in whole
    assert "Far" not in tp.extractSelection((72, 65), (200, 70))


def test_poolsize():
    assert textpage(b"").poolsize() == 40
    # One block, one line, one span of 11 characters and 11 bytes of text.
    assert textpage(HELLO).poolsize() == 40 + 120 + 96 + 392 + 192 * 11 + 11


def test_extract_with_text_page_of_another_page_is_unchanged():
    doc = _core.open_bytes(make_pdf([HELLO, text_at(72, 720, b"Other")]))
    tp = doc[0].get_textpage()
    # The text page is used as it is, whichever page asks.
    assert doc[1].get_text(textpage=tp) == "Hello World\n"


IMGINFO_KEYS = ["number", "bbox", "transform", "width", "height", "colorspace", "cs-name", "xres", "yres", "bpc",
                "size", "has-mask"]


def test_extract_imginfo_of_an_image_drawn_twice():
    # /Im1 is a 1 x 1 gray image of one stored byte; it is drawn twice and an
    # inline image sits between the two.
    page = page_of(HELLO + b"q 100 0 0 50 72 500 cm /Im1 Do Q "
                   b"q 4 0 0 4 10 10 cm BI /W 2 /H 1 /CS /RGB /BPC 8 ID \x01\x02\x03\x04\x05\x06 EI Q "
                   b"q 20 0 0 10 300 100 cm /Im1 Do Q", images=True)
    infos = page.get_textpage().extractIMGINFO()
    assert [list(info) for info in infos] == [IMGINFO_KEYS] * 3
    first, inline, second = infos
    assert first == {"number": 0, "bbox": (72.0, 242.0, 172.0, 292.0), "transform": (100.0, 0.0, 0.0, 50.0, 72.0, 242.0),
                     "width": 1, "height": 1, "colorspace": 1, "cs-name": "DeviceGray", "xres": 96, "yres": 96,
                     "bpc": 8, "size": 1, "has-mask": False}
    assert second == dict(first, number=2, bbox=(300.0, 682.0, 320.0, 692.0),
                          transform=(20.0, 0.0, 0.0, 10.0, 300.0, 682.0))
    # An inline image has no listing row: no colour space and no size.
    assert inline["number"] == 1
    assert (inline["width"], inline["height"]) == (2, 1)
    assert (inline["colorspace"], inline["cs-name"], inline["bpc"], inline["size"]) == (0, "", 0, 0)
    for info in infos:
        assert all(isinstance(v, float) for v in info["bbox"] + info["transform"])
        assert type(info["has-mask"]) is bool


def test_extract_imginfo_describes_the_whole_page():
    page = page_of(HELLO + b"q 100 0 0 50 72 500 cm /Im1 Do Q", images=True)
    clipped = page.get_textpage(clip=(0, 0, 50, 50))
    assert [b["type"] for b in clipped.extractDICT()["blocks"]] == []
    assert [info["bbox"] for info in clipped.extractIMGINFO()] == [(72.0, 242.0, 172.0, 292.0)]
    assert page_of(HELLO, images=True).get_textpage().extractIMGINFO() == []


def test_extract_imginfo_releases_the_interpreter_lock(runs_without_gil):
    # Many placements of one image make the call slow enough to see another
    # thread run (text does not: the placements are found without laying
    # the text out).
    placements = b"".join(b"q 2 0 0 2 %d %d cm /Im1 Do Q\n" % (i % 600, i // 600) for i in range(40000))
    page = page_of(placements + b"q 10 0 0 10 5 5 cm /Im1 Do Q", images=True)
    tp = page.get_textpage()
    infos = runs_without_gil(tp.extractIMGINFO)
    assert len(infos) == 40001
    assert infos[0]["bbox"] == (0.0, 790.0, 2.0, 792.0)
    assert infos[-1]["bbox"] == (5.0, 777.0, 15.0, 787.0)
