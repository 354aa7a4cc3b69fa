"""Images and content streams from Python: JPEG passthrough and raw RGB
insertion, replacing and blanking images in place, joining, wrapping and
retargeting /Contents, reading them back; hostile bytes and object numbers
leave the document unchanged. Saved files are checked with qpdf, pdfimages
and pdftoppm."""
import io
import re
import shutil
import subprocess
import zlib

import pytest

import textpdf
from editpdf import content_numbers, last_content, new_doc, saved
from pagewren import _core
from raster_compare import run_reference

Image = pytest.importorskip("PIL.Image")


def jpeg(mode="RGB", size=(640, 480), color=(200, 30, 30)):
    buf = io.BytesIO()
    Image.new(mode, size, color).save(buf, "JPEG", quality=80)
    return buf.getvalue()


def image_dict(doc, page=0, name="Img0"):
    resources = doc.xref_get_key(doc[page].xref, "Resources")
    num = int(re.search(r"/%s (\d+) 0 R" % name, resources).group(1))
    return num, doc.xref_object(num)


def state(doc):
    """What hostile calls must leave alone: the object count and the page."""
    return doc.xref_length(), doc.xref_object(doc[0].xref)


def test_jpeg_is_embedded_unchanged(tmp_path):
    data = jpeg()
    doc = new_doc()
    assert doc[0].insert_image((0, 0, 320, 240), stream=data) is None
    num, text = image_dict(doc)
    for entry in ("/Subtype /Image", "/Width 640", "/Height 480", "/ColorSpace /DeviceRGB", "/Filter /DCTDecode",
                  "/BitsPerComponent 8", "/Length %d" % len(data)):
        assert entry in text
    assert "/Decode" not in text
    assert last_content(doc).decode().splitlines() == ["q", "320 0 0 240 0 552 cm", "/Img0 Do", "Q"]
    path = saved(doc, tmp_path)
    if shutil.which("pdfimages"):
        subprocess.run(["pdfimages", "-j", str(path), str(tmp_path / "img")], check=True)
        assert (tmp_path / "img-000.jpg").read_bytes() == data


@pytest.mark.parametrize("mode, color, space, decode", [
    ("CMYK", (0, 255, 255, 0), "/DeviceCMYK", True),
    ("L", 128, "/DeviceGray", False),
])
def test_jpeg_colour_spaces(mode, color, space, decode):
    doc = new_doc()
    doc[0].insert_image((0, 0, 10, 10), stream=jpeg(mode, (8, 8), color), width=10)  # one size: still JPEG
    _, text = image_dict(doc)
    assert "/ColorSpace " + space in text
    assert ("/Decode [1 0 1 0 1 0 1 0]" in text) == decode


def test_raw_rgb_and_second_image(tmp_path):
    doc = new_doc()
    page = doc[0]
    page.insert_image((0, 0, 10, 10), stream=bytes(300), width=10, height=10)
    page.insert_image((20, 20, 10, 10), stream=bytearray(b"\xff\x00\x00" * 4), width=2, height=2, oc=0)
    num, text = image_dict(doc)
    assert "/Filter /FlateDecode" in text and "/ColorSpace /DeviceRGB" in text and "/OC" not in text
    assert doc.xref_stream(num) == bytes(300)
    assert last_content(doc).decode().splitlines()[1] == "10 0 0 10 10 772 cm"  # normalised
    assert image_dict(doc, name="Img1")[0] != num
    path = saved(doc, tmp_path)
    if shutil.which("pdftoppm"):
        ppm = run_reference(["pdftoppm", "-r", "72", str(path)], capture_output=True, check=True).stdout
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
        at = m.end() + (5 * int(m.group(1)) + 5) * 3
        assert max(ppm[at:at + 3]) <= 2  # black


def test_image_optional_content():
    doc = new_doc(objects_extra={100: b"<< /Type /OCG /Name (L) >>"})
    doc[0].insert_image((0, 0, 10, 10), stream=jpeg(size=(4, 4)), oc=100)
    assert "/OC 100 0 R" in image_dict(doc)[1]


def cut_inside_sof(data):
    sof = re.search(rb"\xff[\xc0-\xc2]", data).start()
    return data[:sof + 7]


def sof_length_past_end(data):
    sof = re.search(rb"\xff[\xc0-\xc2]", data).start()
    return data[:sof + 2] + b"\xff\xf0" + data[sof + 4:sof + 12]


