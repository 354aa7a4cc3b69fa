#!/usr/bin/env python3
"""Splitting a manual into single-page files: pagewren next to qpdf and
pikepdf on the same files, in the same run.

Each tool writes one file per page of the source; a run is timed end to end
(opening, the edits and every save), best of --repeat runs, and the bytes of
all its files are added up:
  - pagewren select: per page, the source opened, Document.select([i]) and
    save(garbage=3, deflate=True): the whole document around one page, its
    outline, names and labels kept, the other pages dropped;
  - pagewren import: the source opened once; per page a new document
    (pagewren.open()), insert_pdf(src, from_page=i, to_page=i) and
    save(garbage=3, deflate=True); Document.save flushes a file it replaces
    to the disk (a new one it does not), so the same split is timed again
    with the bytes of tobytes() written by Python ("pagewren-import-bytes");
  - qpdf: `qpdf --split-pages src out-%d.pdf`;
  - pikepdf: the source opened once; per page Pdf.new(), pages.append and
    save.
The sources are a generated 400-page manual (text in one font, an outline
item and a named destination per page, links to the neighbouring pages) and
the largest PDFs of the machine's documentation folders (at least 100 pages;
--max-files of them).

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/split_pages.py [--repeat N] [--max-files N]
Ratios are the better peer's time (or bytes) / pagewren's: a time ratio of at
least 1 means pagewren is at least as fast; a bytes ratio of at least 0.5
means pagewren writes at most twice as many bytes.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pagewren
from text_extract import arguments, best_of, find_pdfs, write_pdf

try:
    import pikepdf
except ImportError as e:  # installed by scripts/install-deps
    sys.exit(f"bench/split_pages.py needs python3-pikepdf: {e}")

def manual(n=400):
    """`n` pages of text sharing one font; an outline item and a named
    destination per page, and links from each page to its neighbours."""
    page = lambda i: 10 + 4 * i  # noqa: E731
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /Names << /Dests 4 0 R >> >>",
               5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}
    kids, names = [], []
    for i in range(n):
        p, content, link, item = page(i), page(i) + 1, page(i) + 2, page(i) + 3
        lines = b"".join(b"BT /F1 10 Tf 56 %d Td (Section %d, line %d: the quick brown fox jumps over it.) Tj ET\n"
                         % (760 - 13 * k, i, k) for k in range(50))
        neighbour = page(i + 1 if i + 1 < n else 0)
        objects[p] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                      b"/Resources << /Font << /F1 5 0 R >> >> /Annots [%d 0 R] >>" % (content, link))
        objects[content] = b"<< /Length %d >>\nstream\n" % len(lines) + lines + b"\nendstream"
        objects[link] = (b"<< /Type /Annot /Subtype /Link /Rect [56 20 200 40] /Border [0 0 0] "
                         b"/Dest [%d 0 R /XYZ 0 792 null] >>" % neighbour)
        objects[item] = (b"<< /Title (Section %d) /Parent 3 0 R /Dest [%d 0 R /Fit]" % (i, p)
                         + (b" /Prev %d 0 R" % (page(i - 1) + 3) if i > 0 else b"")
                         + (b" /Next %d 0 R" % (page(i + 1) + 3) if i + 1 < n else b"") + b" >>")
        kids.append(b"%d 0 R" % p)
        names.append(b"(s%04d) [%d 0 R /XYZ 0 792 null]" % (i, p))
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % n
    objects[3] = b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (page(0) + 3, page(n - 1) + 3, n)
    objects[4] = b"<< /Names [" + b" ".join(names) + b"] >>"
    return write_pdf(objects)


def pw_select(src, out, count):
    for i in range(count):
        doc = pagewren.open(str(src))
        doc.select([i])
        doc.save(str(out / f"p{i}.pdf"), garbage=3, deflate=True)


def pw_import(src, out, count):
    source = pagewren.open(str(src))
    for i in range(count):
        doc = pagewren.open()
        doc.insert_pdf(source, from_page=i, to_page=i)
        doc.save(str(out / f"p{i}.pdf"), garbage=3, deflate=True)


def pw_import_bytes(src, out, count):
    """As pw_import, the files written by Python from tobytes(): no flush to
    the disk, as the peers write them."""
    source = pagewren.open(str(src))
    for i in range(count):
        doc = pagewren.open()
        doc.insert_pdf(source, from_page=i, to_page=i)
        (out / f"p{i}.pdf").write_bytes(doc.tobytes(garbage=3, deflate=True))


def qpdf_split(src, out, count):
    subprocess.run(["qpdf", "--split-pages", str(src), str(out / "p.pdf")], check=True, capture_output=True)


def pike_split(src, out, count):
    with pikepdf.open(src) as source:
        for i, page in enumerate(source.pages):
            with pikepdf.Pdf.new() as pdf:
                pdf.pages.append(page)
                pdf.save(out / f"p{i}.pdf")


TOOLS = [("pagewren-select", pw_select), ("pagewren-import", pw_import), ("pagewren-import-bytes", pw_import_bytes),
         ("qpdf", qpdf_split), ("pikepdf", pike_split)]


def run(tool, src, tmp, count):
    """Runs one split into a fresh folder; the total bytes written."""
    out = tmp / tool.__name__
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    tool(src, out, count)
    files = list(out.iterdir())
    assert len(files) == count, (tool.__name__, len(files), count)
    return sum(f.stat().st_size for f in files)


def main():
    args = arguments(__doc__, max_files=2)
    load = os.getloadavg()
    print(f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        generated = tmp / "manual-400p.pdf"
        generated.write_bytes(manual())
        sources = [generated]
        real = [p for p in find_pdfs(tmp, 100) if pagewren.open(str(p)).page_count >= 100]
        real.sort(key=lambda p: -p.stat().st_size)
        sources += real[:args.max_files]
        for src in sources:
            count = pagewren.open(str(src)).page_count
            print(f"\n{src.name} ({count} pages, {src.stat().st_size / 1e6:.2f} MB)")
            results = {}
            for name, tool in TOOLS:
                t, size = best_of(args.repeat, lambda tool=tool: run(tool, src, tmp, count))
                results[name] = (t, size)
                print(f"  {name:22} {t * 1000:9.1f} ms  {size / 1e6:8.2f} MB")
            peer_time = min(results["qpdf"][0], results["pikepdf"][0])
            peer_bytes = min(results["qpdf"][1], results["pikepdf"][1])
            for name in ("pagewren-select", "pagewren-import", "pagewren-import-bytes"):
                t, size = results[name]
                print(f"  {name:22} time: better peer / pagewren {peer_time / t:5.2f}   "
                      f"bytes: better peer / pagewren {peer_bytes / size:5.2f}")


if __name__ == "__main__":
    main()
