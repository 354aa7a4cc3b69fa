"""Page.find_image_tables: tables inside page images read by the in-process
OCR engine, with the tiny test models (dark bars read as one symbol each)
and with the shipped models on a table typeset by groff tbl.

The runtime and the shipped models come from scripts/install-deps; where
they are missing the tests that need them skip and say so."""
import gc
import pathlib
import shutil
import struct
import subprocess
import sys

import numpy as np
import pytest

import pagewren
from raster_compare import run_reference
from textpdf import image_pdf

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import ocr_models  # noqa: E402

MODULE_DIR = pathlib.Path(pagewren.__file__).resolve().parent
RUNTIME = MODULE_DIR / "libonnxruntime.so.1"
MODELS = MODULE_DIR / "models"
MODEL_FILES = ["ppocrv5_det.onnx", "ppocrv5_cls.onnx", "ppocrv5_rec.onnx"]
ENGINE_VARS = ["SCANWICK_MODELS", "SCANWICK_REC_MODEL", "SCANWICK_REC_DICT", "SCANWICK_DET_PROFILE",
               "SCANWICK_TEXT_SCORE", "SCANWICK_DET_LIMIT_SIDE", "SCANWICK_DET_BIN_THRESH",
               "SCANWICK_DET_BOX_THRESH", "SCANWICK_DET_UNCLIP_RATIO", "SCANWICK_DET_MIN_BOX_SIDE",
               "SCANWICK_DET_MERGE_X", "SCANWICK_DET_MERGE_Y"]

needs_runtime = pytest.mark.skipif(not RUNTIME.exists(),
                                   reason=f"OCR runtime not laid out in {MODULE_DIR} (run scripts/install-deps)")
needs_shipped = pytest.mark.skipif(
    not RUNTIME.exists() or not all((MODELS / m).exists() for m in MODEL_FILES),
    reason=f"OCR runtime or models not laid out in {MODULE_DIR} (run scripts/install-deps)")

UNSUPPORTED = ('unsupported: image-table OCR engine %s is not supported; expected "paddle" '
               '(the local deterministic PaddleOCR engine)')


def gray_page(pixels, dpi):
    """A page showing the gray image `pixels` (rows of 0..255) over its whole
    area, sized so that rendering at `dpi` gives the image's own pixels."""
    h, w = pixels.shape
    mediabox = b"0 0 %g %g" % (w * 72 / dpi, h * 72 / dpi)
    data = np.ascontiguousarray(pixels, dtype=np.uint8).tobytes()
    pdf = image_pdf([(b"/Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8" % (w, h), data)],
                    mediabox=mediabox)
    return pagewren.open_bytes(pdf)


def bars(width, height, boxes):
    img = np.full((height, width), 255, np.uint8)
    for x0, y0, x1, y1 in boxes:
        img[y0:y1, x0:x1] = 0
    return img


# Four dark bars in a 2 x 2 layout on a 576 x 288 pixel image.
GRID_BARS = [(40, 40, 140, 60), (340, 40, 440, 60), (40, 200, 140, 220), (340, 200, 440, 220)]


@pytest.fixture
def fixture_models(tmp_path, monkeypatch):
    """The tiny test models: each dark bar reads as the dictionary's one
    symbol ("#" unless a test writes its own dictionary)."""
    for name in ENGINE_VARS:
        monkeypatch.delenv(name, raising=False)
    out = ocr_models.write_models(tmp_path / "models")
    monkeypatch.setenv("SCANWICK_MODELS", str(out))
    monkeypatch.setenv("SCANWICK_REC_DICT", str(out / "rec_dict.txt"))
    return out


def test_engine_and_argument_errors(tmp_path, monkeypatch):
    # The engine name is checked after the render and before any model is
    # looked for (none is found here).
    monkeypatch.setenv("SCANWICK_MODELS", str(tmp_path))
    page = gray_page(bars(40, 40, []), 72)[0]
    for name, quoted in [("tesseract", '"tesseract"'), ("Paddle", '"Paddle"'), ('a"b\n', '"a\\"b\\n"')]:
        with pytest.raises(pagewren.PdfUnsupportedError) as e:
            page.find_image_tables(engine=name)
        assert str(e.value) == UNSUPPORTED % quoted
    with pytest.raises(pagewren.PdfUnsupportedError) as e:
        page.find_image_tables(engine="tesseract", dpi=0)
    assert str(e.value) == "unsupported: invalid argument: dpi must be positive"
    for kwargs, exc in [({"dpi": -1}, OverflowError), ({"dpi": 1 << 32}, OverflowError), ({"engine": None}, TypeError),
                        ({"dpi": 1.5}, TypeError), ({"min_confidence": "x"}, TypeError),
                        ({"language": b"eng"}, TypeError)]:
        with pytest.raises(exc):
            page.find_image_tables(**kwargs)
    with pytest.raises(TypeError):
        page.find_image_tables("paddle")  # keyword-only
    # A missing model is the engine's error with the reinstall hint.
    with pytest.raises(pagewren.PdfUnsupportedError) as e:
        page.find_image_tables()
    assert "reinstall" in str(e.value)
    if RUNTIME.exists():
        assert "OCR model ppocrv5_det.onnx not found at %s" % (tmp_path / "ppocrv5_det.onnx") in str(e.value)


