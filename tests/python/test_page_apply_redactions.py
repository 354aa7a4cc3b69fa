"""Page.apply_redactions: the page's Redact annotations are applied, painted
and deleted, and what they covered is gone from the saved file, judged with
poppler-utils, qpdf and PIL on generated and real files."""
import re
import shutil
import subprocess
import zlib

import pytest

import textpdf
from docpdfs import real_pdfs, skip_note
from editpdf import new_doc, saved
from pagewren import _core
from raster_compare import run_reference

TOP = 792  # letter-size pages: top-left y is 792 - PDF y


def top_left(x0, y0, x1, y1):
    """A PDF user-space rectangle in the creators' top-left page space."""
    return (x0, TOP - y1, x1, TOP - y0)


def test_annotations_are_applied_painted_and_deleted(tmp_path):
    doc = new_doc(b"BT /F1 10 Tf 100 700 Td (one two three) Tj ET")
    page = doc[0]
    page.add_redact_annot(top_left(120, 690, 134, 720), fill=(1, 0, 0))
    page.add_rect_annot((10, 10, 50, 50))
    kept = page.annot_xrefs()[1]
    assert doc.can_save_incrementally()
    assert page.apply_redactions() == 1
    assert page.read_contents() == (b"q\nBT\n/F1 10 Tf\n100 700 Td\n[(one )-1556 ( three)] TJ\nET\nQ\n"
                                    b"q\n1 0 0 rg\n120 690 14 30 re\nf\nQ\n")
    assert page.annot_xrefs() == [kept]
    text = page.get_text()
    assert "two" not in text and "one" in text and "three" in text
    assert page.apply_redactions() == 0
    # The original bytes still hold the word: only a full save.
    assert not doc.can_save_incrementally()
    with pytest.raises(_core.PdfSyntaxError, match="^incremental save would keep the redacted content in the original bytes; "
                       "redaction needs a full save$"):
        doc.saveIncr(str(tmp_path / "incr.pdf"))
    assert b"two" not in zlib_inflated(saved(doc, tmp_path).read_bytes())


def zlib_inflated(data):
    """The file with every Flate stream it holds inflated next to it."""
    out = bytearray(data)
    for m in re.finditer(rb"stream\r?\n", data):
        try:
            out += zlib.decompressobj().decompress(data[m.end():])
        except zlib.error:
            pass
    return bytes(out)


def test_without_redactions_nothing_changes(tmp_path):
    doc = new_doc(b"BT /F1 10 Tf 100 700 Td (one two three) Tj ET")
    doc[0].add_rect_annot((10, 10, 50, 50))
    path = tmp_path / "in.pdf"
    doc.save(str(path))
    doc = _core.open(str(path))
    before = doc.tobytes()
    assert doc[0].apply_redactions() == 0
    assert doc.tobytes() == before
    assert doc.can_save_incrementally()
    doc.saveIncr(str(tmp_path / "incr.pdf"))


def test_a_refused_image_changes_nothing():
    jpeg = textpdf.stream_object(b"/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                 b"/ColorSpace /DeviceRGB /Filter /DCTDecode", b"not really a jpeg")
    doc = new_doc(b"BT /F1 10 Tf 10 20 Td (words) Tj ET q 100 0 0 100 0 0 cm /Im0 Do Q",
                  resources=b" /XObject << /Im0 100 0 R >>", objects_extra={100: jpeg})
    doc[0].add_redact_annot(top_left(0, 0, 50, 50))
    before = doc.tobytes()
    with pytest.raises(_core.PdfRedactionError) as info:
        doc[0].apply_redactions()
    assert str(info.value) == ("redaction failed: image 100 0 R under rect cannot be decoded (decode error in "
                               "DCTDecode: invalid JPEG header)")
    assert doc.tobytes() == before
    assert len(doc[0].annot_xrefs()) == 1 and doc.can_save_incrementally()


def test_page_index_past_the_end():
    doc = new_doc(b"")
    page = doc[0]
    doc.delete_page(0)
    with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: page index out of range$"):
        page.apply_redactions()


# ---- leaks, judged with outside tools ----

def run(*args):
    done = subprocess.run(list(args), capture_output=True)
    assert done.returncode == 0, done.stderr.decode("latin-1")
    return done.stdout


def have_tools():
    return all(shutil.which(t) for t in ("pdftotext", "pdfimages", "qpdf"))


def words_with_boxes(path, page=1):
    """pdftotext's words of a page: (text, xmin, ymin, xmax, ymax) in
    top-left points."""
    html = run("pdftotext", "-bbox", "-f", str(page), "-l", str(page), str(path), "-").decode("utf-8", "replace")
    out = []
    for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>',
                         html):
        out.append((m.group(5),) + tuple(float(v) for v in m.group(1, 2, 3, 4)))
    return out


