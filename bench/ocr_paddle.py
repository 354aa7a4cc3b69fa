#!/usr/bin/env python3
"""The in-process OCR engine: pagewren's get_textpage_ocr and pdfocr_tobytes
with engine="paddle" next to the tesseract program on the same page images
and the same cores, in the same run.

Pages: by default text pages of real manuals (those of
bench/ocr_accuracy.py, rendered by pdftoppm at --dpi, their reference text
pdftotext's); with --typeset, letter pages typeset by groff from known lines
(11-point Times, no filling or hyphenation). The page images are PNG files,
wrapped as one image-only PDF (one lossless image per page). Four runs, each
in processes of their own pinned (taskset) to the same --cores CPUs:
  - pagewren get_textpage_ocr(dpi, engine="paddle") on every page in one
    process, text by extractText();
  - tesseract with TSV output, one process per core, the pages shared out
    among them, each with OMP_THREAD_LIMIT=1 (the program's fastest way to
    use several cores: a page per core);
  - pagewren pdfocr_tobytes(dpi, engine="paddle"), text by pdftotext;
  - tesseract the same way with PDF output, text by pdftotext.
The runs alternate (ours, theirs, ours, theirs) --repeat times; the best
time counts. Besides the wall time, the CPU time (user and system, of the
process and its children) is taken: on a machine shared with other work it
says more than the clock, and pages per CPU second compare the engines' cost
whatever the load.

Accuracy: each text against the reference: bag-of-words F1 and order-aware
similarity (bench/ocr_accuracy.py), and character accuracy (1 - edit
distance / reference length, white space collapsed).

Usage: PYTHONPATH=build/python python3 bench/ocr_paddle.py [--pages 20] [--cores 1] [--repeat 2]
         [--typeset] [--skew DEGREES]
Prints pages per second (wall) and pages per CPU second of each, their
ratios (pagewren / tesseract; above 1 means pagewren is faster), accuracy
and peak memory, and the machine's load average at the start and the end.
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from ocr import collapse, edit_distance, image_only_pdf, rasterise
from ocr_accuracy import f1, order_score, pages as real_pages, words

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
    f.write("\f".join(texts))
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


def real_page_images(tmp, count, dpi):
    """PNG files of real manual pages and their reference texts."""
    from raster_compare import run_reference
    pngs, refs = [], []
    for k, (pdf, n, text) in enumerate(real_pages(tmp, count)):
        base = os.path.join(tmp, "page-%03d" % k)
        run_reference(["pdftoppm", "-r", str(dpi), "-f", str(n), "-l", str(n), "-png", "-singlefile", pdf, base],
                      check=True)
        pngs.append(base + ".png")
        refs.append(text)
    return pngs, refs


def run_timed(args, cpus, env=None):
    """Runs a command pinned to `cpus`; returns (stdout, wall seconds, CPU
    seconds of it and its children, peak resident KiB)."""
    timer = ["/usr/bin/time", "-f", "%M"] if os.path.exists("/usr/bin/time") else []
    pin = ["taskset", "-c", ",".join(map(str, cpus))]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    proc = subprocess.run(pin + timer + args, capture_output=True, env=env)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args[0], proc.stderr.decode(errors="replace")))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    peak = int(proc.stderr.decode().strip().splitlines()[-1]) if timer else 0
    return proc.stdout, wall, cpu, peak


def tesseract_pages(pngs, base, kind, cpus, dpi):
    """Tesseract over the pages, one process per core with a share of the
    pages, each writing `base`-{k}.{kind}; returns (wall, CPU seconds, peak KiB)."""
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    lists, procs = [], []
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    timer = ["/usr/bin/time", "-f", "%M"] if os.path.exists("/usr/bin/time") else []
    for k, cpu in enumerate(cpus):
        share = pngs[k::len(cpus)]
        if not share:
            continue
        listing = "%s-%d.txt" % (base, k)
        with open(listing, "w") as f:
            f.write("\n".join(share) + "\n")
        procs.append(subprocess.Popen(["taskset", "-c", str(cpu)] + timer +
                                      ["tesseract", listing, "%s-%d" % (base, k), "--dpi", str(dpi), kind],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env))
    peak = 0
    for p in procs:
        _, err = p.communicate()
        if p.returncode != 0:
            raise RuntimeError("tesseract failed: %s" % err.decode(errors="replace"))
        if timer:
            peak = max(peak, int(err.decode().strip().splitlines()[-1]))
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), peak


def tsv_pages(base, pngs, cores):
    """The text of each page from the TSV files of tesseract_pages, in page
    order: words joined by spaces, lines by line breaks."""
    texts = {}
    for k in range(cores):
        path = "%s-%d.tsv" % (base, k)
        if not os.path.exists(path):
            continue
        share = pngs[k::cores]
        page, out, key = -1, [], None
        with open(path, encoding="utf-8") as f:
            for row in f:
                cols = row.rstrip("\n").split("\t")
                if len(cols) < 12 or not cols[1].isdigit():
                    continue
                if int(cols[1]) - 1 != page:
                    if page >= 0:
                        texts[share[page]] = "".join(out)
                    page, out, key = int(cols[1]) - 1, [], None
                if cols[0] != "5" or not cols[11].strip():
                    continue
                line = (cols[2], cols[3], cols[4])
                if key is not None:
                    out.append("\n" if line != key else " ")
                out.append(cols[11])
                key = line
        if page >= 0:
            texts[share[page]] = "".join(out)
    return [texts.get(p, "") for p in pngs]


def pdf_text(paths):
    return "\n".join(subprocess.run(["pdftotext", p, "-"], capture_output=True, text=True, check=True).stdout
                     for p in paths)


def pdf_pages(base, pngs, cores):
    """The text of the PDF files of tesseract_pages in page order (each file
    holds every cores-th page; pdftotext ends each page with a form feed)."""
    texts = {}
    for k in range(cores):
        path = "%s-%d.pdf" % (base, k)
        if not os.path.exists(path):
            continue
        pages = pdf_text([path]).split("\f")
        for i, png in enumerate(pngs[k::cores]):
            texts[png] = pages[i] if i < len(pages) else ""
    return "\n".join(texts.get(p, "") for p in pngs)


def scores(text, reference):
    ref, hyp = words(reference), words(text)
    acc = 1.0 - edit_distance(collapse(reference), collapse(text)) / len(collapse(reference))
    return f1(ref, hyp), order_score(ref, hyp), acc


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pages", type=int, default=20)
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--dpi", type=int, default=300)
    ap.add_argument("--cores", type=int, default=1, help="CPUs both sides are pinned to")
    ap.add_argument("--typeset", action="store_true", help="groff pages of known lines instead of real manuals")
    ap.add_argument("--skew", type=float, default=0.0,
                    help="turn each page image by this many degrees (a skewed scan)")
    args = ap.parse_args()
    import pagewren
    if not hasattr(pagewren.Page, "get_textpage_ocr"):
        sys.exit("this build has no Page.get_textpage_ocr")
    for tool in ("groff", "pdftoppm", "pdftotext", "tesseract", "taskset"):
        if not shutil.which(tool):
            sys.exit("%s is missing (scripts/install-deps)" % tool)
    allowed = sorted(os.sched_getaffinity(0))
    cpus = allowed[-args.cores:]  # the last ones: the first ones are busiest on a shared machine
    load_start = os.getloadavg()
    with tempfile.TemporaryDirectory() as tmp:
        if args.typeset:
            typeset_pdf = os.path.join(tmp, "typeset.pdf")
            refs = typeset(typeset_pdf, args.pages)
            pngs = rasterise(typeset_pdf, tmp, args.dpi)
        else:
            pngs, refs = real_page_images(tmp, args.pages, args.dpi)
        if args.skew:
            skew(pngs, args.skew)
        scans = os.path.join(tmp, "scans.pdf")
        image_only_pdf(pngs, scans)
        n = len(pngs)

        ours_txt, ours_pdf = os.path.join(tmp, "ours.txt"), os.path.join(tmp, "ours.pdf")
        theirs = os.path.join(tmp, "theirs")
        runs = {
            "textpage": lambda: run_timed([sys.executable, "-c", TEXTPAGE, scans, str(args.dpi), ours_txt], cpus),
            "tsv": lambda: tesseract_pages(pngs, theirs, "tsv", cpus, args.dpi),
            "tobytes": lambda: run_timed([sys.executable, "-c", TOBYTES, scans, str(args.dpi), ours_pdf], cpus),
            "pdf": lambda: tesseract_pages(pngs, theirs, "pdf", cpus, args.dpi),
        }
        best = {k: float("inf") for k in runs}
        cpu = {k: float("inf") for k in runs}
        peak = {k: 0 for k in runs}
        for _ in range(args.repeat):
            for name, run in runs.items():
                out = run()
                if name in ("textpage", "tobytes"):
                    _, wall, seconds, kib = out
                    wall = min(wall, float(out[0].strip()))  # the calls alone, not the interpreter's start
                else:
                    wall, seconds, kib = out
                best[name] = min(best[name], wall)
                cpu[name] = min(cpu[name], seconds)
                peak[name] = max(peak[name], kib)
        reference = "\n".join(refs)
        acc = {
            "textpage": scores(open(ours_txt, encoding="utf-8").read().replace("\f", "\n"), reference),
            "tsv": scores("\n".join(tsv_pages(theirs, pngs, len(cpus))), reference),
            "tobytes": scores(pdf_text([ours_pdf]), reference),
            "pdf": scores(pdf_pages(theirs, pngs, len(cpus)), reference),
        }

    source = "groff-typeset letter pages" if args.typeset else "real manual pages"
    if args.skew:
        print("page images turned by %g degrees" % args.skew)
    print("%d %s at %d dpi on %d core(s) %s; load average %.1f at the start, %.1f at the end (%d cores)" %
          (n, source, args.dpi, len(cpus), cpus, load_start[0], os.getloadavg()[0], os.cpu_count()))
    print("%-36s %10s %10s %8s" % ("", "pagewren", "tesseract", "ratio"))
    for title, ours, other in (("text page / TSV", "textpage", "tsv"), ("searchable PDF", "tobytes", "pdf")):
        print("%-36s %10.3f %10.3f %8.2f" % (title + ": pages per second", n / best[ours], n / best[other],
                                             best[other] / best[ours]))
        print("%-36s %10.3f %10.3f %8.2f" % (title + ": pages per CPU second", n / cpu[ours], n / cpu[other],
                                             cpu[other] / cpu[ours]))
        for i, what in enumerate(("bag-of-words F1", "order-aware similarity", "character accuracy")):
            print("%-36s %10.4f %10.4f" % (title + ": " + what, acc[ours][i], acc[other][i]))
        print("%-36s %10.1f %10.1f" % (title + ": peak memory (MiB)", peak[ours] / 1024, peak[other] / 1024))


if __name__ == "__main__":
    main()