@pytest.mark.parametrize("kwargs, exc, text", [
    (dict(stream=b"GIF89a not a jpeg"), _core.PdfUnsupportedError, "insert_image: not a parseable JPEG"),
    (dict(stream=b"\xff\xd8\xff"), _core.PdfUnsupportedError, "insert_image: not a parseable JPEG"),
    (dict(stream=cut_inside_sof(jpeg())), _core.PdfUnsupportedError, "insert_image: not a parseable JPEG"),
    (dict(stream=sof_length_past_end(jpeg())), _core.PdfUnsupportedError, "insert_image: not a parseable JPEG"),
    (dict(stream=bytes(299), width=10, height=10), _core.PdfUnsupportedError,
     "unsupported: insert_image: RGB buffer length != width*height*3"),
    (dict(stream=b"", width=0, height=5), _core.PdfUnsupportedError,
     "insert_image: image width and height must be positive"),
    (dict(stream=jpeg(size=(4, 4)), oc=3), ValueError, "bad optional content: 'oc'"),
    (dict(stream=jpeg(size=(4, 4)), oc=999), RuntimeError, "bad xref"),
    (dict(stream="text"), TypeError, None),
    (dict(stream=b"", width=-1, height=1), OverflowError, None),
])
def test_bad_images_change_nothing(kwargs, exc, text):
    doc = new_doc()
    before = state(doc)
    with pytest.raises(exc) as info:
        doc[0].insert_image((0, 0, 10, 10), **kwargs)
    if text:
        assert text in str(info.value)
    assert state(doc) == before


def jpeg_header_variants():
    """A 12-bit and a zero-height frame header, patched into a real JPEG."""
    data = bytearray(jpeg(size=(4, 4)))
    sof = re.search(rb"\xff[\xc0-\xc2]", data).start()
    twelve = bytearray(data)
    twelve[sof + 4] = 12
    flat = bytearray(data)
    flat[sof + 5:sof + 7] = b"\x00\x00"
    return bytes(twelve), bytes(flat)


def test_jpeg_precision_and_size_checks():
    twelve, flat = jpeg_header_variants()
    doc = new_doc()
    with pytest.raises(_core.PdfUnsupportedError, match="insert_image: only 8-bit JPEG is supported"):
        doc[0].insert_image((0, 0, 1, 1), stream=twelve)
    with pytest.raises(_core.PdfUnsupportedError, match="insert_image: image width and height must be positive"):
        doc[0].insert_image((0, 0, 1, 1), stream=flat)
    with pytest.raises(_core.PdfUnsupportedError, match="replace_image: only 8-bit JPEG is supported"):
        _core.open_bytes(textpdf.make_pdf([b"/Im1 Do"], images=True))[0].replace_image("Im1", stream=twelve)


# ---------------------------------------------------------------------------
# replace_image, delete_image


def image_doc():
    return _core.open_bytes(textpdf.make_pdf([b"q 10 0 0 10 0 0 cm /Im1 Do Q"], images=True))


@pytest.mark.parametrize("target", ["Im1", "4", "+4", "0004"])
def test_replace_and_delete_in_place(target):
    doc = image_doc()
    count = doc.xref_length()
    data = jpeg("CMYK", (6, 5), (0, 0, 0, 255))
    doc[0].replace_image(target, stream=data)
    text = doc.xref_object(4)
    for entry in ("/Width 6", "/Height 5", "/ColorSpace /DeviceCMYK", "/Decode [1 0 1 0 1 0 1 0]",
                  "/Filter /DCTDecode"):
        assert entry in text
    doc[0].delete_image(target)
    text = doc.xref_object(4)
    assert "/Width 1" in text and "/ColorSpace /DeviceGray" in text and "/Filter" not in text
    assert doc.xref_stream(4) == b"\xff"
    assert doc.xref_length() == count
    assert doc[0].read_contents() == b"q 10 0 0 10 0 0 cm /Im1 Do Q"


@pytest.mark.parametrize("call, exc, text", [
    (lambda p: p.delete_image("1"), _core.PdfUnsupportedError, "delete_image: xref is not an image XObject"),
    (lambda p: p.delete_image("5"), _core.PdfUnsupportedError, "delete_image: xref is not an image XObject"),
    (lambda p: p.replace_image("3", stream=jpeg(size=(2, 2))), _core.PdfUnsupportedError,
     "replace_image: xref is not an image XObject"),
    (lambda p: p.delete_image("0"), _core.PdfSyntaxError, "invalid argument: bad xref"),
    (lambda p: p.delete_image("99999"), _core.PdfSyntaxError, "invalid argument: bad xref"),
    (lambda p: p.delete_image("-4"), _core.PdfUnsupportedError, "image name not found in /XObject"),
    (lambda p: p.delete_image("Im9"), _core.PdfUnsupportedError, "image name not found in /XObject"),
    (lambda p: p.replace_image("Im1", stream=b"\xff\xd8\xff\xc0\x00\x11\x08"), _core.PdfUnsupportedError,
     "replace_image: not a parseable JPEG"),
    (lambda p: p.replace_image("Im1", stream=bytearray(jpeg())), TypeError, "bytearray"),
    (lambda p: p.delete_image(4), TypeError, "'int' object is not an instance of 'str'"),
])
def test_bad_image_targets_change_nothing(call, exc, text, tmp_path):
    doc = image_doc()
    before = state(doc), doc.xref_object(1), doc.xref_object(4)
    with pytest.raises(exc, match=re.escape(text)):
        call(doc[0])
    assert (state(doc), doc.xref_object(1), doc.xref_object(4)) == before
    again = _core.open(str(saved(doc, tmp_path)))
    assert again.page_count == 1


