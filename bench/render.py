#!/usr/bin/env python3
"""Page rendering: pagewren's get_pixmap next to pdftoppm on the same files.

Every PDF of the set is rendered at the same resolution by both in the same
run, each in a child process of its own so that its peak memory can be read:
pagewren opens the file and calls get_pixmap(dpi=...) on every page;
pdftoppm (poppler-utils) writes PPM files into a temporary folder. The set
is a few generated pages (vector drawing: fills, strokes with dashes, clips,
shadings; the same drawing in the sixteen blend modes over a backdrop, with
a transparency group; images: RGB, Gray, CMYK, Indexed, 1-bit, JPEG,
stencil masks, soft masks, rotated and skewed placements, inline images, one
image tiled 42 times; two pages each painted by one lattice mesh of
10,000 triangles, whose per-page time at 150 dpi should stay under 50 ms;
a function-based shading with a PostScript calculator function and a mesh
of 48 Coons patches), scanned pages (one image covering each page: JPEG
RGB, Flate gray and Flate CMYK at 200 dpi), rendered whole, in gray
(pdftoppm -gray) and through a clip (pdftoppm -x -y -W -H), a generated
text-heavy document (dense columns in the built-in faces, and the same in a
Type 3 font with the identity font matrix under a clip), the machine-made
PDFs of the test fixtures, and the text-heavy real documents of
tests/real_files.txt that are installed (manuals from Debian packages:
embedded Type 1, CFF and TrueType fonts).

Usage: PYTHONPATH=build/python python3 bench/render.py [--dpi 150] [--repeat N] [--max-files N]
Prints per file: pages per second of each tool and their ratio (pagewren /
pdftoppm; above 1 means pagewren is faster), peak resident memory of each,
and the pixel agreement (largest per-channel mean absolute difference and
PSNR over the area both cover); then the glyph-mask cache's hit rate over
the text documents, from build/bench/bench_text_render when it is built.

Threads mode: bench/render.py --threads 8 [--threads-file PATH] [--dpi 150]
renders every page of one long manual (by default the first file of
tests/real_files.txt with at least 100 pages) on one thread, then on N
threads sharing one document (thread t takes pages t, t + N, ...), each run
on a freshly opened document so that fonts and resources are loaded during
it (the best of --repeat runs of each), and prints both times, the speed-up
and whether every pixmap of the threaded run is identical to the single
thread's. Pixmaps are compared by a digest of their sample memory (read in
place, so the check itself runs outside the interpreter lock). The plain
run ends with this line for 8 threads.
"""
import argparse
import gzip
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
from docpdfs import real_pdfs  # noqa: E402
from image_pages import image_pages_pdf  # noqa: E402
from raster_compare import agreement, reference_env  # noqa: E402
from textpdf import make_pdf, packed_bits as packed, stream_object  # noqa: E402

FIXTURES = ["text/groff_twocol.pdf", "text/gs_paragraph.pdf", "fonts/cairo_truetype.pdf", "fonts/gs_type1c.pdf",
            "api/three_pages.pdf"]


def machine_documents(tmp, limit):
    """The listed real files that are installed (tests/real_files.txt; .gz
    ones unpacked into `tmp`), smallest first."""
    found = [str(p) for p in real_pdfs(pathlib.Path(tmp), limit=None)]
    return sorted(found, key=os.path.getsize)[:limit]


def text_page(seed):
    """Dense text: two columns of 9-point lines in three standard fonts."""
    rng = np.random.default_rng(seed)
    words = [b"render", b"glyph", b"outline", b"cache", b"page", b"font", b"text", b"quarter", b"pixel", b"mask"]
    out = [b"BT 11 TL"]
    for col in range(2):
        out.append(b"1 0 0 1 %d 760 Tm" % (40 + 290 * col))
        for line in range(80):
            font = b"/F%d" % (1 + line % 3)
            out.append(font + b" 9 Tf (" + b" ".join(rng.choice(words, 7)) + b") Tj T*")
    out.append(b"ET")
    return b"\n".join(out)


