"""Fonts are loaded once per document and shared by every page and thread:
an edit of the font or of an object it rests on is seen by the next
extraction, undo brings the old font back, and threads extracting the pages
of one document at once get the texts of one thread."""
import concurrent.futures

import pagewren
from textpdf import make_pdf, single_page, stream_object


def cmap(target):
    return (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            b"1 begincodespacerange <00> <FF> endcodespacerange\n"
            b"1 beginbfchar <41> <%04X> endbfchar\n"
            b"endcmap CMapName currentdict /CMap defineresource pop end end" % target)


def page_with_a_cmap_font():
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>"
    content = b"BT /F1 12 Tf 72 700 Td (ABC) Tj ET"
    return pagewren.open_bytes(single_page(content, b"/Font << /F1 5 0 R >>",
                                           {5: font, 6: stream_object(b"", cmap(0x263A))}))


def test_edits_of_a_font_and_of_its_cmap_are_seen_and_undone():
    doc = page_with_a_cmap_font()
    doc.journal_enable()
    assert doc[0].get_text() == "\u263aBC\n"
    # The font object itself.
    doc.update_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                         "/Encoding << /Differences [65 /x /y] >> >>")
    doc.journal_save_state()
    assert doc[0].get_text() == "xyC\n"
    assert doc.journal_undo()
    assert doc[0].get_text() == "\u263aBC\n"
    # An object the font rests on: its /ToUnicode stream.
    doc.update_stream(6, cmap(0x2603))
    doc.journal_save_state()
    assert doc[0].get_text() == "\u2603BC\n"
    assert doc.journal_undo()
    assert doc[0].get_text() == "\u263aBC\n"
    assert doc.journal_redo()
    assert doc[0].get_text() == "\u2603BC\n"


def test_threads_extracting_one_document_agree_with_one_thread():
    fonts = {"F2": "Times-Roman", "F3": "Courier"}
    pages = [b"".join(b"BT /F%d 11 Tf 72 %d Td (page %d line %d) Tj ET\n" % (1 + (p + i) % 3, 700 - 14 * i, p, i)
                      for i in range(30)) for p in range(48)]
    data = make_pdf(pages, fonts=fonts)
    expected = [page.get_text() for page in pagewren.open_bytes(data).pages()]
    for _ in range(3):
        doc = pagewren.open_bytes(data)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            got = list(pool.map(lambda i: (doc[i].get_text(), doc[i].get_text("dict")["blocks"][0]["lines"][0]
                                           ["spans"][0]["font"]), range(doc.page_count)))
        assert [g[0] for g in got] == expected
        assert {g[1] for g in got} == {"Helvetica", "Times-Roman", "Courier"}