def test_image_names_need_the_page_own_resources():
    data = textpdf.make_pdf([b""], images=True)
    # The resources moved up to the page tree root: names no longer resolve.
    data = data.replace(b"/Resources <<", b"/Foo <<", 1).replace(b"/Count 1", b"/Count 1 /Resources << >>")
    doc = _core.open_bytes(data)
    with pytest.raises(_core.PdfUnsupportedError, match="page has no /Resources"):
        doc[0].delete_image("Im1")
    doc[0].delete_image("4")
    assert doc.xref_stream(4) == b"\xff"


# ---------------------------------------------------------------------------
# Contents


def three_streams(middle=b"", filter_b=False, b_stream=None):
    b_data = zlib.compress(b"B") if filter_b else b"B"
    b_stream = b_stream or textpdf.stream_object(b"/Filter /FlateDecode" if filter_b else b"", b_data)
    return _core.open_bytes(textpdf.assemble({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R 6 0 R 9] "
           b"/Resources << /Font << /F1 7 0 R >> >> >>",
        4: textpdf.stream_object(b"", b"BT /F1 12 Tf 72 700 Td (A) Tj ET"),
        5: textpdf.stream_object(b"", middle),
        6: b_stream,
        7: textpdf.font_dict("Helvetica"),
    }))


def test_get_and_read_contents():
    doc = three_streams(filter_b=True)
    page = doc[0]
    assert page.get_contents() == [4, 5, 6]
    assert page.read_contents() == b"BT /F1 12 Tf 72 700 Td (A) Tj ET\n\nB"
    q = new_doc()
    a, b = q.get_new_xref(), None
    q.update_object(a, "<< /Length 1 >>")
    q.update_stream(a, b"q")
    b = q.get_new_xref()
    q.update_object(b, "<< /Length 1 >>")
    q.update_stream(b, b"Q")
    q.update_object(q[0].xref, q.xref_object(q[0].xref).replace("/Contents 6 0 R", "/Contents [%d 0 R %d 0 R]" % (a, b)))
    assert q[0].read_contents() == b"q\nQ"


def test_clean_and_wrap(tmp_path):
    for op, expected in (("clean_contents", b"%s\n\nB"), ("wrap_contents", b"q\n%s\n\nB\nQ\n")):
        doc = three_streams()
        text = doc[0].get_text()
        first = doc.xref_stream(4)
        count = doc.xref_length()
        getattr(doc[0], op)()
        numbers = content_numbers(doc)
        assert len(numbers) == 1 and numbers[0] == count
        assert doc.xref_stream(numbers[0]) == expected % first
        assert doc[0].get_text() == text
        assert doc.xref_stream(4) == first  # old streams stay
        saved(doc, tmp_path)
    doc = new_doc(b"x")
    doc[0].clean_contents(1, 2, key="ignored")
    doc[0].wrap_contents()
    doc[0].wrap_contents()
    assert last_content(doc) == b"q\nq\nx\nQ\n\nQ\n"
    with pytest.raises(TypeError):
        doc[0].wrap_contents(1)


def test_damaged_content_fails_and_keeps_the_page():
    doc = three_streams(b_stream=textpdf.stream_object(b"/Filter /FlateDecode", b"not deflate data"))
    for op in ("clean_contents", "wrap_contents"):
        before = state(doc), doc[0].get_contents()
        with pytest.raises(_core.PdfError):
            getattr(doc[0], op)()
        assert (state(doc), doc[0].get_contents()) == before
    assert doc[0].read_contents() == b"BT /F1 12 Tf 72 700 Td (A) Tj ET\n"  # the unreadable one left out


def test_set_contents():
    doc = three_streams()
    doc[0].set_contents(5)
    assert doc[0].get_contents() == [5]
    for xref, text in ((0, "invalid argument: bad xref"), (10 ** 6, "invalid argument: bad xref"),
                       (7, "invalid argument: xref is no stream")):
        with pytest.raises(_core.PdfSyntaxError, match=re.escape(text)):
            doc[0].set_contents(xref)
    assert doc[0].get_contents() == [5]


def test_content_edits_release_the_interpreter_lock(runs_without_gil):
    # About 56 MB of content: joining it takes long enough to tell.
    body = b"0 0 m 1 1 l S\n" * 4_000_000
    doc = new_doc(body)
    runs_without_gil(doc[0].clean_contents)
    assert last_content(doc) == body
