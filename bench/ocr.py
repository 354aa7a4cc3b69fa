#!/usr/bin/env python3
"""Searchable PDFs: pagewren's pdfocr_tobytes next to Tesseract's own PDF
output on the same page images, in the same run.

Pages are typeset from known text by reportlab (letter size, 11-point
Helvetica paragraphs of words drawn from a fixed list), rasterised with
`pdftoppm -r 300` into PNG files and wrapped as image-only PDFs (one
lossless image per page). pagewren opens that PDF and calls
pdfocr_tobytes(engine="tesseract", dpi=300) in a child process of its own;
Tesseract reads the same PNG files from a list and writes its own PDF
(`tesseract list out pdf`), also in one process. Each side runs --repeat
times; the best time counts, and the peak resident memory is the largest
seen (GNU time: a process and the children it waited for, so pagewren's
figure includes the Tesseract runs it started).

Accuracy: the text of each output as pdftotext reads it, against the
typeset text, both with white-space runs collapsed to one space: character
accuracy = 1 - edit distance / reference length.

Tesseract's OpenMP threads spin while they wait, which on a busy machine
burns most of its time; --threads N sets OMP_THREAD_LIMIT for both sides
alike (Tesseract's advice when other work shares the cores).

Usage: PYTHONPATH=build/python python3 bench/ocr.py [--pages 4] [--repeat 2] [--threads N]
Prints pages per second of each, their ratio (pagewren / tesseract; above 1
means pagewren is faster), character accuracy and peak memory of each, and
the machine's load average at the start and the end (the machine may be
shared).
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from raster_compare import run_reference  # noqa: E402

WORDS = ("the quick brown fox jumps over lazy dog page document search layer image text word line paragraph "
         "recognition invisible glyph scanner archive letter number 1024 2048 table figure section chapter "
         "index method result value energy system process record member report").split()

CHILD = r"""
import sys, time
import pagewren
path, dpi, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
start = time.perf_counter()
data = pagewren.open(path).pdfocr_tobytes(engine="tesseract", dpi=dpi)
elapsed = time.perf_counter() - start
with open(out, "wb") as f:
    f.write(data)
print(elapsed)
"""


def typeset(path, pages, seed=7):
    """Letter pages of 11-point text; returns the text of each page."""
    from reportlab.pdfgen import canvas
    rng = random.Random(seed)
    c = canvas.Canvas(path, pagesize=(612, 792))
    texts = []
    for _ in range(pages):
        c.setFont("Helvetica", 11)
        lines = []
        for i in range(48):
            line = " ".join(rng.choice(WORDS) for _ in range(11))
            line = line[0].upper() + line[1:] + "."
            c.drawString(72, 720 - 14 * i, line)
            lines.append(line)
        c.showPage()
        texts.append("\n".join(lines))
    c.save()
    return texts


def rasterise(pdf, folder, dpi):
    """PNG files of the pages at `dpi`, in page order."""
    run_reference(["pdftoppm", "-r", str(dpi), "-png", pdf, os.path.join(folder, "page")], check=True)
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("page") and n.endswith(".png"))


def image_only_pdf(pngs, path):
    """The PNG files as one PDF, one page per image, losslessly."""
    import pagewren
    out = pagewren.open_bytes(pagewren.image_to_pdf(open(pngs[0], "rb").read()))
    for png in pngs[1:]:
        out.insert_pdf(pagewren.open_bytes(pagewren.image_to_pdf(open(png, "rb").read())))
    data = out.tobytes()
    with open(path, "wb") as f:
        f.write(data)


def run_child(args):
    """Runs a command; returns (its stdout, seconds, peak resident KiB)."""
    timer = ["/usr/bin/time", "-f", "%M"] if os.path.exists("/usr/bin/time") else []
    start = time.perf_counter()
    proc = subprocess.run(timer + args, capture_output=True)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args[0], proc.stderr.decode(errors="replace")))
    peak = int(proc.stderr.decode().strip().splitlines()[-1]) if timer else 0
    return proc.stdout, seconds, peak


def edit_distance(a, b):
    """Levenshtein distance by the bit-parallel algorithm (Myers, Hyyrö):
    one pass over b with a's columns as the bits of one integer."""
    if not a:
        return len(b)
    m = len(a)
    mask = (1 << m) - 1
    high = 1 << (m - 1)
    peq = {}
    for i, ch in enumerate(a):
        peq[ch] = peq.get(ch, 0) | (1 << i)
    pv, mv, score = mask, 0, m
    for ch in b:
        eq = peq.get(ch, 0)
        xv = eq | mv
        xh = ((((eq & pv) + pv) & mask) ^ pv) | eq
        ph = (mv | ~(xh | pv)) & mask
        mh = pv & xh
        if ph & high:
            score += 1
        elif mh & high:
            score -= 1
        ph = ((ph << 1) | 1) & mask
        mh = (mh << 1) & mask
        pv = (mh | ~(xv | ph)) & mask
        mv = ph & xv
    return score


