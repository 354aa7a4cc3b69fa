#!/usr/bin/env python3
"""Vector drawing and image insertion: pagewren next to pikepdf doing the
same structural job.

Each case starts from the same one-page document and ends with the saved
bytes. Shape: one Shape of 10,000 lines, finished with a colour and width,
committed and saved; pikepdf writes the same content stream and saves.
JPEG: 200 JPEG files inserted (each its own image XObject and content
stream) and saved; pikepdf adds the same 200 /DCTDecode image XObjects, the
resource entries and a content stream per image, and saves.

Peak memory of the JPEG run is measured in a child process (ru_maxrss) next
to a child that only builds the JPEG bytes: the growth should stay within
the JPEG bytes (they are never decoded).

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/edit_draw_images.py [--repeat N]
Prints the best time of each case over the repeats and the ratio
(pikepdf / pagewren; above 1 means pagewren is faster).
"""
import argparse
import io
import os
import resource
import subprocess
import sys

import pagewren
from pagewren import _core

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
import textpdf  # noqa: E402
from text_extract import best_of  # noqa: E402

try:
    import pikepdf
    from PIL import Image
except ImportError:  # pragma: no cover
    sys.exit("pikepdf and PIL (python3-pikepdf, python3-pil) are needed")

LINES = 10_000
IMAGES = 200


def segments():
    return [((36 + i % 500, 36 + i // 20), (40 + i % 500, 40 + i // 20)) for i in range(LINES)]


def jpegs():
    out = []
    for i in range(IMAGES):
        buf = io.BytesIO()
        Image.new("RGB", (320, 240), (i % 256, 80, 160)).save(buf, "JPEG", quality=85)
        out.append(buf.getvalue())
    return out


def pagewren_shape(source, segs):
    doc = _core.open_bytes(source)
    shape = doc[0].new_shape()
    for p1, p2 in segs:
        shape.draw_line(p1, p2)
    shape.finish(color=(1, 0, 0), width=0.5)
    shape.commit()
    return doc.tobytes()


def fmt(v):
    return ("%.4f" % v).rstrip("0").rstrip(".")


def pikepdf_shape(source, segs):
    pdf = pikepdf.open(io.BytesIO(source))
    page = pdf.pages[0]
    ops = [b"q", b"0.5 w", b"1 0 0 RG"]
    for (x1, y1), (x2, y2) in segs:
        ops.append(("%s %s m" % (fmt(x1), fmt(792 - y1))).encode())
        ops.append(("%s %s l" % (fmt(x2), fmt(792 - y2))).encode())
    ops += [b"S", b"Q"]
    page.contents_add(pdf.make_stream(b"\n".join(ops) + b"\n"), prepend=False)
    out = io.BytesIO()
    pdf.save(out)
    return out.getvalue()


def pagewren_images(source, files):
    doc = _core.open_bytes(source)
    page = doc[0]
    for i, data in enumerate(files):
        x, y = 20 * (i % 25), 30 * (i // 25)
        page.insert_image((x, y, x + 20, y + 15), stream=data)
    return doc.tobytes()


def pikepdf_images(source, files):
    pdf = pikepdf.open(io.BytesIO(source))
    page = pdf.pages[0]
    xobjects = page.Resources.get("/XObject") or pikepdf.Dictionary()
    page.Resources.XObject = xobjects
    for i, data in enumerate(files):
        image = pikepdf.Stream(pdf, data)
        image.Type, image.Subtype = pikepdf.Name.XObject, pikepdf.Name.Image
        image.Width, image.Height = 320, 240
        image.ColorSpace, image.BitsPerComponent = pikepdf.Name.DeviceRGB, 8
        image.Filter = pikepdf.Name.DCTDecode
        xobjects["/Img%d" % i] = image
        x, y = 20 * (i % 25), 30 * (i // 25)
        page.contents_add(pdf.make_stream(b"q\n20 0 0 15 %d %d cm\n/Img%d Do\nQ\n" % (x, 792 - y - 15, i)),
                          prepend=False)
    out = io.BytesIO()
    pdf.save(out)
    return out.getvalue()


def child_peak(mode):
    """Peak resident memory (KiB) of a child that builds the JPEGs and, for
    mode "insert", inserts and saves them."""
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", mode], capture_output=True,
                         text=True, check=True, env=os.environ)
    return int(out.stdout.split()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--child", choices=["base", "insert"])
    args = ap.parse_args()
    source = textpdf.make_pdf([b""])
    files = jpegs()
    if args.child:
        if args.child == "insert":
            pagewren_images(source, files)
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
        return
    segs = segments()
    print("pagewren %s, pikepdf %s; best of %d" % (pagewren.version(), pikepdf.__version__, args.repeat))
    print("%-32s %10s %10s %8s" % ("case", "pagewren", "pikepdf", "ratio"))
    for name, ours, theirs in (
        ("Shape of 10,000 lines + save", lambda: pagewren_shape(source, segs), lambda: pikepdf_shape(source, segs)),
        ("200 JPEG insertions + save", lambda: pagewren_images(source, files),
         lambda: pikepdf_images(source, files)),
    ):
        t, _ = best_of(args.repeat, ours)
        ref, _ = best_of(args.repeat, theirs)
        print("%-32s %8.2fms %8.2fms %8.2f" % (name, t * 1e3, ref * 1e3, ref / t))
    jpeg_kib = sum(len(f) for f in files) / 1024
    base, insert = child_peak("base"), child_peak("insert")
    print("JPEG run peak memory: %d KiB over the baseline; JPEG bytes %d KiB (saved file included)" % (
        insert - base, jpeg_kib))


if __name__ == "__main__":
    main()
