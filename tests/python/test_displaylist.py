"""Display lists: recording a page, DisplayList and its members, the replay
event stream with ReplayEvent payloads, the replay hooks into pixmaps and
text pages, text pages backed by recordings and snapshots, and
Page.extend_textpage. Real PDFs of the machine's documentation folders are
judged against the page's own render and text and against pdftoppm."""
import io
import os
import shutil
import subprocess
import tempfile
import threading
import time

import numpy as np
import pytest

import pagewren
from pagewren import _core
from docpdfs import real_pdfs
from raster_compare import agreement, run_reference
from textpdf import make_pdf, stream_object, text_at

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")
RGB_IMAGE = stream_object(b"/Type /XObject /Subtype /Image /Width 3 /Height 2 /BitsPerComponent 8 "
                          b"/ColorSpace /DeviceRGB", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255] * 2))
IMAGE_RES = b" /XObject << /Im2 100 0 R >>"
DRAWING = (b"q 1 0 0 rg 50 50 200 100 re f Q 0 0 1 RG 4 w [6 3] 0 d 60 500 m 300 600 l S "
           b"q 30 0 0 20 300 300 cm /Im2 Do Q " + text_at(72, 700, b"Hello replay") + text_at(72, 400, b"Second"))


def doc_of(*contents, **kw):
    return _core.open_bytes(make_pdf(list(contents) or [b""], **kw))


def page_of(*contents, **kw):
    return doc_of(*contents, **kw)[0]


def drawing_page():
    return page_of(DRAWING, resources=IMAGE_RES, objects_extra={100: RGB_IMAGE})


def pixels(pix):
    return np.frombuffer(pix.samples, np.uint8).reshape(pix.height, pix.width, pix.n)


def white(width, height):
    pix = _core.Pixmap("rgb", (0, 0, width, height))
    pix.clear_with(255)
    return pix


# ---- the class ----

def test_class_and_empty_page():
    assert _core.DisplayList.__module__ == "pagewren"
    assert _core.ReplayEvent.__module__ == "pagewren"
    assert _core.ReplayEvent.__doc__ is None
    assert _core.DisplayList.__doc__.startswith("A recorded, replayable page render.")
    with pytest.raises(TypeError):
        _core.DisplayList()
    dl = page_of().get_displaylist()
    assert len(dl) == 0
    assert repr(dl) == "DisplayList(rect=(0, 0, 612, 792), ops=0)"
    assert dl.rect == (0.0, 0.0, 612.0, 792.0)
    with pytest.raises(AttributeError, match="^'DisplayList' object has no attribute 'nope'$"):
        dl.nope
    events = dl._replay_prepare(None, None)
    assert [(e.kind, e.sequence, e.bounds) for e in events] == [("begin", 0, None), ("end", 1, None)]
    assert all(e.matrix == (1, 0, 0, -1, 0, 792) for e in dl._replay_prepare((1, 0, 0, 1, 0, 0), None))


@pytest.mark.parametrize("mediabox, text", [
    (b"0 0 595.28 841.89", "DisplayList(rect=(0, 0, 595.28, 841.89), ops=0)"),
    # The page as displayed, as Page.rect() gives it.
    (b"-10.5 0 100 200", "DisplayList(rect=(0, 0, 110.5, 200), ops=0)"),
])
def test_repr_numbers(mediabox, text):
    assert repr(page_of(mediabox=mediabox).get_displaylist()) == text


@pytest.mark.parametrize("rotate, matrix", [
    (b"", (1, 0, 0, -1, 0, 792)),
    (b" /Rotate -90", (0, -1, -1, 0, 792, 612)),   # as 270
    (b" /Rotate 90", (0, 1, 1, 0, 0, 0)),
    (b" /Rotate 45", (1, 0, 0, -1, 0, 792)),       # not a multiple of 90: 0
    (b" /Rotate 90.0", (1, 0, 0, -1, 0, 792)),     # a real: 0
])
def test_recorded_rotation_orients_the_stream(rotate, matrix):
    dl = page_of(page_extra=rotate).get_displaylist()
    assert dl._replay_prepare(None, None)[0].matrix == matrix


