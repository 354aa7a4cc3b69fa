"""One page space: what one Page method returns, the next one takes, on
pages with a crop box off the media box, turned by /Rotate, or both.

Every page shows the word TARGET on one line, OTHER on the line below and a
gray image; each case finds the word or the image with a reading method,
hands the result to a writing method and judges the file with outside
tools (pikepdf, pdftotext, pdftoppm)."""
import io
import os
import subprocess
import tempfile

import numpy as np
import pikepdf
import pytest
from PIL import Image

import tablepdf
import textpdf
from pagewren import _core
from raster_compare import run_reference

# (media box, crop box or None, /Rotate); the crop boxes and the content
# move with the media box's lower-left corner.
CASES = [(b"0 0 612 792", crop, rotate) for crop in (None, (100, 100, 512, 692)) for rotate in (0, 90, 180, 270)]
CASES += [(b"50 60 662 852", None, 270), (b"50 60 662 852", (100, 100, 512, 692), 90)]

TARGET_WIDTH = 48.672  # "TARGET" in Helvetica at 12 points
IMAGE = (300, 200, 360, 240)  # where the gray image is painted, user space before the shift


def case_id(case):
    media, crop, rotate = case
    return "media[%s]-%s-rot%d" % (media.decode(), "crop" if crop else "nocrop", rotate)


def page_pdf(media, crop, rotate):
    ox, oy = (float(v) for v in media.split()[:2])
    content = (textpdf.text_at(200 + ox, 420 + oy, b"TARGET") + textpdf.text_at(200 + ox, 360 + oy, b"OTHER") +
               b"q 60 0 0 40 %g %g cm /Im1 Do Q\n" % (IMAGE[0] + ox, IMAGE[1] + oy))
    extra = b" /Rotate %d" % rotate
    if crop:
        extra += b" /CropBox [%g %g %g %g]" % (crop[0] + ox, crop[1] + oy, crop[2] + ox, crop[3] + oy)
    return textpdf.make_pdf([content], mediabox=media, images=True, page_extra=extra), (ox, oy)


def word_box(shift):
    """The user-space box of TARGET's glyphs (baseline 420, ascent and
    descent of Helvetica)."""
    ox, oy = shift
    return (200 + ox, 420 + oy - 2, 200 + ox + TARGET_WIDTH, 420 + oy + 8.5)


def contains(outer, inner, slack=0.01):
    return (outer[0] <= inner[0] + slack and outer[1] <= inner[1] + slack and outer[2] >= inner[2] - slack and
            outer[3] >= inner[3] - slack)


def near(a, b, tol=0.01):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def hit_rect(page):
    hits = page.search_for("TARGET", quads=True)
    assert len(hits) == 1, hits
    q = hits[0]
    xs, ys = q[0::2], q[1::2]
    rect = (min(xs), min(ys), max(xs), max(ys))
    assert page.search_for("TARGET") == [rect]  # rectangles unless quads are asked for
    return rect, q


def saved_path(doc, tmp_path, name):
    path = tmp_path / name
    doc.save(str(path))
    return path


def pdftotext(path, *args):
    return subprocess.run(["pdftotext", *args, str(path), "-"], check=True, capture_output=True,
                          text=True).stdout


def render(path):
    with tempfile.TemporaryDirectory() as tmp:
        run_reference(["pdftoppm", "-r", "72", "-png", "-singlefile", str(path), os.path.join(tmp, "p")], check=True)
        return np.asarray(Image.open(os.path.join(tmp, "p.png")).convert("RGB")).astype(int)