def vector_page(seed):
    """Dense vector drawing: polygons, curves, dashed and capped strokes, clips, shadings."""
    rng = np.random.default_rng(seed)
    ops = []
    for i in range(400):
        r, g, b = rng.random(3)
        x, y = rng.random(2) * [612, 792]
        kind = i % 5
        if kind == 0:
            pts = rng.random((5, 2)) * 120 + [x, y]
            ops.append(b"%.3f %.3f %.3f rg %.1f %.1f m " % (r, g, b, *pts[0]) +
                       b"".join(b"%.1f %.1f l " % tuple(p) for p in pts[1:]) + b"h f*")
        elif kind == 1:
            ops.append(b"%.3f %.3f %.3f rg %.1f %.1f m %.1f %.1f %.1f %.1f %.1f %.1f c h f" %
                       (r, g, b, x, y, x + 80, y + 100, x + 160, y - 60, x + 40, y - 90))
        elif kind == 2:
            ops.append(b"%.3f %.3f %.3f RG %d J %d j %.1f w [%d %d] 0 d %.1f %.1f m %.1f %.1f l %.1f %.1f l S" %
                       (r, g, b, i % 3, i % 3, 0.5 + i % 4, 2 + i % 7, 1 + i % 5, x, y, x + 90, y + 30, x + 20, y + 70))
        elif kind == 3:
            ops.append(b"q %.1f %.1f 150 150 re W n %.3f %.3f %.3f rg %.1f %.1f m %.1f %.1f l %.1f %.1f l f Q" %
                       (x, y, r, g, b, x - 20, y - 20, x + 200, y + 60, x + 40, y + 190))
        else:
            ops.append(b"q %.1f %.1f 60 60 re W n /Ax sh Q" % (x, y))
    return b"\n".join(ops)


BLEND_MODES = [b"Normal", b"Multiply", b"Screen", b"Overlay", b"Darken", b"Lighten", b"ColorDodge", b"ColorBurn",
               b"HardLight", b"SoftLight", b"Difference", b"Exclusion", b"Hue", b"Saturation", b"Color",
               b"Luminosity"]


def blend_page(seed):
    """The vector page's drawing over a band backdrop, every shape in one of
    the sixteen blend modes in turn, and a transparency group drawn in
    Multiply: what a page that uses blend modes costs."""
    backdrop = b"".join(b"%.2f %.2f %.2f rg 0 %d 612 100 re f " % (0.2 + 0.1 * i, 0.9 - 0.1 * i, 0.5, 100 * i)
                        for i in range(8))
    shapes = vector_page(seed).split(b"\n")
    ops = [backdrop]
    for i, shape in enumerate(shapes):
        ops.append(b"q /B%d gs %s Q" % (i % 16, shape))
    ops.append(b"q /B1 gs /Gr Do Q")
    return b"\n".join(ops)


def mesh_page_objects(seed, triangles=10000):
    """A lattice mesh of `triangles` triangles (51 vertices a row) over the
    whole page, its vertices jittered, its colours waves across the page (a
    surface plot's colouring: neighbours close, so pdftoppm, which splits
    triangles until their colours agree, stays within seconds)."""
    rng = np.random.default_rng(seed)
    cols = 51
    rows = triangles // (2 * (cols - 1)) + 1
    data = bytearray()
    for j in range(rows):
        for i in range(cols):
            x = min(max(i / (cols - 1) + rng.normal(0, 0.003), 0), 1)
            y = min(max(j / (rows - 1) + rng.normal(0, 0.003), 0), 1)
            r, g, b = (round(127.5 + 127.5 * np.sin(k * 6.0 * x + (seed + 1) * 4.0 * y + k)) for k in (1, 2, 3))
            data += packed([(round(x * 65535), 16), (round(y * 65535), 16), (int(r), 8), (int(g), 8), (int(b), 8)])
    return (b"<< /ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
            b"/VerticesPerRow %d /Decode [0 612 0 792 0 1 0 1 0 1] /Length %d >>\nstream\n" % (cols, len(data))
            + bytes(data) + b"\nendstream")


