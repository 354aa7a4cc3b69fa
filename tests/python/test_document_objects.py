"""Object-level access, trailer text and the document information."""
import pathlib

import pytest

from pagewren import _core
from textpdf import assemble, object_stream_pdf

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
THREE = FIXTURES / "api" / "three_pages.pdf"


def three():
    return _core.open(str(THREE))


def with_info(title_literal):
    """A one-page file whose /Info /Title is the given PDF string syntax."""
    return _core.open_bytes(assemble({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
        4: b"<< /Title " + title_literal + b" >>",
    }, b" /Info 4 0 R"))


def test_keys_and_objects():
    d = three()
    page = d.page_xref(0)
    assert d.xref_get_key(page, "Type") == "/Page"
    assert d.xref_get_key(page, "/Type") is None
    assert "Type" in d.xref_get_keys(page)
    assert d.pdf_catalog() == 1
    unused = d.xref_length() + 5
    assert d.xref_object(unused) == "null"
    assert d.xref_get_keys(unused) == []
    assert d.is_stream(unused) is False and d.xref_is_stream(unused) is False


def test_set_key_and_its_errors():
    d = three()
    d.xref_set_key(1, "Lang", "(de)")
    assert d.xref_get_key(1, "Lang") == "(de)"
    assert d.is_dirty()
    d.xref_set_key(1, "Lang", "null")
    assert d.xref_get_key(1, "Lang") is None
    with pytest.raises(_core.PdfUnsupportedError, match="^unsupported: xref_set_key: value is not a parseable PDF object$"):
        d.xref_set_key(1, "A", "<<")
    n = d.get_new_xref()
    d.update_object(n, "5")
    with pytest.raises(_core.PdfUnsupportedError, match="object is not a dictionary or stream"):
        d.xref_set_key(n, "A", "1")


def test_new_numbers():
    d = three()
    length = d.xref_length()
    a, b = d.get_new_xref(), d.get_new_xref()
    assert b == a + 1 and a >= length
    assert d.xref_object(a) == "null" and d.xref_object(b) == "null"


def test_trailer_text():
    d = three()
    text = d.pdf_trailer()
    assert "/Root 1 0 R" in text
    assert d.pdf_trailer(True, True) == text
    with pytest.raises(TypeError):
        d.pdf_trailer(compressed=1)


def test_update_object():
    d = three()
    with pytest.raises(_core.PdfUnsupportedError, match="update_object: text is not a parseable PDF object"):
        d.update_object(1, "<< /A 1")
    content = int(d.xref_get_key(d.page_xref(0), "Contents").split()[0])
    raw = d.xref_stream_raw(content)
    d.update_object(content, "<< /Length 3 /Foo 1 >>", page=7)
    assert d.xref_stream_raw(content) == raw
    assert d.xref_get_key(content, "Foo") == "1"


def test_update_stream():
    d = three()
    n = d.get_new_xref()
    with pytest.raises(_core.PdfUnsupportedError, match="pass new=True"):
        d.update_stream(n, b"x", new=False)
    d.update_stream(n, b"hello")
    assert d.xref_get_keys(n) == ["Length"]
    assert d.xref_stream(n) == b"hello"
    i = d.get_new_xref()
    d.update_object(i, "3")
    with pytest.raises(_core.PdfUnsupportedError):
        d.update_stream(i, b"x", new=True)
    with pytest.raises(TypeError):
        d.update_stream(n, 5)


@pytest.mark.parametrize("compress", [True, False])
def test_update_stream_never_keeps_a_stale_filter(compress):
    d = three()
    content = int(d.xref_get_key(d.page_xref(0), "Contents").split()[0])
    d.xref_set_key(content, "Filter", "/FlateDecode")
    d.update_stream(content, b"q Q", compress=compress)
    assert d.xref_get_key(content, "Filter") is None
    assert d.xref_get_key(content, "Length") == "3"
    assert d.xref_stream(content) == b"q Q"
    saved = _core.open_bytes(d.tobytes(deflate=True))
    assert saved.xref_stream(content) == b"q Q"


def test_metadata_without_info():
    m = three().metadata()
    assert list(m) == ["format", "title", "author", "subject", "keywords", "creator", "producer",
                       "creationDate", "modDate", "trapped", "encryption"]
    assert m["format"] == "PDF 1.7"
    assert all(v == "" for k, v in m.items() if k != "format")