def test_length_counts_every_op_and_annots_switch():
    annot = b" /Annots [ << /Subtype /Square /Rect [0 0 50 50] /AP << /N 101 0 R >> >> ]"
    form = stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 50 50]", b"0 0 1 rg 0 0 50 50 re f")
    page = page_of(b"q 0 0 9 9 re f Q", page_extra=annot, objects_extra={101: form})
    # The appearance runs inside a save and restore of its own, and the
    # form inside another, clipped to its box.
    assert len(page.get_displaylist()) == 9
    assert len(page.get_displaylist(False)) == 3
    assert len(page.get_displaylist(annots=True)) == 9
    with pytest.raises(TypeError):
        page.get_displaylist(None)


def test_argument_conversion():
    dl = drawing_page().get_displaylist()
    with pytest.raises(TypeError):
        dl.get_pixmap(alpha=None)
    with pytest.raises(TypeError):
        dl.get_pixmap(matrix=[1, 0, 0, 1, 0, 0])
    with pytest.raises(TypeError):
        dl.get_textpage(None)
    with pytest.raises(OverflowError):
        dl.get_textpage(2 ** 31)
    with pytest.raises(TypeError):
        dl._replay_prepare([1, 0, 0, 1, 0, 0], None)
    with pytest.raises(ValueError, match="expected tuple of length 4, but got tuple of length 3"):
        dl._replay_prepare(None, (0, 0, 1))
    with pytest.raises(TypeError):
        dl._replay_textpage(None, 3, None, None)
    with pytest.raises(TypeError):
        dl._replay_prepare(None)


# ---- rendering ----

def test_get_pixmap_matches_the_page_render():
    page = drawing_page()
    dl = page.get_displaylist()
    for kwargs in ({}, {"dpi": 150}, {"alpha": True}, {"colorspace": "gray"}, {"clip": (10, 10, 300, 200)},
                   {"matrix": (0.5, 0, 0, 0.5, 0, 0)}):
        ours = dl.get_pixmap(**kwargs)
        assert (ours.xres, ours.yres) == (96, 96)
        assert ours.samples == page.get_pixmap(**kwargs).samples, kwargs


def test_replays_of_image_pages_are_the_page_render():
    """Pages that place images over a background (every colour space, masks,
    stencils, turned placements, inline images, one image tiled): each replay,
    repeated ones included (they draw from what the recording keeps), gives
    the page's own pixels, and the recording's text page images are those of
    a recording never rendered."""
    from image_pages import image_pages_pdf
    doc = _core.open_bytes(image_pages_pdf())
    for i in range(doc.page_count):
        page = doc[i]
        dl = page.get_displaylist()
        for kwargs in ({"dpi": 100}, {"dpi": 100}, {"dpi": 100, "alpha": True}, {"clip": (40, 60, 300, 420)},
                       {"matrix": (0, 1.2, -1.2, 0, 0, 0)}, {"dpi": 100}):
            assert dl.get_pixmap(**kwargs).samples == page.get_pixmap(**kwargs).samples, (i, kwargs)
        ours = page.get_pixmap()
        target = white(ours.width, ours.height)
        target._replay_pixmap(dl, None, None)
        assert target.samples == ours.samples, i
        images = [(b["ext"], b["image"]) for b in dl.get_textpage(7).extractDICT()["blocks"] if b["type"] == 1]
        fresh = page.get_displaylist().get_textpage(7).extractDICT()["blocks"]
        assert images == [(b["ext"], b["image"]) for b in fresh if b["type"] == 1], i
        assert images, i


def test_recording_is_independent_of_the_document():
    doc = doc_of(DRAWING, resources=IMAGE_RES, objects_extra={100: RGB_IMAGE})
    dl = doc[0].get_displaylist()
    before = dl.get_pixmap().samples
    doc.update_stream(100, bytes(18))
    doc[0].draw_rect((0, 0, 300, 300), color=(0, 1, 0), fill=(0, 1, 0))
    assert dl.get_pixmap().samples == before
    event = [e for e in dl._replay_prepare(None, None) if e.kind == "image"][0]
    from PIL import Image
    assert Image.open(io.BytesIO(event.image_bytes)).getpixel((0, 0))[:3] == (255, 0, 0)
    doc.delete_page(0)
    del doc
    assert dl.get_pixmap().samples == before


