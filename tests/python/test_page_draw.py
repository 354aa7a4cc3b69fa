"""Vector drawing from Python: the one-shot Page.draw_* methods and the Shape
recorder. Checks the operators written, the current-point rules, optional
content, dash patterns, the Shape lifecycle, rendering (pdftoppm) and qpdf."""
import re
import shutil

import pytest

import textpdf
from editpdf import content_numbers, last_content, new_doc, saved
from raster_compare import run_reference
from pagewren import _core

OCG = {100: b"<< /Type /OCG /Name (Layer) >>"}


def lines(data):
    return data.decode().splitlines()


def test_draw_line_writes_one_bracketed_stream():
    doc = new_doc(b"0 0 m 1 1 l S")
    page = doc[0]
    assert page.draw_line((10, 10), (100, 10)) is None
    assert lines(last_content(doc)) == ["q", "1 w", "0 0 0 RG", "10 782 m", "100 782 l", "S", "Q"]
    page.draw_line((10, 10), (100, 10), color=(0, 0, 1), width=2.5)
    # Each call brackets the earlier list again: [q, [q, old, Q, d1], Q, d2].
    assert len(content_numbers(doc)) == 7
    assert lines(last_content(doc))[1:3] == ["2.5 w", "0 0 1 RG"]


@pytest.mark.parametrize("call, expected", [
    (lambda p: p.draw_circle((100, 100), 50),
     ["q", "1 w", "0 0 0 RG", "150 692 m", "150 719.6142 127.6142 742 100 742 c",
      "72.3858 742 50 719.6142 50 692 c", "50 664.3858 72.3858 642 100 642 c",
      "127.6142 642 150 664.3858 150 692 c", "h", "S", "Q"]),
    (lambda p: p.draw_rect((10, 20, 110, 70), color=None, fill=(1, 0, 0)),
     ["q", "1 w", "1 0 0 rg", "10 722 100 50 re", "f", "Q"]),
    (lambda p: p.draw_rect((110, 70, 10, 20), fill=(1, 0, 0)),
     ["q", "1 w", "0 0 0 RG", "1 0 0 rg", "10 722 100 50 re", "B", "Q"]),
    (lambda p: p.draw_rect((10, 20, 110, 70), color=None),
     ["q", "1 w", "10 722 100 50 re", "n", "Q"]),
    (lambda p: p.draw_oval((0, 0, 20, 10), color=(2, -1, float("nan"))),
     ["q", "1 w", "1 0 0 RG", "20 787 m", "20 789.7614 15.5228 792 10 792 c",
      "4.4772 792 0 789.7614 0 787 c", "0 784.2386 4.4772 782 10 782 c",
      "15.5228 782 20 784.2386 20 787 c", "h", "S", "Q"]),
    (lambda p: p.draw_bezier((0, 0), (10, 0), (10, 10), (0, 10)),
     ["q", "1 w", "0 0 0 RG", "0 792 m", "10 792 10 782 0 782 c", "S", "Q"]),
    (lambda p: p.draw_polyline([(1, 1), (1, 1), (5, 1)]),
     ["q", "1 w", "0 0 0 RG", "1 791 m", "1 791 l", "5 791 l", "S", "Q"]),
    (lambda p: p.draw_polyline(((1, 1),)), ["q", "1 w", "0 0 0 RG", "1 791 m", "S", "Q"]),
])
def test_one_shot_shapes(call, expected):
    doc = new_doc()
    call(doc[0])
    assert lines(last_content(doc)) == expected


def test_huge_coordinates_stay_reals(tmp_path):
    # Whole numbers past 2^63 written as bare digits overflow a reader's
    # integers; they must keep a point.
    doc = new_doc()
    doc[0].draw_line((1e30, 1e19), (-3e20, 5))
    ops = lines(last_content(doc))
    assert ops[3].split() == ["1000000000000000019884624838656.0", "-10000000000000000000.0", "m"]
    assert ops[4].split() == ["-300000000000000000000.0", "787", "l"]
    saved(doc, tmp_path)


