"""Page text extraction and search: Page.get_text in every form,
Page.search_for and Page.get_textpage."""
import math
import pathlib
import gc
import io
import json
import threading

import pytest
from PIL import Image

from pagewren import _core
from docpdfs import real_pdfs, skip_note
from textpdf import make_pdf, text_at

HELLO = text_at(72, 720, b"Hello World")


def page_of(*contents, **kw):
    return _core.open_bytes(make_pdf(contents or [b""], **kw))[0]


def hello():
    return page_of(HELLO)


# ---------------------------------------------------------------------------
# Plain text and the dictionary


def test_plain_text_is_the_default_form():
    page = hello()
    assert page.get_text() == "Hello World\n"
    assert page.get_text("text") == "Hello World\n"
    # Unknown names and other letter cases give the plain text too.
    for option in ["TEXT", "Dict", "nonsense", ""]:
        assert page.get_text(option) == "Hello World\n", option


def test_dict_holds_block_line_and_span():
    d = hello().get_text("dict")
    assert list(d) == ["width", "height", "blocks"]
    assert (d["width"], d["height"]) == (612.0, 792.0)
    [block] = d["blocks"]
    assert list(block) == ["number", "type", "bbox", "seq", "lines"]
    assert (block["number"], block["type"]) == (0, 0)
    bbox = (72.0, 62.4, 134.004, 74.4)  # Helvetica 12 pt at (72, 720), text space y down
    assert block["bbox"] == pytest.approx(bbox)
    assert block["seq"] == 0
    [line] = block["lines"]
    assert list(line) == ["spans", "wmode", "dir", "bbox", "number", "seq"]
    assert (line["wmode"], line["dir"], line["number"], line["seq"]) == (0, (1.0, 0.0), 0, 0)
    assert line["bbox"] == pytest.approx(bbox)
    [span] = line["spans"]
    assert list(span) == ["size", "flags", "font", "color", "ascender", "descender", "origin", "bbox",
                          "declared_size", "rendered_size", "matrix", "text_matrix", "ctm", "dir", "quad",
                          "seq", "text"]
    assert span["text"] == "Hello World"
    assert span["font"] == "Helvetica"
    assert (span["size"], span["rendered_size"], span["declared_size"]) == (12.0, 12.0, 12.0)
    assert (span["flags"], span["color"], span["seq"]) == (0, 0, 0)
    assert (span["ascender"], span["descender"]) == pytest.approx((0.8, -0.2))
    assert span["matrix"] == pytest.approx((12.0, 0.0, 0.0, -12.0, 72.0, 72.0))
    assert span["origin"] == pytest.approx((72.0, 72.0))
    assert span["bbox"] == pytest.approx(bbox)
    assert span["dir"] == (1.0, 0.0)
    assert span["quad"] == pytest.approx((72.0, 62.4, 134.004, 62.4, 72.0, 74.4, 134.004, 74.4))
    for key in ["matrix", "text_matrix", "ctm"]:
        assert isinstance(span[key], tuple) and len(span[key]) == 6, key
    assert all(isinstance(v, float) for v in span["bbox"] + span["quad"] + span["matrix"])


def test_rawdict_characters():
    d = hello().get_text("rawdict")
    [span] = d["blocks"][0]["lines"][0]["spans"]
    assert "text" not in span
    chars = span["chars"]
    assert "".join(c["c"] for c in chars) == "Hello World"
    assert list(chars[0]) == ["origin", "bbox", "c", "matrix", "quad", "rendered_size", "seq", "synthetic"]
    assert chars[0]["origin"] == pytest.approx((72.0, 72.0))
    assert chars[0]["synthetic"] is False
    # Equal coordinates within one span share one float object.
    assert chars[0]["origin"][1] is chars[5]["origin"][1]
    assert chars[0]["bbox"][1] is chars[1]["bbox"][1]
    # Not across spans: a second page line is a separate span.
    other = page_of(HELLO + text_at(72, 600, b"Hello"))
    lines = [line for b in other.get_text("rawdict")["blocks"] for line in b["lines"]]
    assert len(lines) == 2
    x_first = lines[0]["spans"][0]["chars"][0]["origin"][0]
    x_second = lines[1]["spans"][0]["chars"][0]["origin"][0]
    assert x_first == x_second and x_first is not x_second


