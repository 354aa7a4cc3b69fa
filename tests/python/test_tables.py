"""Page.find_tables, TableFinder and Table: generated ruled pages, the text
strategy, rotation, real producers (LaTeX, groff tbl, reportlab) judged
against pdftotext's words, the finder's sequence behaviour, and hostile
pages run in a subprocess under time and memory limits; cell records and
the Markdown and HTML renderings, read back by cmark-gfm and html.parser."""
import gc
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import pagewren
from docpdfs import real_pdfs, skip_note
from tablepdf import (TableHtml, cmark_table, expected_grid, grid, grid_page, have, pdftotext_words, segment,
                      words_in_cells)
from textpdf import make_pdf, text_at

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "tables"
HERE = pathlib.Path(__file__).resolve().parent


def tables_of(pdf, **kw):
    doc = pagewren.open_bytes(pdf)
    return doc[0].find_tables(**kw)


# ---- generated pages ----

def test_grid_of_separate_segments():
    finder = tables_of(grid_page())
    assert len(finder) == 1
    t = finder[0]
    assert (t.row_count, t.col_count) == (2, 3)
    assert t.bbox == (100.0, 92.0, 400.0, 192.0)
    assert t.cols == [100.0, 200.0, 300.0, 400.0]
    assert t.rows == [92.0, 142.0, 192.0]
    assert [s[:4] for s in t.spans] == [(r, c, 1, 1) for r in range(2) for c in range(3)]
    assert t.spans[0][4] == (100.0, 92.0, 200.0, 142.0)
    assert t.header == ["r0c0", "r0c1", "r0c2"]
    assert t.extract() == [["r0c0", "r0c1", "r0c2"], ["r1c0", "r1c1", "r1c2"]]
    assert t.cells[1][2] == (300.0, 142.0, 400.0, 192.0)
    assert repr(t) == "<pagewren._core.Table 2x3>"
    assert repr(finder) == "<pagewren._core.TableFinder tables=1>"


@pytest.mark.parametrize("content, shapes", [
    (b"100 600 200 100 re S\n", []),
    (b"100 600 200 100 re S 300 600 200 100 re S\n", [(1, 2)]),
    (b"100 600 200 100 re S 100 500 200 100 re S\n", []),
    (grid((100, 200, 300), (700, 650)) + grid((100, 200, 300), (400, 350, 300)), [(1, 2), (2, 2)]),
    (b"100 700 m 500 700 l S 100 650 m 500 650 l S\n", []),
], ids=["one box", "side by side", "stacked", "two grids", "rules only"])
def test_boxes_and_grids(content, shapes):
    finder = tables_of(make_pdf([content]))
    assert [(t.row_count, t.col_count) for t in finder] == shapes
    tops = [t.bbox[1] for t in finder]
    assert tops == sorted(tops)  # the upper table first


def test_min_line_length():
    assert len(tables_of(grid_page(), min_line_length=1000)) == 0


def test_divider_missing_in_first_row():
    xs, ys = (100, 200, 300, 400), (700, 650, 600)
    page = make_pdf([grid(xs, ys, skip={(200, 650, 700)}) + words_in_cells(xs, ys)])
    t = tables_of(page)[0]
    assert t.spans[0][:4] == (0, 0, 1, 2)
    assert t.cells[0][1] is None
    assert t.extract()[0][1] is None
    assert t.extract()[0][0] == "r0c0 r0c1"
    assert t.header == ["r0c0 r0c1", None, "r0c2"]


def two_by_two_words():
    # Left edges 0 and 100, centres 10 apart.
    return make_pdf([text_at(0, 700, b"a", 8) + text_at(100, 700, b"b", 8) +
                     text_at(0, 690, b"c", 8) + text_at(100, 690, b"d", 8)])


@pytest.mark.parametrize("strategy", ["text", "TEXT", "Text"])
def test_text_strategy(strategy):
    finder = tables_of(two_by_two_words(), strategy=strategy)
    assert len(finder) == 1
    t = finder[0]
    assert (t.row_count, t.col_count) == (2, 2)
    assert t.extract() == [["a", "b"], ["c", "d"]]


@pytest.mark.parametrize("strategy", ["lines_strict", "LINES_STRICT", "grid", "", "lines"])
def test_other_strategies_are_lines(strategy):
    reference = tables_of(grid_page())[0]
    t = tables_of(grid_page(), strategy=strategy)[0]
    assert (t.bbox, t.spans) == (reference.bbox, reference.spans)
    assert len(tables_of(two_by_two_words(), strategy=strategy)) == 0