def meets(box, area, margin=0.0):
    return (min(box[2], area[2] + margin) > max(box[0], area[0] - margin)
            and min(box[3], area[3] + margin) > max(box[1], area[1] - margin))


def rgb_image(number, w, h, fill):
    data = zlib.compress(bytes(fill) * (w * h))
    return textpdf.stream_object(b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8 "
                                 b"/ColorSpace /DeviceRGB /Filter /FlateDecode" % (w, h), data)


# A signature drawn with curves whose coordinates are found nowhere else.
SIGNATURE = (b"q 0 0 1 RG 2 w 301.37 205.91 m 310.73 231.17 327.19 188.43 341.57 215.29 c "
             b"352.61 236.83 366.47 199.07 379.91 221.53 c S Q\n")


def test_nothing_covered_is_left_in_the_saved_file(tmp_path):
    if not have_tools():
        pytest.skip("needs pdftotext, pdfimages and qpdf (poppler-utils, qpdf)")
    content = (textpdf.text_at(72, 700, b"Public heading stays") +
               textpdf.text_at(72, 650, b"Secretword1 and Hiddenname2 here") +
               textpdf.text_at(72, 600, b"Footer line stays too") +
               b"q 100 0 0 100 100 400 cm /Im0 Do Q\n"   # covered whole
               b"q 100 0 0 100 300 400 cm /Im1 Do Q\n"   # top half covered
               + SIGNATURE +
               b"q 40 0 0 40 450 200 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x11\x22\x33\x44 EI Q\n")
    doc = new_doc(content, resources=b" /XObject << /Im0 100 0 R /Im1 101 0 R >>",
                  objects_extra={100: rgb_image(100, 16, 16, (0xC1, 0xC2, 0xC3)),
                                 101: rgb_image(101, 100, 100, (0xD1, 0xD2, 0xD3))})
    src = tmp_path / "in.pdf"
    doc.save(str(src))
    before = words_with_boxes(src)
    secret = [w for w in before if w[0] in ("Secretword1", "Hiddenname2")]
    assert len(secret) == 2
    areas = [(w[1], w[2] + 2, w[3], w[4] - 2) for w in secret]   # top-left space
    areas += [top_left(95, 395, 205, 505), top_left(290, 450, 410, 510), top_left(295, 180, 390, 245),
              top_left(440, 190, 500, 250)]
    page = doc[0]
    for area in areas:
        page.add_redact_annot(area)
    assert page.apply_redactions() == len(areas)
    out = saved(doc, tmp_path)

    text = run("pdftotext", str(out), "-").decode()
    assert "Secretword1" not in text and "Hiddenname2" not in text
    assert "and" in text and "here" in text
    # Every word away from the areas is where it was.
    after = words_with_boxes(out)
    far = [w for w in before if not any(meets(w[1:], a, 3) for a in areas)]
    assert far and all(any(w[0] == v[0] and max(abs(p - q) for p, q in zip(w[1:], v[1:])) < 0.5 for v in after)
                       for w in far), (far, after)
    assert not any(meets(w[1:], a) for w in after for a in areas[:2])

    listing = run("pdfimages", "-list", str(out)).decode().splitlines()[2:]
    assert [line.split()[3:5] for line in listing] == [["100", "100"]]   # the partly covered image alone
    run("pdfimages", "-png", str(out), str(tmp_path / "img"))
    from PIL import Image
    import numpy
    pixels = numpy.asarray(Image.open(tmp_path / "img-000.png").convert("RGB"))
    assert not pixels[:50].any()   # rows under the area (PDF y 450..500 of the image's 400..500)
    assert (pixels[50:] == (0xD1, 0xD2, 0xD3)).all()

    qdf = tmp_path / "qdf.pdf"
    run("qpdf", "--qdf", "--object-streams=disable", str(out), str(qdf))
    data = qdf.read_bytes()
    for leftover in (b"Secretword1", b"Hiddenname2", b"301.37", b"341.57", b"379.91", b"\x11\x22\x33\x44",
                     b"\xC1\xC2\xC3"):
        assert leftover not in data, leftover
    assert b"Public heading stays" in data and b"Footer line stays too" in data