def test_display_list_text_page_goes_wherever_a_text_page_does():
    page = source_page()
    dl = page.get_displaylist()
    tp = dl.get_textpage()
    native = page.get_textpage(3)
    assert page.get_text(textpage=tp) == page.get_text(textpage=native) != ""
    word = page.get_text().split()[0]
    assert page.search_for(word, textpage=tp) == page.search_for(word, textpage=native) != []
    assert page.extend_textpage(tp, 3, (1, 0, 0, 1, 0, 0)).extractText() == \
        page.extend_textpage(native, 3, (1, 0, 0, 1, 0, 0)).extractText()
    assert dl._replay_textpage(tp, 3, None, None).extractText() == \
        dl._replay_textpage(native, 3, None, None).extractText()

    class TextPage:  # a look-alike of the same name, not wrapping one
        native = None

    for wrong, message in ((TextPage(), "'test_displaylist.TextPage' object is not an instance of "
                                        "'pagewren._core.TextPage'"),
                           (object(), "'object' object is not an instance of 'TextPage'")):
        print("argument", wrong)
        with pytest.raises(TypeError) as e:
            page.get_text(textpage=wrong)
        assert message in str(e.value)


def test_get_textpage_and_run():
    page = drawing_page()
    dl = page.get_displaylist()
    tp = dl.get_textpage()
    assert type(tp).__module__ == "pagewren.document"
    assert tp.extractText() == page.get_textpage(3).extractText()
    assert all(b["type"] == 0 for b in tp.extractDICT()["blocks"])   # flags 3: no image blocks
    assert any(b["type"] == 1 for b in dl.get_textpage(7).extractDICT()["blocks"])
    seen = []

    class Device:
        def fill(self, event):
            seen.append(("fill", event.payload["color"]))

        def text(self, event):
            seen.append(("text", event.payload["font_name"]))

    assert dl.run(Device(), None, None) is None
    assert seen == [("fill", 0xFF0000), ("text", "F1"), ("text", "F1")]
    calls = []
    import pagewren.replay as companion
    real = companion._run
    companion._run = lambda *args: calls.append(args) or 42
    try:
        assert dl.run(None, None, None) is None
    finally:
        companion._run = real
    (other, dw, m, area), = calls
    assert other is not dl and (dw, m, area) == (None, None, None)
    assert (len(other), other.rect) == (len(dl), dl.rect)


# ---- the event stream ----

def test_events_and_payloads():
    dl = drawing_page().get_displaylist()
    events = dl._replay_prepare(None, None)
    assert [e.kind for e in events] == ["begin", "save", "fill", "restore", "stroke", "save", "image", "restore",
                                        "text", "text", "end"]
    assert [e.sequence for e in events] == list(range(len(events)))
    expected_keys = {
        "begin": ["op_index", "source_rect", "area"],
        "save": ["op_index", "depth"],
        "restore": ["op_index", "depth"],
        "fill": ["op_index", "path", "close", "color", "alpha", "even_odd"],
        "stroke": ["op_index", "path", "close", "color", "alpha", "width", "ctm", "dashes"],
        "text": ["op_index", "glyphs", "font_name", "resource_id", "fill_color", "stroke_color", "alpha",
                 "render_mode", "stroke_width", "ctm"],
        "image": ["op_index", "ctm", "alpha", "fill_color", "resource_id", "width", "height"],
        "end": ["op_index", "source_rect", "area"],
    }
    for e in events:
        p = e.payload
        assert list(p) == expected_keys[e.kind], e.kind
        if "resource_id" in p:
            assert p["resource_id"] == p["op_index"]
        again = e.payload
        assert again == p and again is not p
        with pytest.raises(TypeError):
            p["op_index"] = 1
    begin, save, fill, restore, stroke = events[:5]
    assert begin.payload["source_rect"] == (0, 0, 612, 792) and begin.payload["area"] is None
    assert (save.payload["depth"], restore.payload["depth"]) == (1, 0)
    assert fill.payload["path"] == (("re", (50.0, 50.0, 250.0, 150.0)),)
    assert fill.bounds == (50, 642, 250, 742)
    assert (fill.payload["color"], fill.payload["alpha"], fill.payload["close"]) == (0xFF0000, 255, False)
    assert stroke.payload["path"] == (("l", (60.0, 500.0), (300.0, 600.0)),)
    assert (stroke.payload["width"], stroke.payload["dashes"], stroke.payload["color"]) == (4.0, "[6 3] 0", 0xFF)
    assert stroke.bounds is None
    image = events[6]
    assert (image.payload["width"], image.payload["height"]) == (3, 2)
    assert image.payload["ctm"] == (30, 0, 0, 20, 300, 300)
    assert image.bounds == (300, 472, 330, 492)
    text = events[8].payload
    assert text["font_name"] == "F1" and text["render_mode"] == 0
    glyph = text["glyphs"][0]
    assert glyph[0] == "H" and glyph[1] == ord("H") and isinstance(glyph[2], int)
    assert len(glyph[4]) == 8 and len(glyph[5]) == 6
    assert glyph[3] == (72.0, 700.0)
    assert events[-1].payload["op_index"] is None


