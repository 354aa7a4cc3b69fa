"""The in-process OCR engine from Python: its runtime files laid out beside
the module, the runtime library opened only when OCR runs, and the OCR
calls with the default "paddle" engine (text pages, searchable PDFs, many
threads at once).

The runtime and the models come from scripts/install-deps; where they are
missing the tests that need them skip and say so."""
import concurrent.futures
import glob
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import pagewren
from textpdf import make_pdf, text_at

MODULE_DIR = pathlib.Path(pagewren.__file__).resolve().parent
RUNTIME = MODULE_DIR / "libonnxruntime.so.1"
MODELS = MODULE_DIR / "models"
MODEL_FILES = ["ppocrv5_det.onnx", "ppocrv5_cls.onnx", "ppocrv5_rec.onnx"]

needs_runtime = pytest.mark.skipif(
    not RUNTIME.exists() or not all((MODELS / m).exists() for m in MODEL_FILES),
    reason=f"OCR runtime or models not laid out in {MODULE_DIR} (run scripts/install-deps)")
needs_ocr_calls = pytest.mark.skipif(not hasattr(pagewren.Page, "get_textpage_ocr"),
                                     reason="Page.get_textpage_ocr is not in this build")

ENGINE_VARS = ["SCANWICK_MODELS", "SCANWICK_REC_MODEL", "SCANWICK_REC_DICT", "SCANWICK_DET_PROFILE",
               "SCANWICK_TEXT_SCORE"]


@pytest.fixture
def shipped_models(monkeypatch):
    """The engine's environment as a user's: the models beside the module."""
    for name in ENGINE_VARS:
        monkeypatch.delenv(name, raising=False)


@needs_runtime
def test_runtime_files_beside_the_module():
    assert RUNTIME.stat().st_size > 1 << 20
    notices = (MODULE_DIR / "ThirdPartyNotices.txt").read_text(encoding="utf-8", errors="replace")
    assert "THIRD PARTY SOFTWARE NOTICES" in notices
    assert "MIT License" in (MODULE_DIR / "ONNXRUNTIME_LICENSE.txt").read_text()
    for name in MODEL_FILES:
        head = (MODELS / name).read_bytes()[:2]
        assert head == b"\x08\x07" or head[0] == 0x08, name  # an ONNX model starts with its ir_version field


CHILD = r"""
import json, os, sys
import pagewren
from pagewren import _core

def mapped():
    with open("/proc/self/maps") as f:
        return sorted({os.path.basename(l.split()[5]) for l in f if len(l.split()) >= 6})

before = mapped()
doc = pagewren.open_bytes(open(sys.argv[1], "rb").read())
text = doc[0].get_text()
result = {"before": before, "after_text": mapped(), "text": text}
if len(sys.argv) > 2 and hasattr(pagewren.Page, "get_textpage_ocr"):
    doc[0].get_textpage_ocr(dpi=72)
    result["after_ocr"] = mapped()
print(json.dumps(result))
"""


def runtime_mapped(names):
    return any(n.startswith("libonnxruntime") for n in names)


# Importing the module and extracting text never map the runtime library;
# recognising a page does.
def test_runtime_opened_only_for_ocr(tmp_path, shipped_models):
    pdf = tmp_path / "page.pdf"
    pdf.write_bytes(make_pdf([text_at(72, 700, b"Hello", size=24)]))
    args = [sys.executable, "-c", CHILD, str(pdf)]
    ocr = hasattr(pagewren.Page, "get_textpage_ocr") and RUNTIME.exists()
    if ocr:
        args.append("ocr")
    out = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
    assert "Hello" in out["text"]
    assert not runtime_mapped(out["before"])
    assert not runtime_mapped(out["after_text"])
    if ocr:
        assert runtime_mapped(out["after_ocr"])


def hello_pdf():
    return make_pdf([text_at(72, 700, b"Hello World 123", size=24)])


@needs_runtime
@needs_ocr_calls
def test_textpage_ocr_reads_the_line(shipped_models):
    doc = pagewren.open_bytes(hello_pdf())
    tp = doc[0].get_textpage_ocr(dpi=300, engine="paddle")
    assert tp.extractText().strip() == "Hello World 123"
    # The default engine is the in-process one.
    assert doc[0].get_textpage_ocr(dpi=150).extractText().strip() == "Hello World 123"