def colour_mask(pixels, rgb, tol=8):
    return np.all(np.abs(pixels - np.array(rgb)) <= tol, axis=2)


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_results_of_one_method_feed_the_next(case, tmp_path):
    media, crop, rotate = case
    pdf, shift = page_pdf(media, crop, rotate)
    print("case", case_id(case))
    word = word_box(shift)

    # Highlight from the search quad: /Rect (user space) holds the word and
    # little else.
    doc = _core.open_bytes(pdf)
    page = doc[0]
    rect, quad = hit_rect(page)
    page.add_highlight_annot([quad])
    with pikepdf.open(saved_path(doc, tmp_path, "highlight.pdf")) as pk:
        stored = [float(v) for v in pk.pages[0].Annots[0].Rect]
    assert contains(stored, word), (stored, word)
    assert contains((word[0] - 6, word[1] - 6, word[2] + 6, word[3] + 6), stored), (stored, word)

    # Redaction of the search hit removes the word and keeps the other line.
    doc = _core.open_bytes(pdf)
    page = doc[0]
    page.add_redact_annot(hit_rect(page)[0])
    assert page.apply_redactions() == 1
    text = pdftotext(saved_path(doc, tmp_path, "redacted.pdf"))
    assert "TARGET" not in text and "OTHER" in text, text

    # Text inserted just below the hit lands just below the word as
    # displayed, reading upright.
    doc = _core.open_bytes(pdf)
    page = doc[0]
    page.insert_text((rect[0], rect[3] + 12), "BELOW")
    page.insert_textbox((rect[0], rect[3] + 20, rect[0] + 150, rect[3] + 60), "BOXED")
    words = {w[4]: w for w in tablepdf.pdftotext_words(saved_path(doc, tmp_path, "text.pdf"))}
    target, below, boxed = words["TARGET"], words["BELOW"], words["BOXED"]
    assert abs(below[0] - target[0]) < 1.5 and abs(boxed[0] - target[0]) < 1.5, (target, below, boxed)
    assert 0 < below[1] - target[3] < 12 and 0 < boxed[1] - below[3] < 12, (target, below, boxed)
    assert below[2] - below[0] > below[3] - below[1], below
    spans = [(line["dir"], span["text"]) for block in page.get_text("dict")["blocks"] for line in block.get("lines", ())
             for span in line["spans"]]
    assert ((1.0, 0.0), "BELOW") in spans and ((1.0, 0.0), "BOXED") in spans, spans

    # A rectangle drawn around the hit comes back from get_drawings.
    doc = _core.open_bytes(pdf)
    page = doc[0]
    page.draw_rect(rect, color=(1, 0, 0))
    drawn = [d["rect"] for d in page.get_drawings() if d.get("color") == (1.0, 0.0, 0.0)]
    assert len(drawn) == 1 and near(drawn[0], rect), (drawn, rect)

    # Links and popups speak page space; /Rect keeps user space.
    doc = _core.open_bytes(pdf)
    page = doc[0]
    page.insert_link({"kind": 2, "from": rect, "uri": "https://example.org/"})
    assert near(page.get_links()[-1]["from"], rect), (page.get_links(), rect)
    reversed_x = (rect[2], rect[1], rect[0], rect[3])  # an axis given reversed comes back so
    page.insert_link({"kind": 2, "from": reversed_x, "uri": "https://example.org/"})
    assert near(page.get_links()[-1]["from"], reversed_x), (page.get_links(), reversed_x)
    assert contains(page.first_link.rect, word, slack=0.5), (page.first_link.rect, word)
    annot = page.add_rect_annot(rect)
    annot.set_popup(rect)
    assert near(annot.popup_rect, rect), (annot.popup_rect, rect)

    # An image inserted where get_image_rects says an image is covers the
    # same pixels, upright: the left (red) pixel of the new image on the
    # left as displayed.
    doc = _core.open_bytes(pdf)
    page = doc[0]
    (bbox,) = [r[2] for r in page.get_image_rects() if r[0] == "Im1"]
    # The other readers of placements and text agree with it and with search_for.
    assert near(page.get_image_bbox("Im1"), bbox) and near(page.get_image_info()[0]["bbox"], bbox)
    log = page.get_bboxlog()
    assert [near(r, bbox) for op, r in log if op == "fill-image"] == [True], log
    assert any(near(r, rect) for op, r in log if op == "fill-text"), (log, rect)
    spans = [s["bbox"] for s in page.get_texttrace() if [c[0] for c in s["chars"]] == [ord(c) for c in "TARGET"]]
    assert len(spans) == 1 and near(spans[0], rect), (spans, rect)
    before = colour_mask(render(saved_path(doc, tmp_path, "before.pdf")), (128, 128, 128), tol=2)
    page.insert_image(bbox, stream=bytes([255, 0, 0, 0, 0, 255]), width=2, height=1)
    after = render(saved_path(doc, tmp_path, "after.pdf"))
    red, blue = colour_mask(after, (255, 0, 0)), colour_mask(after, (0, 0, 255))
    new = red | blue
    assert before.sum() > 1500, before.sum()
    assert (before & new).sum() >= 0.95 * before.sum(), ((before & new).sum(), before.sum())
    assert (new & ~before).sum() <= 0.05 * before.sum(), ((new & ~before).sum(), before.sum())
    red_at, blue_at = np.argwhere(red).mean(axis=0), np.argwhere(blue).mean(axis=0)
    assert red_at[1] < blue_at[1] and abs(red_at[0] - blue_at[0]) < 2, (red_at, blue_at)


