#!/usr/bin/env python3
"""Image files to PDF, and pixmaps of scanned pages: pagewren next to PIL's
PDF writer and poppler's pdftoppm, on the same files in the same run.

Conversion: PNG, JPEG, TIFF (multi-page) and GIF (animated) files made here
with PIL; pagewren.image_to_pdf next to PIL's save(format="PDF",
save_all=True). Prints files/s of each and the ratio. The memory of a
200-page TIFF conversion is measured in a child process (peak resident size
against one decoded page + the output + 64 MB).

Scanned pages: PDFs of full-page scans (one image per page); get_pixmap at
150 and 300 dpi written as PPM files next to pdftoppm -r 150 / -r 300;
pages/s and the ratio.

Usage: PYTHONPATH=build/python python3 bench/image_files.py [--repeat N]
"""
import argparse
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image, ImageSequence

import pagewren
from pagewren import _core

# The same synthetic photographs as the image-extraction benchmark.
from image_extract import photo  # noqa: E402


def scan(w, h, seed):
    """A gray page of text-like strokes."""
    rng = numpy.random.default_rng(seed)
    a = numpy.full((h, w), 250, numpy.uint8)
    for top in range(h // 10, h - h // 10, max(h // 60, 8)):
        x = w // 10
        while x < w - w // 10:
            cw = int(rng.integers(w // 200 + 2, w // 80 + 4))
            a[top: top + h // 120, x: x + cw] = 20
            x += cw + int(rng.integers(2, w // 100 + 3))
    return Image.fromarray(a, "L")


def encode(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def files():
    pages = [photo(1200, 900, s) for s in range(4)]
    gif_frames = [p.resize((300, 225)).convert("P") for p in pages]
    return {
        "png": [encode(photo(1600, 1200, s), "PNG") for s in range(3)],
        "jpeg": [encode(photo(2400, 1800, s), "JPEG", quality=90, dpi=(300, 300)) for s in range(3)],
        "tiff": [encode(pages[0], "TIFF", save_all=True, append_images=pages[1:], compression="tiff_lzw")],
        "gif": [encode(gif_frames[0], "GIF", save_all=True, append_images=gif_frames[1:] * 5)],
    }


def pil_pdf(data):
    im = Image.open(io.BytesIO(data))
    out = io.BytesIO()
    im.save(out, format="PDF", save_all=True)
    return out.getvalue()


def pil_lossless(data):
    im = Image.open(io.BytesIO(data))
    if im.format == "JPEG":
        return pil_pdf(data)
    frames = []
    for frame in ImageSequence.Iterator(im):
        alpha = im.format == "GIF" or "transparency" in frame.info or frame.mode in ("RGBA", "LA", "PA")
        gray = frame.mode in ("1", "L", "I;16") and not alpha
        frames.append(frame.convert("RGBA" if alpha else "L" if gray else "RGB"))
    out = io.BytesIO()
    frames[0].save(out, "TIFF", save_all=True, append_images=frames[1:], compression="tiff_adobe_deflate")
    return out.getvalue()


def timed(fn, items, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for item in items:
            fn(item)
        best = min(best, time.perf_counter() - start)
    return best


def conversion(repeat):
    total_ours = total_pil = total_lossless = 0.0
    for kind, datas in files().items():
        ours = timed(_core.image_to_pdf, datas, repeat)
        pil = timed(pil_pdf, datas, repeat)
        lossless = timed(pil_lossless, datas, repeat)
        total_ours += ours
        total_pil += pil
        total_lossless += lossless
        print(f"image_to_pdf {kind:5s}: pagewren {len(datas) / ours:8.2f} files/s   PIL {len(datas) / pil:8.2f} "
              f"files/s   ratio {pil / ours:5.2f}x   PIL lossless {len(datas) / lossless:8.2f} files/s   "
              f"ratio {lossless / ours:5.2f}x")
    print(f"image_to_pdf overall: ratio {total_pil / total_ours:5.2f}x (target >= 2x); "
          f"next to PIL lossless {total_lossless / total_ours:5.2f}x")


def tiff_memory():
    # 200 dpi Letter pages: 200 of them stay within the 2^30 decoded pixels
    # a file may have (200 pages at 300 dpi would not).
    w, h = 1700, 2200
    page = scan(w, h, 1)
    b = io.BytesIO()
    page.save(b, "TIFF", save_all=True, append_images=[scan(w, h, s) for s in range(2, 201)],
              compression="tiff_lzw")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "pages.tiff")
        with open(path, "wb") as f:
            f.write(b.getvalue())
        # Growth of the peak over the resident size just before the call
        # (the input file is already in memory), in KiB. The peak is the
        # process's own VmHWM: ru_maxrss would carry this parent's peak over
        # the fork.
        child = (f"from pagewren import _core; d = open({path!r}, 'rb').read(); "
                 "st = lambda key: int(next(l.split()[1] for l in open('/proc/self/status') if l.startswith(key))); "
                 "base = st('VmRSS:'); out = _core.image_to_pdf(d); "
                 "print(base, st('VmHWM:'), len(out), len(d))")
        base, peak, out_len, in_len = map(int, subprocess.run([sys.executable, "-c", child], check=True,
                                                              capture_output=True, text=True).stdout.split())
    decoded = w * h
    budget = decoded + out_len + 64 * 2**20
    used = (peak - base) * 1024
    print(f"200-page TIFF: peak growth {used / 2**20:.0f} MB, output {out_len / 2**20:.0f} MB, "
          f"budget (page + output + 64 MB) {budget / 2**20:.0f} MB: {'ok' if used <= budget else 'OVER'}")


def scanned_pages(repeat):
    pdftoppm = shutil.which("pdftoppm")
    if not pdftoppm:
        print("scanned pages: pdftoppm not found, skipped")
        return
    pages = [scan(2550, 3300, s) for s in range(4)]
    b = io.BytesIO()
    pages[0].save(b, "TIFF", save_all=True, append_images=pages[1:], dpi=(300, 300), compression="tiff_lzw")
    pdf = _core.image_to_pdf(b.getvalue())
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "scan.pdf")
        with open(path, "wb") as f:
            f.write(pdf)
        doc = pagewren.open(path)
        n = len(pages)
        for dpi in (150, 300):
            # Both sides write a PPM file per page.
            ours = timed(lambda i: doc.load_page(i).get_pixmap(dpi=dpi).save(os.path.join(tmp, f"o{i}.ppm")),
                         range(n), repeat)
            theirs = timed(lambda _: subprocess.run([pdftoppm, "-r", str(dpi), path, os.path.join(tmp, "p")],
                                                     check=True), [0], repeat)
            print(f"scanned pages at {dpi} dpi: pagewren {n / ours:7.2f} pages/s   pdftoppm {n / theirs:7.2f} "
                  f"pages/s   ratio {theirs / ours:5.2f}x (target >= 3x)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    conversion(args.repeat)
    tiff_memory()
    scanned_pages(args.repeat)


if __name__ == "__main__":
    main()
