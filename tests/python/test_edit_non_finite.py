"""Editing calls refuse NaN and infinite numbers before they change the
document: no point at 0, no 309-digit rectangle, no singular matrix."""
import math

import pytest

import textpdf
from editpdf import last_content
from pagewren import _core

NAN, INF = math.nan, math.inf


def doc_with_inherited_box():
    """Two pages whose /MediaBox sits on the tree root, so a box setter that
    flattened the tree before refusing would change the file."""
    return _core.open_bytes(textpdf.make_pdf([b"", b""], mediabox=b"0 0 612 792",
                                             pages_extra=b" /Rotate 0"))


def source():
    return _core.open_bytes(textpdf.make_pdf([textpdf.text_at(72, 700, b"source")]))


def shape_call(method, *args):
    def call(page):
        shape = page.new_shape()
        getattr(shape, method)(*args)
    return call


# (label, call on page 0, arguments with `bad` in place of one number)
CALLS = [
    ("insert_text point", lambda p, v: p.insert_text((v, 100), "x")),
    ("insert_text fontsize", lambda p, v: p.insert_text((72, 100), "x", fontsize=v)),
    ("insert_textbox rect", lambda p, v: p.insert_textbox((72, 72, v, 300), "x")),
    ("insert_textbox fontsize", lambda p, v: p.insert_textbox((72, 72, 300, 300), "x", fontsize=v)),
    ("draw_line", lambda p, v: p.draw_line((0, 0), (v, 10))),
    ("draw_line width", lambda p, v: p.draw_line((0, 0), (10, 10), width=v)),
    ("draw_rect", lambda p, v: p.draw_rect((0, v, 10, 10))),
    ("draw_circle center", lambda p, v: p.draw_circle((v, 50), 10)),
    ("draw_circle radius", lambda p, v: p.draw_circle((50, 50), v)),
    ("draw_oval", lambda p, v: p.draw_oval((0, 0, 10, v), fill=(1, 0, 0))),
    ("draw_bezier", lambda p, v: p.draw_bezier((0, 0), (1, 1), (2, v), (3, 3))),
    ("draw_polyline", lambda p, v: p.draw_polyline([(0, 0), (5, 5), (v, 0)])),
    ("Shape.draw_line", lambda p, v: shape_call("draw_line", (0, 0), (10, v))(p)),
    ("Shape.draw_rect", lambda p, v: shape_call("draw_rect", (v, 0, 10, 10))(p)),
    ("Shape.draw_circle", lambda p, v: shape_call("draw_circle", (50, 50), v)(p)),
    ("Shape.draw_oval", lambda p, v: shape_call("draw_oval", (0, 0, v, 10))(p)),
    ("Shape.draw_bezier", lambda p, v: shape_call("draw_bezier", (v, 0), (1, 1), (2, 2), (3, 3))(p)),
    ("Shape.draw_polyline", lambda p, v: shape_call("draw_polyline", [(0, 0), (0, v)])(p)),
    ("Shape.draw_curve", lambda p, v: shape_call("draw_curve", [(0, 0), (5, 5), (v, 0)])(p)),
    ("Shape.finish width", lambda p, v: shape_call("finish", (0, 0, 0), None, v)(p)),
    ("insert_image", lambda p, v: p.insert_image((0, 0, v, 10), stream=bytes(12), width=2, height=2)),
    ("show_pdf_page", lambda p, v: p.show_pdf_page((0, 0, 306, v), source(), 0)),
    ("insert_link goto", lambda p, v: p.insert_link({"kind": 1, "from": (0, 0, v, 10), "page": 1})),
    ("insert_link uri", lambda p, v: p.insert_link({"kind": 2, "from": (v, 0, 10, 10), "uri": "https://x"})),
    ("set_mediabox", lambda p, v: p.set_mediabox((0, 0, v, 500))),
    ("set_cropbox", lambda p, v: p.set_cropbox((0, v, 300, 500))),
    ("set_artbox", lambda p, v: p.set_artbox((v, 0, 300, 500))),
    ("set_bleedbox", lambda p, v: p.set_bleedbox((0, 0, 300, v))),
    ("set_trimbox", lambda p, v: p.set_trimbox((0, 0, v, 500))),
]


@pytest.mark.parametrize("bad", [NAN, INF, -INF], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("label, call", CALLS, ids=[c[0] for c in CALLS])
def test_non_finite_numbers_are_refused_and_change_nothing(label, call, bad):
    doc = doc_with_inherited_box()
    before = doc.tobytes()
    with pytest.raises(_core.PdfError, match="non-finite number"):
        call(doc[0], bad)
    assert doc.tobytes() == before, label


@pytest.mark.parametrize("label, call", CALLS, ids=[c[0] for c in CALLS])
def test_finite_numbers_still_work(label, call):
    # The same calls with an ordinary number: the check refuses only what it
    # should, and each call edits the page as before.
    doc = doc_with_inherited_box()
    before = doc.tobytes()
    call(doc[0], 40.0)
    if not label.startswith("Shape."):  # a Shape writes on commit
        assert doc.tobytes() != before, label


def test_a_shape_keeps_its_good_calls_after_a_refused_one():
    doc = doc_with_inherited_box()
    page = doc[0]
    shape = page.new_shape()
    shape.draw_line((0, 0), (100, 100))
    with pytest.raises(_core.PdfError, match="non-finite number"):
        shape.draw_line((0, 0), (NAN, 100))
    with pytest.raises(_core.PdfError, match="non-finite number"):
        shape.finish(color=(1, 0, 0), width=INF)
    shape.finish(color=(1, 0, 0), width=2)
    shape.commit()
    content = last_content(doc)
    assert b"2 w\n1 0 0 RG\n0 792 m\n100 692 l\nS\n" in content
    assert b"nan" not in content.lower() and b"inf" not in content.lower()
