"""Page resource listings (fonts, images, XObjects), the bounding-box log and
the text trace."""
import pytest

from pagewren import _core
from textpdf import make_pdf as text_pdf
from textpdf import assemble, text_at


def page_with(resources, *extra):
    """Page 3 with the given /Resources (bytes, or None for none); `extra`
    objects are numbered from 4."""
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]"
            + (b" /Resources " + resources if resources is not None else b"") + b" >>", *extra]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return _core.open_bytes(bytes(out))[0]


RESOURCES = (b"<< /Font << /F1 4 0 R /F 5 0 R >> "
             b"/XObject << /Im2 6 0 R /Im10 7 0 R /Fm 8 0 R /Dup 6 0 R >> >>")
OBJECTS = (
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    b"<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor << /FontFile2 9 0 R >> >>",
    b"<< /Subtype /Image /Width 2 /Height 3 /BitsPerComponent 8 /SMask 7 0 R "
    b"/ColorSpace [/ICCBased 9 0 R] /Filter [/FlateDecode] /Length 0 >>\nstream\n\nendstream",
    b"<< /Subtype /Image /Width 2.5 /Height 3 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length 0 >>\n"
    b"stream\n\nendstream",
    b"<< /Subtype /Form /BBox [0 0 100] /Matrix [2 0 0 2 5 6] /Length 0 >>\nstream\n\nendstream",
    b"<< /N 3 /Alternate /DeviceRGB /Length 0 >>\nstream\n\nendstream",
)


def test_listings_in_name_order():
    page = page_with(RESOURCES, *OBJECTS)
    assert page.get_fonts() == [
        (5, "ttf", "TrueType", "Arial", "F", "", 3),
        (4, "n/a", "Type1", "Helvetica", "F1", "WinAnsiEncoding", 3),
    ]
    # Dup names the same object as Im2 and comes first in byte order.
    assert page.get_images() == [
        (6, 7, 2, 3, 8, "ICCBased", "DeviceRGB", "Dup", "FlateDecode", 3),
        (7, 0, 0, 3, 8, "DeviceGray", "", "Im10", "", 3),
    ]
    assert page.get_xobjects() == [
        (6, "Dup", "Image", (0.0, 0.0, 1.0, 1.0), (1.0, 0.0, 0.0, 1.0, 0.0, 0.0), 3),
        (8, "Fm", "Form", (0.0, 0.0, 100.0, 0.0), (2.0, 0.0, 0.0, 2.0, 5.0, 6.0), 3),
        (7, "Im10", "Image", (0.0, 0.0, 1.0, 1.0), (1.0, 0.0, 0.0, 1.0, 0.0, 0.0), 3),
    ]


@pytest.mark.parametrize("resources", [None, b"<< >>", b"<< /Font 7 /XObject [1 2] >>"])
def test_listings_of_pages_without_usable_resources(resources):
    page = page_with(resources)
    assert (page.get_fonts(), page.get_images(), page.get_xobjects()) == ([], [], [])


@pytest.mark.parametrize("method", ["get_fonts", "get_images"])
def test_full_must_be_a_bool(method):
    page = page_with(RESOURCES, *OBJECTS)
    call = getattr(page, method)
    assert call(False) == call()
    with pytest.raises(TypeError, match="'int' object is not an instance of 'bool'") as info:
        call(1)
    assert info.value.__notes__ == ["while processing 'full'"]


def test_full_image_listing_looks_into_forms():
    # Form 8 draws image 9 and form 10, which draws image 11 and form 8 again
    # (a cycle); image 6 sits on the page and in form 10 both.
    image = (b"<< /Subtype /Image /Width %d /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length 0 >>\n"
             b"stream\n\nendstream")
    objects = (
        b"<< >>", b"<< >>",
        image % 6,
        b"<< /Type /Font >>",
        b"<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /A 9 0 R /F 10 0 R >> >> /Length 0 >>\n"
        b"stream\n\nendstream",
        image % 9,
        b"<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /B 11 0 R /Back 8 0 R /Again 6 0 R >> >> "
        b"/Length 0 >>\nstream\n\nendstream",
        image % 11,
    )
    page = page_with(b"<< /XObject << /Im 6 0 R /Fm 8 0 R >> >>", *objects)
    assert [(i[0], i[2], i[7], i[9]) for i in page.get_images(full=True)] == [
        (6, 6, "Im", 3), (9, 9, "A", 8), (11, 11, "B", 10)]
    assert [i[0] for i in page.get_images()] == [6]


