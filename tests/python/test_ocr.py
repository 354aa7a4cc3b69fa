"""OCR text pages and searchable PDFs: Page.get_textpage_ocr,
Document.pdfocr_tobytes and Document.pdfocr_save.

Most tests run a stand-in `tesseract` (a shell script named by
VARNE_TESSERACT) that logs its arguments and TESSDATA_PREFIX and prints a
canned TSV table, with TMPDIR pointed at a folder of the test's own so that
left-over page images show. A few run the real Tesseract on a page typeset
by reportlab, judged with poppler-utils and qpdf."""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

from pagewren import _core
from textpdf import assemble, make_pdf

HEADER = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"


def tsv_row(left, top, width, height, text, conf=95.5, level=5):
    return f"{level}\t1\t1\t1\t1\t1\t{left}\t{top}\t{width}\t{height}\t{conf}\t{text}\n"


class FakeTesseract:
    def __init__(self, root, monkeypatch):
        self.root = root
        self.tmp = root / "tmp"
        self.tmp.mkdir()
        self.monkeypatch = monkeypatch
        self.count = 0
        monkeypatch.setenv("TMPDIR", str(self.tmp))
        monkeypatch.delenv("TESSDATA_PREFIX", raising=False)
        monkeypatch.delenv("VARNE_TESSDATA", raising=False)

    def install(self, tsv=HEADER, body=""):
        """A new stand-in program printing `tsv` after running `body`."""
        self.count += 1
        (self.root / f"out{self.count}.tsv").write_text(tsv)
        script = self.root / f"tesseract{self.count}"
        script.write_text(
            "#!/bin/sh\n"
            f"for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{self.root}/argv'\n"
            f"echo \"${{TESSDATA_PREFIX-unset}}\" > '{self.root}/env'\n"
            f"{body}\n"
            f"cat '{self.root}/out{self.count}.tsv'\n")
        script.chmod(0o700)
        self.monkeypatch.setenv("VARNE_TESSERACT", str(script))
        return script

    @property
    def argv(self):
        return (self.root / "argv").read_text().splitlines()

    @property
    def ran(self):
        return (self.root / "argv").exists()

    @property
    def env(self):
        return (self.root / "env").read_text().strip()

    def leftovers(self):
        return sorted(os.listdir(self.tmp))


@pytest.fixture
def fake(tmp_path, monkeypatch):
    return FakeTesseract(tmp_path, monkeypatch)


