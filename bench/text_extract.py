#!/usr/bin/env python3
"""Whole-document plain-text extraction: pagewren next to pdftotext.

Every PDF of the set is read end to end by both in the same run: pagewren
opens it and takes get_text() of every page; pdftotext (poppler-utils) writes
the whole document's text to standard output. The set is a few generated
documents plus the PDFs found in the machine's documentation folders
(gzip-compressed ones are unpacked into a temporary folder first).

Usage: PYTHONPATH=build/python python3 bench/text_extract.py [--repeat N] [--max-files N]
Prints one line per file and a total: pages per second of each tool and the
ratio (pagewren / pdftotext; above 1 means pagewren is faster).
"""
import argparse
import gzip
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import pagewren

DOC_ROOTS = ["/usr/share/doc", "/usr/local/share/doc", "/usr/share/texmf", "/usr/share/texlive", "/usr/share/help"]
MAX_BYTES = 64 << 20


def generated_pdf(pages, lines_per_page):
    """A document of Helvetica text lines, one content stream per page."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}
    kids = []
    num = 4
    for p in range(pages):
        ops = [b"BT /F1 10 Tf 12 TL 50 760 Td"]
        for i in range(lines_per_page):
            ops.append(b"(Page %d line %d: the quick brown fox jumps over the lazy dog, 0123456789.) '" % (p, i))
        ops.append(b"ET")
        content = b"\n".join(ops)
        kids.append(b"%d 0 R" % num)
        objects[num] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                        b"/Resources << /Font << /F1 3 0 R >> >> >>" % (num + 1))
        objects[num + 1] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
        num += 2
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % pages
    return write_pdf(objects)


def write_pdf(objects):
    """A PDF of {object number: body}, numbered 1.. without gaps; 1 is the catalog."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += b"%010d 00000 n \n" % offsets[n]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def find_pdfs(tmp, max_files):
    found = []
    for root in DOC_ROOTS:
        for dirpath, _, files in os.walk(root):
            for name in sorted(files):
                path = pathlib.Path(dirpath) / name
                try:
                    if path.stat().st_size > MAX_BYTES:
                        continue
                except OSError:
                    continue
                if name.endswith(".pdf"):
                    found.append(path)
                elif name.endswith(".pdf.gz"):
                    target = tmp / (str(len(found)) + "-" + name[:-3])
                    try:
                        with gzip.open(path) as src, open(target, "wb") as dst:
                            shutil.copyfileobj(src, dst)
                    except (OSError, EOFError):
                        continue
                    found.append(target)
    return sorted(found)[:max_files]


def best_of(repeat, task):
    """The shortest of `repeat` timed runs of task(), and the last result."""
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = task()
        best = min(best, time.perf_counter() - start)
    return best, result


def time_pagewren(path, repeat):
    best = float("inf")
    pages = 0
    for _ in range(repeat):
        start = time.perf_counter()
        doc = pagewren.open(str(path))
        pages = doc.page_count
        for page in doc.pages():
            page.get_text()
        best = min(best, time.perf_counter() - start)
    return pages, best


def time_pdftotext(path, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        done = subprocess.run(["pdftotext", "-q", str(path), "-"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, check=False)
        best = min(best, time.perf_counter() - start)
        if done.returncode != 0:
            return None
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs per file; the best is kept")
    parser.add_argument("--max-files", type=int, default=40)
    args = parser.parse_args()
    if not shutil.which("pdftotext"):
        sys.exit("pdftotext (poppler-utils) is needed for the comparison")
    with tempfile.TemporaryDirectory() as tmpdir:
        tmp = pathlib.Path(tmpdir)
        files = []
        for pages, lines in [(20, 60), (200, 40)]:
            p = tmp / f"generated-{pages}p.pdf"
            p.write_bytes(generated_pdf(pages, lines))
            files.append(p)
        files += find_pdfs(tmp, args.max_files)
        total_pages = 0
        total_ours = 0.0
        total_theirs = 0.0
        print(f"{'file':<44} {'pages':>6} {'pagewren p/s':>13} {'pdftotext p/s':>14} {'ratio':>6}")
        for path in files:
            try:
                pages, ours = time_pagewren(path, args.repeat)
            except Exception as e:  # a file pagewren cannot open is reported, not timed
                print(f"{path.name[:44]:<44} pagewren failed: {type(e).__name__}: {e}")
                continue
            theirs = time_pdftotext(path, args.repeat)
            if theirs is None or pages == 0:
                print(f"{path.name[:44]:<44} {pages:>6} skipped (pdftotext failed or no pages)")
                continue
            total_pages += pages
            total_ours += ours
            total_theirs += theirs
            print(f"{path.name[:44]:<44} {pages:>6} {pages / ours:>13.1f} {pages / theirs:>14.1f} "
                  f"{theirs / ours:>6.2f}")
        if total_pages:
            print(f"{'TOTAL':<44} {total_pages:>6} {total_pages / total_ours:>13.1f} "
                  f"{total_pages / total_theirs:>14.1f} {total_theirs / total_ours:>6.2f}")


if __name__ == "__main__":
    main()