def patch_shading_objects():
    """A function-based shading (a PostScript calculator function) and a
    Coons patch mesh of 48 patches, as objects 200 to 202."""
    program = b"{ exch 720 mul sin 0.5 mul 0.5 add exch 360 mul cos 0.5 mul 0.5 add 2 copy mul }"
    data = bytearray()
    for j in range(8):
        for i in range(6):
            x0, y0, w, h = 20 + i * 95, 20 + j * 95, 95, 95
            pts = [(x0, y0), (x0 - 8, y0 + 30), (x0 + 8, y0 + 65), (x0, y0 + h), (x0 + 30, y0 + h + 8),
                   (x0 + 65, y0 + h - 8), (x0 + w, y0 + h), (x0 + w + 8, y0 + 65), (x0 + w - 8, y0 + 30),
                   (x0 + w, y0), (x0 + 65, y0 - 8), (x0 + 30, y0 + 8)]
            fields = [(0, 8)] + [(round(v / 800 * 65535), 16) for p in pts for v in p]
            for k in range(4):
                fields += [((i * 40 + k * 60) % 256, 8), ((j * 30 + k * 50) % 256, 8), ((i * j * 7) % 256, 8)]
            data += packed(fields)
    return {
        200: b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [572 0 0 752 20 20] /Function 201 0 R >>",
        201: b"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length %d >>\nstream\n" % len(program)
             + program + b"\nendstream",
        202: (b"<< /ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 "
              b"/Decode [0 800 0 800 0 1 0 1 0 1] /Length %d >>\nstream\n" % len(data)) + bytes(data)
             + b"\nendstream",
    }


SHADING_RES = b" /Shading << /Ax 100 0 R >>"
SHADING_OBJS = {100: b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 792] /Extend [true true] "
                     b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.8 0] /C1 [0 0.2 1] /N 1 >> >>"}
BLEND_RES = SHADING_RES + (b" /ExtGState << " + b"".join(b"/B%d << /BM /%s >> " % (i, m)
                                                        for i, m in enumerate(BLEND_MODES)) +
                           b">> /XObject << /Gr 101 0 R >>")
BLEND_OBJS = dict(SHADING_OBJS)
BLEND_OBJS[101] = stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                b"/Group << /S /Transparency /I true >>",
                                b"0 0 1 rg 100 100 300 300 re f 1 1 0 rg 250 250 300 300 re f")

