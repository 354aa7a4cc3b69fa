#!/usr/bin/env python3
"""Image extraction and decoding: pagewren next to pdfimages and PIL.

Extraction: PDFs full of images, one per codec (JPEG, Flate, CCITT G4,
JBIG2, JPEG 2000; generated here with PIL) plus the machine's documentation
PDFs that hold images. pagewren opens each file and calls extract_image on
every image XObject; pdfimages writes every image in its own format (-all)
and as PNG (-png). Prints images/s of each and the ratios.

Decoding: one large image per codec decoded by build/bench/bench_image_decode
(pagewren's codecs through decode_image_stream) next to PIL decoding the
same data (libjpeg-turbo, libtiff's fax decoder, OpenJPEG); Mpixel/s.

Memory: the peak resident size of decoding an 8000 x 6000 JPEG, against
1.2 x its decoded size + 32 MB.

Usage: PYTHONPATH=build/python python3 bench/image_extract.py [--repeat N] [--build DIR]
"""
import argparse
import io
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import numpy
from PIL import Image, TiffImagePlugin

import pagewren

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
from textpdf import assemble, stream_object  # noqa: E402

DOC_ROOTS = ["/usr/share/doc", "/usr/local/share/doc", "/usr/share/texlive", "/usr/share/texmf"]


def photo(w, h, seed):
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:h, 0:w].astype(numpy.float32)
    img = numpy.stack([128 + 90 * numpy.sin(x / (200 + seed)) * numpy.cos(y / 300),
                       120 + 80 * numpy.sin((x + y) / 400), 110 + 70 * numpy.cos(x / 150 - y / 210)], axis=2)
    img += rng.normal(0, 3, img.shape)
    return Image.fromarray(numpy.clip(img, 0, 255).astype(numpy.uint8), "RGB")


