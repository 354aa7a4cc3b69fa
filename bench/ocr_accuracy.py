#!/usr/bin/env python3
"""OCR accuracy on real documents, page variant by page variant: both of
pagewren's engines next to the tesseract program on the same page images.

Pages: text pages of the manuals listed in tests/real_files.txt (those the
machine has), rendered by pdftoppm at --dpi into PNG files. The reference
text of a page is pdftotext's text of the born-digital page. Each page image
is then made into variants, as scans come:
  upright          the page as rendered
  skew0.5, skew2, skew4   turned by that many degrees (bicubic, on white)
  turn90, turn180, turn270  turned by a quarter, a half, three quarters
  noise            Gaussian noise (sigma 24) and a few specks
  binarised        thresholded to black and white at mid grey
  tile2x1, tile2x2 two or four pages side by side in one image
Each variant is wrapped as an image-only PDF (one lossless image) and read
by pagewren get_textpage_ocr(engine="paddle") and (engine="tesseract") at
the rendering resolution, and the PNG by `tesseract {png} stdout tsv`.

Scores per variant, averaged over the pages:
  F1     bag-of-words F1: the words (white-space separated, punctuation
         stripped at their ends, case kept) of the result against the
         reference's, as multisets;
  order  order-aware similarity: 1 - word-level edit distance / reference
         words (at least 0), so lines read in the wrong order score low.
Tiled variants' references are their pages' texts in reading order (left
before right, then the next row).

Usage: PYTHONPATH=build/python python3 bench/ocr_accuracy.py [--pages 12] [--dpi 300]
         [--variants upright,turn180] [--engines paddle,route,program]
Prints a table of F1 / order per variant and engine, and seconds per page.
"""
import argparse
import collections
import gzip
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from raster_compare import run_reference  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# Text pages of the manuals (1-based page numbers): running prose, lists
# and code, one column.
SOURCES = [
    ("/usr/share/doc/bzip2/manual.pdf.gz", range(5, 17)),
    ("/usr/share/doc/nettle-dev/nettle.pdf.gz", range(8, 20)),
    ("/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", range(3, 11)),
    ("/usr/share/doc/groff-base/pdf/automake.pdf.gz", range(2, 7)),
    ("/usr/share/doc/groff-base/pdf/pdfmark.pdf.gz", range(2, 7)),
]

VARIANTS = ["upright", "skew0.5", "skew2", "skew4", "turn90", "turn180", "turn270", "noise", "binarised",
            "tile2x1", "tile2x2"]
ENGINES = ["paddle", "route", "program"]


def words(text):
    out = []
    for w in text.split():
        w = w.strip(".,;:!?()[]{}\"'`")
        if w:
            out.append(w)
    return out


def f1(ref, hyp):
    a, b = collections.Counter(ref), collections.Counter(hyp)
    common = sum((a & b).values())
    return 0.0 if not ref or not hyp else 2.0 * common / (len(ref) + len(hyp))


def word_distance(a, b):
    """Levenshtein distance between two word lists."""
    ids = {}
    a = [ids.setdefault(w, len(ids)) for w in a]
    b = [ids.setdefault(w, len(ids)) for w in b]
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            cur = row[j]
            row[j] = min(cur + 1, row[j - 1] + 1, prev + (x != y))
            prev = cur
    return row[-1]


def order_score(ref, hyp):
    return max(0.0, 1.0 - word_distance(ref, hyp) / max(len(ref), 1))


def pages(tmp, count):
    """(png path, reference text) of up to `count` pages, in SOURCES order."""
    out = []
    for path, numbers in SOURCES:
        if not os.path.exists(path):
            continue
        pdf = os.path.join(tmp, os.path.basename(path).replace(".gz", ""))
        with open(pdf, "wb") as f:
            f.write(gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read())
        for n in numbers:
            if len(out) >= count:
                return out
            text = subprocess.run(["pdftotext", "-f", str(n), "-l", str(n), pdf, "-"], capture_output=True,
                                  text=True).stdout
            if len(words(text)) < 80:
                continue  # nearly empty pages say little
            out.append((pdf, n, text))
    return out


def render(pdf, n, dpi, tmp):
    base = os.path.join(tmp, "r%d" % random.randrange(1 << 30))
    run_reference(["pdftoppm", "-r", str(dpi), "-f", str(n), "-l", str(n), "-png", "-singlefile", pdf, base],
                  check=True)
    from PIL import Image
    return Image.open(base + ".png").convert("RGB")