@pytest.mark.parametrize("enabled", [True, False])
def test_dictionary_build_leaves_the_collector_as_it_was(enabled):
    page = hello()
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        for option in ["dict", "rawdict"]:
            page.get_text(option)
            assert gc.isenabled() is enabled, option
    finally:
        gc.enable() if was else gc.disable()


@pytest.fixture
def subset_fontnames():
    yield _core.TOOLS.set_subset_fontnames
    _core.TOOLS.set_subset_fontnames(False)


def test_subset_font_names_split_spans(subset_fontnames):
    # Two subsets of one font, shown side by side: one span of the display
    # name, or one span per subset with the names kept.
    content = b"BT /F1 12 Tf 72 720 Td (Hel) Tj /F2 12 Tf (lo) Tj ET"
    page = page_of(content, fonts={"F1": "ABCDEF+Helvetica", "F2": "GHIJKL+Helvetica"})
    spans = lambda option: page.get_text(option)["blocks"][0]["lines"][0]["spans"]
    [whole] = spans("dict")
    assert (whole["font"], whole["text"]) == ("Helvetica", "Hello")
    assert subset_fontnames(True) is True
    first, second = spans("dict")
    assert [(s["font"], s["text"]) for s in (first, second)] == [("ABCDEF+Helvetica", "Hel"),
                                                                 ("GHIJKL+Helvetica", "lo")]
    assert len(first["text_matrix"]) == len(first["ctm"]) == 6
    assert (second["text_matrix"], second["ctm"]) == (None, None)
    assert second["rendered_size"] == second["size"] == 12.0
    raw = spans("rawdict")
    assert ["".join(c["c"] for c in s["chars"]) for s in raw] == ["Hel", "lo"]


@pytest.mark.parametrize("option", ["dict", "rawdict", "json", "text", "words", "blocks", "html", "xml"])
@pytest.mark.parametrize("subset_names", [False, True])
def test_font_names_that_are_not_utf8(option, subset_names, subset_fontnames):
    # /BaseFont bytes are whatever the file holds: Latin-1 here.
    page = page_of(HELLO, fonts={"F1": "ABCDEF+Caf#E9"})
    subset_fontnames(subset_names)
    out = page.get_text(option)
    if option in ("dict", "rawdict"):
        [span] = out["blocks"][0]["lines"][0]["spans"]
        assert span["font"].endswith("Caf\ufffd")


def test_dict_image_blocks_follow_the_flags():
    page = page_of(HELLO + b"q 100 0 0 50 72 500 cm /Im1 Do Q", images=True)
    struct = {None: [0, 1], 0: [0], 3: [0], 4: [0, 1]}
    for flags, types in struct.items():
        kw = {} if flags is None else {"flags": flags}
        d = page.get_text("dict", **kw)
        assert [b["type"] for b in d["blocks"]] == types, flags
    image = page.get_text("dict")["blocks"][1]
    assert list(image) == ["number", "type", "bbox", "width", "height", "ext", "colorspace", "xres", "yres",
                           "bpc", "transform", "size", "image"]
    assert image["bbox"] == pytest.approx((72.0, 242.0, 172.0, 292.0))
    assert image["transform"] == pytest.approx((100.0, 0.0, 0.0, 50.0, 72.0, 242.0))
    # The block carries the image as extraction writes it: a PNG of the one gray pixel.
    assert (image["ext"], image["size"]) == ("png", len(image["image"]))
    png = Image.open(io.BytesIO(image["image"]))
    assert (png.mode, png.size, png.getpixel((0, 0))) == ("L", (1, 1), 128)


