#!/usr/bin/env python3
"""Whole-document plain-text extraction: pagewren next to pdftotext.

Every PDF of the set is read end to end by both in the same run, each in a
child process of its own so that its peak memory can be read: pagewren opens
it and takes get_text() of every page; pdftotext (poppler-utils) writes the
whole document's text to standard output. The set is a few generated
documents (short Helvetica pages; reportlab's glyph-dense ones: 1,000 pages
of 10-pt text, 5,000 short pages, one page of 20,000 glyphs; a page of
20,000 Tj runs on overlapping 1-pt lines and one of 10,000 separate lines)
plus a bounded sample of the PDFs found in the machine's documentation
folders, taken in sorted order (gzip-compressed ones are unpacked into a
temporary folder first).

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/text_extract.py [options]
  --repeat N          runs per file; the best time and the largest peak are kept
  --max-files N       documentation PDFs to take (default 40)
  --save-reference DIR
                      store every text form of every page in DIR, over the
                      reference set of tests/text_reference.py (the test
                      fixtures, these generated documents and the first
                      --max-files documentation PDFs); it is that script's
                      "record DIR" (one gzip file per document: a digest of
                      each output, and the output itself on a document's
                      first pages)
  --check-reference DIR
                      extract every text form of every page again and compare
                      with DIR ("compare DIR"); prints each page and form that
                      differs (with the first differing place when the stored
                      output is there) and exits 1 on any difference, a
                      missing, extra or changed document, or a changed page
                      count
  --store DIR, --check DIR
                      other names of --save-reference and --check-reference
  --threads N         also time N threads extracting the pages of the 1,000-page
                      document at once (taking pages from a shared queue, and
                      dealt out in turn), next to one thread, and check the
                      texts agree
  --structured        also time "dict", "rawdict" and "json" of a page of 20,000
                      Tj runs on 1-pt lines next to the plain text of that page
                      (and of a page of 10,000 separate lines)
Prints one line per file: pages per second of each tool and their ratio
(pagewren / pdftotext; above 1 means pagewren is faster), peak resident
memory of each (pagewren's includes the Python interpreter, whose own figure
is printed first), and a total.
"""
import argparse
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import pagewren

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "python"))
from docpdfs import real_pdfs  # noqa: E402
from textpdf import assemble, make_pdf  # noqa: E402

MAX_BYTES = 64 << 20
FORMS = ["text", "blocks", "words", "dict", "rawdict", "json", "rawjson", "html", "xhtml", "xml"]
LOREM = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore "
         "et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut "
         "aliquip ex ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse. ").split()


def generated_pdf(pages, lines_per_page):
    """A document of Helvetica text lines, one content stream per page."""
    contents = []
    for p in range(pages):
        ops = [b"BT /F1 10 Tf 12 TL 50 760 Td"]
        for i in range(lines_per_page):
            ops.append(b"(Page %d line %d: the quick brown fox jumps over the lazy dog, 0123456789.) '" % (p, i))
        ops.append(b"ET")
        contents.append(b"\n".join(ops))
    return make_pdf(contents)


def write_pdf(objects):
    """A PDF of {object number: body}; 1 is the catalog."""
    return assemble(objects)


def reportlab_pdf(path, pages, lines_per_page, size=10.0, leading=12.0, width=95):
    """Typeset text in one standard font, written by reportlab's canvas."""
    from reportlab.pdfgen import canvas
    c = canvas.Canvas(str(path), pagesize=(612, 792), invariant=1)
    words = 0
    for p in range(pages):
        t = c.beginText(40, 792 - 40)
        t.setFont("Helvetica", size, leading)
        for i in range(lines_per_page):
            line = []
            while sum(len(w) + 1 for w in line) < width:
                line.append(LOREM[words % len(LOREM)])
                words += 1
            t.textLine("%d.%d %s" % (p, i, " ".join(line)))
        c.drawText(t)
        c.showPage()
    c.save()


def glyph_page(path, glyphs=20000):
    """One page holding `glyphs` glyphs of 4-pt text."""
    per_line = 190
    lines = glyphs // per_line
    reportlab_pdf(path, 1, lines, size=4.0, leading=7.5, width=per_line - 10)