@pytest.mark.real_files
def test_real_files(tmp_path):
    if not have_tools():
        pytest.skip("needs pdftotext, pdfimages and qpdf (poppler-utils, qpdf)")
    files = real_pdfs(tmp_path, limit=3)
    if not files:
        pytest.skip(skip_note())
    judged = 0
    for number, path in enumerate(files):
        before = words_with_boxes(path)
        # Three words of the first page that appear on it once, covered in
        # the middle of their boxes.
        counts = {}
        for w in before:
            counts[w[0]] = counts.get(w[0], 0) + 1
        chosen = [w for w in before if counts[w[0]] == 1 and len(w[0]) >= 5 and w[0].isalpha()][:3]
        if not chosen:
            continue
        doc = _core.open(str(path))
        page = doc[0]
        # pdftotext's boxes are in points from the top-left corner of the
        # crop box, the creators' from that of the media box.
        if page.rotation() != 0 or page.cropbox() != page.mediabox():
            continue
        areas = []
        for w in chosen:
            h = w[4] - w[2]
            areas.append((w[1] + 0.5, w[2] + 0.3 * h, w[3] - 0.5, w[4] - 0.3 * h))
        for a in areas:
            page.add_redact_annot(a)
        try:
            assert page.apply_redactions() == len(areas)
        except _core.PdfRedactionError:
            continue   # an image under an area that cannot be blanked; test_a_refused_image covers it
        out = saved(doc, tmp_path, "out%d.pdf" % number)
        after = words_with_boxes(out)
        assert not any(meets(w[1:], a) and w[0] == c[0] for w in after for a, c in zip(areas, chosen)), path
        text = run("pdftotext", "-f", "1", "-l", "1", str(out), "-").decode("utf-8", "replace")
        for c in chosen:
            assert c[0] not in text, (path, c)
        far = [w for w in before if not any(meets(w[1:], a, 3) for a in areas)]
        missing = [w for w in far if not any(w[0] == v[0] and max(abs(p - q) for p, q in zip(w[1:], v[1:])) < 0.5
                                             for v in after)]
        assert not missing, (path, missing[:5])
        judged += 1
    if not judged:
        pytest.skip("no real file had words to redact")


# ---- what a redaction must leave as it was, judged with outside tools ----

def rendered(path, page=1):
    """The page rendered in grey at 72 dpi (one pixel a point), as an array."""
    from PIL import Image
    import numpy
    prefix = str(path) + "-p%d" % page
    done = run_reference(["pdftoppm", "-r", "72", "-gray", "-f", str(page), "-l", str(page), "-singlefile", "-png",
                         str(path), prefix], capture_output=True)
    assert done.returncode == 0, done.stderr.decode("latin-1")
    return numpy.asarray(Image.open(prefix + ".png")).astype(int)


def outside(pixels, areas, margin=2):
    """A mask of the pixels farther than `margin` from every area (top-left
    points)."""
    import numpy
    keep = numpy.ones(pixels.shape, dtype=bool)
    for x0, y0, x1, y1 in areas:
        keep[max(0, int(y0) - margin):int(y1) + margin + 1, max(0, int(x0) - margin):int(x1) + margin + 1] = False
    return keep


def inside(areas, margin=1):
    """Index ranges of the pixels well inside each area (top-left points)."""
    return [(slice(int(y0) + margin + 1, int(y1) - margin), slice(int(x0) + margin + 1, int(x1) - margin))
            for x0, y0, x1, y1 in areas]