def test_clip_and_shading_payloads():
    shading = b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 2 " \
              b"/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"
    page = page_of(b"q 0 0 100 100 re W* n /Sh sh Q", resources=b" /Shading << /Sh 100 0 R >>",
                   objects_extra={100: shading})
    events = page.get_displaylist()._replay_prepare(None, None)
    assert [e.kind for e in events] == ["begin", "save", "clip", "shading", "restore", "end"]
    clip, sh = events[2].payload, events[3].payload
    assert list(clip) == ["op_index", "path", "even_odd", "depth"]
    assert (clip["path"], clip["even_odd"], clip["depth"]) == ((("re", (0.0, 0.0, 100.0, 100.0)),), True, 1)
    assert list(sh) == ["op_index", "ctm", "alpha", "resource_id", "shading_type"]
    assert (sh["shading_type"], sh["resource_id"], sh["ctm"]) == (2, 2, (1, 0, 0, 1, 0, 0))
    assert events[2].bounds == (0, 692, 100, 792) and events[3].bounds is None


def test_areas_and_sequences():
    dl = drawing_page().get_displaylist()
    culled = dl._replay_prepare(None, (0, 0, 0, 0))
    assert [e.kind for e in culled] == ["begin", "save", "restore", "save", "restore", "end"]
    assert all(e.payload.get("area", (0, 0, 0, 0)) == (0, 0, 0, 0) for e in culled if e.kind in ("begin", "end"))
    top = dl._replay_prepare(None, (0, 0, 612, 200))
    kinds = [e.kind for e in top]
    assert "fill" not in kinds and "stroke" in kinds   # the fill lies low on the page; a stroke has no box
    assert [e.sequence for e in top] == list(range(len(top)))


def test_font_and_image_payloads():
    dl = drawing_page().get_displaylist()
    events = dl._replay_prepare(None, None)
    text = [e for e in events if e.kind == "text"][0]
    assert (text.font_buffer, text.font_format) == (None, None)       # a base-14 font
    image = [e for e in events if e.kind == "image"][0]
    from PIL import Image
    assert image.image_format == "png"
    assert Image.open(io.BytesIO(image.image_bytes)).size == (3, 2)
    assert events[0].image_bytes is None and events[0].font_buffer is None
    assert image.image_bytes == image.image_bytes and image.image_bytes is not image.image_bytes


def test_embedded_truetype_font_payload():
    from PIL import ImageFont
    doc = pagewren.open(os.path.join(FIXTURES, "fonts", "cairo_truetype.pdf"))
    text = [e for e in doc[0].get_displaylist()._replay_prepare(None, None) if e.kind == "text"][0]
    assert text.font_format == "TrueType"
    ImageFont.truetype(io.BytesIO(text.font_buffer), 12)


