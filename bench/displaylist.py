#!/usr/bin/env python3
"""Display lists: re-rendering a recording next to rendering the page and
next to pdftoppm, the speed of the replay event stream, and the memory of
recording.

For every file of the set (generated content-heavy pages: dense vector
drawing, dense text; the machine-made PDFs of the test fixtures; the real
documents found on the machine), in one run:
  - page renders per second: page.get_pixmap(dpi=...) on every page;
  - recording renders per second: dl.get_pixmap(dpi=...) on every page's
    recording, made beforehand (target: at least 1.3 times the page rate);
    the two interleaved page by page, each the best of a few rounds;
  - pdftoppm -r ... on the same file, pages per second;
  - replay events per second of dl._replay_prepare(None, None) over every
    page's recording (target: at least 500,000).
Each tool runs in a child process of its own, best of --repeat runs. Then,
on the generated pages, recording each page once and replaying it
--replays times against as many direct renders (targets: at most 0.5 of the
time on image pages, 0.9 on text pages; replays of image-only pages give
get_pixmap's pixels). Then
peak resident memory, each in a fresh child: recording every page of the
largest file in turn and rendering the recording, against rendering the
pages directly (target: at most 1.5 times).

Usage: PYTHONPATH=build/python python3 bench/displaylist.py [--dpi 150] [--repeat 3] [--max-files 6]
"""
import argparse
import json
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
from render import bench_documents, run_child  # noqa: E402

# Timings of one file: every page rendered directly and from its recording
# (made beforehand, not timed), the two interleaved and each the best of
# `rounds`, so that neither gains from the other's warm caches; then the
# event stream of every recording, best of `rounds`. Printed as JSON.
TIMING_CHILD = r"""
import json, sys, time
import pagewren
path, dpi, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
doc = pagewren.open(path)
pages = [doc[i] for i in range(doc.page_count)]
lists = [p.get_displaylist() for p in pages]
lists[0]._replay_prepare(None, None)  # the event class is made on first use
def best(call):
    b = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        b = min(b, time.perf_counter() - start)
    return b
def timed(render, dpi):
    start = time.perf_counter()
    render(dpi=dpi)
    return time.perf_counter() - start
page_seconds = list_seconds = event_seconds = 0.0
events = 0
for p, dl in zip(pages, lists):
    page_best = list_best = float("inf")
    for _ in range(rounds):
        page_best = min(page_best, timed(p.get_pixmap, dpi))
        list_best = min(list_best, timed(dl.get_pixmap, dpi))
    page_seconds += page_best
    list_seconds += list_best
    event_seconds += best(lambda: dl._replay_prepare(None, None))
    events += len(dl._replay_prepare(None, None))
print(json.dumps({"pages": len(pages), "page": page_seconds, "list": list_seconds, "events": events,
                  "event_seconds": event_seconds}))
"""

# Replays: per page, 16 direct renders against recording the page once and
# replaying the recording 16 times (each the best of `rounds`), and whether
# the replays of image-only pages give get_pixmap's pixels. Printed as JSON.
REPLAY_CHILD = r"""
import json, sys, time
import pagewren
path, dpi, rounds, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
doc = pagewren.open(path)
direct = replayed = 0.0
image_pages = identical = 0
for i in range(doc.page_count):
    page = doc[i]
    d = r = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(count):
            page.get_pixmap(dpi=dpi)
        d = min(d, time.perf_counter() - start)
        start = time.perf_counter()
        dl = page.get_displaylist()
        for _ in range(count):
            dl.get_pixmap(dpi=dpi)
        r = min(r, time.perf_counter() - start)
    direct += d
    replayed += r
    if page.is_image_only:
        image_pages += 1
        identical += page.get_pixmap(dpi=dpi).samples == page.get_displaylist().get_pixmap(dpi=dpi).samples
print(json.dumps({"pages": doc.page_count, "direct": direct, "replayed": replayed,
                  "image_pages": image_pages, "identical": identical}))
"""

# Peak memory: mode "record" records each page in turn and renders the
# recording; "render" renders each page directly; "none" loads the module.
MEMORY_CHILD = r"""
import sys
import pagewren
path, dpi, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if mode != "none":
    doc = pagewren.open(path)
    for i in range(doc.page_count):
        if mode == "record":
            dl = doc[i].get_displaylist()
            pix = dl.get_pixmap(dpi=dpi)
            del dl, pix
        else:
            pix = doc[i].get_pixmap(dpi=dpi)
            del pix
"""