def test_sorted_forms():
    # Two columns: the text page lists the left column first, sorting by
    # top-left corner interleaves the columns.
    content = b"".join(text_at(72, 700 - 20 * i, b"left column line %d" % i) for i in range(6))
    content += b"".join(text_at(320, 640 - 20 * i, b"right column line %d" % i) for i in range(2))
    page = page_of(content)
    corner = lambda t: (t[1], t[0])  # (y0, x0)
    for option in ["blocks", "words"]:
        unsorted = page.get_text(option)
        ordered = page.get_text(option, sort=True)
        assert ordered != unsorted, option
        assert ordered == sorted(unsorted, key=corner), option
    d = page.get_text("dict")
    ds = page.get_text("dict", sort=True)
    assert ds["blocks"] == sorted(d["blocks"], key=lambda b: corner(b["bbox"]))
    text = page.get_text(sort=True)
    assert text.splitlines()[3:6] == ["left column line 3", "right column line 0", "left column line 4"]
    # Sorting applies to "text" in any letter case; "Dict" is plain text.
    assert page.get_text("TEXT", sort=True) == text
    assert page.get_text("Dict", sort=True) == page.get_text()


def test_sorted_text_joins_hyphenated_lines_with_flag_16():
    content = b"BT /F1 12 Tf 14 TL 72 700 Td (inter-) Tj T* (national) Tj ET\n"
    page = page_of(content)
    assert page.get_text(sort=True) == "inter-\nnational\n"
    assert page.get_text(sort=True, flags=16) == "international\n"
    assert page.get_text(sort=True, flags=16 | 3) == "international\n"
    # Lines of different blocks stay apart, the hyphen kept.
    apart = page_of(text_at(72, 700, b"inter-") + text_at(72, 400, b"national"))
    assert len(apart.get_text("blocks")) == 2
    assert apart.get_text(sort=True, flags=16) == "inter-\nnational\n"
    # Empty page: the empty string, no newline.
    assert page_of(b"").get_text(sort=True) == ""


def test_tuple_forms():
    page = hello()
    [block] = page.get_text("blocks")
    assert block[4:] == ("Hello World\n", 0, 0)
    assert block[:4] == pytest.approx((72.0, 62.4, 134.004, 74.4))
    words = page.get_text("words")
    assert [w[4:] for w in words] == [("Hello", 0, 0, 0), ("World", 0, 0, 1)]
    assert all(isinstance(v, float) for w in words for v in w[:4])


@pytest.mark.parametrize(
    "option, needle",
    [("html", ">Hello World</span>"), ("xhtml", ">Hello World</span>"), ("xml", 'c="H"'),
     ("json", '"text":"Hello World"'), ("rawjson", '"c":"H"')],
)
def test_markup_forms(option, needle):
    out = hello().get_text(option)
    assert isinstance(out, str)
    assert needle in out


def test_json_agrees_with_the_dictionary():
    page = page_of(HELLO + text_at(72, 500, b"Far below"))
    from_json = json.loads(page.get_text("json"))
    d = page.get_text("dict")
    assert (from_json["width"], from_json["height"]) == (d["width"], d["height"])
    spans = lambda blocks: [s["text"] for b in blocks for line in b["lines"] for s in line["spans"]]
    assert spans(from_json["blocks"]) == spans(d["blocks"]) == ["Hello World", "Far below"]


def test_clip():
    page = page_of(HELLO + text_at(72, 500, b"Far below"))
    top = (0, 60, 612, 75)
    assert page.get_text(clip=top) == "Hello World\n"
    assert "Far below" in page.get_text()
    # Markup forms always cover the whole page.
    assert page.get_text("html", clip=top) == page.get_text("html")
    assert page.get_text("xml", clip=top) == page.get_text("xml")
    # The dictionary of a clipped page is sized to the clip.
    d = page.get_text("dict", clip=top)
    assert (d["width"], d["height"]) == (612.0, 15.0)
    # A given text page wins over the clip.
    tp = page.get_textpage()
    assert page.get_text(textpage=tp, clip=top) == page.get_text()
    # An empty clip gives the empty forms.
    assert page.get_text(clip=(10, 10, 10, 50)) == ""
    assert page.get_text("dict", clip=(50, 10, 10, 50)) == {"width": 0.0, "height": 0.0, "blocks": []}