def test_argument_conversion():
    page = pagewren.open_bytes(grid_page())[0]
    with pytest.raises(TypeError) as err:
        page.find_tables(snap_tolerance=None)
    assert any("while processing 'snap_tolerance'" in n for n in getattr(err.value, "__notes__", []))
    with pytest.raises(TypeError):
        page.find_tables(strategy=None)
    with pytest.raises(TypeError):
        page.find_tables("lines")  # keyword-only
    assert len(page.find_tables(snap_tolerance=2)) == 1
    assert len(page.find_tables(line_max_thickness=True)) == 1  # anything float() takes


def test_rotated_page():
    xs, ys = (100, 200, 300, 400), (700, 650, 600)
    content = grid(xs, ys) + words_in_cells(xs, ys)
    upright = tables_of(make_pdf([content]))[0]
    turned = tables_of(make_pdf([content], page_extra=b"/Rotate 90"))
    assert len(turned) == 1
    t = turned[0]
    assert t.bbox == (600.0, 100.0, 700.0, 400.0)
    assert (t.row_count, t.col_count) == (3, 2)
    a, b = upright.extract(), t.extract()
    for r in range(2):
        for c in range(3):
            assert b[c][1 - r] == a[r][c]


# Cells of several words: the grid follows the page as displayed, and each
# cell reads in its text's own direction, whichever way the page is turned
# (slot (r, c) of the upright table stands at the slot the turn moves it to).
TURNS = {
    90: lambda r, c, rows, cols: (c, rows - 1 - r),
    180: lambda r, c, rows, cols: (rows - 1 - r, cols - 1 - c),
    270: lambda r, c, rows, cols: (cols - 1 - c, r),
}


@pytest.mark.parametrize("turn", sorted(TURNS))
def test_turned_page_cells_read_as_upright(turn):
    xs, ys = (100, 250, 400), (700, 650, 600)
    content = grid(xs, ys) + text_at(108, 670, b"Vatican City") + text_at(258, 670, b"(EUR) Euro") + \
        text_at(108, 620, b"San Marino") + text_at(258, 620, b"agreement on")
    upright = tables_of(make_pdf([content]))[0].extract()
    assert upright == [["Vatican City", "(EUR) Euro"], ["San Marino", "agreement on"]]
    turned = tables_of(make_pdf([content], page_extra=b"/Rotate %d" % turn))
    assert len(turned) == 1
    cells = turned[0].extract()
    for r in range(2):
        for c in range(2):
            tr, tc = TURNS[turn](r, c, 2, 2)
            assert cells[tr][tc] == upright[r][c], (turn, r, c)


def test_characters_count_in_the_cell_holding_them():
    # Text set right up to a rule runs on into the next cell with no space:
    # each character is read in the cell that holds its centre.
    xs, ys = (100, 250, 400), (700, 650, 600)
    end = 250 - 57.36 - 0.3  # "agreement" in 12 pt Helvetica ends just before the rule
    content = grid(xs, ys) + text_at(end, 670, b"agreementon") + text_at(258, 620, b"x")
    for turn in (0, 180):
        page = pagewren.open_bytes(make_pdf([content], page_extra=b"/Rotate %d" % turn))[0]
        (table,) = page.find_tables()
        cells = table.extract()
        row = cells[0] if turn == 0 else cells[1][::-1]
        assert row == ["agreement", "on"], turn


# ---- real producers, against pdftotext's words ----

def groff_allbox(tmp_path):
    if not have("groff"):
        pytest.skip("groff is not installed")
    src = tmp_path / "allbox.tr"
    src.write_text(".TS\nallbox;\nl l l.\nA1\tB1\tC1\nA2\tB2\tC2\nA3\tB3\tC3\n.TE\n")
    out = tmp_path / "allbox.pdf"
    with open(out, "wb") as f:
        run = subprocess.run(["groff", "-t", "-Tpdf", str(src)], stdout=f, stderr=subprocess.PIPE)
    if run.returncode != 0 or out.stat().st_size == 0:
        pytest.skip("groff has no PDF output device here")
    return out


def reportlab_grid(tmp_path):
    platypus = pytest.importorskip("reportlab.platypus")
    colors = pytest.importorskip("reportlab.lib.colors")
    out = tmp_path / "grid.pdf"
    table = platypus.Table([["A1", "B1", "C1"], ["A2", "B2", "C2"], ["A3", "B3", "C3"]])
    table.setStyle(platypus.TableStyle([("GRID", (0, 0), (-1, -1), 0.5, colors.black)]))
    platypus.SimpleDocTemplate(str(out)).build([table])
    return out