def test_filled_rect_renders_red(tmp_path):
    if not shutil.which("pdftoppm"):
        pytest.skip("pdftoppm missing")
    doc = new_doc()
    doc[0].draw_rect((10, 20, 110, 70), color=None, fill=(1, 0, 0))
    path = saved(doc, tmp_path)
    ppm = run_reference(["pdftoppm", "-r", "72", "-f", "1", "-l", "1", str(path)], capture_output=True,
                        check=True).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    width = int(m.group(1))
    at = m.end() + (45 * width + 60) * 3
    r, g, b = ppm[at:at + 3]
    assert r >= 253 and g <= 2 and b <= 2


@pytest.mark.parametrize("call, exc, text, param", [
    (lambda p: p.draw_line((0, 0), (10, 10), color=None), TypeError, "'None' is not an instance of 'tuple'", "color"),
    (lambda p: p.draw_line([0, 0], (10, 10)), TypeError, "'list' object is not an instance of 'tuple'", "p1"),
    (lambda p: p.draw_rect((0, 0, 10)), ValueError, "expected tuple of length 4, but got tuple of length 3", "rect"),
    (lambda p: p.draw_polyline("ab"), TypeError, "str", "points"),
    (lambda p: p.draw_polyline(5), TypeError, "'int' object is not an instance of 'Sequence'", "points"),
    (lambda p: p.draw_circle((0, 0), None), TypeError, None, "radius"),
])
def test_argument_conversion(call, exc, text, param):
    doc = new_doc()
    with pytest.raises(exc) as info:
        call(doc[0])
    if text:
        assert text in str(info.value)
    assert "while processing '%s'" % param in "".join(getattr(info.value, "__notes__", []))


# ---------------------------------------------------------------------------
# Shape


def test_shape_current_point_and_blocks():
    doc = new_doc()
    shape = doc[0].new_shape()
    shape.draw_line((0, 0), (10, 10))
    shape.draw_line((10, 10), (20, 10))  # joins: no second move
    shape.draw_rect((0, 0, 5, 5))  # forgets the current point
    shape.draw_line((10, 10), (20, 20))
    shape.draw_curve([(0, 0), (10, 0), (20, 10)])  # leaves it at its last point
    shape.draw_line((20, 10), (30, 30))
    shape.finish(color=(0, 1, 0), fill=(0, 0, 1), width=0.5, dashes="[3 2] 0", even_odd=True, close_path=True)
    shape.draw_curve([(1, 1), (2, 2)])
    shape.draw_curve([(1, 1)])
    shape.finish()
    shape.finish()
    shape.commit()
    assert lines(last_content(doc)) == [
        "q", "0.5 w", "[3 2] 0 d", "0 1 0 RG", "0 0 1 rg",
        "0 792 m", "10 782 l", "20 782 l",
        "0 787 5 5 re",
        "10 782 m", "20 772 l",
        "0 792 m", "1.6667 792 6.6667 793.6667 10 792 c", "13.3333 790.3333 18.3333 783.6667 20 782 c",
        "30 762 l",
        "h", "B*", "Q",
        "q", "1 w", "1 791 m", "2 790 l", "n", "Q",
        "q", "1 w", "n", "Q",
    ]


def test_shape_without_finish_strokes_black_and_empty_commit_writes_nothing():
    doc = new_doc()
    before = doc.xref_length()
    doc[0].new_shape().commit()
    assert doc.xref_length() == before
    shape = doc[0].new_shape()
    shape.draw_rect((10, 10, 20, 20))
    shape.draw_close()
    shape.commit(overlay=True)
    assert lines(last_content(doc)) == ["q", "1 w", "0 0 0 RG", "10 772 10 10 re", "h", "S", "Q"]


def test_shape_overlay_false_goes_beneath():
    doc = new_doc(b"0 0 m 5 5 l S")
    old = content_numbers(doc)
    shape = doc[0].new_shape()
    shape.draw_line((0, 0), (1, 1))
    shape.commit(overlay=False)
    numbers = content_numbers(doc)
    assert numbers[1:] == old and len(numbers) == 2
    assert doc.xref_stream(numbers[0]).startswith(b"q\n")


