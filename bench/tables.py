#!/usr/bin/env python3
"""Table finding end to end: pagewren's Page.find_tables next to pdftotext -bbox.

On the same files in the same run:
  - a 50 x 20 ruled grid with a word in every cell, drawn as full lines and
    as one rectangle per cell: ms per page of find_tables (open and
    interpretation included), and of pdftotext -bbox;
  - the text-only documentation PDFs of the machine with the "lines" and
    "text" strategies: pages per second of find_tables on every page, and of
    pdftotext -bbox on the whole document;
  - a 1000 x 1000-line grid 10 pt apart (just under the finder's slot
    limit): seconds and growth of peak memory of one find_tables, run in a
    fresh process;
  - the 50 x 20 grid on a page that carries about 4000 words: ms per call
    of the table's extract(), to_markdown(), to_html() and cell_records,
    next to what a user does without them (pdftotext -bbox of the page and
    numpy binning of the word centres into the same cells) and next to the
    page's find_tables.

Usage: PYTHONPATH=build/python python3 bench/tables.py [--repeat N] [--max-files N]
Ratios above 1 mean pagewren is faster.
"""
import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "python"))

import numpy  # noqa: E402
import pagewren  # noqa: E402
from tablepdf import pdftotext_words, words_in_cells  # noqa: E402
from text_extract import best_of, find_pdfs  # noqa: E402
from textpdf import make_pdf  # noqa: E402