def test_payload_errors():
    composite = b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [] >>"
    bad_image = stream_object(b"/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
                              b"/ColorSpace /DeviceRGB /Filter /NoSuchDecode", b"no samples")
    page = page_of(b"BT /F2 9 Tf <0001> Tj ET /Im2 Do", resources=b" /XObject << /Im2 100 0 R >>",
                   objects_extra={100: bad_image, 101: composite}, font_objects={"F2": 101})
    events = page.get_displaylist()._replay_prepare(None, None)
    text = [e for e in events if e.kind == "text"][0]
    with pytest.raises(_core.PdfSyntaxError, match="^invalid DescendantFonts$"):
        text.font_buffer
    image = [e for e in events if e.kind == "image"][0]
    with pytest.raises(_core.PdfDecodeError, match="^recorded image payload could not be decoded$"):
        image.image_bytes
    assert image.payload["width"] == 4


def test_self_references_end_in_an_error_or_none():
    masked = stream_object(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                           b"/ColorSpace /DeviceGray /SMask 100 0 R", b"\x80")
    loop = b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [101 0 R] >>"
    page = page_of(b"BT /F2 9 Tf <0001> Tj ET /Im2 Do", resources=b" /XObject << /Im2 100 0 R >>",
                   objects_extra={100: masked, 101: loop}, font_objects={"F2": 101})
    for e in page.get_displaylist()._replay_prepare(None, None):
        for name in ("font_buffer", "image_bytes"):
            try:
                getattr(e, name)
            except _core.PdfError:
                pass


@pytest.mark.parametrize("matrix, area, message", [
    ((float("nan"), 0, 0, 1, 0, 0), None, "replay geometry must be finite"),
    (None, (0, 0, float("inf"), 1), "replay geometry must be finite"),
    ((2, 0, 0, 2, 0, 0), None, "recorded replay geometry is nonfinite or overflows"),
])
def test_hostile_geometry(matrix, area, message):
    huge = b"1" + b"0" * 308 + b".0"   # 1e308
    page = page_of(b"q 1 0 0 rg " + huge + b" 0 m " + huge + b" 10 l 0 10 l f Q")
    dl = page.get_displaylist()
    with pytest.raises(ValueError, match="^" + message + "$"):
        dl._replay_prepare(matrix, area)
    with pytest.raises(ValueError, match="^" + message + "$"):
        white(10, 10)._replay_pixmap(dl, matrix, area)
    tp = page_of(text_at(72, 700, b"x")).get_textpage()
    with pytest.raises(ValueError, match="^" + message + "$"):
        dl._replay_textpage(tp, 3, matrix, area)


# ---- pixmap replay ----

def test_replay_pixmap_into_targets():
    page = drawing_page()
    dl = page.get_displaylist()
    target = white(612, 792)
    assert target._replay_pixmap(dl, None, None) is None
    assert target.samples == page.get_pixmap().samples
    # An origin shifts what lands on the target: its corner sits at (50, 642)
    # of the page render.
    shifted = white(200, 100)
    shifted.set_origin(50, 642)
    shifted._replay_pixmap(dl, None, None)
    assert pixels(shifted)[50, 100].tolist() == [255, 0, 0]
    # Ops that miss the target leave its samples as they were.
    away = white(10, 10)
    before = away.samples
    away._replay_pixmap(dl, None, (600, 0, 612, 10))
    assert away.samples == before
    with pytest.raises(_core.PdfUnsupportedError, match="^unsupported: replay target must be RGB or RGBA$"):
        _core.Pixmap("gray", (0, 0, 4, 4))._replay_pixmap(dl, None, None)
    with pytest.raises(_core.PdfUnsupportedError, match="RGB or RGBA"):
        _core.Pixmap("cmyk", (0, 0, 4, 4))._replay_pixmap(dl, None, None)
    with pytest.raises(TypeError):
        white(4, 4)._replay_pixmap(None, None, None)
    rgba = _core.Pixmap("rgb", (0, 0, 612, 792), True)
    rgba._replay_pixmap(dl, None, None)
    assert rgba.samples == page.get_pixmap(alpha=True).samples


