#!/usr/bin/env python3
"""The in-process OCR engine: pagewren's get_textpage_ocr and pdfocr_tobytes
with engine="paddle" next to the tesseract program on the same page images,
in the same run.

Pages are typeset from known text by groff (letter size, 11-point Times,
lines set as given: no filling, no hyphenation), rasterised with
`pdftoppm -r 300` into PNG files and wrapped as image-only PDFs (one
lossless image per page). Four runs, each in a process of its own:
  - pagewren get_textpage_ocr(dpi=300, engine="paddle") on every page, text
    by extractText();
  - tesseract on the list of PNG files with TSV output (its words, lines
    joined);
  - pagewren pdfocr_tobytes(dpi=300, engine="paddle"), text by pdftotext;
  - tesseract on the same list with PDF output, text by pdftotext.
Each runs --repeat times; the best time counts, and the peak resident
memory is the largest seen (GNU time).

Accuracy: each text against the typeset text, both with white-space runs
collapsed to one space: character accuracy = 1 - edit distance / reference
length.

Usage: PYTHONPATH=build/python python3 bench/ocr_paddle.py [--pages 4] [--repeat 2] [--skew DEGREES]
Prints pages per second, their ratio (pagewren / tesseract; above 1 means
pagewren is faster), character accuracy and peak memory, and the machine's
load average at the start and the end (the machine may be shared).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

from ocr import collapse, edit_distance, image_only_pdf, rasterise, run_child

WORDS = ("the quick brown fox jumps over lazy dog page document search layer image text word line paragraph "
         "recognition invisible glyph scanner archive letter number 1024 2048 table figure section chapter "
         "index method result value energy system process record member report Monday Paris 3.14 42").split()

TEXTPAGE = r"""
import sys, time
import pagewren
path, dpi, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
start = time.perf_counter()
doc = pagewren.open(path)
texts = [page.get_textpage_ocr(dpi=dpi, engine="paddle").extractText() for page in doc]
elapsed = time.perf_counter() - start
with open(out, "w") as f:
    f.write("\n".join(texts))
print(elapsed)
"""

TOBYTES = r"""
import sys, time
import pagewren
path, dpi, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
start = time.perf_counter()
data = pagewren.open(path).pdfocr_tobytes(engine="paddle", dpi=dpi)
elapsed = time.perf_counter() - start
with open(out, "wb") as f:
    f.write(data)
print(elapsed)
"""


def typeset(path, pages, seed=11):
    """Letter pages of 11-point lines set by groff; returns each page's text."""
    rng = random.Random(seed)
    source = [".nh", ".na", ".nf", ".ps 11", ".vs 14p", ".po 1i", ".ll 6.5i"]
    texts = []
    for p in range(pages):
        if p:
            source.append(".bp")
        lines = []
        for _ in range(44):
            line = " ".join(rng.choice(WORDS) for _ in range(10))
            lines.append(line[0].upper() + line[1:] + ".")
        source.extend(lines)
        texts.append("\n".join(lines))
    pdf = subprocess.run(["groff", "-Tpdf", "-P-pletter"], input=("\n".join(source) + "\n").encode(),
                         capture_output=True, check=True).stdout
    with open(path, "wb") as f:
        f.write(pdf)
    return texts


def skew(pngs, degrees):
    """Turns each PNG file in place by `degrees` (counter-clockwise) about
    its centre, at its size, on white: a scan fed in slightly askew."""
    from PIL import Image
    for path in pngs:
        with Image.open(path) as im:
            turned = im.convert("RGB").rotate(degrees, resample=Image.BICUBIC, fillcolor="white")
        turned.save(path, dpi=im.info.get("dpi", (300, 300)))


def accuracy(text, reference):
    ref = collapse(reference)
    return 1.0 - edit_distance(ref, collapse(text)) / len(ref)


def pdf_text(path):
    return subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True, check=True).stdout