def latex_tabular(tmp_path):
    return FIXTURES / "latex_tabular.pdf"


@pytest.mark.parametrize("make, shape, spans", [
    (latex_tabular, (4, 3), 11),
    (groff_allbox, (3, 3), 9),
    (reportlab_grid, (3, 3), 9),
], ids=["latex", "groff", "reportlab"])
def test_real_producers(tmp_path, make, shape, spans):
    path = make(tmp_path)
    finder = pagewren.open(str(path))[0].find_tables()
    assert len(finder) == 1
    t = finder[0]
    assert (t.row_count, t.col_count) == shape
    assert len(t.spans) == spans
    assert t.extract() == expected_grid(t, pdftotext_words(path))


def test_latex_tabular_structure():
    t = pagewren.open(str(FIXTURES / "latex_tabular.pdf"))[0].find_tables()[0]
    assert t.header == ["Name", "Qty", "Unit"]
    assert (3, 0, 1, 2) in [s[:4] for s in t.spans]
    assert t.extract() == [["Name", "Qty", "Unit"], ["Apple", "12", "kg"], ["Pear", "7", "box"],
                           ["Total weight", None, "19"]]


# ---- TableFinder as a sequence ----

def test_finder_without_tables():
    finder = tables_of(make_pdf([text_at(100, 700, b"no tables here")]))
    assert len(finder) == 0
    assert finder.tables == []
    assert list(finder) == []
    assert repr(finder) == "<pagewren._core.TableFinder tables=0>"
    with pytest.raises(IndexError, match="^table index out of range$"):
        finder[0]


def test_finder_indexing_and_iteration():
    finder = tables_of(make_pdf([grid((100, 200, 300), (700, 650)) + grid((100, 200, 300), (400, 350))]))
    assert len(finder) == 2
    with pytest.raises(OverflowError):
        finder[-1]
    with pytest.raises(TypeError):
        finder["0"]
    with pytest.raises(IndexError):
        finder[2]
    first, again = finder[0], finder[0]
    assert first is not again and first.bbox == again.bbox
    assert [t.bbox for t in finder] == [t.bbox for t in finder.tables]
    assert finder.tables[0] is not finder.tables[0]
    assert [name for name in dir(finder) if not name.startswith("_")] == ["tables"]


def test_tables_outlive_their_document():
    doc = pagewren.open_bytes(make_pdf([grid((100, 200, 300), (700, 650)) + words_in_cells((100, 200, 300), (700, 650)) +
                                        grid((100, 200, 300), (400, 350)) + words_in_cells((100, 200, 300), (400, 350))]))
    finder = doc[0].find_tables()
    upper, lower = finder.tables
    del finder, upper
    if hasattr(doc, "close"):
        doc.close()
    del doc
    gc.collect()
    assert lower.extract() == [["r0c0", "r0c1"]]


def test_classes_cannot_be_constructed():
    for cls in (pagewren._core.TableFinder, pagewren._core.Table):
        with pytest.raises(TypeError):
            cls()


def test_finding_releases_the_interpreter_lock(runs_without_gil):
    # A ruled grid of 799 x 799 cells keeps the finder busy long enough
    # (about 0.3 s on a fast machine; 499 x 499 took under the probe's
    # 80 ms once the allocator had memory at hand).
    lines = [10 + 10 * i for i in range(800)]
    ops = b"".join(segment(10, y, 8000, y) + segment(y, 10, y, 8000) for y in lines)
    page = pagewren.open_bytes(make_pdf([ops], mediabox=b"0 0 8010 8010"))[0]
    finder = runs_without_gil(page.find_tables)
    assert len(finder) == 1 and finder[0].row_count == 799


# ---- hostile pages ----