def text_page(w, h, seed):
    rng = numpy.random.default_rng(seed)
    a = numpy.full((h, w), 255, numpy.uint8)
    for line in range(h // 45 - 4):
        top = 120 + line * 45
        x = 150
        while x < w - 200:
            cw = int(rng.integers(10, 28))
            a[top : top + 30, x : x + 3] = 0
            a[top + 26 : top + 30, x : x + cw] = 0
            x += cw + int(rng.integers(4, 16))
    return Image.fromarray(a, "L").convert("1")


def g4_of(im):
    """Group 4 data coding the picture's white runs as white."""
    TiffImagePlugin.WRITE_LIBTIFF = True
    TiffImagePlugin.STRIP_SIZE = 1 << 30  # one strip: one Group 4 coding
    b = io.BytesIO()
    Image.fromarray(255 - numpy.asarray(im.convert("L")), "L").convert("1").save(
        b, "TIFF", compression="group4", tiffinfo={278: im.height})
    t = Image.open(io.BytesIO(b.getvalue()))
    (offset,), (count,) = t.tag_v2[273], t.tag_v2[279]
    return b.getvalue()[offset : offset + count], b.getvalue()


def jbig2_of(g4, w, h):
    seg = lambda n, kind, data: struct.pack(">IBBBI", n, kind, 0, 1, len(data)) + data
    page = seg(0, 48, struct.pack(">IIIIBH", w, h, 0, 0, 0, 0))
    return page + seg(1, 38, struct.pack(">IIIIB", w, h, 0, 0, 0) + bytes([1]) + g4)


def images_pdf(images):
    """One image per page, each drawn over a letter page."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for i, (entries, data) in enumerate(images):
        page, content, image = 10 + 3 * i, 11 + 3 * i, 12 + 3 * i
        kids.append(b"%d 0 R" % page)
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                         b"/Resources << /XObject << /Im0 %d 0 R >> >> >>" % (content, image))
        objects[content] = stream_object(b"", b"q 612 0 0 792 0 0 cm /Im0 Do Q")
        objects[image] = stream_object(b"/Type /XObject /Subtype /Image " + entries, data)
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    return assemble(objects)


def generated(tmp, pages):
    files = []
    jpegs, flates, faxes, jbig2s, jpxs = [], [], [], [], []
    for i in range(pages):
        im = photo(1700, 2200, i)
        b = io.BytesIO()
        im.save(b, "JPEG", quality=85)
        jpegs.append((b"/Width 1700 /Height 2200 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode",
                      b.getvalue()))
        small = im.resize((850, 1100))
        flates.append((b"/Width 850 /Height 1100 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
                       zlib.compress(small.tobytes(), 6)))
        g4, _ = g4_of(text_page(2550, 3300, i))
        faxes.append((b"/Width 2550 /Height 3300 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
                      b"/DecodeParms << /K -1 /Columns 2550 /Rows 3300 >>", g4))
        jbig2s.append((b"/Width 2550 /Height 3300 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode",
                       jbig2_of(g4, 2550, 3300)))
        if i < max(2, pages // 4):
            b = io.BytesIO()
            im.resize((1000, 1300)).save(b, "JPEG2000")
            jpxs.append((b"/Width 1000 /Height 1300 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /JPXDecode",
                         b.getvalue()))
    for name, images in [("jpeg", jpegs), ("flate", flates), ("ccitt", faxes), ("jbig2", jbig2s), ("jpx", jpxs)]:
        path = tmp / f"{name}.pdf"
        path.write_bytes(images_pdf(images))
        files.append(path)
    return files


def machine_pdfs(limit):
    found = []
    for root in DOC_ROOTS:
        for dirpath, _, names in os.walk(root):
            found += [pathlib.Path(dirpath) / n for n in sorted(names) if n.endswith(".pdf")]
    with_images = []
    for path in sorted(found):
        listing = subprocess.run(["pdfimages", "-list", str(path)], capture_output=True, text=True)
        if listing.returncode == 0 and len(listing.stdout.splitlines()) > 2:
            with_images.append(path)
    return with_images[:limit]


def image_xrefs(doc):
    return [x for x in range(1, doc.xref_length()) if doc.xref_is_image(x)]


def time_ours(path, repeat):
    best, count = float("inf"), 0
    for _ in range(repeat):
        start = time.perf_counter()
        doc = pagewren.open(str(path))
        xrefs = image_xrefs(doc)
        for x in xrefs:
            doc.extract_image(x)
        best = min(best, time.perf_counter() - start)
        count = len(xrefs)
    return count, best


def time_pdfimages(path, option, tmp, repeat):
    best = float("inf")
    for _ in range(repeat):
        out = tmp / "out"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        start = time.perf_counter()
        subprocess.run(["pdfimages", option, str(path), str(out / "i")], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - start)
    return best


def decode_inputs(tmp):
    """(name, dict+DATA file, PIL decode callable) per codec."""
    inputs = []
    im = photo(4000, 3000, 7)
    b = io.BytesIO()
    im.save(b, "JPEG", quality=90)
    jpeg = b.getvalue()
    inputs.append(("DCT 4000x3000 RGB", b"<< /Width 4000 /Height 3000 /Filter /DCTDecode >>", jpeg,
                   lambda: Image.open(io.BytesIO(jpeg)).load()))
    g4, tiff = g4_of(text_page(2550, 3300, 3))
    inputs.append(("CCITT G4 2550x3300", b"<< /Width 2550 /Height 3300 /Filter /CCITTFaxDecode "
                   b"/DecodeParms << /K -1 /Columns 2550 /Rows 3300 >> >>", g4,
                   lambda: Image.open(io.BytesIO(tiff)).load()))
    inputs.append(("JBIG2 MMR 2550x3300", b"<< /Width 2550 /Height 3300 /Filter /JBIG2Decode >>",
                   jbig2_of(g4, 2550, 3300), None))
    b = io.BytesIO()
    im.resize((1600, 1200)).save(b, "JPEG2000")
    jpx = b.getvalue()
    inputs.append(("JPX 1600x1200 RGB", b"<< /Width 1600 /Height 1200 /Filter /JPXDecode >>", jpx,
                   lambda: Image.open(io.BytesIO(jpx)).load()))
    raw = im.tobytes()
    flated = zlib.compress(raw, 6)
    inputs.append(("Flate raw 4000x3000 RGB", b"<< /Width 4000 /Height 3000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                   b"/Filter /FlateDecode >>", flated, lambda: zlib.decompress(flated)))
    files = []
    for i, (name, entries, data, pil) in enumerate(inputs):
        path = tmp / f"decode-{i}.bin"
        path.write_bytes(entries + b"\nDATA\n" + data)
        files.append((name, path, pil))
    return files


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--pages", type=int, default=8)
    ap.add_argument("--build", default="build")
    ap.add_argument("--max-files", type=int, default=20)
    args = ap.parse_args()
    decoder = pathlib.Path(args.build) / "bench" / "bench_image_decode"
    with tempfile.TemporaryDirectory() as tmpdir:
        tmp = pathlib.Path(tmpdir)
        files = generated(tmp, args.pages) + machine_pdfs(args.max_files)
        print(f"{'file':<28} {'images':>6} {'pagewren i/s':>13} {'-all i/s':>10} {'-png i/s':>10} "
              f"{'x -all':>7} {'x -png':>7}")
        tot = [0, 0.0, 0.0, 0.0]
        for path in files:
            count, ours = time_ours(path, args.repeat)
            if count == 0:
                continue
            t_all = time_pdfimages(path, "-all", tmp, args.repeat)
            t_png = time_pdfimages(path, "-png", tmp, args.repeat)
            tot = [tot[0] + count, tot[1] + ours, tot[2] + t_all, tot[3] + t_png]
            print(f"{path.name[:28]:<28} {count:>6} {count / ours:>13.1f} {count / t_all:>10.1f} "
                  f"{count / t_png:>10.1f} {t_all / ours:>7.2f} {t_png / ours:>7.2f}")
        print(f"{'all':<28} {tot[0]:>6} {tot[0] / tot[1]:>13.1f} {tot[0] / tot[2]:>10.1f} {tot[0] / tot[3]:>10.1f} "
              f"{tot[2] / tot[1]:>7.2f} {tot[3] / tot[1]:>7.2f}")

        if not decoder.exists():
            print(f"{decoder} not built: no decoding figures")
            return
        print("\nDecoding (best of %d)" % args.repeat)
        for name, path, pil in decode_inputs(tmp):
            out = subprocess.run([str(decoder), str(path)], capture_output=True, text=True).stdout.split()
            ours = float(out[3]) if len(out) > 3 else float("nan")
            line = f"  {name:<26} pagewren {ours:8.1f} Mpixel/s"
            if pil is not None:
                pixels = int(out[1])
                theirs = pixels / best_time(pil, args.repeat) / 1e6
                line += f" | PIL {theirs:8.1f} Mpixel/s | x{ours / theirs:.2f}"
            print(line)

        big = photo(8000, 6000, 11)
        b = io.BytesIO()
        big.save(b, "JPEG", quality=90)
        path = tmp / "big-jpeg.bin"
        path.write_bytes(b"<< /Width 8000 /Height 6000 /Filter /DCTDecode >>\nDATA\n" + b.getvalue())
        del big
        out = subprocess.run([str(decoder), "--once", str(path)], capture_output=True, text=True).stdout.split()
        decoded, peak, before = int(out[6]), int(out[9]) * 1024, int(out[12]) * 1024
        budget = 1.2 * decoded + 32e6
        print(f"\n8000x6000 JPEG: decoded {decoded / 1e6:.0f} MB, peak resident {peak / 1e6:.0f} MB "
              f"({(peak - before) / 1e6:.0f} MB for the decoding); budget 1.2 x size + 32 MB = {budget / 1e6:.0f} MB")


if __name__ == "__main__":
    main()