def heavy_page():
    content = b"".join(b"%d 0 m %d 792 l " % (i, 612 - i) for i in range(0, 612, 3)) + b"0.3 w S"
    return page_of(content * 2).get_displaylist()


def run_in_thread(fn):
    outcome = {}

    def body():
        try:
            outcome["result"] = fn()
        except Exception as e:  # noqa: BLE001 - the test reads it
            outcome["error"] = e

    thread = threading.Thread(target=body)
    thread.start()
    return thread, outcome


def test_concurrent_replays_on_one_target():
    dl = heavy_page()
    for _ in range(3):
        target = white(2400, 2400)
        first, one = run_in_thread(lambda: target._replay_pixmap(dl, (4, 0, 0, 4, 0, 0), None))
        time.sleep(0.02)
        second, two = run_in_thread(lambda: target._replay_pixmap(dl, (4, 0, 0, 4, 0, 0), None))
        first.join()
        second.join()
        errors = [str(o["error"]) for o in (one, two) if "error" in o]
        if errors:
            assert errors == ["target Pixmap is already running"]
            assert all(isinstance(o["error"], RuntimeError) for o in (one, two) if "error" in o)
            return
    pytest.skip("the replays never overlapped")


def test_target_changed_during_replay_keeps_the_change():
    dl = heavy_page()
    for _ in range(3):
        target = white(2400, 2400)
        worker, outcome = run_in_thread(lambda: target._replay_pixmap(dl, (4, 0, 0, 4, 0, 0), None))
        time.sleep(0.02)
        while True:
            try:
                target.set_pixel(0, 0, bytes([1, 2, 3]))
                break
            except RuntimeError:    # the replay reads its target
                time.sleep(0.001)
        worker.join()
        if "error" in outcome:
            assert isinstance(outcome["error"], RuntimeError)
            assert str(outcome["error"]) == "target Pixmap changed during replay"
            assert target.pixel(0, 0) == (1, 2, 3)
            assert target.pixel(1000, 1000) == (255, 255, 255)
            return
    pytest.skip("the change never fell inside a replay")


def test_one_recording_used_from_several_threads():
    dl = drawing_page().get_displaylist()
    expected = (dl.get_pixmap(dpi=72).samples, dl.get_textpage(7).extractText())
    results = []

    def work():
        for _ in range(2):
            results.append((dl.get_pixmap(dpi=72).samples, dl.get_textpage(7).extractText()))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 8 and all(r == expected for r in results)


def test_replays_release_the_interpreter_lock(runs_without_gil):
    dl = heavy_page()
    runs_without_gil(white(2400, 2400)._replay_pixmap, dl, (4, 0, 0, 4, 0, 0), None)
    runs_without_gil(dl.get_pixmap, dpi=200)


# ---- text replay, backings, extension ----

def five_block_target():
    lines = b"".join(text_at(72, 750 - 120 * i, b"target block %d" % i) for i in range(5))
    tp = page_of(lines).get_textpage()
    assert len(tp.extractBLOCKS()) == 5
    return tp


def source_page():
    content = (text_at(72, 700, b"first appended") + text_at(72, 500, b"second appended") +
               text_at(72, 300, b"third appended") + b"q 30 0 0 20 300 100 cm /Im2 Do Q")
    return page_of(content, resources=IMAGE_RES, objects_extra={100: RGB_IMAGE})