def ruled_pdf(per_cell_rects, extra_words=0):
    """The 50 x 20 grid at the top of a page, and below it `extra_words`
    words of running text."""
    height = 792 + 6 * (extra_words // 30 + 1) * 8
    xs = [20 + 28 * c for c in range(21)]
    ys = [height - 22 - 15 * r for r in range(51)]
    if per_cell_rects:
        ops = b"".join(b"%g %g %g %g re S\n" % (x, y, 28, 15) for x in xs[:-1] for y in ys[1:])
    else:
        ops = b"".join(b"%g %g m %g %g l S\n" % (xs[0], y, xs[-1], y) for y in ys)
        ops += b"".join(b"%g %g m %g %g l S\n" % (x, ys[-1], x, ys[0]) for x in xs)
    text = b"".join(b"BT /F1 6 Tf 20 %d Td (%s) Tj ET\n" % (
        ys[-1] - 12 - 8 * line, b" ".join(b"w%d" % (line * 30 + i) for i in range(30)))
        for line in range(extra_words // 30))
    return make_pdf([ops + words_in_cells(xs, ys, name="{r}.{c}", size=6) + text],
                    mediabox=b"0 0 612 %d" % height)


def find_all(path, strategy):
    doc = pagewren.open(str(path))
    count = 0
    for page in doc.pages():
        count += len(page.find_tables(strategy=strategy))
    return doc.page_count, count


def binned_cells(path, table):
    """What a user does without the table's texts: pdftotext's words of the
    page, their centres binned into the table's grid with numpy, the words
    of each cell joined in reading order."""
    words = pdftotext_words(path)
    boxes = numpy.array([w[:4] for w in words])
    cx = (boxes[:, 0] + boxes[:, 2]) * 0.5
    cy = (boxes[:, 1] + boxes[:, 3]) * 0.5
    col = numpy.searchsorted(numpy.array(table.cols), cx) - 1
    row = numpy.searchsorted(numpy.array(table.rows), cy) - 1
    inside = (col >= 0) & (col < table.col_count) & (row >= 0) & (row < table.row_count)
    order = numpy.lexsort((cx, cy))
    grid = [[[] for _ in range(table.col_count)] for _ in range(table.row_count)]
    for i in order[inside[order]]:
        grid[row[i]][col[i]].append(words[i][4])
    return [[" ".join(cell) or None for cell in line] for line in grid]


def pdftotext_bbox(path):
    done = subprocess.run(["pdftotext", "-q", "-bbox", str(path), "-"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False)
    return done.returncode == 0


BIG_GRID = """
import sys, time
sys.path.insert(0, {tests!r})
import pagewren
from textpdf import make_pdf
lines = [10 + 10 * i for i in range(1000)]
ops = b"".join(b"10 %d m 10000 %d l S\\n" % (y, y) for y in lines)
ops += b"".join(b"%d 10 m %d 10000 l S\\n" % (x, x) for x in lines)
page = pagewren.open_bytes(make_pdf([ops], mediabox=b"0 0 10010 10010"))[0]
def peak():  # of this process alone: the usage counters keep the parent's peak across exec
    return next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:"))
page.get_text()  # the document's own working set, before finding
before = peak()
start = time.perf_counter()
tables = page.find_tables()
seconds = time.perf_counter() - start
after = peak()
print(len(tables), tables[0].row_count if len(tables) else 0, seconds, (after - before) / 1024)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="runs per measurement; the best is kept")
    parser.add_argument("--max-files", type=int, default=40)
    args = parser.parse_args()
    if not shutil.which("pdftotext"):
        sys.exit("pdftotext (poppler-utils) is needed for the comparison")
    with tempfile.TemporaryDirectory() as tmpdir:
        tmp = pathlib.Path(tmpdir)

        print("50 x 20 ruled grid, a word per cell (ms per page)")
        for name, rects in [("full lines", False), ("per-cell re", True)]:
            path = tmp / f"grid-{rects}.pdf"
            path.write_bytes(ruled_pdf(rects))
            ours, (_, found) = best_of(args.repeat, lambda: find_all(path, "lines"))
            theirs, _ = best_of(args.repeat, lambda: pdftotext_bbox(path))
            print(f"  {name:<12} find_tables {ours * 1e3:8.2f} ms ({found} table)  "
                  f"pdftotext -bbox {theirs * 1e3:8.2f} ms  ratio {theirs / ours:5.2f}")

        print("documentation PDFs (pages per second)")
        files = find_pdfs(tmp, args.max_files)
        for strategy in ("lines", "text"):
            pages = ours_total = theirs_total = 0
            for path in files:
                try:
                    ours, (n, _) = best_of(args.repeat, lambda: find_all(path, strategy))
                except Exception as e:  # a file pagewren cannot open is reported, not timed
                    print(f"  {path.name[:40]:<40} pagewren failed: {type(e).__name__}")
                    continue
                theirs, ok = best_of(args.repeat, lambda: pdftotext_bbox(path))
                if not ok or n == 0:
                    continue
                pages += n
                ours_total += ours
                theirs_total += theirs
            if pages:
                print(f"  {strategy:<6} {len(files)} files, {pages} pages: find_tables {pages / ours_total:8.1f} p/s  "
                      f"pdftotext -bbox {pages / theirs_total:8.1f} p/s  ratio {theirs_total / ours_total:5.2f}")

        print("the 50 x 20 table's texts on a page of about 4000 words (ms per call)")
        path = tmp / "grid-words.pdf"
        path.write_bytes(ruled_pdf(False, extra_words=3000))
        page = pagewren.open(str(path))[0]
        finding, finder = best_of(args.repeat, page.find_tables)
        table = finder[0]
        pipeline, grid = best_of(args.repeat, lambda: binned_cells(path, table))
        assert grid == table.extract(), "the binned words differ from extract()"
        print(f"  find_tables {finding * 1e3:8.2f}   pdftotext -bbox + numpy binning {pipeline * 1e3:8.2f}")
        calls = [("extract()", table.extract), ("to_markdown()", table.to_markdown),
                 ("to_html()", table.to_html), ("cell_records", lambda: table.cell_records)]
        for name, call in calls:
            ours, _ = best_of(args.repeat * 4, call)
            print(f"  {name:<14} {ours * 1e3:8.3f}   {pipeline / ours:7.1f}x faster than the pipeline, "
                  f"{ours / finding:5.2f} of find_tables")

        print("1000 x 1000-line grid, 10 pt apart")
        run = subprocess.run([sys.executable, "-c", BIG_GRID.format(tests=str(HERE.parent / "tests" / "python"))],
                             capture_output=True, text=True, check=False)
        if run.returncode != 0:
            print("  failed:", run.stderr.strip().splitlines()[-1:])
        else:
            count, rows, seconds, grown = run.stdout.split()
            print(f"  {count} table of {rows} rows in {float(seconds):.2f} s, peak memory +{float(grown):.0f} MB")


if __name__ == "__main__":
    main()
