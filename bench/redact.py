#!/usr/bin/env python3
"""Redaction of page content: pagewren next to pdftotext.

Every PDF of the set is handled by both in the same run, each in a child
process of its own so that its peak memory can be read: pagewren opens it,
removes what five areas per page cover (the content filter, images and
forms, through the internal Page._redact_areas entry: no fills, no
annotations) and saves the whole document to bytes; pdftotext (poppler-utils)
writes the document's text, the same parse-and-interpret work. By default
the areas are Redact annotations that Page.apply_redactions applies (the
whole run: content filter, fills, annotation deletion); the time spent
creating the annotations is left out. With --areas the internal entry
Page._redact_areas removes what the areas cover instead (no fills, no
annotations). A third child
opens the document with pagewren and extracts every page's text, the memory
baseline. The set is the generated text-heavy documents of text_extract.py plus a
bounded sample of the PDFs in the machine's documentation folders.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/redact.py [--repeat N] [--max-files N] [--areas]
pagewren's time is the child's own from opening the document to the saved
bytes (the interpreter's start-up left out). Prints one line per file: pages
per second of each tool and their ratio
(pagewren / pdftotext; above 1 means pagewren is faster), and pagewren's peak
resident memory for redacting next to that for extracting text (the ratio is
the target's: below 2), and the pages whose redaction was refused for an
image that cannot be blanked (they count with the time spent on them); then
the totals.
"""
import os
import pathlib
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from text_extract import arguments, find_pdfs, generated_documents, run_child  # noqa: E402

REDACT = r"""
import sys, time
import pagewren
path, mode = sys.argv[1], sys.argv[2]
start = time.perf_counter()
doc = pagewren.open(path)
refused = 0
creating = 0.0
for page in doc.pages():
    x0, y0, x1, y1 = page.mediabox()
    w, h = x1 - x0, y1 - y0
    # Five areas: bands over the text, a block at the middle and a corner.
    areas = [(x0 + w * a, y0 + h * b, x0 + w * c, y0 + h * d)
             for a, b, c, d in ((0.1, 0.85, 0.6, 0.88), (0.2, 0.6, 0.9, 0.62), (0.4, 0.4, 0.6, 0.5),
                                (0.05, 0.2, 0.5, 0.23), (0.8, 0.05, 0.95, 0.1))]
    try:
        if mode == "areas":
            page._redact_areas(areas)
        else:
            made = time.perf_counter()
            for a in areas:  # the creators' space: from the media box's top-left corner, y downwards
                page.add_redact_annot((a[0] - x0, y1 - a[3], a[2] - x0, y1 - a[1]))
            creating += time.perf_counter() - made
            page.apply_redactions()
    except pagewren.PdfRedactionError:  # an image that cannot be blanked: the page stays
        refused += 1
data = doc.tobytes()
print(doc.page_count, time.perf_counter() - start - creating, len(data), refused)
"""

EXTRACT = r"""
import sys
import pagewren
doc = pagewren.open(sys.argv[1])
for page in doc.pages():
    page.get_text()
"""


def best_child(args, repeat, own_time=False):
    """The best time of `repeat` runs of a child, its largest peak and its
    last output; with `own_time`, the time the child printed second (its
    work without the interpreter's start-up, as pdftotext's process has
    none to speak of)."""
    best, peak, out = float("inf"), 0, b""
    for _ in range(repeat):
        out, seconds, kib, code = run_child(args)
        if code != 0:
            return None, 0, b""
        if own_time:
            seconds = float(out.split()[1])
        best, peak = min(best, seconds), max(peak, kib)
    return best, peak, out


def main():
    mode = "areas" if "--areas" in sys.argv else "annots"
    if mode == "areas":
        sys.argv.remove("--areas")
    args = arguments(__doc__.splitlines()[0], 20)
    with tempfile.TemporaryDirectory() as tmp_name:
        tmp = pathlib.Path(tmp_name)
        files = [path for _, path in generated_documents(tmp)] + find_pdfs(tmp, args.max_files)
        total_pages, total_ours, total_theirs = 0, 0.0, 0.0
        worst_memory = 0.0
        for path in files:
            ours, peak, out = best_child([sys.executable, "-c", REDACT, str(path), mode], args.repeat,
                                        own_time=True)
            if ours is None:
                print(f"{path.name}: pagewren failed")
                continue
            pages, refused = int(out.split()[0]), int(out.split()[3])
            theirs, _, _ = best_child(["pdftotext", "-q", str(path), "-"], args.repeat)
            if theirs is None:
                print(f"{path.name}: pdftotext failed")
                continue
            _, extract_peak, _ = best_child([sys.executable, "-c", EXTRACT, str(path)], 1)
            memory = peak / extract_peak if extract_peak else 0.0
            worst_memory = max(worst_memory, memory)
            total_pages += pages
            total_ours += ours
            total_theirs += theirs
            print(f"{path.name}: {pages} pages; pagewren {pages / ours:.1f} p/s, pdftotext {pages / theirs:.1f} p/s, "
                  f"ratio {theirs / ours:.2f}; peak {peak / 1024:.1f} MiB vs {extract_peak / 1024:.1f} MiB "
                  f"extracting ({memory:.2f}x)" + (f"; {refused} pages refused (images)" if refused else ""))
        if total_ours:
            print(f"total: {total_pages} pages; pagewren {total_pages / total_ours:.1f} p/s, pdftotext "
                  f"{total_pages / total_theirs:.1f} p/s, ratio {total_theirs / total_ours:.2f}; "
                  f"largest memory ratio {worst_memory:.2f}x")


if __name__ == "__main__":
    main()