def collapse(text):
    return " ".join(text.split())


def accuracy(pdf, reference):
    text = collapse(subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, check=True).stdout)
    ref = collapse(reference)
    return 1.0 - edit_distance(ref, text) / len(ref)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pages", type=int, default=4)
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--dpi", type=int, default=300)
    ap.add_argument("--threads", type=int, default=0, help="OMP_THREAD_LIMIT for both sides (0: as inherited)")
    args = ap.parse_args()
    if args.threads:
        os.environ["OMP_THREAD_LIMIT"] = str(args.threads)
    load_start = os.getloadavg()
    with tempfile.TemporaryDirectory() as tmp:
        texts = typeset(os.path.join(tmp, "typeset.pdf"), args.pages)
        reference = "\n".join(texts)
        pngs = rasterise(os.path.join(tmp, "typeset.pdf"), tmp, args.dpi)
        scans = os.path.join(tmp, "scans.pdf")
        image_only_pdf(pngs, scans)
        with open(os.path.join(tmp, "list.txt"), "w") as f:
            f.write("\n".join(pngs) + "\n")

        ours_out, theirs_base = os.path.join(tmp, "ours.pdf"), os.path.join(tmp, "theirs")
        best_ours = best_theirs = float("inf")
        peak_ours = peak_theirs = 0
        for _ in range(args.repeat):
            out, _, peak = run_child([sys.executable, "-c", CHILD, scans, str(args.dpi), ours_out])
            best_ours, peak_ours = min(best_ours, float(out.strip())), max(peak_ours, peak)
            _, seconds, peak = run_child(["tesseract", os.path.join(tmp, "list.txt"), theirs_base, "pdf"])
            best_theirs, peak_theirs = min(best_theirs, seconds), max(peak_theirs, peak)
        acc_ours, acc_theirs = accuracy(ours_out, reference), accuracy(theirs_base + ".pdf", reference)

    n = args.pages
    print("%d letter pages at %d dpi, OMP_THREAD_LIMIT %s; load average %.1f at the start, %.1f at the end "
          "(%d cores)" % (n, args.dpi, os.environ.get("OMP_THREAD_LIMIT", "unset"), load_start[0],
                          os.getloadavg()[0], os.cpu_count()))
    print("%-28s %9s %9s %9s" % ("", "pagewren", "tesseract", "ratio"))
    print("%-28s %9.3f %9.3f %9.2f" % ("pages per second", n / best_ours, n / best_theirs, best_theirs / best_ours))
    print("%-28s %9.4f %9.4f" % ("character accuracy", acc_ours, acc_theirs))
    print("%-28s %9.1f %9.1f" % ("peak memory (MiB)", peak_ours / 1024, peak_theirs / 1024))


if __name__ == "__main__":
    main()