@needs_runtime
@needs_ocr_calls
@pytest.mark.skipif(not shutil.which("pdftotext") or not shutil.which("qpdf"), reason="poppler-utils or qpdf missing")
def test_searchable_pdf_with_the_default_engine(tmp_path, shipped_models):
    doc = pagewren.open_bytes(hello_pdf())
    out = tmp_path / "ocr.pdf"
    out.write_bytes(doc.pdfocr_tobytes(dpi=300))
    subprocess.run(["qpdf", "--check", str(out)], check=True, capture_output=True)
    text = subprocess.run(["pdftotext", str(out), "-"], check=True, capture_output=True, text=True).stdout
    assert "Hello World 123" in " ".join(text.split())


@needs_runtime
@needs_ocr_calls
def test_threads_give_the_same_words(shipped_models):
    # Small pages: every call makes an engine of its own, and loading its
    # models is most of a call's time.
    pages = [text_at(20, 150, b"Page %d" % (i + 1), size=24) + text_at(20, 100, b"Total %d" % (i * 37), size=24)
             for i in range(8)]
    data = make_pdf(pages, mediabox=b"0 0 216 216")

    def read(i):
        doc = pagewren.open_bytes(data)
        return doc[i].get_textpage_ocr(dpi=100, engine="paddle").extractText()

    alone = [read(i) for i in range(8)]
    assert "Page 1" in alone[0] and "Total" in alone[0]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(read, range(8)))
    assert together == alone


@needs_ocr_calls
def test_missing_models_raise_with_the_hint(tmp_path, monkeypatch):
    monkeypatch.setenv("SCANWICK_MODELS", str(tmp_path))
    doc = pagewren.open_bytes(hello_pdf())
    with pytest.raises(pagewren.PdfUnsupportedError) as e:
        doc[0].get_textpage_ocr(dpi=72, engine="paddle")
    message = str(e.value)
    assert "OCR model ppocrv5_det.onnx not found at %s" % (tmp_path / "ppocrv5_det.onnx") in message
    assert "reinstall `pagewren` and its `scanwick-models` dependency" in message


# ---------------------------------------------------------------------------
# Real scans: skew, orientation, where the words land, JPEG pages

# Lines across a letter page in 12-point Helvetica, 18 points apart: a long
# line turned by a degree drifts by more than a line's height from end to
# end.
PAGE_LINES = [
    "The quick brown fox jumps over the lazy dog near the river bank today",
    "Invoices 2048 and 1024 were paid on Monday in Paris at 3.14 per unit",
    "Searchable documents keep an invisible text layer above the page image",
    "Each scanner feeds its sheets slightly askew and the engine must cope",
    "Recognition of whole lines depends on cutting them out straight again",
    "Numbers such as 9009 and 6006 must never be read upside down at all",
]


def typeset_lines(lines=PAGE_LINES, size=12, lead=18):
    return make_pdf([b"".join(text_at(54, 700 - lead * i, line.encode(), size=size) for i, line in enumerate(lines))])


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[-1]


def accuracy(text, reference):
    text, reference = " ".join(text.split()), " ".join(reference.split())
    return 1 - edit_distance(text, reference) / len(reference)


def scan_of(pdf, dpi, degrees=0.0, fmt="PNG", quality=None):
    """The first page of `pdf` rendered at `dpi`, turned by `degrees` on
    white, as an image-only PDF made from a PNG or JPEG file (and its bytes)."""
    from PIL import Image
    import io
    png = pagewren.open_bytes(pdf)[0].get_pixmap(dpi=dpi).tobytes("png")
    im = Image.open(io.BytesIO(png)).convert("RGB")
    if degrees:
        im = im.rotate(degrees, resample=Image.BICUBIC, fillcolor="white")
    out = io.BytesIO()
    im.save(out, fmt, dpi=(dpi, dpi), **({"quality": quality} if quality else {}))
    return pagewren.open_bytes(pagewren.image_to_pdf(out.getvalue())), out.getvalue()


TESSDATA = glob.glob("/usr/share/tesseract-ocr/*/tessdata")
tesseract_reads_orientation = (shutil.which("tesseract") and
                               any(os.path.exists(os.path.join(d, "eng.traineddata")) and
                                   os.path.exists(os.path.join(d, "osd.traineddata")) for d in TESSDATA))
_upright_reads = {}


def read_scan(engine, degrees, dpi=200):
    """The text of the small typeset page scanned turned by `degrees`
    (counter-clockwise; a multiple of 90 turns the sheet, anything else
    skews it), read by `engine`."""
    from PIL import Image
    import io
    pdf = make_pdf([b"".join(text_at(20, 120 - 18 * i, line.encode(), size=12) for i, line in enumerate(PAGE_LINES))],
                   mediabox=b"0 0 500 140")
    im = Image.open(io.BytesIO(pagewren.open_bytes(pdf)[0].get_pixmap(dpi=dpi).tobytes("png"))).convert("RGB")
    if degrees:
        im = im.rotate(degrees, expand=degrees % 90 == 0, resample=Image.BICUBIC, fillcolor="white")
    out = io.BytesIO()
    im.save(out, "PNG", dpi=(dpi, dpi))
    doc = pagewren.open_bytes(pagewren.image_to_pdf(out.getvalue()))
    return doc[0].get_textpage_ocr(dpi=dpi, engine=engine).extractText()