def variant(name, images):
    """The variant image of the first page (tiles take several)."""
    from PIL import Image, ImageFilter
    import numpy as np
    im = images[0]
    if name == "upright":
        return im
    if name.startswith("skew"):
        return im.rotate(float(name[4:]), resample=Image.BICUBIC, fillcolor="white")
    if name.startswith("turn"):
        return im.rotate(int(name[4:]), expand=True)
    if name == "noise":
        rng = np.random.default_rng(5)
        a = np.asarray(im).astype(np.float32)
        a += rng.normal(0, 24, a.shape[:2])[..., None]
        specks = rng.random(a.shape[:2]) < 0.002
        a[specks] = 0
        return Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    if name == "binarised":
        return im.convert("L").point(lambda v: 255 if v >= 128 else 0).convert("1").convert("RGB")
    if name.startswith("tile"):
        cols, rows = int(name[4]), int(name[6])
        w, h = im.size
        out = Image.new("RGB", (w * cols, h * rows), "white")
        for k in range(cols * rows):
            out.paste(images[k % len(images)], ((k % cols) * w, (k // cols) * h))
        return out
    raise ValueError(name)


def tiles(name):
    return int(name[4]) * int(name[6]) if name.startswith("tile") else 1


def tsv_text(tsv):
    """The words of a tesseract TSV, a line break between its lines."""
    out, key = [], None
    for row in tsv.splitlines()[1:]:
        cols = row.split("\t")
        if len(cols) < 12 or cols[0] != "5" or not cols[11].strip():
            continue
        line = (cols[1], cols[2], cols[3], cols[4])
        if key is not None:
            out.append("\n" if line != key else " ")
        out.append(cols[11])
        key = line
    return "".join(out)


def run_engine(engine, png_path, dpi):
    import pagewren
    if engine == "program":
        return tsv_text(subprocess.run(["tesseract", png_path, "stdout", "--dpi", str(dpi), "tsv"],
                                       capture_output=True, text=True).stdout)
    doc = pagewren.open_bytes(pagewren.image_to_pdf(open(png_path, "rb").read()))
    name = "paddle" if engine == "paddle" else "tesseract"
    tp = doc[0].get_textpage_ocr(dpi=dpi, engine=name)
    return doc[0].get_text("text", textpage=tp)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pages", type=int, default=12)
    ap.add_argument("--dpi", type=int, default=300)
    ap.add_argument("--variants", default=",".join(VARIANTS))
    ap.add_argument("--engines", default=",".join(ENGINES))
    ap.add_argument("--show", action="store_true", help="print each result's text")
    args = ap.parse_args()
    for tool in ("pdftoppm", "pdftotext", "tesseract"):
        if not shutil.which(tool):
            sys.exit("%s is missing (scripts/install-deps)" % tool)
    variants = args.variants.split(",")
    engines = args.engines.split(",")
    scores = collections.defaultdict(list)
    seconds = collections.defaultdict(float)
    load_start = os.getloadavg()
    with tempfile.TemporaryDirectory() as tmp:
        chosen = pages(tmp, args.pages)
        rendered = [render(pdf, n, args.dpi, tmp) for pdf, n, _ in chosen]
        refs = [t for _, _, t in chosen]
        for i in range(len(chosen)):
            for v in variants:
                k = tiles(v)
                images = [rendered[(i + j) % len(rendered)] for j in range(k)]
                ref = words("\n".join(refs[(i + j) % len(refs)] for j in range(k)))
                png = os.path.join(tmp, "v.png")
                variant(v, images).save(png, dpi=(args.dpi, args.dpi))
                for e in engines:
                    start = time.perf_counter()
                    text = run_engine(e, png, args.dpi)
                    seconds[e] += time.perf_counter() - start
                    hyp = words(text)
                    scores[(v, e)].append((f1(ref, hyp), order_score(ref, hyp)))
                    if args.show:
                        print("==== page %d %s %s" % (i, v, e))
                        print(text)
            sys.stderr.write("page %d/%d done\n" % (i + 1, len(chosen)))
    n = len(chosen)
    print("%d pages at %d dpi; load average %.1f at the start, %.1f at the end (%d cores)" %
          (n, args.dpi, load_start[0], os.getloadavg()[0], os.cpu_count()))
    print("%-10s" % "F1/order" + "".join("%18s" % e for e in engines))
    for v in variants:
        row = "%-10s" % v
        for e in engines:
            s = scores[(v, e)]
            row += "%11.3f/%.3f" % (sum(a for a, _ in s) / len(s), sum(b for _, b in s) / len(s))
        print(row)
    print("%-10s" % "s/page" + "".join("%18.2f" % (seconds[e] / (n * len(variants))) for e in engines))


if __name__ == "__main__":
    main()
