"""Page.get_drawings and Page.get_cdrawings: the dict of each painted path,
the display-space transform, and the paths judged against pdfminer on
generated and real pages."""
import collections
import re

import pytest

from pagewren import _core
from docpdfs import real_pdfs, skip_note
from textpdf import make_pdf

KEYS = ["type", "rect", "color", "fill", "width", "dashes", "closePath", "even_odd", "items"]


def page_of(content, mediabox=b"0 0 612 792", page_extra=b""):
    return _core.open_bytes(make_pdf([content], mediabox=mediabox, page_extra=page_extra))[0]


def test_pages_without_paths():
    for content in (b"", b"BT /F1 12 Tf 72 720 Td (text) Tj ET", b"0 0 m 10 10 l n", b"q 1 0 0 1 5 5 cm Q"):
        page = page_of(content)
        assert page.get_drawings() == [] and page.get_cdrawings() == []


def test_paths_at_infinity_are_left_out():
    # A matrix past the range of doubles puts points at infinity (and NaN
    # where infinities meet): such paths are not listed; the others are.
    page = page_of(b"q 1e308 0 0 1e308 0 0 cm 10 10 5 5 re f 0 0 m 10 10 l S "
                   b"1e308 0 0 1e308 0 0 cm 0 0 1 1 re f Q 1 2 3 4 re f")
    for drawings in (page.get_drawings(), page.get_cdrawings()):
        assert [d["items"][0][0] for d in drawings] == ["re"]
    assert page.get_cdrawings()[0]["rect"] == (1.0, 2.0, 4.0, 6.0)


def test_red_rectangle_filled_and_stroked():
    page = page_of(b"1 0 0 RG 1 0 0 rg 3 w 10 20 30 40 re B")
    (d,) = page.get_cdrawings()
    assert list(d) == KEYS
    assert d == {"type": "fs", "rect": (10.0, 20.0, 40.0, 60.0), "color": (1.0, 0.0, 0.0),
                 "fill": (1.0, 0.0, 0.0), "width": 3.0, "dashes": "", "closePath": False, "even_odd": False,
                 "items": [("re", (10.0, 20.0, 40.0, 60.0))]}
    (top,) = page.get_drawings()
    assert list(top) == KEYS
    assert top["rect"] == (10.0, 732.0, 40.0, 772.0)
    assert top["items"] == [("re", (10.0, 732.0, 40.0, 772.0))]


@pytest.mark.parametrize("content, expected", [
    (b"0 0 1 rg 0 0 m 10 0 l 10 10 l f", {"type": "f", "color": None, "fill": (0.0, 0.0, 1.0)}),
    (b"0.5 G 0 0 m 10 0 l S", {"type": "s", "color": (128 / 255, 128 / 255, 128 / 255), "fill": None}),
    (b"0 0 m 10 0 l 10 10 l h f*", {"type": "f", "closePath": True, "even_odd": True}),
    (b"0 0 m 10 0 l 10 10 l s", {"type": "s", "closePath": True}),
    (b"[3 1] 2 d 0 0 m 10 0 l S", {"dashes": "[3 1] 2"}),
    (b"0 0 m 10 20 30 40 50 0 c S", {"items": [("c", (0.0, 0.0), (10.0, 20.0), (30.0, 40.0), (50.0, 0.0))],
                                     "rect": (0.0, 0.0, 50.0, 40.0)}),
    (b"2 0 0 2 5 5 cm 0 0 m 10 0 l S", {"items": [("l", (5.0, 5.0), (25.0, 5.0))], "width": 1.0}),
])
def test_path_records(content, expected):
    (d,) = page_of(content).get_cdrawings()
    for key, value in expected.items():
        assert d[key] == pytest.approx(value) if isinstance(value, tuple) else d[key] == value, key


def test_display_space_of_an_unrotated_page():
    page = page_of(b"0 0 m 100 0 l S")
    assert page.get_cdrawings()[0]["items"] == [("l", (0.0, 0.0), (100.0, 0.0))]
    assert page.get_drawings()[0]["items"] == [("l", (0.0, 792.0), (100.0, 792.0))]


@pytest.mark.parametrize("rotate, expected", [
    (0, (100.0, 742.0)), (90, (50.0, 100.0)), (180, (512.0, 50.0)), (270, (742.0, 512.0)),
    (-90, (742.0, 512.0)), (45, (100.0, 742.0)),
])
def test_display_space_follows_the_rotation(rotate, expected):
    page = page_of(b"7 w 100 50 m 100 50 l S", page_extra=b"/Rotate %d" % rotate)
    (user,) = page.get_cdrawings()
    (shown,) = page.get_drawings()
    assert user["items"][0][1] == (100.0, 50.0)
    assert shown["items"][0][1] == expected
    assert shown["width"] == user["width"] == 7.0


def test_display_space_starts_at_the_crop_box():
    page = page_of(b"150 250 m 160 260 l S", page_extra=b"/CropBox [100 200 400 500]")
    assert page.get_drawings()[0]["items"] == [("l", (50.0, 250.0), (60.0, 240.0))]
    assert page.get_drawings()[0]["rect"] == (50.0, 240.0, 60.0, 250.0)