def test_fills_land_on_the_word_when_the_content_leaves_a_cm_behind(tmp_path):
    if not have_tools():
        pytest.skip("needs pdftotext, pdfimages and qpdf (poppler-utils, qpdf)")
    # As some producers write it: the page's y axis turned down by a cm
    # that no q ... Q encloses, then text and a square in that space.
    doc = new_doc(b"1 0 0 -1 0 792 cm BT /F1 12 Tf 1 0 0 -1 100 100 Tm (keep secret keep) Tj ET "
                  b"0 g 300 300 60 60 re f")
    src = tmp_path / "in.pdf"
    doc.save(str(src))
    word = [w for w in words_with_boxes(src) if w[0] == "secret"][0]
    area = word[1:]
    doc[0].add_redact_annot(area)
    assert doc[0].apply_redactions() == 1
    out = saved(doc, tmp_path)
    text = run("pdftotext", str(out), "-").decode()
    assert "secret" not in text and text.count("keep") == 2
    before, after = rendered(src), rendered(out)
    for rows, cols in inside([area]):
        assert (after[rows, cols] == 0).all()
    keep = outside(before, [area])
    assert (before[keep] == after[keep]).all()
    assert (after[301:359, 301:359] == 0).all()   # the square, where it was


def test_glyphs_on_neighbouring_lines_stay(tmp_path):
    if not have_tools():
        pytest.skip("needs pdftotext, pdfimages and qpdf (poppler-utils, qpdf)")
    # A font whose ascent and descent would make text boxes 1.4 em high
    # (they are held to 1.2 em), on lines 1.1 em apart: the box of a word
    # reaches into the lines around it.
    descriptor = (b"<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [-166 -400 1000 1000] "
                  b"/ItalicAngle 0 /Ascent 1000 /Descent -400 /CapHeight 718 /StemV 88 >>")
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FontDescriptor 101 0 R >>"
    content = (b"BT /F2 10 Tf 100 711 Td (alpha beta gamma) Tj 0 -11 Td (delta secret omega) Tj "
               b"0 -11 Td (kappa lambda sigma) Tj ET")
    doc = _core.open_bytes(textpdf.make_pdf([content], font_objects={"F2": 100},
                                            objects_extra={100: font, 101: descriptor}))
    src = tmp_path / "in.pdf"
    doc.save(str(src))
    page = doc[0]
    box = page.search_for("secret")[0]
    assert box[3] - box[1] == pytest.approx(12)   # 1.2 em
    page.add_redact_annot(box)
    assert page.apply_redactions() == 1
    out = saved(doc, tmp_path)
    before = [w for w in words_with_boxes(src) if w[0] != "secret"]
    after = words_with_boxes(out)
    assert [w[0] for w in after] == [w[0] for w in before]
    assert all(max(abs(p - q) for p, q in zip(w[1:], v[1:])) < 0.5 for w, v in zip(before, after))


def test_pages_sharing_a_header_form_keep_it(tmp_path):
    if not have_tools():
        pytest.skip("needs pdftotext, pdfimages and qpdf (poppler-utils, qpdf)")
    header = textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                   b"/Resources << /Font << /F1 3 0 R >> >>",
                                   textpdf.text_at(72, 750, b"Confidential header line"))
    pages = [b"/Hd Do\n" + textpdf.text_at(72, 600, b"Body of page %d" % n) for n in (1, 2, 3)]
    doc = _core.open_bytes(textpdf.make_pdf(pages, resources=b" /XObject << /Hd 100 0 R >>",
                                            objects_extra={100: header}))
    src = tmp_path / "in.pdf"
    doc.save(str(src))
    word = [w for w in words_with_boxes(src) if w[0] == "Confidential"][0]
    doc[0].add_redact_annot(word[1:])
    assert doc[0].apply_redactions() == 1
    out = saved(doc, tmp_path)
    first = run("pdftotext", "-f", "1", "-l", "1", str(out), "-").decode()
    assert "Confidential" not in first and "header line" in first and "Body of page 1" in first
    for n in (2, 3):
        assert (run("pdftotext", "-f", str(n), "-l", str(n), str(out), "-") ==
                run("pdftotext", "-f", str(n), "-l", str(n), str(src), "-"))
        assert (rendered(out, n) == rendered(src, n)).all()