@needs_runtime
def test_grid_of_four_bars(fixture_models):
    doc = gray_page(bars(576, 288, GRID_BARS), 144)
    tables = doc[0].find_image_tables(dpi=144)
    assert isinstance(tables, list) and len(tables) == 1
    t = tables[0]
    assert type(t) is pagewren.ImageTable
    assert (t.row_count, t.col_count) == (2, 2)
    assert len(t.rows) == 3 and len(t.cols) == 3
    assert t.rows == sorted(t.rows) and t.cols == sorted(t.cols)
    cells = t.cells
    assert [(c.row, c.col) for c in cells] == [(0, 0), (0, 1), (1, 0), (1, 1)]
    for c in cells:
        assert type(c) is pagewren.ImageTableCell
        assert c.text == "#"
        assert (c.row_span, c.col_span) == (1, 1)
        assert c.bbox == (t.cols[c.col], t.rows[c.row], t.cols[c.col + 1], t.rows[c.row + 1])
        assert c.bg_color == (255, 255, 255)
        assert c.text_color == (0, 0, 0)
        assert 0 < c.confidence <= 100
        assert c.confidence == struct.unpack("f", struct.pack("f", c.confidence))[0]
        assert repr(c) == '<pagewren._core.ImageTableCell (%d,%d) "#">' % (c.row, c.col)
    # Points: the bars' pixels halved at 144 dpi (the bars span 20..220 x
    # 20..110 points; the engine's boxes add a margin of some pixels).
    x0, y0, x1, y1 = t.bbox
    assert (x0, y0) == (t.cols[0], t.rows[0]) and (x1, y1) == (t.cols[2], t.rows[2])
    assert 10 <= x0 <= 20 and 10 <= y0 <= 20 and 220 <= x1 <= 230 and 110 <= y1 <= 120
    assert t.cols[0] < 20 < t.cols[1] < 170 < t.cols[2] and t.rows[0] < 20 < t.rows[1] < 100 < t.rows[2]
    assert repr(t) == "<pagewren._core.ImageTable 2x2 cells=4>"
    for obj, name, value in [(t, "row_count", 3), (t, "cells", []), (cells[0], "text", "x"), (cells[0], "row", 1)]:
        with pytest.raises(AttributeError):
            setattr(obj, name, value)
    # The cell objects are made once: every read lists the same objects.
    again = t.cells
    assert again is not cells and all(a is b for a, b in zip(again, cells))
    # Values, not views of the document: they outlive it.
    if hasattr(doc, "close"):
        doc.close()
    del doc, tables, again
    gc.collect()
    assert t.cells[3].text == "#" and t.row_count == 2 and cells[0].bbox == t.cells[0].bbox
    del t
    gc.collect()
    assert cells[1].col == 1 and cells[1].text_color == (0, 0, 0)


def test_classes_cannot_be_constructed_or_changed():
    for cls in (pagewren.ImageTable, pagewren.ImageTableCell):
        assert cls.__module__ == "pagewren._core"
        with pytest.raises(TypeError):
            cls()


@needs_runtime
def test_confidence_filter_narrows_to_32_bits(fixture_models):
    page = gray_page(bars(576, 288, GRID_BARS), 144)[0]
    confidences = [c.confidence for c in page.find_image_tables(dpi=144)[0].cells]
    low, top = min(confidences), max(confidences)
    # Just above the lowest (32-bit) confidence as a 64-bit float: equal once
    # narrowed, so all four words stay.
    assert len(page.find_image_tables(dpi=144, min_confidence=low * (1 + 1e-12))[0].cells) == 4
    if low < top:
        assert len(page.find_image_tables(dpi=144, min_confidence=float(np.nextafter(np.float32(low), np.float32(200))))[0].cells) < 4
    # Fewer than two words left: no table.
    assert page.find_image_tables(dpi=144, min_confidence=top + 1) == []


@needs_runtime
def test_gap_ratios_merge_rows_and_columns(fixture_models):
    page = gray_page(bars(576, 288, GRID_BARS), 144)[0]
    # Ratios large enough to span the gaps: one row or one column.
    t = page.find_image_tables(dpi=144, row_gap_ratio=20.0)[0]
    assert (t.row_count, t.col_count) == (1, 2)
    assert [c.text for c in t.cells] == ["# #", "# #"]
    t = page.find_image_tables(dpi=144, col_gap_ratio=5.0)[0]
    assert (t.row_count, t.col_count) == (2, 1)
    assert repr(t) == "<pagewren._core.ImageTable 2x1 cells=2>"