# Scans fed in turned or askew read their lines in order: each engine's
# reading of the turned page is at least 0.9 as close to the typeset lines
# (character accuracy, which lines out of order spoil) as its reading of the
# upright page.
@pytest.mark.parametrize("engine, degrees", [
    ("paddle", 180), ("paddle", 270), ("paddle", 2.0),
    ("tesseract", 90), ("tesseract", 180), ("tesseract", 270), ("tesseract", 2.0),
])
def test_turned_and_skewed_scans_read_in_order(engine, degrees, monkeypatch):
    if not hasattr(pagewren.Page, "get_textpage_ocr"):
        pytest.skip("Page.get_textpage_ocr is not in this build")
    if engine == "paddle":
        if not RUNTIME.exists() or not all((MODELS / m).exists() for m in MODEL_FILES):
            pytest.skip(f"OCR runtime or models not laid out in {MODULE_DIR} (run scripts/install-deps)")
        for name in ENGINE_VARS:
            monkeypatch.delenv(name, raising=False)
    else:
        if not tesseract_reads_orientation:
            pytest.skip("tesseract-ocr, its eng or its osd data not installed")
        for name in ["VARNE_TESSERACT", "VARNE_TESSDATA", "VARNE_TIMEOUT"]:
            monkeypatch.delenv(name, raising=False)
        # One thread: the program's own threads only slow it down on a busy machine.
        monkeypatch.setenv("OMP_THREAD_LIMIT", "1")
    reference = "\n".join(PAGE_LINES)
    if engine not in _upright_reads:
        _upright_reads[engine] = accuracy(read_scan(engine, 0), reference)
    upright = _upright_reads[engine]
    assert upright >= 0.9, (engine, upright)
    text = read_scan(engine, degrees)
    assert accuracy(text, reference) >= 0.9 * upright, (engine, degrees, text)


def pdftotext_words(path):
    """(word, x0, y0, x1, y1) of pdftotext -bbox on the first page."""
    import re
    out = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", str(path), "-"], check=True,
                         capture_output=True, text=True).stdout
    return [(html_unescape(w), *map(float, box)) for *box, w in
            re.findall(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out)]


def html_unescape(s):
    import html
    return html.unescape(s)


@needs_runtime
@needs_ocr_calls
@pytest.mark.skipif(not shutil.which("pdftotext"), reason="poppler-utils missing")
def test_searchable_layer_words_sit_on_their_words(tmp_path, shipped_models):
    # The typeset positions of the words against where the searchable
    # layer put them: each recognised word's centre inside its typeset box,
    # its height about the line's (not the detector's padded box).
    source = tmp_path / "typeset.pdf"
    source.write_bytes(typeset_lines())
    typeset = pdftotext_words(source)
    doc, _ = scan_of(source.read_bytes(), 200, 1.0)
    out = tmp_path / "ocr.pdf"
    out.write_bytes(doc.pdfocr_tobytes(dpi=200, engine="paddle"))
    # Read back in order although the scan is skewed: each line's words
    # share one baseline.
    text = subprocess.run(["pdftotext", str(out), "-"], check=True, capture_output=True, text=True).stdout
    assert accuracy(text, "\n".join(PAGE_LINES)) >= 0.95, text
    # Each line read is one line of the layer.
    assert len([line for line in text.splitlines() if line.strip()]) == len(PAGE_LINES), text
    placed = {}
    for w, *box in pdftotext_words(out):
        placed.setdefault(w, []).append(box)
    checked = 0
    for w, x0, y0, x1, y1 in typeset:
        if len(w) < 4 or len(placed.get(w, [])) != 1:
            continue  # short or repeated words are ambiguous
        px0, py0, px1, py1 = placed[w][0]
        cx, cy = (px0 + px1) / 2, (py0 + py1) / 2
        assert x0 - 2 <= cx <= x1 + 2 and y0 - 2 <= cy <= y1 + 2, (w, (x0, y0, x1, y1), placed[w][0])
        assert py1 - py0 <= 1.6 * (y1 - y0), (w, (x0, y0, x1, y1), placed[w][0])
        checked += 1
    assert checked >= 30