@pytest.mark.parametrize(
    "literal, text",
    [
        (b"<FEFF00410042>", "AB"),
        (b"<FEFF004100>", "A"),
        (b"<FEFFD8000041>", "\ufffdA"),
        (b"<41E9>", "A\u00e9"),
        (b"<80>", "\u2022"),
        (b"<EFBBBF41C3A9>", "A\u00e9"),
        (b"/Name", ""),
    ],
)
def test_title_decoding(literal, text):
    assert with_info(literal).metadata()["title"] == text


def test_text_strings_read_as_pdfdocencoding_everywhere():
    # Bytes 0x18-0x1F and 0x7F-0xA0 of a text string without a byte order
    # mark are PDFDocEncoding characters, not ISO 8859-1 control codes.
    raw = b"(\x8dCaf\xe9\x8e \x84 \xa0 \x80)"
    text = "\u201cCaf\u00e9\u201d \u2014 \u20ac \u2022"
    doc = _core.open_bytes(assemble({
        1: b"<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /PageLabels << /Nums [0 << /S /D /P " + raw +
           b" >>] >> /AcroForm << /Fields [41 0 R] >> /Names << /EmbeddedFiles << /Names [(f) 50 0 R] >> >> >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [40 0 R 41 0 R] >>",
        5: b"<< /Title " + raw + b" /Author " + raw + b" >>",
        20: b"<< /Type /Outlines /First 21 0 R /Count 1 >>",
        21: b"<< /Title " + raw + b" /Parent 20 0 R /Dest [3 0 R /Fit] >>",
        40: b"<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents " + raw + b" /T " + raw + b" >>",
        41: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V " + raw + b" /Rect [0 0 10 10] >>",
        50: b"<< /Type /Filespec /F " + raw + b" /UF " + raw + b" /Desc " + raw + b" /EF << /F 51 0 R >> >>",
        51: b"<< /Type /EmbeddedFile /Length 1 >>\nstream\nx\nendstream",
    }, trailer=b" /Info 5 0 R"))
    page = doc[0]
    annot = page.first_annot
    info = doc.embfile_info("f")
    cases = [
        ("info title", doc.metadata()["title"]),
        ("info author", doc.metadata()["author"]),
        ("outline title", doc.get_toc()[0][1]),
        ("page label", page.get_label()[:-1]),
        ("annotation content", annot.info()["content"]),
        ("annotation title", annot.info()["title"]),
        ("field value", page.first_widget.field_value),
        ("file name", info["filename"]),
        ("unicode file name", info["ufilename"]),
        ("file description", info["desc"]),
    ]
    for where, got in cases:
        assert got == text, where
    # Written back, the text goes as UTF-16 and reads the same.
    doc.set_metadata({"title": text})
    assert _core.open_bytes(doc.tobytes()).metadata()["title"] == text


def test_locked_document_has_no_metadata_to_read():
    d = _core.open(str(FIXTURES / "api" / "three_pages_user_u.pdf"))
    with pytest.raises(_core.PdfPasswordError, match="^document needs a password: call authenticate\\(\\)$"):
        d.metadata()


def test_metadata_round_trips_through_a_save():
    d = three()
    info = d.xref_length()  # the new /Info takes the next number
    d.set_metadata({"title": "Caf\u00e9 \u2615", "author": "Ann", "format": "PDF 9.9", "nope": "x"})
    m = d.metadata()
    assert m["title"] == "Caf\u00e9 \u2615" and m["author"] == "Ann" and m["format"] == "PDF 1.7"
    assert d.xref_get_key(info, "Author") == "(Ann)"
    assert d.xref_get_key(info, "Title").startswith("(\\376\\377")  # UTF-16BE with its mark
    again = _core.open_bytes(d.tobytes())
    assert again.metadata()["title"] == "Caf\u00e9 \u2615"
    again.setMetadata({"title": None, "author": ""})
    assert again.metadata()["title"] == "" and again.metadata()["author"] == ""


def test_metadata_key_must_be_text():
    d = three()
    with pytest.raises(TypeError):
        d.set_metadata({1: "x", "title": "T"})
    assert d.metadata()["title"] == ""
    with pytest.raises(TypeError):
        d.set_metadata([("title", "x")])