def tsv_text(path):
    """The words of a tesseract TSV, a line break between its lines."""
    out, key = [], None
    with open(path, encoding="utf-8") as f:
        next(f)
        for row in f:
            cols = row.rstrip("\n").split("\t")
            if len(cols) < 12 or cols[0] != "5" or not cols[11].strip():
                continue
            line = (cols[1], cols[2], cols[3], cols[4])
            if key is not None:
                out.append("\n" if line != key else " ")
            out.append(cols[11])
            key = line
    return "".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pages", type=int, default=4)
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--dpi", type=int, default=300)
    ap.add_argument("--skew", type=float, default=0.0,
                    help="turn each page image by this many degrees (a skewed scan)")
    args = ap.parse_args()
    import pagewren
    if not hasattr(pagewren.Page, "get_textpage_ocr"):
        sys.exit("this build has no Page.get_textpage_ocr")
    for tool in ("groff", "pdftoppm", "pdftotext", "tesseract"):
        if not shutil.which(tool):
            sys.exit("%s is missing (scripts/install-deps)" % tool)
    load_start = os.getloadavg()
    with tempfile.TemporaryDirectory() as tmp:
        typeset_pdf = os.path.join(tmp, "typeset.pdf")
        reference = "\n".join(typeset(typeset_pdf, args.pages))
        pngs = rasterise(typeset_pdf, tmp, args.dpi)
        if args.skew:
            skew(pngs, args.skew)
        scans = os.path.join(tmp, "scans.pdf")
        image_only_pdf(pngs, scans)
        with open(os.path.join(tmp, "list.txt"), "w") as f:
            f.write("\n".join(pngs) + "\n")
        listing = os.path.join(tmp, "list.txt")

        runs = {
            "textpage": lambda: run_child([sys.executable, "-c", TEXTPAGE, scans, str(args.dpi),
                                           os.path.join(tmp, "ours.txt")]),
            "tsv": lambda: run_child(["tesseract", listing, os.path.join(tmp, "theirs"), "tsv"]),
            "tobytes": lambda: run_child([sys.executable, "-c", TOBYTES, scans, str(args.dpi),
                                          os.path.join(tmp, "ours.pdf")]),
            "pdf": lambda: run_child(["tesseract", listing, os.path.join(tmp, "theirs"), "pdf"]),
        }
        best = {k: float("inf") for k in runs}
        peak = {k: 0 for k in runs}
        for _ in range(args.repeat):
            for name, run in runs.items():
                out, seconds, kib = run()
                if name in ("textpage", "tobytes"):
                    seconds = float(out.strip())  # the calls alone, not the interpreter's start
                best[name] = min(best[name], seconds)
                peak[name] = max(peak[name], kib)
        acc = {
            "textpage": accuracy(open(os.path.join(tmp, "ours.txt"), encoding="utf-8").read(), reference),
            "tsv": accuracy(tsv_text(os.path.join(tmp, "theirs.tsv")), reference),
            "tobytes": accuracy(pdf_text(os.path.join(tmp, "ours.pdf")), reference),
            "pdf": accuracy(pdf_text(os.path.join(tmp, "theirs.pdf")), reference),
        }

    n = args.pages
    if args.skew:
        print("page images turned by %g degrees" % args.skew)
    print("%d letter pages typeset by groff, at %d dpi; load average %.1f at the start, %.1f at the end (%d cores)" %
          (n, args.dpi, load_start[0], os.getloadavg()[0], os.cpu_count()))
    print("%-34s %10s %10s %8s" % ("", "pagewren", "tesseract", "ratio"))
    for title, ours, theirs in (("text page / TSV", "textpage", "tsv"), ("searchable PDF", "tobytes", "pdf")):
        print("%-34s %10.3f %10.3f %8.2f" % (title + ": pages per second", n / best[ours], n / best[theirs],
                                             best[theirs] / best[ours]))
        print("%-34s %10.4f %10.4f" % (title + ": character accuracy", acc[ours], acc[theirs]))
        print("%-34s %10.1f %10.1f" % (title + ": peak memory (MiB)", peak[ours] / 1024, peak[theirs] / 1024))


if __name__ == "__main__":
    main()