def scanned_pages(tmp, pages=3):
    """A PDF of letter pages that are one 300 dpi JPEG scan each (image-only
    pages, drawn by get_pixmap's fast road)."""
    import io
    import numpy as np
    from PIL import Image
    from textpdf import make_pdf, stream_object
    yy, xx = np.mgrid[0:3300, 0:2550]
    objects, content = {}, []
    for i in range(pages):
        scan = np.stack([(xx * 7 + i * 40) % 256, (yy * 5) % 256, ((xx + yy) // 13) % 256], axis=-1)
        buf = io.BytesIO()
        Image.fromarray(scan.astype(np.uint8)).save(buf, "JPEG", quality=80)
        objects[100 + i] = stream_object(b"/Type /XObject /Subtype /Image /Width 2550 /Height 3300 "
                                         b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                         buf.getvalue())
        content.append(b"q 612 0 0 792 0 0 cm /Scan%d Do Q" % i)
    resources = b" /XObject << " + b" ".join(b"/Scan%d %d 0 R" % (i, 100 + i) for i in range(pages)) + b" >>"
    path = os.path.join(tmp, "scanned.pdf")
    with open(path, "wb") as f:
        f.write(make_pdf(content, resources=resources, objects_extra=objects))
    return path


def time_file(path, dpi, repeat, tmp):
    best = None
    best_theirs = float("inf")
    for _ in range(repeat):
        out, _, _ = run_child([sys.executable, "-c", TIMING_CHILD, path, str(dpi), "3"])
        r = json.loads(out)
        if best is None:
            best = r
        else:
            for key in ("page", "list", "event_seconds"):
                best[key] = min(best[key], r[key])
        _, seconds, _ = run_child(["pdftoppm", "-r", str(dpi), path, os.path.join(tmp, "p")], reference_env())
        best_theirs = min(best_theirs, seconds)
        for name in os.listdir(tmp):
            os.remove(os.path.join(tmp, name))
    return best, best_theirs


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dpi", type=int, default=150)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--max-files", type=int, default=6, help="real documents from the machine, at most")
    ap.add_argument("--replays", type=int, default=16, help="replays of each recording against direct renders")
    args = ap.parse_args()
    print("load average at start: %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count()))
    with tempfile.TemporaryDirectory() as tmp:
        files = bench_documents(tmp, args.max_files, images=False)
        work = os.path.join(tmp, "work")
        os.makedirs(work)
        print("%-34s %5s %9s %9s %9s %6s %6s %11s" %
              ("file", "pages", "page p/s", "list p/s", "pdftoppm", "l/p", "l/ppm", "events/s"))
        all_events = all_event_seconds = 0
        for label, path in files:
            r, theirs = time_file(path, args.dpi, args.repeat, work)
            n = r["pages"]
            page_rate, list_rate, ppm_rate = n / r["page"], n / r["list"], n / theirs
            all_events += r["events"]
            all_event_seconds += r["event_seconds"]
            print("%-34s %5d %9.1f %9.1f %9.1f %6.2f %6.2f %11.0f" %
                  (label[:34], n, page_rate, list_rate, ppm_rate, list_rate / page_rate, list_rate / ppm_rate,
                   r["events"] / max(r["event_seconds"], 1e-9)))
        print("replay events over every file: %.0f per second" % (all_events / max(all_event_seconds, 1e-9)))

        print("record + %d replays against %d direct renders (best of %d), at %d dpi:" %
              (args.replays, args.replays, args.repeat, args.dpi))
        print("%-34s %5s %9s %9s %6s %10s" % ("file", "pages", "direct s", "replay s", "ratio", "identical"))
        replay_files = [f for f in bench_documents(tmp, 0, images=True) if f[0].startswith("generated")]
        replay_files.append(("generated scanned pages", scanned_pages(tmp)))
        for label, path in replay_files:
            out, _, _ = run_child([sys.executable, "-c", REPLAY_CHILD, path, str(args.dpi), str(args.repeat),
                                   str(args.replays)])
            r = json.loads(out)
            print("%-34s %5d %9.2f %9.2f %6.2f %10s" %
                  (label[:34], r["pages"], r["direct"], r["replayed"], r["replayed"] / max(r["direct"], 1e-9),
                   "%d/%d" % (r["identical"], r["image_pages"]) if r["image_pages"] else "-"))

        largest = max((path for _, path in files), key=os.path.getsize)
        peaks = {}
        for mode in ("none", "render", "record"):
            _, _, peaks[mode] = run_child([sys.executable, "-c", MEMORY_CHILD, largest, str(args.dpi), mode])
        print("peak memory over %s (%d bytes), at %d dpi:" % (os.path.basename(largest), os.path.getsize(largest),
                                                             args.dpi))
        print("  module loaded %.1f MiB; rendering pages %.1f MiB; recording and rendering recordings %.1f MiB; "
              "ratio %.2f (above the module: %.2f)" %
              (peaks["none"] / 1024, peaks["render"] / 1024, peaks["record"] / 1024,
               peaks["record"] / max(peaks["render"], 1),
               (peaks["record"] - peaks["none"]) / max(peaks["render"] - peaks["none"], 1)))
    print("load average at end: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
