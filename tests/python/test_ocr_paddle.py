"""The in-process OCR engine from Python: its runtime files laid out beside
the module, the runtime library opened only when OCR runs, and the OCR
calls with the default "paddle" engine (text pages, searchable PDFs, many
threads at once).

The runtime and the models come from scripts/install-deps; where they are
missing the tests that need them skip and say so."""
import concurrent.futures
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