def test_a_scanned_page_a_quarter_covered(tmp_path):
    if not have_tools():
        pytest.skip("needs pdftotext, pdfimages and qpdf (poppler-utils, qpdf)")
    import io
    import numpy
    from PIL import Image
    ys, xs = numpy.mgrid[0:200, 0:200]
    scan = numpy.stack([xs, ys, (xs + ys) // 2], axis=-1).astype(numpy.uint8)
    jpeg = io.BytesIO()
    Image.fromarray(scan, "RGB").save(jpeg, "JPEG", quality=95)
    decoded = numpy.asarray(Image.open(io.BytesIO(jpeg.getvalue())).convert("RGB")).astype(int)
    image = textpdf.stream_object(b"/Type /XObject /Subtype /Image /Width 200 /Height 200 /BitsPerComponent 8 "
                                  b"/ColorSpace /DeviceRGB /Filter /DCTDecode", jpeg.getvalue())
    doc = _core.open_bytes(textpdf.make_pdf([b"q 400 0 0 400 0 0 cm /Im0 Do Q"], mediabox=b"0 0 400 400",
                                            resources=b" /XObject << /Im0 100 0 R >>", objects_extra={100: image}))
    doc[0].add_redact_annot((0, 0, 200, 200))   # the upper left quarter
    assert doc[0].apply_redactions() == 1
    out = saved(doc, tmp_path)
    run("pdfimages", "-png", str(out), str(tmp_path / "img"))
    pixels = numpy.asarray(Image.open(tmp_path / "img-000.png").convert("RGB")).astype(int)
    assert pixels.shape == (200, 200, 3)
    # Stored back as a JPEG made with the source's tables: the quarter black
    # (the blocks along its edge take a little of their neighbours' colour),
    # the rest as the source showed it, within what a second encoding costs.
    assert pixels[:96, :96].max() < 24
    assert numpy.abs(pixels[104:] - decoded[104:]).mean() < 2
    assert numpy.abs(pixels[:96, 104:] - decoded[:96, 104:]).mean() < 2


def test_a_far_shading_stays(tmp_path):
    if not have_tools():
        pytest.skip("needs pdftotext, pdfimages and qpdf (poppler-utils, qpdf)")
    # A background gradient over the page, clipped by a path that is no
    # rectangle, and a 6 x 6 area 300 points away from where it paints.
    shading = (b" /Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 612 0] "
               b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [0.9] /N 1 >> >> >>")
    doc = new_doc(b"q 0 0 m 300 0 l 300 300 l 0 400 l h W n /Sh0 sh Q " + textpdf.text_at(400, 700, b"secret"),
                  resources=shading)
    src = tmp_path / "in.pdf"
    doc.save(str(src))
    area = top_left(500, 700, 506, 706)
    doc[0].add_redact_annot(area)
    assert doc[0].apply_redactions() == 1
    assert b"/Sh0 sh" in doc[0].read_contents()
    out = saved(doc, tmp_path)
    before, after = rendered(src), rendered(out)
    keep = outside(before, [area])
    assert (before[keep] == after[keep]).all()


def test_annotations_over_an_area_go_with_their_text(tmp_path):
    if not have_tools():
        pytest.skip("needs pdftotext, pdfimages and qpdf (poppler-utils, qpdf)")
    doc = new_doc(textpdf.text_at(72, 700, b"Name on the form"))
    page = doc[0]
    page.add_widget((150, 80, 300, 100), "Name", 7, "Filled By Someone")   # a text field
    page.add_freetext_annot((150, 110, 300, 130), "Private remark")
    page.add_stamp_annot((150, 140, 300, 180))
    page.add_rect_annot((400, 400, 450, 450))
    kept = page.annot_xrefs()[-1]
    page.add_redact_annot((140, 70, 320, 190))
    assert page.apply_redactions() == 1
    assert page.annot_xrefs() == [kept]
    out = saved(doc, tmp_path)
    qdf = tmp_path / "qdf.pdf"
    run("qpdf", "--qdf", "--object-streams=disable", str(out), str(qdf))
    data = qdf.read_bytes()
    assert b"Filled By Someone" not in data and b"Private remark" not in data
    assert b"/Stamp" not in data and b"/FreeText" not in data