@pytest.mark.parametrize("rotate", [0, 90, 180, 270])
def test_free_text_stamps_and_placed_pages_read_upright(rotate, tmp_path):
    # The FreeText's first line starts at the top left of its rectangle as
    # displayed and runs across it: the dark pixels of "WWWW" sit in a wide,
    # low band at the rectangle's top-left corner.
    pdf, _ = page_pdf(b"0 0 612 792", None, rotate)
    doc = _core.open_bytes(pdf)
    page = doc[0]
    box = (50, 50, 250, 150)
    page.add_freetext_annot(box, "WWWW", fontsize=20, fill_color=(1, 1, 1))
    pixels = render(saved_path(doc, tmp_path, "free.pdf"))
    inside = pixels[box[1] + 3:box[3] - 3, box[0] + 3:box[2] - 3]
    rows, cols = np.nonzero(np.all(inside < 100, axis=2))
    print("rotate", rotate, rows.min(), rows.max(), cols.min(), cols.max())
    assert rows.max() < 40 and cols.min() < 10, (rows.min(), rows.max(), cols.min(), cols.max())
    assert cols.max() - cols.min() > 2 * (rows.max() - rows.min())

    # A stamp's appearance box has the displayed width and height; /Matrix
    # turns it onto /Rect.
    page.add_stamp_annot((300, 300, 420, 340))
    with pikepdf.open(io.BytesIO(doc.tobytes())) as pk:
        ap = [a for a in pk.pages[0].Annots if a.Subtype == "/Stamp"][0].AP.N
        bbox = [float(v) for v in ap.BBox]
        assert (bbox[2] - bbox[0], bbox[3] - bbox[1]) == (120, 40), bbox

    # A page placed with show_pdf_page fills the rectangle upright: its red
    # left half on the left as displayed.
    source = _core.open_bytes(textpdf.make_pdf([b"1 0 0 rg 0 0 306 792 re f 0 0 1 rg 306 0 306 792 re f"]))
    target = (450, 400, 550, 600)
    page.show_pdf_page(target, source, 0)
    pixels = render(saved_path(doc, tmp_path, "placed.pdf"))[395:605, 445:555]
    red, blue = colour_mask(pixels, (255, 0, 0)), colour_mask(pixels, (0, 0, 255))
    (ry0, rx0), (ry1, rx1) = np.argwhere(red).min(axis=0), np.argwhere(red).max(axis=0)
    (by0, bx0), (by1, bx1) = np.argwhere(blue).min(axis=0), np.argwhere(blue).max(axis=0)
    assert abs(rx0 - 5) <= 1 and abs(bx1 - 104) <= 1 and abs(rx1 + 1 - bx0) <= 1, (rx0, rx1, bx0, bx1)
    assert abs(ry0 - 5) <= 1 and abs(ry1 - 204) <= 1 and (ry0, ry1) == (by0, by1), (ry0, ry1, by0, by1)


def mapped(m, rect):
    """The rectangle around `rect`'s corners mapped through the 6-tuple `m`."""
    a, b, c, d, e, f = m
    xs, ys = [], []
    for x, y in ((rect[0], rect[1]), (rect[2], rect[1]), (rect[0], rect[3]), (rect[2], rect[3])):
        xs.append(a * x + c * y + e)
        ys.append(b * x + d * y + f)
    return (min(xs), min(ys), max(xs), max(ys))


def product(m, n):
    """`m` applied first, then `n`."""
    a, b, c, d, e, f = m
    A, B, C, D, E, F = n
    return (a * A + b * C, a * B + b * D, c * A + d * C, c * B + d * D, e * A + f * C + E, e * B + f * D + F)