def test_textpage_argument():
    page = page_of(HELLO + text_at(72, 500, b"Far below"))
    tp = page.get_textpage(clip=(0, 60, 612, 75))
    assert page.get_text(textpage=tp) == "Hello World\n"
    assert page.get_text("words", textpage=tp) == tp.extractWORDS()
    assert page.get_text(textpage=None) == page.get_text()


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        ({"option": None}, TypeError, "'None' is not an instance of 'str'"),
        ({"option": 3}, TypeError, "'int' object is not an instance of 'str'"),
        ({"clip": [0, 0, 1, 1]}, TypeError, "'list' object is not an instance of 'tuple'"),
        ({"clip": (0, 0, 1)}, ValueError, "expected tuple of length 4, but got tuple of length 3"),
        ({"flags": -1}, OverflowError, None),
        ({"flags": 1 << 32}, OverflowError, None),
        ({"sort": None}, TypeError, "'None' is not an instance of 'bool'"),
        ({"textpage": "x"}, TypeError, "'str' object is not an instance of 'TextPage'"),
        ({"bogus": 1}, TypeError, None),
    ],
)
def test_get_text_argument_errors(kwargs, exc, message):
    page = hello()
    with pytest.raises(exc) as info:
        page.get_text(**kwargs)
    if message:
        assert str(info.value) == message
    if kwargs.keys() != {"bogus"}:
        name = next(iter(kwargs))
        assert info.value.__notes__ == [f"while processing '{name}'"]


# ---------------------------------------------------------------------------
# Search


def test_search_for_matches_case_and_space_insensitively():
    page = page_of(text_at(72, 720, b"HELLO   WORLD"))
    hits = page.search_for("hello world", quads=True)
    assert len(hits) == 1
    [quad] = hits
    assert len(quad) == 8 and all(isinstance(v, float) for v in quad)
    x0, y0, x1, y1 = quad[0], quad[1], quad[6], quad[7]
    assert (quad[2], quad[3], quad[4], quad[5]) == (x1, y0, x0, y1)  # ul, ur, ll, lr
    assert x0 == pytest.approx(72.0) and x0 < x1 and y0 < y1
    # Without quads the hits are their rectangles; the flags change nothing.
    assert page.search_for("hello world") == [(x0, y0, x1, y1)]
    assert page.search_for("hello world", flags=5, quads=True) == hits
    # The markup annotations take either.
    assert page.add_highlight_annot(page.search_for("hello world")).rect == page.add_highlight_annot(hits).rect


def test_search_for_limits_clip_and_textpage():
    page = page_of(HELLO + text_at(72, 500, b"Hello again"))
    assert len(page.search_for("hello")) == 2
    assert len(page.search_for("hello", hit_max=1)) == 1
    assert len(page.search_for("hello", hit_max=0)) == 2
    assert len(page.search_for("hello", clip=(0, 60, 612, 75))) == 1
    assert page.search_for("absent") == []
    tp = page.get_textpage(clip=(0, 280, 612, 300))
    assert len(page.search_for("hello", textpage=tp)) == 1


@pytest.mark.parametrize(
    "args, kwargs, exc",
    [
        ((None,), {}, TypeError),
        (("x",), {"hit_max": -1}, OverflowError),
        (("x",), {"flags": -1}, OverflowError),
        (("x",), {"quads": None}, TypeError),
        (("x",), {"clip": (1, 2)}, ValueError),
        (("x", 1), {}, TypeError),  # hit_max is keyword-only
    ],
)
def test_search_for_argument_errors(args, kwargs, exc):
    with pytest.raises(exc):
        hello().search_for(*args, **kwargs)


# ---------------------------------------------------------------------------
# Text pages made by the page


