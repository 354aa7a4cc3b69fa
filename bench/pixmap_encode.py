#!/usr/bin/env python3
"""Pixmap encoding and operations: pagewren next to PIL and NumPy.

PNG: 2550 x 3300 RGB pixmaps (a letter page at 300 dpi), one photo-like
(smooth gradients with sensor noise) and one text-like (black strokes on
white), encoded by Pixmap.tobytes("png") and by PIL's PNG writer at
compress_level 1 from the same pixels, in the same run. Prints MB/s of raw
samples for each and the output sizes.

Operations: gamma_with against a NumPy lookup table, shrink(1) against the
NumPy 2 x 2 mean over the same samples; and the resident memory that copy()
adds for a 100 MB pixmap.

Usage: PYTHONPATH=build/python python3 bench/pixmap_encode.py [--repeat N]
Ratios above 1 mean pagewren is faster (or, for sizes, larger).
"""
import argparse
import io
import os
import time

import numpy
from PIL import Image

import pagewren

W, H = 2550, 3300


def photo_like(rng):
    y, x = numpy.mgrid[0:H, 0:W].astype(numpy.float32)
    r = 128 + 90 * numpy.sin(x / 310.0) * numpy.cos(y / 470.0)
    g = 120 + 80 * numpy.sin((x + y) / 530.0)
    b = 110 + 70 * numpy.cos(x / 190.0 - y / 260.0)
    img = numpy.stack([r, g, b], axis=2) + rng.normal(0, 3.0, (H, W, 3))
    return numpy.clip(img, 0, 255).astype(numpy.uint8)


def text_like(rng):
    img = numpy.full((H, W, 3), 255, numpy.uint8)
    for line in range(80):
        top = 150 + line * 38
        x = 150
        while x < W - 200:
            w = int(rng.integers(8, 22))
            img[top : top + 24, x : x + 2] = 0  # stems
            img[top + 20 : top + 24, x : x + w] = 0  # bases
            img[top : top + 3, x + w // 2 : x + w] = 30
            x += w + int(rng.integers(3, 14))
    return img


def to_pixmap(arr):
    """Builds a pixmap holding the array's pixels, a row band at a time."""
    h, w, _ = arr.shape
    pix = pagewren.Pixmap("rgb", (0, 0, w, h))
    for y in range(h):
        row = arr[y]
        # Runs of equal pixels become one set_rect each.
        change = numpy.flatnonzero(numpy.any(row[1:] != row[:-1], axis=1)) + 1
        starts = numpy.concatenate([[0], change])
        ends = numpy.concatenate([change, [w]])
        for s, e in zip(starts.tolist(), ends.tolist()):
            if row[s].any():
                pix.set_rect((s, y, e, y + 1), row[s].tobytes())
    assert pix.samples == arr.tobytes()
    return pix


def best(fn, repeat):
    times = []
    out = None
    for _ in range(repeat):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return min(times), out


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    rng = numpy.random.default_rng(1)
    mb = W * H * 3 / 1e6

    print(f"PNG encoding, {W}x{H} RGB ({mb:.1f} MB of samples), best of {args.repeat}")
    for name, arr in [("photo-like", photo_like(rng)), ("text-like", text_like(rng))]:
        pix = to_pixmap(arr)
        img = Image.fromarray(arr, "RGB")

        def pil_png():
            buf = io.BytesIO()
            img.save(buf, "PNG", compress_level=1)
            return buf.getvalue()

        t_ours, ours = best(lambda: pix.tobytes("png"), args.repeat)
        t_pil, theirs = best(pil_png, args.repeat)
        assert numpy.array_equal(numpy.asarray(Image.open(io.BytesIO(ours))), arr)
        print(f"  {name:10s} pagewren {mb / t_ours:7.1f} MB/s {len(ours):>9d} B | "
              f"PIL {mb / t_pil:7.1f} MB/s {len(theirs):>9d} B | speed x{t_pil / t_ours:.2f}, "
              f"size x{len(ours) / len(theirs):.3f}")

    arr = photo_like(rng)
    pix = to_pixmap(arr)
    print("Operations on the photo-like page")
    gammas = iter([2.0, 0.5] * 1000)
    t_ours, _ = best(lambda: pix.gamma_with(next(gammas)), args.repeat)
    lut = numpy.clip(numpy.round((numpy.arange(256) / 255.0) ** 2.0 * 255), 0, 255).astype(numpy.uint8)
    t_np, _ = best(lambda: lut[arr], args.repeat)
    print(f"  gamma_with  pagewren {t_ours * 1e3:7.2f} ms | NumPy lut[a] {t_np * 1e3:7.2f} ms | x{t_np / t_ours:.2f}")

    pix = to_pixmap(arr)  # the samples as generated again

    def shrink_once():
        q = pix.copy()
        q.shrink(1)
        return q

    def numpy_shrink():
        a = arr[: H // 2 * 2, : W // 2 * 2].astype(numpy.uint16)
        return ((a[0::2, 0::2] + a[1::2, 0::2] + a[0::2, 1::2] + a[1::2, 1::2]) >> 2).astype(numpy.uint8)

    t_ours, q = best(shrink_once, args.repeat)
    t_np, ref = best(numpy_shrink, args.repeat)
    assert q.samples == ref.tobytes()
    print(f"  shrink(1)   pagewren {t_ours * 1e3:7.2f} ms | NumPy 2x2 mean {t_np * 1e3:7.2f} ms | x{t_np / t_ours:.2f}")

    side = 5774  # 5774^2 x 3 bytes = 100 MB
    big = pagewren.Pixmap("rgb", (0, 0, side, side))
    big.clear_with(7)  # the pages are resident now
    before = rss_bytes()
    copies = [big.copy() for _ in range(10)]
    added = rss_bytes() - before
    print(f"  copy() of a {big.size / 1e6:.0f} MB pixmap, 10 copies: +{added / 1e6:.2f} MB resident")
    del copies


if __name__ == "__main__":
    main()