def scan_pages_pdf():
    """Three scanned letter pages at 200 dpi, one image covering each: a JPEG
    in RGB, a Flate gray and a Flate CMYK image, paper with lines of dark
    marks, a coloured block and a little noise, as a scanner gives them."""
    from PIL import Image
    import io
    import zlib
    w, h = 1700, 2200
    rng = np.random.default_rng(3)
    yy, xx = np.mgrid[0:h, 0:w]
    strokes = rng.random((h // 6 + 1, w // 4 + 1)) < 0.45  # glyph-sized dark strokes, not pixel noise
    marks = ((yy % 50 < 22) & (yy > 200) & (yy < 2000) & (xx > 150) & (xx < 1550) &
             strokes[yy // 6, xx // 4] & ((xx // 23) % 5 != 0))
    paper = 236 + rng.integers(0, 6, (h, w))
    rgb = np.repeat(np.where(marks, 40, paper)[:, :, None], 3, axis=2).astype(np.uint8)
    rgb[300:700, 900:1400] = (rgb[300:700, 900:1400] * [0.3, 0.6, 1.0]).astype(np.uint8)
    jpeg = io.BytesIO()
    Image.fromarray(rgb, "RGB").save(jpeg, "JPEG", quality=85)
    cmyk = np.concatenate([255 - rgb, np.zeros((h, w, 1), np.uint8)], axis=2)
    head = b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8 " % (w, h)
    images = [(b"/ColorSpace /DeviceRGB /Filter /DCTDecode", jpeg.getvalue()),
              (b"/ColorSpace /DeviceGray /Filter /FlateDecode", zlib.compress(rgb[:, :, 1].tobytes(), 6)),
              (b"/ColorSpace /DeviceCMYK /Filter /FlateDecode", zlib.compress(cmyk.tobytes(), 6))]
    objects = {100 + i: stream_object(head + entries, data) for i, (entries, data) in enumerate(images)}
    resources = b" /XObject << " + b"".join(b"/S%d %d 0 R " % (i, 100 + i) for i in range(3)) + b">>"
    return make_pdf([b"q 612 0 0 792 0 0 cm /S%d Do Q" % i for i in range(3)], resources=resources,
                    objects_extra=objects)


# A window of a scanned page at 150 dpi, in pixels: the part of the page a
# viewer shows when zoomed in.
SCAN_WINDOW = (300, 400, 900, 1200)


def type3_font():
    """A Type 3 font with the identity font matrix: ten glyphs a-j drawn in
    text-space units (about half a unit wide), some coloured by the text (d0),
    some declaring a glyph box (d1), one with a curve."""
    procs = {}
    for k in range(10):
        w = 0.35 + 0.03 * k
        body = b"0 0 m %.3f 0 l %.3f %.3f l %.3f 0.7 l 0 %.3f l h " % (w, w, 0.2 + 0.05 * k, w / 2, 0.4 + 0.03 * k)
        if k % 3 == 0:
            body += b"%.3f 0.1 m %.3f 0.6 %.3f 0.6 %.3f 0.1 c h " % (w * 0.2, w * 0.2, w * 0.8, w * 0.8)
        head = b"%.3f 0 d0 " % (w + 0.08) if k % 2 == 0 else b"%.3f 0 0 0 %.3f 0.75 d1 " % (w + 0.08, w)
        procs[k] = (w + 0.08, head + body + b"f*")
    widths = [b"0.25"] + [b"0"] * 64 + [b"%.3f" % procs[k][0] for k in procs]  # the space, then a-j
    objects = {200: b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 0.75] /FontMatrix [1 0 0 1 0 0] "
                    b"/CharProcs << /sp 211 0 R " + b"".join(b"/g%d %d 0 R " % (k, 201 + k) for k in procs) +
                    b">> /Encoding << /Type /Encoding /Differences [32 /sp 97 " +
                    b" ".join(b"/g%d" % k for k in procs) + b"] >> /FirstChar 32 /LastChar 106 /Widths [" +
                    b" ".join(widths) + b"] /Resources << >> >>",
               211: stream_object(b"", b"0.25 0 d0")}
    objects.update({201 + k: stream_object(b"", proc) for k, (_, proc) in procs.items()})
    return objects


def type3_page(seed):
    """The text page's columns set in the Type 3 font, at 9 pt through Tf and
    through a text matrix on a unit size, in two colours, under a clip."""
    rng = np.random.default_rng(seed)
    words = [b"badge", b"cafe", b"jig", b"head", b"fig", b"bead", b"jade", b"each", b"ace", b"hid"]
    out = [b"20 20 572 752 re W n BT 11 TL"]
    for col in range(2):
        for line in range(80):
            y = 760 - 11 * line
            size = b"/T3 9 Tf 1 0 0 1 %d %d Tm" % (40 + 290 * col, y) if line % 2 else \
                b"/T3 1 Tf 9 0 0 9 %d %d Tm" % (40 + 290 * col, y)
            colour = b"0.7 0.1 0.1 rg" if line % 5 == 0 else b"0 g"
            out.append(colour + b" " + size + b" (" + b" ".join(rng.choice(words, 7)) + b") Tj")
    out.append(b"ET")
    return b"\n".join(out)


CHILD = r"""
import sys, time
import numpy as np
import pagewren
path, dpi, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if dpi == 0:  # the baseline: interpreter, numpy and the module, nothing rendered
    sys.exit(0)
options = {}
if len(sys.argv) > 4 and sys.argv[4] == "gray":
    options["colorspace"] = "gray"
elif len(sys.argv) > 4:  # a device-space window x0,y0,x1,y1
    options["clip"] = tuple(float(v) for v in sys.argv[4].split(","))
elapsed = 0.0
start = time.perf_counter()
doc = pagewren.open(path)
elapsed += time.perf_counter() - start
for i in range(doc.page_count):
    start = time.perf_counter()
    pix = doc[i].get_pixmap(dpi=dpi, **options)
    elapsed += time.perf_counter() - start
    np.save("%s-%04d.npy" % (out, i), np.frombuffer(pix.samples, np.uint8).reshape(pix.height, pix.width, pix.n))
    del pix
print(elapsed)
"""


def run_child(args, env=None):
    """Runs a command; returns (its stdout, seconds, peak resident KiB). The
    peak comes from GNU time when it is installed (the child's own usage;
    Python's fork would otherwise count the benchmark's pages), else from
    wait4."""
    timer = ["/usr/bin/time", "-f", "%M"] if os.path.exists("/usr/bin/time") else []
    start = time.perf_counter()
    proc = subprocess.Popen(timer + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out, err = proc.communicate()
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args[0], err.decode(errors="replace")))
    if timer:
        return out, seconds, int(err.decode().strip().splitlines()[-1])
    return out, seconds, 0


def read_ppm(path):
    """A PPM (RGB) or PGM (gray) file as an array (height, width, channels)."""
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    w, h, n = int(parts[1]), int(parts[2]), 1 if parts[0] == b"P5" else 3
    return np.frombuffer(parts[4][: w * h * n], np.uint8).reshape(h, w, n)


def bench_file(path, dpi, repeat, tmp, mode=None):
    """Times both tools on every page of `path`: whole RGB pages, or with
    `mode` "gray" gray pages, or with a window (x0, y0, x1, y1) in pixels
    only that area of each page."""
    env = dict(os.environ)
    ours_mode, theirs_mode = [], []
    if mode == "gray":
        ours_mode, theirs_mode = ["gray"], ["-gray"]
    elif mode:
        x0, y0, x1, y1 = mode
        ours_mode = ["%d,%d,%d,%d" % mode]
        theirs_mode = ["-x", str(x0), "-y", str(y0), "-W", str(x1 - x0), "-H", str(y1 - y0)]
    best_ours = best_theirs = float("inf")
    peak_ours = peak_theirs = 0
    for _ in range(repeat):
        out, _, peak = run_child([sys.executable, "-c", CHILD, path, str(dpi), os.path.join(tmp, "ours")] +
                                 ours_mode, env)
        best_ours = min(best_ours, float(out.strip()))
        peak_ours = max(peak_ours, peak)
        _, seconds, peak = run_child(["pdftoppm", "-r", str(dpi)] + theirs_mode + [path, os.path.join(tmp, "p")],
                                     reference_env())
        best_theirs = min(best_theirs, seconds)
        peak_theirs = max(peak_theirs, peak)
    ours = sorted(n for n in os.listdir(tmp) if n.startswith("ours-"))
    theirs = sorted(n for n in os.listdir(tmp) if n.startswith("p") and n.endswith((".ppm", ".pgm")))
    worst_mad, worst_psnr = 0.0, 99.0
    for mine, name in zip(ours, theirs):
        mad, psnr = agreement(np.load(os.path.join(tmp, mine)), read_ppm(os.path.join(tmp, name)))
        worst_mad, worst_psnr = max(worst_mad, mad), min(worst_psnr, psnr)
    for name in ours + theirs:
        os.remove(os.path.join(tmp, name))
    return len(theirs), best_ours, best_theirs, peak_ours, peak_theirs, worst_mad, worst_psnr


def bench_documents(tmp, max_files, images=True):
    """[(label, path)]: the generated vector, image and text pages written
    into the folder `tmp`, the fixtures, and up to `max_files` real documents."""
    files = []
    vector = os.path.join(tmp, "vector.pdf")
    with open(vector, "wb") as f:
        f.write(make_pdf([vector_page(s) for s in range(8)], resources=SHADING_RES, objects_extra=SHADING_OBJS))
    files.append(("generated vector pages", vector))
    blend = os.path.join(tmp, "blend.pdf")
    with open(blend, "wb") as f:
        f.write(make_pdf([blend_page(s) for s in range(4)], resources=BLEND_RES, objects_extra=BLEND_OBJS))
    files.append(("generated blend-mode pages", blend))
    if images:
        path = os.path.join(tmp, "images.pdf")
        with open(path, "wb") as f:
            f.write(image_pages_pdf())
        files.append(("generated image pages", path))
        scans = os.path.join(tmp, "scans.pdf")
        with open(scans, "wb") as f:
            f.write(scan_pages_pdf())
        files.append(("generated scanned pages", scans))
    mesh = os.path.join(tmp, "mesh.pdf")
    with open(mesh, "wb") as f:
        names = b" ".join(b"/M%d %d 0 R" % (i, 100 + i) for i in range(2))
        f.write(make_pdf([b"/M%d sh" % i for i in range(2)], resources=b" /Shading << " + names + b" >>",
                         objects_extra={100 + i: mesh_page_objects(i) for i in range(2)}))
    files.append(("generated 10,000-triangle meshes", mesh))
    shadings = os.path.join(tmp, "shadings.pdf")
    with open(shadings, "wb") as f:
        f.write(make_pdf([b"/Fn sh", b"/Co sh"], resources=b" /Shading << /Fn 200 0 R /Co 202 0 R >>",
                         objects_extra=patch_shading_objects()))
    files.append(("generated function and patch shadings", shadings))
    text = os.path.join(tmp, "text.pdf")
    with open(text, "wb") as f:
        f.write(make_pdf([text_page(s) for s in range(8)], fonts={"F2": "Times-Bold", "F3": "Courier"}))
    files.append(("generated text pages", text))
    type3 = os.path.join(tmp, "type3.pdf")
    with open(type3, "wb") as f:
        f.write(make_pdf([type3_page(s) for s in range(8)], font_objects={"T3": 200}, objects_extra=type3_font()))
    files.append(("generated Type 3 text pages", type3))
    for name in FIXTURES:
        files.append((name, os.path.join(ROOT, "tests", "fixtures", name)))
    for path in machine_documents(tmp, max_files):
        files.append((os.path.basename(path), path))
    return files


def long_manual(tmp, least_pages=100):
    """The first listed real file with at least `least_pages` pages, unpacked
    into `tmp`; None when none is installed."""
    import pagewren
    listing = os.path.join(ROOT, "tests", "real_files.txt")
    with open(listing) as f:
        paths = [line.split()[1] for line in f if line.strip() and not line.startswith("#")]
    for path in paths:
        if not os.path.isfile(path):
            continue
        target = os.path.join(tmp, os.path.basename(path).removesuffix(".gz"))
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rb") as src, open(target, "wb") as dst:
            shutil.copyfileobj(src, dst)
        if pagewren.open(target).page_count >= least_pages:
            return target
    return None


def render_in_threads(path, dpi, threads):
    """(seconds, {page: digest of its samples}) of rendering every page of a
    freshly opened document on `threads` threads."""
    import pagewren
    digests = {}
    errors = []
    start = time.perf_counter()
    doc = pagewren.open(path)

    def work(first):
        try:
            for i in range(first, doc.page_count, threads):
                pix = doc[i].get_pixmap(dpi=dpi)
                digests[i] = hashlib.sha1(pix.samples_mv).hexdigest()
        except Exception as e:  # reported after the run
            errors.append(e)

    pool = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    seconds = time.perf_counter() - start
    if errors:
        raise errors[0]
    return seconds, digests


def threads_mode(args):
    with tempfile.TemporaryDirectory() as tmp:
        path = args.threads_file or long_manual(tmp)
        if path is None:
            print("threads mode: no listed real file of 100 pages or more is installed (tests/real_files.txt)")
            return
        runs = max(1, args.repeat)
        one, alone = min((render_in_threads(path, args.dpi, 1) for _ in range(runs)), key=lambda r: r[0])
        many, together = min((render_in_threads(path, args.dpi, args.threads) for _ in range(runs)),
                             key=lambda r: r[0])
        print("%s: %d pages at %d dpi, 1 thread %.2f s, %d threads %.2f s, speed-up %.2fx, pixmaps %s" %
              (os.path.basename(path), len(alone), args.dpi, one, args.threads, many, one / many,
               "identical" if alone == together else "DIFFERENT"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dpi", type=int, default=150)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--max-files", type=int, default=10, help="real documents from the machine, at most")
    ap.add_argument("--threads", type=int, default=0, help="threads mode: render one manual on this many threads")
    ap.add_argument("--threads-file", help="threads mode: the document (default: a listed manual of 100+ pages)")
    args = ap.parse_args()
    if args.threads:
        threads_mode(args)
        return
    with tempfile.TemporaryDirectory() as tmp:
        window = tuple(round(v * args.dpi / 150) for v in SCAN_WINDOW)
        files = []
        for label, path in bench_documents(tmp, args.max_files):
            files.append((label, path, None))
            if label == "generated scanned pages":
                files += [("  the same in gray", path, "gray"), ("  the same, a clip of %dx%d px" %
                                                              (window[2] - window[0], window[3] - window[1]),
                                                              path, window)]
        _, _, baseline = run_child([sys.executable, "-c", CHILD, "-", "0", "-"])
        print("pagewren's process before rendering (Python, numpy, the module): %.1f MiB" % (baseline / 1024))
        print("%-40s %5s %9s %9s %6s %9s %9s %6s %6s" %
              ("file", "pages", "ours p/s", "pdftoppm", "ratio", "ours MiB", "theirs", "MAD", "PSNR"))
        for label, path, mode in files:
            work = os.path.join(tmp, "work")
            os.makedirs(work, exist_ok=True)
            n, ours, theirs, peak_o, peak_t, mad, psnr = bench_file(path, args.dpi, args.repeat, work, mode)
            print("%-40s %5d %9.1f %9.1f %6.2f %9.1f %9.1f %6.2f %6.1f" %
                  (label, n, n / ours, n / theirs, theirs / ours, peak_o / 1024, peak_t / 1024, mad, psnr))
        print_cache_hit_rate([path for label, path, mode in files
                              if mode is None and label not in ("generated vector pages", "generated blend-mode pages",
                                                                "generated image pages", "generated scanned pages")])
    args.threads = 8
    threads_mode(args)


def print_cache_hit_rate(paths):
    tool = os.path.join(ROOT, "build", "bench", "bench_text_render")
    if not os.path.exists(tool):
        print("glyph-cache hit rate: build/bench/bench_text_render is not built")
        return
    env = dict(os.environ, PAGEWREN_TEXT_PDFS=":".join(paths))
    out = subprocess.run([tool, "--benchmark_filter=BM_RenderFiles", "--benchmark_format=json"],
                         env=env, capture_output=True, check=True).stdout
    import json
    rate = json.loads(out)["benchmarks"][0]["cache_hit_rate"]
    print("glyph-cache hit rate over the text documents: %.1f%%" % (100 * rate))


if __name__ == "__main__":
    main()