def pixels(pix):
    return np.frombuffer(pix.samples, np.uint8).reshape(pix.height, pix.width, pix.n)


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_rect_matrices_stamps_and_clips_agree_with_what_is_shown(case):
    media, crop, rotate = case
    pdf, shift = page_pdf(media, crop, rotate)
    print("case", case_id(case))
    doc = _core.open_bytes(pdf)
    page = doc[0]
    rect = page.rect()

    # rect() is the page as displayed: the size of a render at 72 dpi, and
    # a clip of it keeps every word.
    full = page.get_pixmap(dpi=72)
    assert rect == page.bound() == (0, 0, full.width, full.height), (rect, full.width, full.height)
    assert (full.x, full.y) == (0, 0)
    words = [w[4] for w in page.get_text("words")]
    assert [w[4] for w in page.get_text("words", clip=rect)] == words and sorted(words) == ["OTHER", "TARGET"]

    # transformation_matrix() then rotation_matrix() take user space into
    # page space: the word's glyph box lands on its search_for box.
    # (The box of a search hit spans the font's em from 0.2 below the
    # baseline to 0.8 above.)
    hit, _ = hit_rect(page)
    ox, oy = shift
    em_box = (200 + ox, 420 + oy - 2.4, 200 + ox + TARGET_WIDTH, 420 + oy + 9.6)
    shown = mapped(product(page.transformation_matrix(), page.rotation_matrix()), em_box)
    assert near(shown, hit), (shown, hit)

    # A clip in page space at 144 dpi gives twice the pixels, each side, of
    # the same clip at 72, and shows what the whole render shows there.
    clip = tuple(float(round(v)) for v in (hit[0] - 2, hit[1] - 2, hit[2] + 2, hit[3] + 2))
    at72, at144 = page.get_pixmap(dpi=72, clip=clip), page.get_pixmap(dpi=144, clip=clip)
    assert (at144.width, at144.height) == (2 * at72.width, 2 * at72.height) == (2 * (clip[2] - clip[0]),
                                                                               2 * (clip[3] - clip[1]))
    assert (at72.x, at72.y, at144.x, at144.y) == (clip[0], clip[1], 2 * clip[0], 2 * clip[1])
    whole = pixels(full)
    assert np.array_equal(pixels(at72), whole[at72.y:at72.y + at72.height, at72.x:at72.x + at72.width])
    assert (pixels(at72) < 100).any()  # the word's ink
    dl = page.get_displaylist()
    assert dl.rect == rect
    assert dl.get_pixmap(dpi=144, clip=clip).samples == at144.samples

    # A clip is cut to the page: one reaching past the bottom right stops
    # at the page's edge.
    over = page.get_pixmap(clip=(rect[2] - 10, rect[3] - 5, rect[2] + 50, rect[3] + 50))
    assert (over.x, over.y, over.width, over.height) == (rect[2] - 10, rect[3] - 5, 10, 5)

    # The SVG has the page's size as displayed.
    svg = page.get_svg_image()
    assert 'width="%g' % rect[2] in svg and 'height="%g' % rect[3] in svg, svg[:300]

    # A stamp's appearance box is the rectangle it was placed at; setting it
    # back leaves the stamp where it is.
    box = (rect[0] + 100, rect[1] + 100, rect[0] + 260, rect[1] + 160)
    stamp = page.add_stamp_annot(box)
    assert near(stamp.apn_bbox(), box), (stamp.apn_bbox(), box)
    before = pixels(page.get_pixmap(dpi=72))
    stamp.set_apn_bbox(stamp.apn_bbox())
    assert near(stamp.apn_bbox(), box)
    assert np.array_equal(pixels(page.get_pixmap(dpi=72)), before)


def test_clips_that_show_nothing_are_refused():
    page = _core.open_bytes(page_pdf(b"0 0 612 792", (100, 100, 512, 692), 90)[0])[0]
    for clip in [(10, 10, 10, 50), (50, 10, 10, 50), (10, 50, 50, 10), (0, 0, float("nan"), 9),
                 (600, 10, 700, 50), (-50, -50, -1, -1)]:
        print("clip", clip)
        with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: clip") as e:
            page.get_pixmap(clip=clip)
        assert isinstance(e.value, ValueError)
