#!/usr/bin/env python3
"""Vector paths and paint profiles: pagewren next to pdfminer and pikepdf.

For every PDF of the set, the same pages are read by each tool in the same
run, each timed over the whole task (opening the file included, best of
--repeat runs):
  - drawings: pagewren's Page.get_drawings() on every page, next to
    pdfminer laying out the same pages (without text analysis) and
    collecting their lines, rectangles and curves;
  - profiles: pagewren's Page.get_paint_profile() on every page, next to
    pikepdf.parse_content_stream() of the same pages.
The set is a few generated drawing-heavy documents plus the PDFs of the
machine's documentation folders (see text_extract.py).

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/drawings.py [--repeat N] [--max-files N] [--max-pages N]
Prints pages per second of each tool and the ratio (pagewren / other;
above 1 means pagewren is faster), per file and in total.
"""
import argparse
import pathlib
import sys
import tempfile

import pagewren
from text_extract import best_of, find_pdfs, write_pdf

try:
    import pikepdf
    from pdfminer.converter import PDFPageAggregator
    from pdfminer.layout import LTCurve
    from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
    from pdfminer.pdfpage import PDFPage
except ImportError as e:  # installed by scripts/install-deps
    sys.exit(f"bench/drawings.py needs python3-pdfminer and python3-pikepdf: {e}")


def drawing_pdf(pages, paths_per_page):
    """Pages of stroked lines, filled rectangles and curves in several colours."""
    ops_of = []
    for p in range(pages):
        ops = [b"0.5 w"]
        for i in range(paths_per_page):
            x, y = (i * 37 + p) % 560, (i * 53) % 740
            kind = i % 3
            if kind == 0:
                ops.append(b"%d 0 0 RG %d %d m %d %d l S" % (i % 2, x, y, x + 40, y + 25))
            elif kind == 1:
                ops.append(b"0 0 %d rg %d %d 30 12 re f" % (i % 2, x, y))
            else:
                ops.append(b"%d %d m %d %d %d %d %d %d c S" % (x, y, x + 10, y + 30, x + 20, y - 30, x + 30, y))
        ops_of.append(b"\n".join(ops))
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    num = 3
    for content in ops_of:
        kids.append(b"%d 0 R" % num)
        objects[num] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R >>" % (num + 1)
        objects[num + 1] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
        num += 2
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    return write_pdf(objects)


def pagewren_drawings(path, pages):
    doc = pagewren.open(str(path))
    return sum(len(doc[i].get_drawings()) for i in pages)


def pagewren_profiles(path, pages):
    doc = pagewren.open(str(path))
    return sum(len(doc[i].get_paint_profile().operators) for i in pages)


def pdfminer_drawings(path, pages):
    count = 0
    with open(path, "rb") as f:
        manager = PDFResourceManager()
        device = PDFPageAggregator(manager, laparams=None)
        interpreter = PDFPageInterpreter(manager, device)
        for page in PDFPage.get_pages(f, pagenos=set(pages)):
            interpreter.process_page(page)
            count += sum(1 for item in device.get_result() if isinstance(item, LTCurve))
    return count


def pikepdf_operators(path, pages):
    count = 0
    with pikepdf.open(path) as pdf:
        for i in pages:
            count += len(pikepdf.parse_content_stream(pdf.pages[i]))
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs per file; the best is kept")
    parser.add_argument("--max-files", type=int, default=12)
    parser.add_argument("--max-pages", type=int, default=30, help="pages read per file")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmpdir:
        tmp = pathlib.Path(tmpdir)
        files = []
        for pages, paths in [(10, 300), (30, 60)]:
            p = tmp / f"generated-{pages}p.pdf"
            p.write_bytes(drawing_pdf(pages, paths))
            files.append(p)
        files += find_pdfs(tmp, args.max_files)
        totals = {"drawings": [0, 0.0, 0.0], "profiles": [0, 0.0, 0.0]}
        print(f"{'file':<36} {'pages':>5} {'draw p/s':>9} {'pdfminer':>9} {'ratio':>7} "
              f"{'prof p/s':>9} {'pikepdf':>9} {'ratio':>7}")
        for path in files:
            try:
                count = pagewren.open(str(path)).page_count
                with pikepdf.open(path) as pdf:
                    if len(pdf.pages) != count:
                        raise ValueError("page counts differ")
            except Exception as e:  # a file one side cannot read is reported, not timed
                print(f"{path.name[:36]:<36} skipped: {type(e).__name__}: {e}")
                continue
            pages = list(range(min(count, args.max_pages)))
            if not pages:
                continue
            try:
                ours_d, _ = best_of(args.repeat, lambda: pagewren_drawings(path, pages))
                theirs_d, _ = best_of(args.repeat, lambda: pdfminer_drawings(path, pages))
                ours_p, _ = best_of(args.repeat, lambda: pagewren_profiles(path, pages))
                theirs_p, _ = best_of(args.repeat, lambda: pikepdf_operators(path, pages))
            except Exception as e:
                print(f"{path.name[:36]:<36} skipped: {type(e).__name__}: {e}")
                continue
            n = len(pages)
            for key, ours, theirs in (("drawings", ours_d, theirs_d), ("profiles", ours_p, theirs_p)):
                totals[key][0] += n
                totals[key][1] += ours
                totals[key][2] += theirs
            print(f"{path.name[:36]:<36} {n:>5} {n / ours_d:>9.1f} {n / theirs_d:>9.1f} {theirs_d / ours_d:>7.1f} "
                  f"{n / ours_p:>9.1f} {n / theirs_p:>9.1f} {theirs_p / ours_p:>7.2f}")
        n, ours_d, theirs_d = totals["drawings"]
        _, ours_p, theirs_p = totals["profiles"]
        if n:
            print(f"{'TOTAL':<36} {n:>5} {n / ours_d:>9.1f} {n / theirs_d:>9.1f} {theirs_d / ours_d:>7.1f} "
                  f"{n / ours_p:>9.1f} {n / theirs_p:>9.1f} {theirs_p / ours_p:>7.2f}")


if __name__ == "__main__":
    main()
