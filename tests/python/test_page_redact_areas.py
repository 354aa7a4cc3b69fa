"""The content filter of redaction through its internal page entry: text
under an area is gone from the page's text, an image that cannot be blanked
raises PdfRedactionError and leaves the document as it was."""
import pytest

import textpdf
from editpdf import saved
from pagewren import _core


def test_a_covered_word_leaves_the_text(tmp_path):
    doc = _core.open_bytes(textpdf.make_pdf([b"BT /F1 10 Tf 100 700 Td (one two three) Tj ET"]))
    assert doc[0]._redact_areas([(120, 690, 134, 720)]) is None
    assert doc[0].read_contents() == b"BT\n/F1 10 Tf\n100 700 Td\n[(one )-1556 ( three)] TJ\nET\n"
    text = doc[0].get_text()
    assert "two" not in text and "one" in text and "three" in text
    # The entry paints nothing and keeps the saving mode.
    assert doc.can_save_incrementally()
    saved(doc, tmp_path)


def test_an_image_that_cannot_be_blanked_changes_nothing():
    jpeg = textpdf.stream_object(b"/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                 b"/ColorSpace /DeviceRGB /Filter /DCTDecode", b"not really a jpeg")
    doc = _core.open_bytes(textpdf.make_pdf([b"BT /F1 10 Tf 10 20 Td (words) Tj ET q 100 0 0 100 0 0 cm /Im0 Do Q"],
                                            resources=b" /XObject << /Im0 100 0 R >>", objects_extra={100: jpeg}))
    before = doc.tobytes()
    with pytest.raises(_core.PdfRedactionError) as info:
        doc[0]._redact_areas([(0, 0, 50, 50)])
    assert str(info.value) == ("redaction failed: image 100 0 R under rect cannot be decoded (decode error in "
                               "DCTDecode: invalid JPEG header)")
    assert doc.tobytes() == before
    with pytest.raises(ValueError):
        doc[0]._redact_areas([(0, 0, 1)])
