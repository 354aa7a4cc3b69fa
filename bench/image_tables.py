#!/usr/bin/env python3
"""Tables inside page images: pagewren's find_image_tables next to the
tesseract program's TSV output on the same rendered images, in the same run.

Pages hold one table each, typeset by groff tbl from known cells (words and
numbers, 4 columns, 8 to 14 rows), rasterised with `pdftoppm -r 150` into
PNG files and wrapped as image-only PDFs (one lossless image per page, the
page the image's size at 150 dpi). Two runs, each in a process of its own:
  - pagewren find_image_tables(dpi=150) on every page;
  - tesseract on the list of PNG files with TSV output.
Each runs --repeat times; the best time counts.

Accuracy of pagewren's tables: the share of typeset cells whose text appears
(case-insensitively) in the cell of the same row and column, and the share
of pages whose grid has the typeset size.

Usage: PYTHONPATH=build/python python3 bench/image_tables.py [--pages 6] [--repeat 2]
Prints pages per second of each, their ratio (pagewren / tesseract; above 1
means pagewren is faster), the accuracy figures, and the machine's load
average at the start and the end (the machine may be shared).
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from raster_compare import run_reference  # noqa: E402

WORDS = ("apple banana cherry grape lemon mango olive peach plum melon orange kiwi north south east west "
         "alpha beta gamma delta total count price value").split()

FIND = r"""
import json, sys, time
import pagewren
path, out = sys.argv[1], sys.argv[2]
start = time.perf_counter()
doc = pagewren.open(path)
tables = [page.find_image_tables(dpi=150) for page in doc]
elapsed = time.perf_counter() - start
result = []
for found in tables:
    if not found:
        result.append(None)
        continue
    t = found[0]
    result.append({"rows": t.row_count, "cols": t.col_count,
                   "cells": [[c.row, c.col, c.text] for c in t.cells]})
with open(out, "w") as f:
    json.dump(result, f)
print(elapsed)
"""


def make_tables(pages, seed=11):
    rng = random.Random(seed)
    tables = []
    for _ in range(pages):
        rows = rng.randint(8, 14)
        head = ["Name", "Region", "Count", "Price"]
        body = [[rng.choice(WORDS).capitalize(), rng.choice(WORDS), str(rng.randint(1, 9999)),
                 "%d.%02d" % (rng.randint(0, 999), rng.randint(0, 99))] for _ in range(rows - 1)]
        tables.append([head] + body)
    return tables


def typeset(tables, folder):
    """One groff page per table; returns the PDF's path."""
    source = ""
    for i, table in enumerate(tables):
        if i:
            source += ".bp\n"
        source += ".TS\ntab(@);\nl7 l7 l7 l.\n" + "".join("@".join(r) + "\n" for r in table) + ".TE\n"
    src = os.path.join(folder, "tables.tr")
    with open(src, "w") as f:
        f.write(source)
    pdf = os.path.join(folder, "tables.pdf")
    with open(pdf, "wb") as f:
        f.write(subprocess.run(["groff", "-t", "-Tpdf", src], check=True, capture_output=True).stdout)
    return pdf


def rasterise(pdf, folder):
    run_reference(["pdftoppm", "-r", "150", "-gray", "-png", pdf, os.path.join(folder, "page")], check=True)
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("page") and n.endswith(".png"))


def image_only_pdf(pngs, path):
    import pagewren
    out = pagewren.open_bytes(pagewren.image_to_pdf(open(pngs[0], "rb").read()))
    for png in pngs[1:]:
        out.insert_pdf(pagewren.open_bytes(pagewren.image_to_pdf(open(png, "rb").read())))
    with open(path, "wb") as f:
        f.write(out.tobytes())


def timed(args, env=None):
    start = time.perf_counter()
    proc = subprocess.run(args, capture_output=True, env=env)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args[0], proc.stderr.decode(errors="replace")))
    return proc.stdout, seconds


def score(found, tables):
    cells = hits = sized = 0
    for got, want in zip(found, tables):
        if got and got["rows"] == len(want) and got["cols"] == len(want[0]):
            sized += 1
        slots = {(r, c): text.lower() for r, c, text in (got["cells"] if got else [])}
        for r, row in enumerate(want):
            for c, text in enumerate(row):
                cells += 1
                hits += text.lower() in slots.get((r, c), "")
    return hits / cells, sized / len(tables)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pages", type=int, default=6)
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--threads", type=int, default=0, help="OMP_THREAD_LIMIT for tesseract (0: as inherited)")
    args = ap.parse_args()
    for tool in ("groff", "pdftoppm", "tesseract"):
        if not shutil.which(tool):
            sys.exit("image_tables: %s is missing (scripts/install-deps)" % tool)
    env = dict(os.environ)
    if args.threads:
        env["OMP_THREAD_LIMIT"] = str(args.threads)
    load_start = os.getloadavg()
    with tempfile.TemporaryDirectory() as folder:
        tables = make_tables(args.pages)
        pngs = rasterise(typeset(tables, folder), folder)
        pdf = os.path.join(folder, "images.pdf")
        image_only_pdf(pngs, pdf)
        listing = os.path.join(folder, "list.txt")
        with open(listing, "w") as f:
            f.write("\n".join(pngs) + "\n")

        ours = theirs = float("inf")
        found = None
        out = os.path.join(folder, "found.json")
        for _ in range(args.repeat):
            stdout, _ = timed([sys.executable, "-c", FIND, pdf, out])
            ours = min(ours, float(stdout.decode().strip()))
            with open(out) as f:
                found = json.load(f)
            _, seconds = timed(["tesseract", listing, os.path.join(folder, "tess"), "--dpi", "150", "tsv"], env)
            theirs = min(theirs, seconds)
    load_end = os.getloadavg()
    cell_accuracy, grid_accuracy = score(found, tables)
    ours_pps, theirs_pps = args.pages / ours, args.pages / theirs
    print("pages: %d (150 dpi), best of %d" % (args.pages, args.repeat))
    print("pagewren find_image_tables: %.2f pages/s" % ours_pps)
    print("tesseract TSV:              %.2f pages/s" % theirs_pps)
    print("ratio (pagewren / tesseract): %.2fx" % (ours_pps / theirs_pps))
    print("cells found in their slot: %.1f%%; grids of the typeset size: %.1f%%" %
          (100 * cell_accuracy, 100 * grid_accuracy))
    print("load average: start %.2f, end %.2f" % (load_start[0], load_end[0]))


if __name__ == "__main__":
    main()