HOSTILE = textwrap.dedent("""
    import math, sys
    sys.path.insert(0, {here!r})
    import pagewren
    from textpdf import make_pdf, text_at
    from tablepdf import segment, grid
    case = {case!r}
    box = b"0 0 14400 14400"
    kw = {{}}
    if case == "rules and ticks":
        ops = b"".join(segment(0, 10 * i, 14400, 10 * i) + segment(10 * i + 5, 0, 10 * i + 5, 4) for i in range(1000))
        ops += segment(0, 0, 0, 10000)
    elif case == "rules 4 apart":
        ops = b"".join(segment(0, 4 * i, 14400, 4 * i) + segment(4 * i, 0, 4 * i, 14400) for i in range(3601))
    elif case == "diagonal words":
        ops = b"".join(text_at(7 * i, 14000 - 7 * i, b"w", 5) for i in range(2000))
        kw = {{"strategy": "text"}}
    elif case == "huge scale":
        big = b"1" + b"0" * 300 + b".0"  # 1e300, written out as PDF wants it
        ops = big + b" 0 0 " + big + b" 0 0 cm " + grid((1, 2, 3), (1, 2, 3))
    elif case == "odd options":
        ops = grid((100, 200, 300), (700, 650, 600))
    page = pagewren.open_bytes(make_pdf([ops], mediabox=box))[0]
    if case == "odd options":
        for v in (math.nan, -1.0, math.inf):
            for name in ("line_max_thickness", "snap_tolerance", "min_line_length"):
                f = page.find_tables(**{{name: v}})
                assert type(f).__name__ == "TableFinder"
        f = page.find_tables(strategy="text", snap_tolerance=math.nan)
    else:
        f = page.find_tables(**kw)
    assert type(f).__name__ == "TableFinder"
    # The peak resident size of this process alone (the usage counters keep
    # the parent's peak across exec).
    peak = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:"))
    print(len(f), peak)
""")


@pytest.mark.parametrize("case", ["rules and ticks", "rules 4 apart", "diagonal words", "huge scale", "odd options"])
def test_hostile_pages(case):
    script = HOSTILE.format(here=str(HERE), case=case)
    env = dict(os.environ)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60, env=env)
    assert run.returncode == 0, run.stderr
    count, rss_kb = map(int, run.stdout.split())
    assert rss_kb < 1 << 20  # under 1 GB
    if case in ("rules 4 apart", "diagonal words"):
        assert count == 0


# ---- records and renderings ----

def test_table_members():
    t = tables_of(grid_page())[0]
    public = sorted(n for n in dir(t) if not n.startswith("_"))
    assert public == ["bbox", "cell_records", "cells", "col_count", "cols", "extract", "header", "row_count",
                      "rows", "spans", "to_html", "to_markdown"]
    methods = [n for n in public if callable(getattr(t, n))]
    assert methods == ["extract", "to_html", "to_markdown"]
    for name in methods:
        assert getattr(pagewren._core.Table, name).__text_signature__ == "($self)"
    finder = tables_of(grid_page())
    assert [n for n in dir(finder) if not n.startswith("_")] == ["tables"]
    for slot in ("__len__", "__getitem__", "__iter__", "__repr__"):
        assert slot in type(finder).__dict__


def test_cell_records():
    t = tables_of(grid_page())[0]
    records = t.cell_records
    assert records[0] == (0, 0, 1, 1, (100.0, 92.0, 200.0, 142.0), "r0c0")
    assert [r[:5] for r in records] == t.spans
    # A grid without words: every text None.
    bare = tables_of(make_pdf([grid((100, 200, 300, 400), (700, 650, 600))]))[0]
    assert [r[5] for r in bare.cell_records] == [None] * 6
    # A page with words but an empty cell: "".
    xs, ys = (100, 200, 300), (700, 650)
    page = make_pdf([grid(xs, ys) + text_at(110, 670, b"only")])
    assert [r[5] for r in tables_of(page)[0].cell_records] == ["only", ""]


def test_latex_renderings():
    t = pagewren.open(str(FIXTURES / "latex_tabular.pdf"))[0].find_tables()[0]
    assert t.to_html() == (
        "<table><tr><th>Name</th><th>Qty</th><th>Unit</th></tr><tr><td>Apple</td><td>12</td><td>kg</td></tr>"
        "<tr><td>Pear</td><td>7</td><td>box</td></tr><tr><td colspan=\"2\">Total weight</td><td>19</td></tr>"
        "</table>")
    assert t.to_markdown().endswith("| Total weight |  | 19 |\n")
    assert t.to_markdown().startswith("| Name | Qty | Unit |\n| --- | --- | --- |\n")


def check_renderings(t, texts=True):
    """The table's Markdown read back by cmark-gfm and its HTML by html.parser
    agree with its shape, and with `texts` also with its cell texts (page
    text may carry Markdown of its own, which is passed on as it is)."""
    if have("cmark-gfm") and t.row_count and t.col_count:
        read = cmark_table(t.to_markdown())
        assert read is not None
        assert len(read) == t.row_count
        assert all(len(row) == t.col_count for row in read)
        if texts:
            expected = [[(cell or "").strip() for cell in row] for row in t.extract()]
            assert [[c.strip() for c in row] for row in read] == expected
    html = TableHtml(t.to_html())
    assert len(html.rows) == t.row_count
    if t.row_count:
        assert html.slots_per_row() == [t.col_count] * t.row_count