def test_shape_optional_content_and_its_errors():
    doc = new_doc(objects_extra=OCG)
    shape = doc[0].new_shape()
    for _ in range(2):
        shape.draw_line((0, 0), (1, 1))
        shape.finish(color=(0, 0, 0), oc=100)
    shape.commit()
    text = lines(last_content(doc))
    assert text.count("/OC /MC0 BDC") == 2 and text.count("EMC") == 2
    assert text[:2] == ["q", "/OC /MC0 BDC"] and text[-3:] == ["S", "EMC", "Q"]
    resources = doc.xref_get_key(doc[0].xref, "Resources")
    assert re.search(r"/Properties\s*<<\s*/MC0 100 0 R\s*>>", resources)

    for oc, exc, text in ((999999, RuntimeError, "bad xref"), (3, ValueError, "bad optional content: 'oc'")):
        before = content_numbers(doc)
        shape = doc[0].new_shape()
        shape.draw_line((0, 0), (1, 1))
        shape.finish(oc=oc)  # checked at commit only
        with pytest.raises(exc, match=re.escape(text)):
            shape.commit()
        assert content_numbers(doc) == before
        with pytest.raises(_core.PdfError, match="Shape already committed"):
            shape.draw_line((0, 0), (1, 1))


@pytest.mark.parametrize("dashes, written", [
    ("[3 2] 0", "[3 2] 0 d"),
    (" [ 3.50  2 ]  1.25 ", "[3.5 2] 1.25 d"),
    ("[] 0", "[] 0 d"),
    ("[] 0 d 1 0 0 rg 0 0 999 999 re f %", None),
    ("[3 -2] 0", None),
    ("[3 2]", None),
    ("[1e3] 0", None),
    ("[3 2) 0", None),
    ("", None),
])
def test_dashes_are_checked_and_normalised(dashes, written):
    doc = new_doc()
    shape = doc[0].new_shape()
    shape.draw_line((0, 0), (1, 1))
    if written is None:
        with pytest.raises(ValueError, match=re.escape("bad dashes: " + dashes)):
            shape.finish(color=(0, 0, 0), dashes=dashes)
        shape.finish()  # nothing was recorded by the refused call
        shape.commit()
        assert lines(last_content(doc)) == ["q", "1 w", "0 792 m", "1 791 l", "n", "Q"]
    else:
        shape.finish(color=(0, 0, 0), dashes=dashes)
        shape.commit()
        assert written in lines(last_content(doc))


def test_shape_lifecycle_and_conversion_order():
    doc = new_doc()
    shape = doc[0].new_shape()
    other = doc[0].new_shape()
    assert type(shape).__name__ == "Shape" and shape is not other
    with pytest.raises(OverflowError):
        shape.finish(oc=-1)
    with pytest.raises(TypeError) as info:
        shape.draw_line([0, 0], (1, 1))
    assert "while processing 'p1'" in "".join(info.value.__notes__)
    shape.commit()
    with pytest.raises(_core.PdfError, match="Shape already committed"):
        shape.draw_line((0, 0), (1, 1))
    with pytest.raises(_core.PdfError, match="Shape already committed"):
        shape.commit()
    with pytest.raises(TypeError):  # arguments are converted first
        shape.draw_line(None, None)
    with pytest.raises(TypeError):
        _core.Shape()


def test_drawing_survives_save(tmp_path):
    doc = new_doc(textpdf.text_at(72, 700, b"Hello"))
    page = doc[0]
    page.draw_line((10, 10), (100, 10))
    page.draw_circle((300, 300), 40, fill=(0, 1, 0))
    shape = page.new_shape()
    shape.draw_polyline([(0, 0), (50, 50), (100, 0)])
    shape.finish(color=(1, 0, 0), dashes="[2] 0")
    shape.commit()
    path = saved(doc, tmp_path)
    again = _core.open(str(path))
    assert "Hello" in again[0].get_text()
    assert again[0].read_contents().count(b"\nq\n") >= 1