@pytest.mark.parametrize(
    "given, tag",
    [("EN-us", "en"), ("zh-TW", "zh-Hant"), ("zh-CN", "zh-Hans"), ("english", "eng"), ("1en", None), ("", None)],
)
def test_language(given, tag):
    d = three()
    d.set_language("de")
    d.set_language(given)
    assert d.language() == tag


def test_catalog_settings():
    d = three()
    assert (d.pagelayout(), d.pagemode(), d.markinfo()) == ("SinglePage", "UseNone", None)
    d.set_pagelayout("Whatever")
    d.set_pagemode("UseOutlines")
    d.set_markinfo(True, False, False)
    assert (d.pagelayout(), d.pagemode(), d.markinfo()) == ("Whatever", "UseOutlines", (True, False, False))
    d.xref_set_key(1, "PageMode", "(UseThumbs)")
    assert d.pagemode() == "UseNone"
    with pytest.raises(TypeError):
        d.set_markinfo(1, 0, 0)


def test_xml_metadata():
    d = three()
    assert d.get_xml_metadata() == "" and d.xref_xml_metadata() == 0
    d.set_xml_metadata("<x:xmpmeta>\u00e9</x:xmpmeta>")
    n = d.xref_xml_metadata()
    assert n > 0 and d.xref_get_key(n, "Subtype") == "/XML"
    assert d.get_xml_metadata() == "<x:xmpmeta>\u00e9</x:xmpmeta>"
    assert _core.open_bytes(d.tobytes()).get_xml_metadata() == "<x:xmpmeta>\u00e9</x:xmpmeta>"
    d.del_xml_metadata()
    d.del_xml_metadata()
    assert d.get_xml_metadata() == "" and d.xref_xml_metadata() == 0


def test_object_stream_of_65000_members():
    members = {n: b"<< /N %d >>" % n for n in range(4, 65004)}
    d = _core.open_bytes(object_stream_pdf(members))
    assert d.page_count == 1
    for n in range(4, 65004):
        assert d.xref_object(n) == "<</N %d>>" % n
    again = _core.open_bytes(d.tobytes(garbage=3, use_objstms=False))
    # Unreachable from the catalog: only the page tree stays.
    assert again.xref_length() == 4
    kept = _core.open_bytes(d.tobytes())
    assert kept.xref_object(65003) == "<</N 65003>>"


def test_text_strings_kept_in_objects_of_their_own():
    # Some writers keep titles, labels and names as string objects of their
    # own (often inside object streams); they read as if held directly.
    doc = _core.open_bytes(assemble({
        1: b"<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /D /P 10 0 R >>] >>"
           b" /Outlines 20 0 R /OCProperties << /OCGs [30 0 R] /D << /Order [30 0 R] >> >> >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        5: b"<< /Title 6 0 R /Author 7 0 R /Subject 8 0 R /Keywords 9 0 R >>",
        6: b"(Report)",
        7: b"<FEFF00C400F6>",
        8: b"9 0 R",
        9: b"/NotAString",
        10: b"(A-)",
        20: b"<< /Type /Outlines /First 21 0 R /Count 1 >>",
        21: b"<< /Title 22 0 R /Parent 20 0 R /Dest [4 0 R /Fit] >>",
        22: b"(Chapter)",
        30: b"<< /Type /OCG /Name 31 0 R >>",
        31: b"(Layer)",
    }, trailer=b" /Info 5 0 R"))
    meta = doc.metadata()
    # A reference chain is followed; what it ends in must still be a string.
    assert (meta["title"], meta["author"], meta["subject"], meta["keywords"]) == ("Report", "Äö", "", "")
    assert doc.get_page_labels() == [(0, "D", "A-", 1)]
    assert doc[1].get_label() == "A-2"
    assert doc.get_toc() == [[1, "Chapter", 2]]
    assert [o["name"] for o in doc.get_ocgs().values()] == ["Layer"]
    assert [u["text"] for u in doc.layer_ui_configs()] == ["Layer"]

    # Until the password is given the strings are ciphertext: reading them
    # is refused rather than giving random characters.
    locked = _core.open_bytes(doc.tobytes(encryption=4, user_pw="u"))
    for read in (locked.get_page_labels, locked.get_toc):
        with pytest.raises(_core.PdfPasswordError):
            read()
    assert locked.authenticate("u")
    assert locked.get_page_labels() == [(0, "D", "A-", 1)] and locked.get_toc() == [[1, "Chapter", 2]]