@pytest.mark.parametrize("make", [latex_tabular, groff_allbox, reportlab_grid], ids=["latex", "groff", "reportlab"])
def test_renderings_read_back(tmp_path, make):
    path = make(tmp_path)
    t = pagewren.open(str(path))[0].find_tables()[0]
    check_renderings(t)
    html = TableHtml(t.to_html())
    texts = [c[3] or None for row in html.rows for c in row]
    assert [s for s in texts if s] == [s for row in t.extract() for s in row if s]


def check_invariants(t):
    cols, rows = t.cols, t.rows
    assert t.bbox == (cols[0], rows[0], cols[-1], rows[-1])
    assert (len(cols), len(rows)) == (t.col_count + 1, t.row_count + 1)
    covered = set()
    for row, col, row_span, col_span, box in t.spans:
        assert row_span >= 1 and col_span >= 1
        assert t.cells[row][col] == box
        assert box == (cols[col], rows[row], cols[col + col_span], rows[row + row_span])
        for r in range(row, row + row_span):
            for c in range(col, col + col_span):
                assert (r, c) not in covered
                covered.add((r, c))
                if (r, c) != (row, col):
                    assert t.cells[r][c] is None
    slots = {(r, c) for r, line in enumerate(t.cells) for c, slot in enumerate(line) if slot}
    assert slots == {(s[0], s[1]) for s in t.spans}
    assert len(t.header) == (t.col_count if t.row_count else 0)


@pytest.mark.real_files
def test_real_files_corpus(tmp_path):
    files = real_pdfs(tmp_path, limit=12)
    if not files:
        pytest.skip(skip_note())
    seen = 0
    for path in files:
        doc = pagewren.open(str(path))
        for number in range(min(doc.page_count, 8)):
            page = doc[number]
            for strategy in ("lines", "text"):
                for t in page.find_tables(strategy=strategy):
                    check_invariants(t)
                    check_renderings(t, texts=False)
                    assert len(t.cell_records) == len(t.spans)
                    seen += 1
    if not seen:
        pytest.skip("no tables in the real files")


@pytest.mark.parametrize("name, content, page_kw, found", [
    # Two rectangles reaching beyond a letter page (a 3 x 3 "table" from
    # y -246 to 847 when read whole): on the page their sides close only the
    # cell where they overlap.
    ("beyond the page", b"0 -246 400 746 re S 200 300 500 547 re S", {}, 0),
    ("beyond the crop box", grid((100, 200, 300, 400), (700, 650, 600)),
     {"page_extra": b" /CropBox [0 0 612 500]"}, 0),
    ("clipped away", b"q 0 0 50 50 re W n " + grid((100, 200, 300, 400), (700, 650, 600)) + b"Q", {}, 0),
    ("clipped away by a curve", b"q 0 0 m 50 0 l 25 50 l h W n " + grid((100, 200, 300, 400), (700, 650, 600)) +
     b"Q", {}, 0),
    ("inside its clip", b"q 90 590 320 120 re W n " + grid((100, 200, 300, 400), (700, 650, 600)) + b"Q", {}, 1),
    ("on the page", grid((100, 200, 300, 400), (700, 650, 600)), {}, 1),
])
def test_rulings_nobody_sees_make_no_table(name, content, page_kw, found):
    tables = tables_of(make_pdf([content + b"\n" + words_in_cells((100, 200, 300, 400), (700, 650, 600))], **page_kw))
    assert len(tables) == found, name
    if found:
        assert (tables[0].row_count, tables[0].col_count) == (2, 3)


def test_hostile_cell_texts():
    words = [b"a|b", b"x<y&\\\"z'", b"</td><script>", b"\\\\|"]
    xs, ys = (100, 200, 300), (700, 650, 600)
    ops = grid(xs, ys)
    for i, w in enumerate(words):
        ops += text_at(110 + 100 * (i % 2), 670 - 50 * (i // 2), w)
    t = tables_of(make_pdf([ops]))[0]
    expected = ["a|b", "x<y&\"z'", "</td><script>", "\\|"]
    assert [s for row in t.extract() for s in row] == expected
    if have("cmark-gfm"):
        read = cmark_table(t.to_markdown())
        assert [len(row) for row in read] == [2, 2]
        assert read[0][0] == "a|b"
    html = t.to_html()
    assert [c[3] for row in TableHtml(html).rows for c in row] == expected
    for text in expected:
        if "<" in text:
            assert text not in html
    assert html.count("<") == html.count(">")
    tags = re.findall(r"<[^>]*>", html)
    assert set(tags) <= {"<table>", "</table>", "<tr>", "</tr>", "<th>", "</th>", "<td>", "</td>"}