def test_get_textpage():
    page = page_of(HELLO + text_at(72, 500, b"Far below"))
    tp = page.get_textpage()
    assert isinstance(tp, _core.TextPage)
    assert (tp.width, tp.height) == (612.0, 792.0)
    assert tp.extractText() == page.get_text()
    clipped = page.get_textpage(None, (0, 60, 612, 75))
    assert clipped.extractText() == "Hello World\n"
    assert (clipped.width, clipped.height) == (612.0, 15.0)
    assert page.get_textpage() is not tp
    with pytest.raises(OverflowError):
        page.get_textpage(flags=-1)


def test_text_page_outlives_its_document():
    doc = _core.open_bytes(make_pdf([HELLO]))
    page = doc[0]
    tp = page.get_textpage()
    del doc
    assert page.get_text() == "Hello World\n"
    del page
    assert tp.extractDICT()["blocks"][0]["lines"][0]["spans"][0]["text"] == "Hello World"


# ---------------------------------------------------------------------------
# Real files and the interpreter lock

FORMS = ["text", "words", "blocks", "dict", "rawdict", "json", "rawjson", "html", "xhtml", "xml"]


@pytest.mark.real_files
def test_every_form_on_real_files(tmp_path):
    files = real_pdfs(tmp_path)
    if not files:
        pytest.skip(skip_note())
    for path in files:
        doc = _core.open(str(path))
        for index in range(min(doc.page_count, 3)):
            page = doc[index]
            tp = page.get_textpage()
            for option in FORMS:
                for sort in (False, True):
                    page.get_text(option, sort=sort)
                page.get_text(option, textpage=tp)
                page.get_text(option, clip=(0, 0, 300, 300))
            text = page.get_text()
            words = text.split()
            if words:
                assert page.search_for(words[0]), (path, index, words[0])


def heavy_page(lines=700):
    # Nine columns of tiny lines on a page tall enough for them: building the
    # text page of 700 lines a column takes long enough (well over the
    # probe's 80 ms, on a fast idle machine too) to see another thread run;
    # plain text is quicker and is given more lines.
    top = 15 + 1.1 * lines
    ops = []
    for c in range(9):
        ops.append(b"BT /F1 1 Tf 1.1 TL %d %.1f Td\n" % (5 + 65 * c, top))
        ops += [b"(c%d line %d of a long page with many words on it and then some more) '\n" % (c, i)
                for i in range(lines)]
        ops.append(b"ET\n")
    return page_of(b"".join(ops), mediabox=b"0 0 612 %.1f" % (top + 7))


def test_text_calls_release_the_interpreter_lock(runs_without_gil):
    page = heavy_page()
    tp = runs_without_gil(page.get_textpage)
    assert tp.extractText().startswith("c0 line 0 of")
    assert len(runs_without_gil(page.search_for, "c1 line 200 of")) == 1
    page = heavy_page(1400)
    assert runs_without_gil(page.get_text).startswith("c0 line 0 of")
    assert runs_without_gil(page.get_text, clip=(0, 0, 100, 400)).startswith("c0 line 0 of")
    assert runs_without_gil(page.get_text, sort=True).startswith("c0 line 0 of")


def test_threads_share_a_page_and_a_text_page():
    page = page_of(HELLO + text_at(72, 500, b"Far below") + text_at(300, 500, b"and to the right"))
    tp = page.get_textpage()
    expected = {option: page.get_text(option) for option in FORMS}
    failures = []

    def work():
        try:
            for _ in range(20):
                for option in FORMS:
                    assert page.get_text(option) == expected[option], option
                    assert page.get_text(option, textpage=tp) == expected[option], option
                assert len(page.search_for("far")) == len(tp.search("far")) == 1
        except Exception as e:  # reported by the main thread
            failures.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


# ---------------------------------------------------------------------------
# The plain forms made without a caller's text page


TEXT_FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "text"