def one_point_lines(runs):
    """A page of `runs` Tj runs on 1-pt lines (they overlap heavily)."""
    ops = [b"BT /F1 1 Tf"]
    for i in range(runs):
        ops.append(b"1 0 0 1 %d %.2f Tm (w%d) Tj" % (20 + (i % 40) * 14, 780 - (i // 40) * 1.5, i))
    ops.append(b"ET")
    return make_pdf([b"\n".join(ops)])


def separate_lines(count):
    """A page of `count` short lines that do not overlap (a tall page)."""
    ops = [b"BT /F1 10 Tf 12 TL 20 %d Td" % (count * 12 + 20)]
    for i in range(count):
        ops.append(b"(line %d of the page) '" % i)
    ops.append(b"ET")
    return make_pdf([b"\n".join(ops)], mediabox=b"0 0 612 %d" % (count * 12 + 40))


def find_pdfs(tmp, max_files):
    return sorted(real_pdfs(tmp, limit=None, max_bytes=MAX_BYTES))[:max_files]


def bench_files(tmp, max_files):
    """The generated documents (written into `tmp`) and the documentation PDFs."""
    files = []
    for pages, lines in [(20, 60), (200, 40)]:
        p = tmp / f"generated-{pages}p.pdf"
        p.write_bytes(generated_pdf(pages, lines))
        files.append(p)
    return files + find_pdfs(tmp, max_files)


def arguments(description, max_files):
    """--repeat and --max-files, shared by the benchmarks over documentation PDFs."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--repeat", type=int, default=3, help="runs per file; the best is kept")
    parser.add_argument("--max-files", type=int, default=max_files)
    return parser.parse_args()


def best_of(repeat, task):
    """The shortest of `repeat` timed runs of task(), and the last result."""
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = task()
        best = min(best, time.perf_counter() - start)
    return best, result


CHILD = r"""
import sys, time
import pagewren
path = sys.argv[1]
if path == "-":  # the baseline: interpreter and module, nothing read
    sys.exit(0)
start = time.perf_counter()
doc = pagewren.open(path)
for page in doc.pages():
    page.get_text()
print(doc.page_count, time.perf_counter() - start)
"""


def run_child(args):
    """Runs a command; returns (its stdout, seconds, peak resident KiB, exit
    code). The peak comes from GNU time when it is installed."""
    timer = ["/usr/bin/time", "-f", "%M"] if os.path.exists("/usr/bin/time") else []
    start = time.perf_counter()
    proc = subprocess.Popen(timer + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    seconds = time.perf_counter() - start
    peak = 0
    if timer:
        try:
            peak = int(err.decode(errors="replace").strip().splitlines()[-1])
        except (ValueError, IndexError):
            pass
    return out, seconds, peak, proc.returncode


def time_pagewren(path, repeat):
    best, peak, pages = float("inf"), 0, 0
    for _ in range(repeat):
        out, _, kib, code = run_child([sys.executable, "-c", CHILD, str(path)])
        if code != 0:
            raise RuntimeError("child failed")
        n, seconds = out.split()
        pages, best, peak = int(n), min(best, float(seconds)), max(peak, kib)
    return pages, best, peak


def time_pdftotext(path, repeat):
    best, peak = float("inf"), 0
    for _ in range(repeat):
        _, seconds, kib, code = run_child(["pdftotext", "-q", str(path), "-"])
        if code != 0:
            return None, 0
        best, peak = min(best, seconds), max(peak, kib)
    return best, peak


def thread_scaling(path, threads, repeat):
    """Pages per second of one thread and of `threads` threads taking the
    pages of one freshly opened document, best of `repeat`; the texts must
    agree. Two ways of sharing the pages are timed: each thread takes the
    next page not yet taken (a shared queue, as a pool of workers would), and
    the pages are dealt out in turn before the threads start (a thread that
    starts late or is held up then holds up the whole run)."""
    def run(count, dealt):
        doc = pagewren.open(str(path))
        texts = [None] * doc.page_count
        if dealt:
            shares = [range(t, doc.page_count, count) for t in range(count)]
        else:
            queue = iter(range(doc.page_count))  # next() on it is atomic
            shares = [queue] * count

        def work(pages):
            for i in pages:
                texts[i] = doc[i].get_text()

        start = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(count) as pool:
            for done in [pool.submit(work, pages) for pages in shares]:
                done.result()
        return time.perf_counter() - start, texts

    for dealt, label in ((False, "shared queue"), (True, "dealt out in turn")):
        one, single = min(run(1, dealt) for _ in range(repeat))
        many, texts = min(run(threads, dealt) for _ in range(repeat))
        count = len(single)
        print(f"threads ({label}): {path.name}, {count} pages; 1 thread {count / one:.1f} p/s, {threads} threads "
              f"{count / many:.1f} p/s, scaling {one / many:.2f}x; texts {'agree' if texts == single else 'DIFFER'}")


def structured_scaling(tmp, repeat):
    """The dictionary and JSON forms of a page of 20,000 Tj runs on 1-pt
    lines next to the plain text of the same page (and of a page of 10,000
    separate lines), each the best of `repeat` runs on a freshly opened
    document."""
    dense = tmp / "one-point-lines.pdf"
    dense.write_bytes(one_point_lines(20000))
    plain = tmp / "separate-lines.pdf"
    plain.write_bytes(separate_lines(10000))

    def best(path, form):
        times = []
        for _ in range(repeat):
            page = pagewren.open(str(path))[0]
            start = time.perf_counter()
            page.get_text(form)
            times.append(time.perf_counter() - start)
        return min(times)

    print(f"structured: plain text of 10,000 separate lines {best(plain, 'text'):.3f} s")
    base = best(dense, "text")
    print(f"structured: text     of 20,000 runs on 1-pt lines {base:.3f} s")
    for form in ["dict", "rawdict", "json"]:
        seconds = best(dense, form)
        print(f"structured: {form:<8} of 20,000 runs on 1-pt lines {seconds:.3f} s ({seconds / base:.2f}x the text)")


def generated_documents(tmp):
    """[(label, path)] of the generated documents, written into `tmp`; the
    labels do not depend on `tmp`."""
    files = []
    for pages, lines in [(20, 60), (200, 40)]:
        p = tmp / f"generated-{pages}p.pdf"
        p.write_bytes(generated_pdf(pages, lines))
        files.append(p)
    overlapping = tmp / "one-point-lines-20000-runs.pdf"
    overlapping.write_bytes(one_point_lines(20000))
    separate = tmp / "separate-lines-10000.pdf"
    separate.write_bytes(separate_lines(10000))
    files += [overlapping, separate]
    try:
        dense = tmp / "reportlab-1000p.pdf"
        reportlab_pdf(dense, 1000, 60)
        short = tmp / "reportlab-5000p-short.pdf"
        reportlab_pdf(short, 5000, 4)
        glyphs = tmp / "reportlab-20000-glyphs.pdf"
        glyph_page(glyphs)
        files += [dense, short, glyphs]
    except ImportError:
        print("reportlab (python3-reportlab) is missing: its documents are left out")
    return [(p.name, p) for p in files]


def benchmark_set(tmp, max_files):
    """[(label, path)] of the whole set, generated documents written into
    `tmp` first; the labels do not depend on `tmp`."""
    labelled = generated_documents(tmp)
    for p in find_pdfs(tmp, max_files):
        # Unpacked files sit in `tmp`; the others are labelled by their path.
        labelled.append((p.name if p.is_relative_to(tmp) else str(p), p))
    return labelled


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--max-files", type=int, default=40)
    parser.add_argument("--save-reference", metavar="DIR")
    parser.add_argument("--check-reference", metavar="DIR")
    parser.add_argument("--store", metavar="DIR")
    parser.add_argument("--check", metavar="DIR")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--structured", action="store_true")
    args = parser.parse_args()
    save = args.save_reference or args.store
    check = args.check_reference or args.check
    if save or check:
        # The reference run is the one in tests/text_reference.py, over its
        # set: the fixtures, the generated documents and the documentation
        # PDFs (the first --max-files).
        sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
        import text_reference
        with tempfile.TemporaryDirectory() as tmpdir:
            tmp = pathlib.Path(tmpdir)
            files = text_reference.document_set(tmp, generated_documents(tmp), args.max_files)
            if save:
                text_reference.record(files, save)
                return
            sys.exit(1 if text_reference.compare(files, check) else 0)
    if not shutil.which("pdftotext"):
        sys.exit("pdftotext (poppler-utils) is needed for the comparison")
    with tempfile.TemporaryDirectory() as tmpdir:
        tmp = pathlib.Path(tmpdir)
        files = benchmark_set(tmp, args.max_files)
        if args.threads:
            thread_scaling(dict(files).get("reportlab-1000p.pdf", files[-1][1]), args.threads, args.repeat)
        if args.structured:
            structured_scaling(tmp, args.repeat)

        _, _, baseline, _ = run_child([sys.executable, "-c", CHILD, "-"])
        print(f"pagewren's process before reading (Python and the module): {baseline / 1024:.1f} MiB")
        total_pages, total_ours, total_theirs = 0, 0.0, 0.0
        print(f"{'file':<40} {'pages':>6} {'ours p/s':>10} {'pdftotext':>10} {'ratio':>6} "
              f"{'ours MiB':>9} {'theirs':>7}")
        for label, path in files:
            try:
                pages, ours, peak_ours = time_pagewren(path, args.repeat)
            except Exception as e:  # a file pagewren cannot open is reported, not timed
                print(f"{label[-40:]:<40} pagewren failed: {type(e).__name__}: {e}")
                continue
            theirs, peak_theirs = time_pdftotext(path, args.repeat)
            if theirs is None or pages == 0:
                print(f"{label[-40:]:<40} {pages:>6} skipped (pdftotext failed or no pages)")
                continue
            total_pages += pages
            total_ours += ours
            total_theirs += theirs
            print(f"{label[-40:]:<40} {pages:>6} {pages / ours:>10.1f} {pages / theirs:>10.1f} "
                  f"{theirs / ours:>6.2f} {peak_ours / 1024:>9.1f} {peak_theirs / 1024:>7.1f}")
        if total_pages:
            print(f"{'TOTAL':<40} {total_pages:>6} {total_pages / total_ours:>10.1f} "
                  f"{total_pages / total_theirs:>10.1f} {total_theirs / total_ours:>6.2f}")


if __name__ == "__main__":
    main()