def test_methods_without_arguments_refuse_them():
    page = page_with(RESOURCES, *OBJECTS)
    for call in (page.get_xobjects, page.get_texttrace):
        with pytest.raises(TypeError):
            call(1)


def text_and_image_page():
    pdf = text_pdf([text_at(72, 720, b"Hello World") + b"q 100 0 0 50 72 500 cm /Im1 Do Q"], images=True)
    return _core.open_bytes(pdf)[0]


def test_bboxlog_ignores_any_arguments():
    page = text_and_image_page()
    log = page.get_bboxlog()
    assert [op for op, _ in log] == ["fill-text", "fill-image"]
    assert log[1][1] == (72.0, 242.0, 172.0, 292.0)
    assert all(len(bbox) == 4 and all(isinstance(v, float) for v in bbox) for _, bbox in log)
    assert page.get_bboxlog(1, "two", three=3) == log


def test_texttrace_dicts():
    page = text_and_image_page()
    trace = page.get_texttrace()
    assert len(trace) == 1
    span = trace[0]
    assert list(span) == ["dir", "font", "wmode", "flags", "bidi_lvl", "bidi_dir", "ascender", "descender",
                          "colorspace", "color", "size", "opacity", "type", "bbox", "seqno", "layer", "chars"]
    assert (span["bidi_lvl"], span["bidi_dir"], span["layer"]) == (0, 0, "")
    assert span["font"] == "Helvetica"
    assert span["size"] == 12.0
    assert span["dir"] == (1.0, 0.0)
    assert len(span["color"]) == 3
    assert "".join(chr(c[0]) for c in span["chars"]) == "Hello World"
    ucs, gid, origin, bbox = span["chars"][0]
    assert isinstance(gid, int) and len(origin) == 2 and len(bbox) == 4
    assert origin[0] == 72.0


def test_trace_and_log_release_the_interpreter_lock(runs_without_gil):
    ops = [b"BT /F1 1 Tf 1.1 TL %d 785 Td\n" % (5 + 65 * c) + b"".join(
        b"(c%d line %d of a long page with many words on it and then some more) '\n" % (c, i) for i in range(700))
        + b"ET\n" for c in range(9)]
    page = _core.open_bytes(text_pdf([b"".join(ops)]))[0]
    # The log is quick to make: its page shows each line in four pieces, which
    # the log joins into one entry a line.
    log_ops = [b"BT /F1 0.5 Tf 0.55 TL %d 785 Td\n" % (5 + 65 * c) + b"".join(
        b"(c%d line %d of a) ' (long page with) Tj (many words on it) Tj (and then some more) Tj\n" % (c, i)
        for i in range(1400)) + b"ET\n" for c in range(9)]
    log_page = _core.open_bytes(text_pdf([b"".join(log_ops)]))[0]
    assert len(runs_without_gil(log_page.get_bboxlog)) == 12600
    assert runs_without_gil(page.get_texttrace)[0]["font"] == "Helvetica"


def test_names_that_are_not_utf8_come_back_as_text():
    # Font, image, marked-content and annotation names are bytes of the file;
    # one that is not UTF-8 must not fail the whole call.
    img = b"\xff\x00\x00" * 4
    content = (b"q 10 0 0 10 50 50 cm /Im#8A Do Q BT /F#8E 12 Tf 20 150 Td (Hi) Tj ET "
               b"/OC /oc#8A BDC 0 0 5 5 re f EMC")
    doc = _core.open_bytes(assemble({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [7 0 R]"
           b" /Resources << /Font << /F#8E 5 0 R >> /XObject << /Im#8A 6 0 R >> /Properties << /oc#8A 8 0 R >> >> >>",
        4: b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helveti#8Ea >>",
        6: b"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB"
           b" /Length 12 >>\nstream\n" + img + b"\nendstream",
        7: b"<< /Type /Annot /Subtype /Link#8A /Rect [0 0 20 20] /NM /x#8A >>",
        8: b"<< /Type /OCG /Name /L#8A >>",
        9: b"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRG#81"
           b" /Length 12 >>\nstream\n" + img + b"\nendstream",
    }))
    page = doc[0]
    assert [span["font"] for span in page.get_texttrace()] == ["Helveti\ufffda"]
    assert len(page.get_image_info()) == 1 and len(page.get_image_rects()) == 1
    assert doc.page_annot_xrefs(0) == [(7, "Link\ufffd", "")]
    assert doc.extract_image(9)["colorspace"] == "DeviceRG\ufffd"