def test_replay_textpage():
    dl = source_page().get_displaylist()
    target = five_block_target()
    before = target.extractDICT()
    assert dl._replay_textpage(target, 0, None, (0, 0, 0, 0)) is None
    out = dl._replay_textpage(target, 3, None, None)
    assert type(out) is _core.TextPage
    blocks = out.extractBLOCKS()
    assert [b[5] for b in blocks] == [0, 1, 2, 3, 4, 5, 6, 7]
    assert "first appended" in blocks[5][4]
    assert all(b[6] == 0 for b in blocks)
    with_images = dl._replay_textpage(target, 7, None, None)
    assert [b[6] for b in with_images.extractBLOCKS()].count(1) == 1
    image_blocks = [b for b in with_images.extractDICT()["blocks"] if b["type"] == 1]
    assert len(image_blocks) == 1 and image_blocks[0]["image"][:4] == b"\x89PNG"
    infos = with_images.extractIMGINFO()
    assert [(i["width"], i["height"], i["cs-name"]) for i in infos] == [(3, 2, "DeviceRGB")]
    # Appending again names the next image on and keeps the first.
    twice = dl._replay_textpage(with_images, 7, None, None)
    assert len([b for b in twice.extractDICT()["blocks"] if b["type"] == 1]) == 2
    assert target.extractDICT() == before
    # An area culls what has a box (the image, low on the page), not text
    # outside every clip; the matrix moves the text.
    high = dl._replay_textpage(target, 7, None, (0, 0, 612, 400))
    assert [b[6] for b in high.extractBLOCKS()] == [0] * 8
    moved = dl._replay_textpage(target, 3, (1, 0, 0, 1, 0, 50), None)
    assert moved.extractBLOCKS()[5][1] == pytest.approx(out.extractBLOCKS()[5][1] + 50)


def test_extend_textpage():
    page = source_page()
    target = five_block_target()
    before = target.extractText()
    out = page.extend_textpage(target, 3, (1, 0, 0, 1, 0, 0))
    assert out is not target and target.extractText() == before
    assert [b[5] for b in out.extractBLOCKS()] == [0, 1, 2, 3, 4, 5, 6, 7]
    assert out.extractText().startswith(before)
    with pytest.raises(ValueError, match="^matrix coefficients must be finite$"):
        page.extend_textpage(target, 3, (1, 0, 0, 1, float("inf"), 0))
    with pytest.raises(TypeError):
        page.extend_textpage(target, None, (1, 0, 0, 1, 0, 0))
    with pytest.raises(TypeError):
        page.extend_textpage(None, 3, (1, 0, 0, 1, 0, 0))
    # Extending a snapshot-backed page again, and a page-backed target whose
    # image is promoted.
    again = page.extend_textpage(out, 7, (1, 0, 0, 1, 0, 0))
    assert len(again.extractBLOCKS()) == 12
    with_image = source_page().get_textpage().extractDICT()
    assert any(b["type"] == 1 for b in with_image["blocks"])
    promoted = page.extend_textpage(page.get_textpage(), 3, (1, 0, 0, 1, 0, 0))
    assert any(b["type"] == 1 for b in promoted.extractDICT()["blocks"])


def test_promoting_an_inline_image_fails():
    inline = b"q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID\n\x80\nEI Q"
    page = page_of(inline + text_at(72, 700, b"x"))
    with pytest.raises(_core.PdfDecodeError, match="^cannot promote an unresolved inline target image$"):
        page.extend_textpage(page.get_textpage(), 3, (1, 0, 0, 1, 0, 0))


def test_snapshot_backed_get_text_sorts():
    page = page_of(text_at(72, 300, b"lower") + text_at(72, 700, b"upper"))
    tp = page.extend_textpage(page_of().get_textpage(), 3, (1, 0, 0, 1, 0, 0))
    assert page.get_text("text", textpage=tp, sort=True) == "upper\nlower\n"
    assert page.get_text("text", textpage=tp) == tp.extractText()
    assert page.get_text("words", textpage=tp, sort=True)[0][4] == "upper"


def test_display_list_backed_text_page():
    dl = source_page().get_displaylist()
    native = dl.get_textpage(7).native
    assert type(native) is _core.TextPage
    assert [b["type"] for b in native.extractDICT()["blocks"]].count(1) == 1
    assert [i["width"] for i in native.extractIMGINFO()] == [3]
    assert dl.get_textpage().native.extractIMGINFO() == []
    assert native.extractText() == source_page().get_textpage().extractText()
    # As a target its image comes along under a new name, and the appended
    # copy brings a second.
    extended = dl._replay_textpage(native, 7, None, None)
    assert [b["type"] for b in extended.extractDICT()["blocks"]].count(1) == 2
    assert len(extended.extractIMGINFO()) == 2


# ---- real files ----