def test_each_call_builds_new_objects():
    page = page_of(b"0 0 m 10 0 l S")
    a, b = page.get_drawings(), page.get_drawings()
    assert a == b and a[0] is not b[0] and a[0]["items"] is not b[0]["items"]
    with pytest.raises(TypeError):
        page.get_drawings(1)
    with pytest.raises(TypeError):
        page.get_cdrawings(matrix=None)


def test_drawings_release_the_interpreter_lock(runs_without_gil):
    ops = b"".join(b"%d %d m %d %d l %d %d 5 5 re B\n" % (i % 600, i % 700, i % 500 + 9, i % 300, i % 40, i % 90)
                   for i in range(120_000))
    page = page_of(ops)
    assert len(runs_without_gil(page.get_drawings)) == 120_000
    assert len(runs_without_gil(page.get_cdrawings)) == 120_000


# ---------------------------------------------------------------------------
# Against pdfminer: the rect of every path equals the box pdfminer gives the
# same path, as multisets within 0.01, on pages whose media box starts at
# (0, 0) (pdfminer's coordinates) and whose paths have one subpath each.
# pdfminer spans a curve's box by its end points alone, while ours includes
# the control points (the curve stays inside their hull, not inside its end
# points' box), so the curves compared keep their control points inside.

pdfminer_high = pytest.importorskip("pdfminer.high_level")
from pdfminer.layout import LAParams, LTCurve  # noqa: E402  (pdfminer's line and rect derive from it)


def pdfminer_boxes(path_or_file, page_index):
    boxes = []

    def walk(item):
        if isinstance(item, LTCurve):
            boxes.append(item.bbox)
        for child in getattr(item, "_objs", []):
            walk(child)

    for page in pdfminer_high.extract_pages(path_or_file, page_numbers=[page_index], laparams=LAParams()):
        walk(page)
    return boxes


def same_boxes(ours, theirs):
    """Equal as multisets, each coordinate within 0.01."""
    if len(ours) != len(theirs):
        return False
    left = sorted(ours)
    for box in sorted(theirs):
        match = next((o for o in left if all(abs(a - b) <= 0.01 for a, b in zip(o, box))), None)
        if match is None:
            return False
        left.remove(match)
    return True


GENERATED = [
    b"0 0 m 100 0 l S 1 0 0 rg 10 20 30 40 re f 5 5 m 50 60 l 90 5 l h B",
    b"q 0.5 0 0 0.5 100 100 cm 0 0 m 200 300 l S 0 0 100 100 re S Q 300 300 m 310 310 320 380 330 400 c S",
    b"10 10 m 20 15 v 30 30 l 40 35 40 40 y S",
    b"q 0 1 -1 0 400 0 cm 10 10 m 50 10 l 50 40 l 10 40 l h f Q 2 w 1 1 m 600 780 l S",
    b"0 0 m 10 10 l 20 0 l 30 10 l 40 0 l S 100 100 m 100 200 l f 200 200 m 250 200 l 250 250 l 200 250 l f",
]


@pytest.mark.parametrize("content", GENERATED)
def test_rects_match_pdfminer_on_generated_pages(tmp_path, content):
    path = tmp_path / "paths.pdf"
    path.write_bytes(make_pdf([content + b"\n"]))  # pdfminer drops a last operator at the end of the data
    ours = [d["rect"] for d in _core.open(str(path))[0].get_cdrawings()]
    assert ours
    assert same_boxes(ours, pdfminer_boxes(str(path), 0))


PAINT = re.compile(rb"^(S|s|f|F|f\*|B|B\*|b|b\*)$")


def single_subpath_pages(path, limit):
    """Indices of pages with a media box at (0, 0), no rotation, no form
    XObjects, no inline images and no curves, at least one painted path and
    exactly one subpath per path."""
    pikepdf = pytest.importorskip("pikepdf")
    found = []
    with pikepdf.open(path) as pdf:
        for index, page in enumerate(pdf.pages):
            if len(found) >= limit:
                break
            box = [float(v) for v in page.mediabox]
            if box[0] != 0 or box[1] != 0 or int(page.obj.get("/Rotate", 0)) % 360:
                continue
            xobjects = page.resources.get("/XObject", {})
            if any(x.get("/Subtype") == "/Form" for _, x in xobjects.items()):
                continue
            starts = 0
            painted = 0
            ok = True
            for operands, op in pikepdf.parse_content_stream(page):
                name = bytes(op)
                if name in (b"m", b"re"):
                    starts += 1
                elif PAINT.match(name) or name == b"n":
                    if starts != 1:
                        ok = False
                        break
                    painted += name != b"n"
                    starts = 0
                elif name in (b"BI", b"c", b"v", b"y"):
                    ok = False
                    break
            if ok and painted:
                found.append(index)
    return found


@pytest.mark.real_files
def test_rects_match_pdfminer_on_real_pages(tmp_path):
    checked = 0
    for path in real_pdfs(tmp_path, limit=12):
        try:
            pages = single_subpath_pages(path, limit=3)
        except Exception:  # a file pikepdf refuses is no judge
            continue
        doc = _core.open(str(path))
        for index in pages:
            ours = [d["rect"] for d in doc[index].get_cdrawings()]
            theirs = pdfminer_boxes(str(path), index)
            assert same_boxes(ours, theirs), (path, index, collections.Counter(map(len, (ours, theirs))))
            checked += 1
    if not checked:
        pytest.skip("no real page with single-subpath paths; " + skip_note())