# (form, sort, flags, clip): every road from get_text to a page built only
# for plain text.
PLAIN_CASES = [
    ("text", False, 0, None),
    ("text", True, 0, None),
    ("text", False, 8, None),           # no synthetic spaces
    ("text", True, 16 | 3, None),       # sorted and dehyphenated
    ("TEXT", True, 67, None),
    ("nonsense", False, 0, None),
    ("blocks", False, 0, None),
    ("blocks", True, 4, None),          # with image blocks
    ("text", False, 0, (0, 0, 300, 400)),
    ("blocks", True, 0, (100, 100, 612, 792)),
]


def plain_pages(tmp_path):
    # Superscripts, letter-spaced words, rotated and right-to-left text,
    # columns and hyphenation, beside real documents.
    made = page_of(
        text_at(72, 700, b"E = mc") + b"BT /F1 7 Tf 112 706 Td (2) Tj ET\n"
        + b"BT /F1 12 Tf 3 Tc 72 660 Td (spaced out) Tj 0 Tc ET\n"
        + b"BT /F1 12 Tf 0 1 -1 0 300 300 Tm (turned) Tj ET\n"
        + b"BT /F1 12 Tf 14 TL 72 600 Td (inter-) Tj T* (national) Tj ET\n"
        + b"".join(text_at(320, 500 - 14 * i, b"right column %d" % i) for i in range(4))
        # A numbered list with a line of spaces in it: block breaks read
        # list markers and blank lines.
        + b"".join(text_at(72, 300 - 14 * i, t) for i, t in enumerate([b"1. first", b"    ", b"2. second",
                                                                        b"3. third", b"after the list"])))
    yield "made", made
    for path in sorted(TEXT_FIXTURES.glob("*.pdf")) + real_pdfs(tmp_path, limit=2):
        doc = _core.open(str(path))
        for index in range(min(doc.page_count, 2)):
            yield f"{path.name}:{index}", doc[index]


@pytest.mark.real_files
def test_plain_forms_match_a_full_text_page(tmp_path):
    # get_text builds the page of a plain form with less detail than a text
    # page a caller can hold: the results must be those of the full page.
    for label, page in plain_pages(tmp_path):
        for form, sort, flags, clip in PLAIN_CASES:
            full = page.get_textpage(flags=flags, clip=clip)
            expected = page.get_text(form, sort=sort, flags=flags, textpage=full)
            got = page.get_text(form, sort=sort, flags=flags, clip=clip)
            assert got == expected, (label, form, sort, flags, clip)


# ---------------------------------------------------------------------------
# Memory after a huge page

AFTER_HUGE_PAGE = """
import sys
sys.path.insert(0, {here!r})
import pagewren
from textpdf import make_pdf

def status(key):
    return next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith(key))

# 40,000 short lines of five glyphs on one page, then an ordinary page.
ops = [b"BT /F1 2 Tf"]
for i in range(40000):
    ops.append(b"1 0 0 1 %d %d Tm (w%04d) Tj" % (20 + (i % 4) * 100, 30000 - 3 * (i // 4), i % 10000))
ops.append(b"ET")
doc = pagewren.open_bytes(make_pdf([b"\\n".join(ops), b"BT /F1 10 Tf 72 720 Td (small) Tj ET"],
                                 mediabox=b"0 0 612 30100"))
doc[1].get_text()
base = status("VmRSS:")
assert len(doc[0].get_text()) > 60000
doc[1].get_text()
print(base, status("VmHWM:"), status("VmRSS:"))
"""


def test_a_small_page_after_a_huge_one_gives_the_memory_back():
    # A fresh process, so that its peak is that huge page's.
    import os
    import subprocess
    import sys

    here = os.path.dirname(os.path.abspath(__file__))
    run = subprocess.run([sys.executable, "-c", AFTER_HUGE_PAGE.format(here=here)], capture_output=True, text=True,
                         timeout=120, env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    base, peak, after = map(int, run.stdout.split())
    assert peak - base > 20000, (base, peak)  # the huge page took tens of MiB
    assert after - base < (peak - base) // 4, (base, peak, after)