def annotation_free_pages(doc, limit):
    out = []
    for i in range(doc.page_count):
        if not doc.page_annot_xrefs(i):
            out.append(i)
        if len(out) == limit:
            break
    return out


def real_files(tmp_path):
    files = real_pdfs(tmp_path, limit=3)
    if not files:
        pytest.skip("no PDF in the documentation folders")
    return files


def test_real_pages_replay_like_the_page(tmp_path):
    judged = 0
    for path in real_files(tmp_path):
        doc = pagewren.open(str(path))
        for i in annotation_free_pages(doc, 2):
            page = doc[i]
            dl = page.get_displaylist()
            ours = page.get_pixmap(dpi=72)
            assert dl.get_pixmap(dpi=72).samples == ours.samples, (path, i)
            target = white(ours.width, ours.height)
            target._replay_pixmap(dl, None, None)
            assert target.samples == ours.samples, (path, i)
            assert dl.get_textpage(3).extractText() == page.get_textpage(3).extractText(), (path, i)
            judged += 1
    if not judged:
        pytest.skip("no page without annotations")


@pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="pdftoppm not installed")
def test_real_pages_agree_with_pdftoppm(tmp_path):
    from PIL import Image
    judged = 0
    for path in real_files(tmp_path):
        listing = subprocess.run(["pdfimages", "-list", "-l", "2", str(path)], capture_output=True, text=True) \
            if shutil.which("pdfimages") else None
        if listing and any(len(c) > 5 and c[5] == "icc" for c in map(str.split, listing.stdout.splitlines()[2:])):
            continue  # colour profiles are not applied
        doc = pagewren.open(str(path))
        for i in annotation_free_pages(doc, 2):
            with tempfile.TemporaryDirectory() as tmp:
                run_reference(["pdftoppm", "-r", "72", "-f", str(i + 1), "-l", str(i + 1), str(path),
                               os.path.join(tmp, "p")], check=True)
                (name,) = [n for n in os.listdir(tmp) if n.endswith(".ppm")]
                theirs = np.asarray(Image.open(os.path.join(tmp, name)).convert("RGB"))
            mad, psnr = agreement(pixels(doc[i].get_displaylist().get_pixmap(dpi=72)), theirs)
            # The page renderer's own distance bounds the recording's where
            # it is past the usual bound (an image drawn at its own
            # resolution samples differently at 72 dpi).
            page_mad, page_psnr = agreement(pixels(doc[i].get_pixmap(dpi=72)), theirs)
            assert mad <= max(4, page_mad) and psnr >= min(25, page_psnr), (path, i, mad, psnr)
            judged += 1
    if not judged:
        pytest.skip("no page to judge")


def test_replays_of_an_image_only_page_are_its_get_pixmap():
    """A scanned page replays on get_pixmap's road, the same pixels every time
    (turned and mirrored, clipped and in gray too); a page that is not
    image-only keeps its own road."""
    from textpdf import image_pdf
    yy, xx = np.mgrid[0:90, 0:120]
    scan = np.stack([xx * 2, yy * 2, (xx + yy) % 256], axis=-1).astype(np.uint8)
    pdf = image_pdf([(b"/Width 120 /Height 90 /ColorSpace /DeviceRGB /BitsPerComponent 8", scan.tobytes())],
                    mediabox=b"0 0 400 300")
    page = _core.open_bytes(pdf)[0]
    dl = page.get_displaylist()
    for kwargs in ({"dpi": 150}, {"dpi": 150}, {"matrix": (0, 2, -2, 0, 0, 0)}, {"dpi": 50, "alpha": True},
                   {"dpi": 150, "clip": (30, 20, 900, 200)}, {"matrix": (-1.5, 0, 0, 1.5, 0, 0), "colorspace": "gray"}):
        ours, theirs = dl.get_pixmap(**kwargs), page.get_pixmap(**kwargs)
        assert (ours.width, ours.height, ours.n) == (theirs.width, theirs.height, theirs.n), kwargs
        assert ours.samples == theirs.samples, kwargs
    drawn = drawing_page()
    assert drawn.get_displaylist().get_pixmap().samples == drawn.get_pixmap().samples