@needs_runtime
def test_repr_quotes_the_text(fixture_models):
    # A dictionary whose symbol holds double quotes and a backslash (white
    # space in recognised text becomes a plain space).
    (fixture_models / "rec_dict.txt").write_bytes(b'blank\n"\\"\n')
    page = gray_page(bars(576, 288, GRID_BARS[:3]), 144)[0]
    t = page.find_image_tables(dpi=144)[0]
    assert repr(t).startswith("<pagewren._core.ImageTable 2x2 cells=")
    cell = t.cells[0]
    assert cell.text == '"\\"'
    assert repr(cell) == '<pagewren._core.ImageTableCell (0,0) "\\"\\\\\\"">'


@needs_runtime
@pytest.mark.parametrize("pixels, dpi", [
    (bars(300, 300, []), 72),  # blank
    (np.random.default_rng(7).integers(0, 256, (200, 200)).astype(np.uint8), 72),  # noise
    (bars(300, 100, [(20, 20, 120, 40)]), 72),  # one word
    (bars(1, 10000, [(0, 100, 1, 120), (0, 5000, 1, 5020)]), 72),  # a 1 x 10,000 pt page
])
def test_hostile_pages(fixture_models, pixels, dpi):
    tables = gray_page(pixels, dpi)[0].find_image_tables(dpi=dpi)
    assert tables == [] or (len(tables) == 1 and len(tables[0].cells) >= 1)


@needs_runtime
def test_runs_without_the_interpreter_lock(fixture_models, runs_without_gil):
    page = gray_page(bars(576, 288, GRID_BARS), 144)[0]
    tables = runs_without_gil(page.find_image_tables, dpi=900)
    assert tables[0].row_count == 2


# ---------------------------------------------------------------------------
# The shipped models on a table set by groff tbl, rasterised by pdftoppm.

TABLE = [["Fruit", "Colour", "Price"],
         ["Apple", "Red", "120"],
         ["Banana", "Yellow", "45"],
         ["Cherry", "Crimson", "300"]]


def tbl_page_image(tmp_path, table=TABLE, dpi=150):
    source = ".TS\ntab(@);\nl7 l7 l.\n" + "".join("@".join(row) + "\n" for row in table) + ".TE\n"
    (tmp_path / "table.tr").write_text(source)
    pdf = subprocess.run(["groff", "-t", "-Tpdf", str(tmp_path / "table.tr")], check=True,
                         capture_output=True).stdout
    (tmp_path / "table.pdf").write_bytes(pdf)
    run_reference(["pdftoppm", "-r", str(dpi), "-gray", "-png", "-singlefile", str(tmp_path / "table.pdf"),
                   str(tmp_path / "table")], check=True)
    from PIL import Image
    img = np.array(Image.open(tmp_path / "table.png").convert("L"))
    # The table's area with a margin: the rest of the page is blank.
    ys, xs = np.nonzero(img < 128)
    return img[max(ys.min() - 40, 0):ys.max() + 40, max(xs.min() - 40, 0):xs.max() + 40]


@needs_shipped
@pytest.mark.skipif(not shutil.which("groff") or not shutil.which("pdftoppm"), reason="groff or pdftoppm missing")
def test_typeset_table_with_the_shipped_models(tmp_path, monkeypatch):
    for name in ENGINE_VARS:
        monkeypatch.delenv(name, raising=False)
    doc = gray_page(tbl_page_image(tmp_path), 150)
    tables = doc[0].find_image_tables()
    assert len(tables) == 1
    t = tables[0]
    assert (t.row_count, t.col_count) == (len(TABLE), len(TABLE[0]))
    by_slot = {(c.row, c.col): c for c in t.cells}
    for r, row in enumerate(TABLE):
        for c, text in enumerate(row):
            assert text.lower() in by_slot[(r, c)].text.lower(), (r, c, by_slot[(r, c)].text)
            assert by_slot[(r, c)].bg_color == (255, 255, 255)
            assert max(by_slot[(r, c)].text_color) < 100


# Short numbers that read as others when turned around (9009 as 6006, 994
# as t66, 99% as %66): the orientation step must not turn upright cells.
NUMBERS = [["9009", "994", "99%"],
           ["-90", "6006", "12%"],
           ["861", "-136", "1691"]]


@needs_shipped
@pytest.mark.skipif(not shutil.which("groff") or not shutil.which("pdftoppm"), reason="groff or pdftoppm missing")
def test_short_numbers_read_right_way_up(tmp_path, monkeypatch):
    for name in ENGINE_VARS:
        monkeypatch.delenv(name, raising=False)
    for dpi in [150, 200]:
        doc = gray_page(tbl_page_image(tmp_path, NUMBERS, dpi), dpi)
        (t,) = doc[0].find_image_tables()
        assert (t.row_count, t.col_count) == (3, 3), dpi
        cells = {(c.row, c.col): c.text.strip() for c in t.cells}
        assert cells == {(r, c): text for r, row in enumerate(NUMBERS) for c, text in enumerate(row)}, dpi
        words = doc[0].get_textpage_ocr(dpi=dpi, engine="paddle").extractText().split()
        assert sorted(words) == sorted(sum(NUMBERS, [])), dpi
