#!/usr/bin/env python3
"""SVG export: pagewren's get_svg_image next to pdftocairo -svg on the same files.

Both tools write every page of each file in the same run, each in a child
process of its own: pagewren opens the file and calls get_svg_image() on
every page; pdftocairo (poppler-utils) writes the pages as one SVG file.
The set is the generated vector, image and text pages of bench/render.py, the
machine-made PDFs of the test fixtures and the real documents found on the
machine (the PDFs under /usr/share/doc).

Usage: PYTHONPATH=build/python python3 bench/svg.py [--repeat N] [--max-files N]
Prints per file: pages per second of each tool and their ratio (pagewren /
pdftocairo; above 1 means pagewren is faster), and the output sizes and
their ratio (pagewren / pdftocairo); then the totals over all files.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
from raster_compare import reference_env  # noqa: E402
from render import bench_documents  # noqa: E402

CHILD = r"""
import sys, time
import pagewren
path = sys.argv[1]
start = time.perf_counter()
doc = pagewren.open(path)
size = 0
for i in range(doc.page_count):
    size += len(doc[i].get_svg_image().encode())
print(time.perf_counter() - start, size)
"""


def run(args, env=None):
    start = time.perf_counter()
    proc = subprocess.run(args, capture_output=True, env=env)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args[0], proc.stderr.decode(errors="replace")))
    return proc.stdout, seconds


def page_count(path):
    out, _ = run([sys.executable, "-c", "import sys, pagewren; print(pagewren.open(sys.argv[1]).page_count)", path])
    return int(out)


def bench_file(path, repeat, tmp):
    best_ours = best_theirs = float("inf")
    ours_size = theirs_size = 0
    target = os.path.join(tmp, "out.svg")
    for _ in range(repeat):
        out, _ = run([sys.executable, "-c", CHILD, path])
        seconds, size = out.split()
        best_ours = min(best_ours, float(seconds))
        ours_size = int(size)
        _, seconds = run(["pdftocairo", "-svg", path, target], reference_env())
        best_theirs = min(best_theirs, seconds)
        theirs_size = os.path.getsize(target)
        os.remove(target)
    return best_ours, best_theirs, ours_size, theirs_size


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--max-files", type=int, default=10, help="real documents from the machine, at most")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        files = bench_documents(tmp, args.max_files)
        print("%-40s %5s %9s %10s %6s %10s %10s %6s" %
              ("file", "pages", "ours p/s", "pdftocairo", "ratio", "ours KiB", "theirs", "size"))
        total = [0, 0.0, 0.0, 0, 0]
        for label, path in files:
            n = page_count(path)
            ours, theirs, size_o, size_t = bench_file(path, args.repeat, tmp)
            print("%-40s %5d %9.1f %10.1f %6.2f %10.1f %10.1f %6.2f" %
                  (label[:40], n, n / ours, n / theirs, theirs / ours, size_o / 1024, size_t / 1024,
                   size_o / max(size_t, 1)))
            for i, v in enumerate((n, ours, theirs, size_o, size_t)):
                total[i] += v
        n, ours, theirs, size_o, size_t = total
        print("%-40s %5d %9.1f %10.1f %6.2f %10.1f %10.1f %6.2f" %
              ("all files", n, n / ours, n / theirs, theirs / ours, size_o / 1024, size_t / 1024,
               size_o / max(size_t, 1)))


if __name__ == "__main__":
    main()