def page_doc(*pages):
    """A document of empty pages, each given as its extra page entries."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for i, extra in enumerate(pages):
        objects[3 + i] = b"<< /Type /Page /Parent 2 0 R " + extra + b" >>"
        kids.append(b"%d 0 R" % (3 + i))
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    return _core.open_bytes(assemble(objects))


LETTER = b"/MediaBox [0 0 612 792]"


def words_of(page, textpage):
    return page.get_text("words", textpage=textpage)


# ---------------------------------------------------------------------------
# The program, its arguments and its table


def test_program_gets_a_page_image_and_its_words_land_on_the_page(fake):
    fake.install(HEADER + tsv_row(10, 20, 30, 40, "word") + tsv_row(100, 20, 30, 40, "skip", conf=-1))
    page = page_doc(LETTER)[0]
    tp = page.get_textpage_ocr(engine="tesseract")
    argv = fake.argv
    assert re.fullmatch(re.escape(str(fake.tmp)) + rf"/pagewren_ocr_{os.getpid()}_\d+\.png", argv[0])
    assert argv[1:] == ["stdout", "--dpi", "72", "--psm", "3", "-l", "eng", "tsv"]
    assert fake.env == "unset"
    assert fake.leftovers() == []
    assert words_of(page, tp) == [(10.0, 20.0, 40.0, 60.0, "word", 0, 0, 0)]
    d = page.get_text("dict", textpage=tp)
    span = d["blocks"][0]["lines"][0]["spans"][0]
    assert (span["font"], span["size"], span["text"]) == ("GlyphlessFont", 40.0, "word")


def test_language_and_rotation(fake):
    # A /Rotate 90 page at 144 dpi: pixel box (144, 72, 288, 144) is the
    # point box (72, 36, 144, 72) of the displayed page.
    fake.install(HEADER + tsv_row(144, 72, 144, 72, "Hi"))
    page = page_doc(b"/MediaBox [0 0 200 300] /Rotate 90")[0]
    tp = page.get_textpage_ocr(language="deu+eng", dpi=144, engine="tesseract")
    assert fake.argv[6:9] == ["-l", "deu+eng", "tsv"]
    assert words_of(page, tp) == [(72.0, 36.0, 144.0, 72.0, "Hi", 0, 0, 0)]
    d = page.get_text("dict", textpage=tp)
    assert (d["width"], d["height"]) == (300.0, 200.0)


def test_lines_and_blocks_from_the_programs_numbers(fake, tmp_path):
    # The table numbers blocks, paragraphs and lines: each paragraph is a
    # block of the text page and each line one line of its words; the
    # searchable layer writes each line as one run of text.
    def row(block, par, line, left, text):
        return f"5\t1\t{block}\t{par}\t{line}\t1\t{left}\t100\t60\t20\t96\t{text}\n"
    fake.install(HEADER + row(1, 1, 1, 100, "Hello") + row(1, 1, 1, 170, "world") + row(1, 1, 2, 100, "again")
                 .replace("\t100\t60", "\t130\t60") + row(2, 1, 1, 100, "Next").replace("\t100\t60", "\t200\t60"))
    page = page_doc(LETTER)[0]
    tp = page.get_textpage_ocr(engine="tesseract")
    blocks = page.get_text("dict", textpage=tp)["blocks"]
    lines = [["".join(s["text"] for s in line["spans"]) for line in b["lines"]] for b in blocks]
    assert lines == [["Hello world", "again"], ["Next"]]
    assert [w[4] for w in words_of(page, tp)] == ["Hello", "world", "again", "Next"]
    if shutil.which("pdftotext"):
        out = tmp_path / "out.pdf"
        out.write_bytes(page_doc(LETTER).pdfocr_tobytes(engine="tesseract", dpi=72))
        text = subprocess.run(["pdftotext", str(out), "-"], capture_output=True, text=True).stdout
        assert [line for line in text.splitlines() if line.strip()] == ["Hello world", "again", "Next"]


def test_the_program_is_told_the_resolution(fake):
    # Without it Tesseract guesses the print size from the pixels and may
    # break the layout; the PNG carries it too (pHYs).
    Image = pytest.importorskip("PIL.Image")
    fake.install(HEADER + tsv_row(10, 20, 30, 40, "word"), body=f"cp \"$1\" '{fake.root}/page.png'")
    for dpi in [150, 200, 300]:
        page_doc(b"/MediaBox [0 0 72 36]")[0].get_textpage_ocr(dpi=dpi, engine="tesseract")
        assert fake.argv[1:4] == ["stdout", "--dpi", str(dpi)], dpi
        with Image.open(fake.root / "page.png") as im:
            assert im.size == (dpi, dpi // 2), dpi
            assert im.info["dpi"] == pytest.approx((dpi, dpi), abs=0.05), dpi


def test_full_and_flags_change_nothing(fake):
    fake.install(HEADER + tsv_row(10, 20, 30, 40, "word"))
    page = page_doc(LETTER)[0]
    expected = page.get_text("rawdict", textpage=page.get_textpage_ocr(engine="tesseract"))
    for kw in [{"full": False}, {"flags": 0}, {"flags": 4294967295}]:
        assert page.get_text("rawdict", textpage=page.get_textpage_ocr(engine="tesseract", **kw)) == expected, kw


def test_failing_program(fake):
    fake.install(body="echo boom >&2\nexit 1")
    page = page_doc(LETTER)[0]
    with pytest.raises(_core.PdfUnsupportedError) as e:
        page.get_textpage_ocr(engine="tesseract")
    assert str(e.value) == "unsupported: tesseract failed (exit status: 1): boom"
    assert fake.leftovers() == []


def test_missing_program(fake, monkeypatch):
    monkeypatch.setenv("VARNE_TESSERACT", "/nonexistent/tesseract")
    with pytest.raises(_core.PdfUnsupportedError) as e:
        page_doc(LETTER)[0].get_textpage_ocr(engine="tesseract")
    assert str(e.value) == ('unsupported: tesseract not available (binary "/nonexistent/tesseract"): '
                            "No such file or directory (os error 2)")
    assert fake.leftovers() == []


def test_a_planted_link_is_not_followed(fake):
    fake.install()
    page = page_doc(LETTER)[0]
    page.get_textpage_ocr(engine="tesseract")
    n = int(re.search(r"_(\d+)\.png$", fake.argv[0]).group(1))
    victim = fake.root / "victim"
    victim.write_text("keep")
    planted = fake.tmp / f"pagewren_ocr_{os.getpid()}_{n + 1}.png"
    planted.symlink_to(victim)
    page.get_textpage_ocr(engine="tesseract")
    assert fake.argv[0] == str(fake.tmp / f"pagewren_ocr_{os.getpid()}_{n + 2}.png")
    assert victim.read_text() == "keep"
    assert fake.leftovers() == [planted.name]


@pytest.mark.parametrize("env, arg, seen", [
    (None, None, "unset"),
    ("/env/data", None, "/env/data"),
    ("/env/data", "", "/env/data"),
    ("/env/data", "/arg/data", "/arg/data"),
    (None, "/arg data", "/arg data"),
])
def test_tessdata(fake, monkeypatch, env, arg, seen):
    fake.install()
    if env is not None:
        monkeypatch.setenv("VARNE_TESSDATA", env)
    page_doc(LETTER)[0].get_textpage_ocr(engine="tesseract", tessdata=arg)
    assert fake.env == seen


ENGINE_TEXT = ('unsupported: unknown OCR engine {}; expected "tesseract" or "paddle" ("paddle" requires a '
               "published wheel or an `ocr` feature build)")


@pytest.mark.parametrize("name, quoted", [
    ("Paddle", '"Paddle"'),
    ("TESSERACT", '"TESSERACT"'),
    ("tesseract ", '"tesseract "'),
    ("", '""'),
    ('a"b\\c\n', '"a\\"b\\\\c\\n"'),
])
def test_unknown_engine_names(fake, name, quoted):
    fake.install()
    doc = page_doc(LETTER)
    for call in [lambda: doc[0].get_textpage_ocr(engine=name), lambda: doc.pdfocr_tobytes(engine=name)]:
        with pytest.raises(_core.PdfUnsupportedError) as e:
            call()
        assert str(e.value) == ENGINE_TEXT.format(quoted)
    assert not fake.ran


def test_request_errors(fake):
    fake.install()
    with pytest.raises(_core.PdfUnsupportedError) as e:
        page_doc(LETTER)[0].get_textpage_ocr(dpi=0, engine="tesseract")
    assert str(e.value) == "unsupported: invalid argument: dpi must be positive"
    with pytest.raises(_core.PdfUnsupportedError) as e:
        page_doc(LETTER).pdfocr_tobytes(dpi=0, engine="tesseract")
    assert str(e.value) == "unsupported: invalid argument: dpi must be positive"
    empty = _core.open_bytes(make_pdf([]))
    for dpi in [0, 300]:
        with pytest.raises(_core.PdfUnsupportedError) as e:
            empty.pdfocr_tobytes(dpi=dpi, engine="tesseract")
        assert str(e.value) == "unsupported: invalid argument: document has no pages"
    assert not fake.ran


@pytest.mark.parametrize("call, exc", [
    (lambda d: d[0].get_textpage_ocr(flags=None, engine="tesseract"), TypeError),
    (lambda d: d[0].get_textpage_ocr(flags=-1, engine="tesseract"), OverflowError),
    (lambda d: d[0].get_textpage_ocr(dpi=None, engine="tesseract"), TypeError),
    (lambda d: d[0].get_textpage_ocr(dpi=-1, engine="tesseract"), OverflowError),
    (lambda d: d[0].get_textpage_ocr(dpi=1 << 32, engine="tesseract"), OverflowError),
    (lambda d: d[0].get_textpage_ocr(full=None, engine="tesseract"), TypeError),
    (lambda d: d[0].get_textpage_ocr(language=None, engine="tesseract"), TypeError),
    (lambda d: d[0].get_textpage_ocr(engine=None), TypeError),
    (lambda d: d[0].get_textpage_ocr(tessdata=5, engine="tesseract"), TypeError),
    (lambda d: d.pdfocr_tobytes(compress=None, engine="tesseract"), TypeError),
    (lambda d: d.pdfocr_tobytes(dpi=-1, engine="tesseract"), OverflowError),
    (lambda d: d.pdfocr_tobytes("tesseract"), TypeError),
    (lambda d: d.pdfocr_save(None, engine="tesseract"), TypeError),
])
def test_argument_errors(fake, call, exc):
    fake.install()
    with pytest.raises(exc):
        call(page_doc(LETTER))
    assert not fake.ran


def test_runs_without_the_interpreter_lock(fake, runs_without_gil):
    fake.install(HEADER + tsv_row(10, 20, 30, 40, "word"), body="sleep 0.3")
    doc = page_doc(LETTER)
    tp = runs_without_gil(doc[0].get_textpage_ocr, engine="tesseract")
    assert words_of(doc[0], tp)[0][4] == "word"
    runs_without_gil(doc.pdfocr_tobytes, engine="tesseract", dpi=36)


# ---------------------------------------------------------------------------
# Searchable PDFs from the stand-in's words


def test_searchable_pdf(fake, tmp_path):
    fake.install(HEADER + tsv_row(20, 20, 80, 20, "Hello") + tsv_row(120, 20, 80, 20, "World"))
    doc = page_doc(LETTER, b"/MediaBox [0 0 400 300] /Rotate 90", b"/MediaBox [0 0 300 300] /CropBox [0 0 200 100]")
    data = doc.pdfocr_tobytes(engine="tesseract", dpi=150)
    assert fake.leftovers() == []
    assert doc.pdfocr_tobytes(engine="tesseract", dpi=150, compress=False) == data
    out = tmp_path / "out.pdf"
    doc.pdfocr_save(str(out), engine="tesseract", dpi=150)
    assert out.read_bytes() == data
    again = _core.open_bytes(data)
    assert len(again) == 3
    for i, size in enumerate([(612, 792), (300, 400), (200, 100)]):
        page = again[i]
        assert tuple(page.rect()) == (0, 0) + size
        scale = 150 / 72
        hits = page.search_for("World")
        assert len(hits) == 1
        x0, y0 = hits[0][0], hits[0][1]
        assert x0 == pytest.approx(120 / scale, abs=0.01)
        assert y0 == pytest.approx(20 / scale, abs=2)
    # The source document is unchanged.
    assert (tuple(doc[1].cropbox()), doc[1].rotation()) == ((0, 0, 400, 300), 90)


def test_pdfocr_save_to_a_missing_folder(fake, tmp_path):
    fake.install()
    with pytest.raises(OSError):
        page_doc(LETTER).pdfocr_save(str(tmp_path / "missing" / "out.pdf"), engine="tesseract", dpi=36)


@pytest.mark.skipif(not all(shutil.which(t) for t in ["qpdf", "pdftotext", "pdfimages", "pdfinfo"]),
                    reason="qpdf or poppler-utils not installed")
def test_searchable_pdf_judged_by_outside_tools(fake, tmp_path):
    fake.install(HEADER + tsv_row(100, 200, 150, 50, "Hello") + tsv_row(300, 200, 160, 50, "World"))
    out = tmp_path / "out.pdf"
    page_doc(LETTER, b"/MediaBox [0 0 300 200]").pdfocr_save(str(out), engine="tesseract", dpi=100)
    check_outside(out, ["Hello", "World"], [(612, 792), (300, 200)], 100)


@pytest.mark.skipif(not all(shutil.which(t) for t in ["qpdf", "pdftotext", "pdfimages"]),
                    reason="qpdf or poppler-utils not installed")
def test_a_jpeg_scan_keeps_its_jpeg(fake, tmp_path):
    # A scanned page is shown from its own image as stored: the JPEG stays
    # a JPEG and the file about the source's size, not a lossless raster of
    # several times that.
    Image = pytest.importorskip("PIL.Image")
    import io
    import random
    rng = random.Random(7)
    im = Image.new("RGB", (850, 1100), "white")
    for _ in range(400):  # specks of ink, as on a real scan
        x, y = rng.randrange(830), rng.randrange(1080)
        im.paste((rng.randrange(80), rng.randrange(80), rng.randrange(80)), (x, y, x + rng.randrange(3, 20), y + 8))
    jpeg = io.BytesIO()
    im.save(jpeg, "JPEG", quality=60)
    source = _core.image_to_pdf(jpeg.getvalue())
    fake.install(HEADER + tsv_row(100, 200, 150, 50, "Hello"))
    out = tmp_path / "out.pdf"
    out.write_bytes(_core.open_bytes(source).pdfocr_tobytes(engine="tesseract", dpi=100))
    assert subprocess.run(["qpdf", "--check", str(out)], capture_output=True).returncode == 0
    listing = subprocess.run(["pdfimages", "-list", str(out)], capture_output=True, text=True).stdout
    rows = [line.split() for line in listing.splitlines()[2:]]
    assert [(r[2], r[3], r[4], r[8]) for r in rows] == [("image", "850", "1100", "jpeg")]
    assert out.stat().st_size <= 1.1 * len(source)
    assert "Hello" in subprocess.run(["pdftotext", str(out), "-"], capture_output=True, text=True).stdout
    # The very bytes of the scan.
    pikepdf = pytest.importorskip("pikepdf")
    with pikepdf.open(out) as pdf:
        (image,) = pdf.pages[0].images.values()
        assert image.read_raw_bytes() == jpeg.getvalue()


def check_outside(path, words, sizes, dpi):
    assert subprocess.run(["qpdf", "--check", str(path)], capture_output=True).returncode == 0
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True).stdout
    for w in words:
        assert w in text
    listing = subprocess.run(["pdfimages", "-list", str(path)], capture_output=True, text=True).stdout
    rows = [line.split() for line in listing.splitlines()[2:]]
    assert [int(r[0]) for r in rows] == list(range(1, len(sizes) + 1))
    for r in rows:
        assert (int(r[12]), int(r[13])) == (dpi, dpi)
    info = subprocess.run(["pdfinfo", "-f", "1", "-l", str(len(sizes)), str(path)], capture_output=True,
                          text=True).stdout
    found = [tuple(float(v) for v in m) for m in re.findall(r"Page +\d+ size: +([\d.]+) x ([\d.]+) pts", info)]
    assert found == [tuple(float(v) for v in s) for s in sizes]


# ---------------------------------------------------------------------------
# Hostile input


def test_flooded_pipes_end_in_a_clear_error(fake):
    fake.install(body="yes e | head -c 10000000 >&2\nyes o | head -c 100000000\nsleep 30")
    start = time.monotonic()
    with pytest.raises(_core.PdfUnsupportedError, match="tesseract output too large"):
        page_doc(LETTER)[0].get_textpage_ocr(engine="tesseract")
    assert time.monotonic() - start < 20
    assert fake.leftovers() == []


def gone(pid, seconds=5):
    """Whether the process ends within `seconds` (a zombie no reaper
    collected counts: a killed process takes a moment to exit)."""
    end = time.monotonic() + seconds
    while True:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        if time.monotonic() > end:
            return False
        time.sleep(0.05)


# The stand-in hangs with a child of its own, as a stuck program might.
HANG = "sleep 120 & echo $! > '{root}/grandchild'\necho $$ > '{root}/pid'\nwait"


def wait_for(path, seconds=20):
    end = time.monotonic() + seconds
    while not path.exists() or not path.read_text().strip():
        assert time.monotonic() < end, path
        time.sleep(0.05)
    return int(path.read_text())


def test_a_hung_program_ends_at_the_time_limit(fake, monkeypatch):
    fake.install(body=HANG.format(root=fake.root))
    doc = page_doc(LETTER, LETTER)
    for limit, shown in [("1", "1"), ("0.5", "0.5")]:
        monkeypatch.setenv("VARNE_TIMEOUT", limit)
        for call in [lambda: doc[0].get_textpage_ocr(engine="tesseract"),
                     lambda: doc.pdfocr_tobytes(engine="tesseract")]:
            start = time.monotonic()
            with pytest.raises(_core.PdfUnsupportedError,
                               match=rf"^unsupported: tesseract timed out after {re.escape(shown)} s "):
                call()
            assert time.monotonic() - start < float(limit) + 5
            # The program and what it started are gone, its page image too.
            assert gone(wait_for(fake.root / "pid")) and gone(wait_for(fake.root / "grandchild"))
            assert fake.leftovers() == []
            (fake.root / "pid").unlink()
    # A limit that is no number of seconds is refused before the program
    # runs, naming the value; an empty one keeps the default.
    fake.install(HEADER + tsv_row(10, 20, 30, 40, "word"), body="sleep 0.2")
    (fake.root / "argv").unlink()
    for value in ["0", "-1", "soon", "nan", "30s"]:
        monkeypatch.setenv("VARNE_TIMEOUT", value)
        for call in [lambda: doc[0].get_textpage_ocr(engine="tesseract"),
                     lambda: doc.pdfocr_tobytes(engine="tesseract")]:
            with pytest.raises(_core.PdfUnsupportedError) as e:
                call()
            assert str(e.value) == ("unsupported: invalid argument: VARNE_TIMEOUT must be a number of seconds "
                                    'above 0 and at most 31536000, not "%s"' % value)
    assert not fake.ran
    monkeypatch.setenv("VARNE_TIMEOUT", "")
    assert words_of(doc[0], doc[0].get_textpage_ocr(engine="tesseract"))[0][4] == "word"


def test_an_interrupted_caller_stops_the_program(fake, tmp_path):
    # Ctrl-C while Tesseract runs: the interpreter's handler interrupts the
    # wait, the program's group is killed and the call ends at once.
    fake.install(body=HANG.format(root=fake.root))
    script = tmp_path / "run.py"
    # (A handler of its own that only notes the signal, so that no
    # KeyboardInterrupt races the report.)
    script.write_text(
        "import signal\nfrom pagewren import _core\nfrom textpdf import make_pdf\n"
        "signal.signal(signal.SIGINT, lambda *_: print('SIGINT'))\n"
        "try:\n    _core.open_bytes(make_pdf([b''])).pdfocr_tobytes(engine='tesseract')\n"
        "except _core.PdfUnsupportedError as e:\n    print(e)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""),
                                                       os.path.dirname(__file__)]))
    child = subprocess.Popen([sys.executable, str(script)], env=env, stdout=subprocess.PIPE, text=True)
    try:
        pid = wait_for(fake.root / "pid")
        start = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=20)
    finally:
        child.kill()
    assert time.monotonic() - start < 5
    assert out.split() == ["SIGINT", "unsupported:", "tesseract", "interrupted"], out
    assert gone(pid) and gone(wait_for(fake.root / "grandchild"))
    assert fake.leftovers() == []


@pytest.mark.parametrize("handler", ["default", "a handler of its own"])
def test_a_terminated_caller_leaves_no_program_or_page_image(fake, tmp_path, handler):
    # SIGTERM while Tesseract runs: the program's group is killed and its
    # page image removed, whether the signal ends the process (the default)
    # or a handler of the caller's takes it.
    fake.install(body=HANG.format(root=fake.root))
    script = tmp_path / "run.py"
    setup = ("signal.signal(signal.SIGTERM, lambda *_: print('SIGTERM', flush=True))\n"
             if handler != "default" else "")
    script.write_text(
        "import signal\nfrom pagewren import _core\nfrom textpdf import make_pdf\n" + setup +
        "try:\n    _core.open_bytes(make_pdf([b''])).pdfocr_tobytes(engine='tesseract')\n"
        "except _core.PdfUnsupportedError as e:\n    print(e)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""),
                                                       os.path.dirname(__file__)]))
    child = subprocess.Popen([sys.executable, str(script)], env=env, stdout=subprocess.PIPE, text=True)
    try:
        pid = wait_for(fake.root / "pid")
        assert len(fake.leftovers()) == 1  # the page image while the program runs
        child.send_signal(signal.SIGTERM)
        out, _ = child.communicate(timeout=20)
    finally:
        child.kill()
    if handler == "default":
        assert child.returncode == -signal.SIGTERM
    else:
        assert out.split() == ["SIGTERM", "unsupported:", "tesseract", "interrupted"], out
    assert gone(pid) and gone(wait_for(fake.root / "grandchild"))
    assert fake.leftovers() == []


def test_a_huge_page_fails_at_the_render_limit(fake):
    fake.install()
    start = time.monotonic()
    doc = page_doc(b"/MediaBox [0 0 20000 20000]")
    with pytest.raises(_core.PdfLimitError, match="^limit exceeded: render target too large$"):
        doc[0].get_textpage_ocr(dpi=300, engine="tesseract")
    with pytest.raises(_core.PdfLimitError):
        doc.pdfocr_tobytes(dpi=300, engine="tesseract")
    assert time.monotonic() - start < 10
    assert not fake.ran


# ---------------------------------------------------------------------------
# The real Tesseract

TESSDATA = glob.glob("/usr/share/tesseract-ocr/*/tessdata/eng.traineddata")
needs_tesseract = pytest.mark.skipif(not shutil.which("tesseract") or not TESSDATA,
                                     reason="tesseract-ocr or tesseract-ocr-eng not installed")


# Small pages keep Tesseract's work short.
SMALL = (360, 120)


def typeset(path, lines_per_page):
    """Pages of SMALL size typeset by reportlab, each line at 24 points."""
    canvas = pytest.importorskip("reportlab.pdfgen.canvas")
    c = canvas.Canvas(str(path), pagesize=SMALL)
    for lines in lines_per_page:
        c.setFont("Helvetica", 24)
        for i, line in enumerate(lines):
            c.drawString(36, 70 - 40 * i, line)
        c.showPage()
    c.save()
    return path


@pytest.fixture
def real_tesseract(monkeypatch):
    monkeypatch.delenv("VARNE_TESSERACT", raising=False)
    monkeypatch.delenv("VARNE_TESSDATA", raising=False)
    # One thread each: the program's own threads only slow it down on a
    # machine that is busy with other tests.
    monkeypatch.setenv("OMP_THREAD_LIMIT", "1")


@needs_tesseract
def test_tesseract_reads_a_typeset_page(tmp_path, real_tesseract):
    doc = _core.open(str(typeset(tmp_path / "hello.pdf", [["Hello World 123"]])))
    page = doc[0]
    words = [w[4] for w in words_of(page, page.get_textpage_ocr(dpi=300, engine="tesseract"))]
    assert words == ["Hello", "World", "123"]


@needs_tesseract
@pytest.mark.skipif(not all(shutil.which(t) for t in ["qpdf", "pdftotext", "pdfimages", "pdfinfo"]),
                    reason="qpdf or poppler-utils not installed")
def test_tesseract_searchable_pdf(tmp_path, real_tesseract):
    source = typeset(tmp_path / "hello.pdf", [["Hello World 123"], ["Second Page 456"]])
    out = tmp_path / "searchable.pdf"
    _core.open(str(source)).pdfocr_save(str(out), dpi=300, engine="tesseract")
    check_outside(out, ["Hello World 123", "Second Page 456"], [SMALL, SMALL], 300)
    # search_for on the reopened file finds the word where pdftotext puts it.
    hits = _core.open(str(out))[0].search_for("World", quads=True)
    assert len(hits) == 1
    bbox = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", str(out), "-"], capture_output=True,
                          text=True).stdout
    m = re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">World</word>', bbox)
    assert m
    x0, y0, x1, y1 = (float(v) for v in m.groups())
    q = hits[0]
    assert q[0] == pytest.approx(x0, abs=2) and q[6] == pytest.approx(x1, abs=2)
    assert q[1] == pytest.approx(y0, abs=2)
    # The text layer's font declares no descent, for which pdftotext takes
    # 0.35 em below the baseline (its top is the font's ascent, one em): the
    # baseline is the bottom of the hit.
    assert q[7] == pytest.approx(y0 + (y1 - y0) / 1.35, abs=2)
