#!/usr/bin/env python3
"""Page-structure edits: pagewren next to qpdf and pikepdf on the same files.

Each task is timed end to end (opening, the edit and saving), best of
--repeat runs, for every tool in the same run:
  - import: every page of the source appended to an empty document
    (pagewren Document.insert_pdf, `qpdf --empty --pages src -- out`,
    pikepdf Pdf.new().pages.extend);
  - delete: the second half of a 5,000-page document removed, keeping
    pages 1-2500 (pagewren by a delete_page loop and by select,
    `qpdf src --pages src 1-2500 -- out`, pikepdf `del pdf.pages[2500:]`).
The sources are generated documents of 1,000 and 5,000 text pages sharing
one font, plus the PDFs of the machine's documentation folders for the
import. It also reports the 2,500 delete_page calls alone and the peak
memory of an import (measured in a child process, above the memory the
opened source already holds) next to the source's size.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/edit_pages.py [--repeat N] [--max-files N]
Ratios are other tool's time / pagewren's time: above 1 means pagewren is
faster.
"""
import pathlib
import subprocess
import sys
import tempfile
import time

import pagewren
from text_extract import arguments, best_of, find_pdfs, write_pdf

try:
    import pikepdf
except ImportError as e:  # installed by scripts/install-deps
    sys.exit(f"bench/edit_pages.py needs python3-pikepdf: {e}")

EMPTY = write_pdf({1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [] /Count 0 >>"})


def text_pages(n):
    """`n` pages of a few lines of text, all using one font object."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}
    kids = []
    for i in range(n):
        page, content = 4 + 2 * i, 5 + 2 * i
        lines = b"".join(b"BT /F1 11 Tf 56 %d Td (Page %d, line %d: the quick brown fox jumps.) Tj ET\n"
                         % (760 - 14 * k, i, k) for k in range(40))
        kids.append(b"%d 0 R" % page)
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                         b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % content)
        objects[content] = b"<< /Length %d >>\nstream\n" % len(lines) + lines + b"\nendstream"
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % n
    return write_pdf(objects)


def pw_import(src, out):
    doc = pagewren.open_bytes(EMPTY)
    doc.insert_pdf(pagewren.open(str(src)))
    doc.save(str(out))


def qpdf_import(src, out):
    subprocess.run(["qpdf", "--empty", "--pages", str(src), "--", str(out)], check=True, capture_output=True)


def pike_import(src, out):
    with pikepdf.Pdf.new() as pdf, pikepdf.open(src) as s:
        pdf.pages.extend(s.pages)
        pdf.save(out)


def pw_delete_loop(src, out):
    doc = pagewren.open(str(src))
    while len(doc) > 2500:
        doc.delete_page(len(doc) - 1)
    doc.save(str(out))


def pw_select(src, out):
    doc = pagewren.open(str(src))
    doc.select(list(range(2500)))
    doc.save(str(out))


def qpdf_delete(src, out):
    subprocess.run(["qpdf", str(src), "--pages", str(src), "1-2500", "--", str(out)], check=True,
                   capture_output=True)


def pike_delete(src, out):
    with pikepdf.open(src) as pdf:
        del pdf.pages[2500:]
        pdf.save(out)


MEMORY_CHILD = r"""
import resource, sys
import pagewren
empty = open(sys.argv[2], "rb").read()
def rss_kib():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
src = pagewren.open(sys.argv[1])
src.get_page_text(len(src) - 1)  # the page tree read in
before = rss_kib()
doc = pagewren.open_bytes(empty)
doc.insert_pdf(src)
print(before, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def import_memory(src, tmp):
    empty = tmp / "empty.pdf"
    empty.write_bytes(EMPTY)
    out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(src), str(empty)], check=True,
                         capture_output=True, text=True).stdout.split()
    return (int(out[1]) - int(out[0])) * 1024


def row(label, times):
    pw = times[0][1]
    parts = [f"{name} {t * 1000:8.1f} ms" for name, t in times]
    ratios = [f"{name}/pagewren {t / pw:5.2f}" for name, t in times[1:]]
    print(f"{label:28} " + "  ".join(parts) + "  |  " + "  ".join(ratios))


def main():
    args = arguments(__doc__, max_files=10)
    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        out = tmp / "out.pdf"
        gen = {}
        for n in (1000, 5000):
            gen[n] = tmp / f"text-{n}p.pdf"
            gen[n].write_bytes(text_pages(n))

        print("import all pages into an empty document, then save")
        totals = {"pagewren": 0.0, "qpdf": 0.0, "pikepdf": 0.0}
        for src in [gen[1000]] + find_pdfs(tmp, args.max_files):
            try:
                times = [(name, best_of(args.repeat, lambda f=f: f(src, out))[0])
                         for name, f in (("pagewren", pw_import), ("qpdf", qpdf_import), ("pikepdf", pike_import))]
            except Exception as e:  # a file one of the tools refuses
                print(f"{src.name:28} skipped: {e}")
                continue
            for name, t in times:
                totals[name] += t
            row(src.name[:28], times)
        row("total", list(totals.items()))

        print("\nkeep pages 1-2500 of 5,000, then save")
        src = gen[5000]
        times = [(name, best_of(args.repeat, lambda f=f: f(src, out))[0])
                 for name, f in (("pagewren-loop", pw_delete_loop), ("qpdf", qpdf_delete), ("pikepdf", pike_delete))]
        row("delete_page loop", times)
        times = [(name, best_of(args.repeat, lambda f=f: f(src, out))[0])
                 for name, f in (("pagewren-select", pw_select), ("qpdf", qpdf_delete), ("pikepdf", pike_delete))]
        row("select", times)

        def calls_only():
            doc = pagewren.open(str(src))
            start = time.perf_counter()
            for _ in range(2500):
                doc.delete_page(len(doc) - 1)
            return time.perf_counter() - start
        print(f"\n2,500 delete_page calls alone: {min(calls_only() for _ in range(args.repeat)) * 1000:.1f} ms")

        size = gen[1000].stat().st_size
        peak = import_memory(gen[1000], tmp)
        print(f"import peak memory above the memory in use before it: {peak / 2**20:.1f} MiB "
              f"(source {size / 2**20:.1f} MiB; budget source + 64 MiB)")


if __name__ == "__main__":
    main()
