"""Page labels and link annotations, judged against pypdf after saving."""
import pypdf
import pytest

import textpdf
from editpdf import saved
from pagewren import _core


def page_obj(i):
    return 5 + 2 * i


def doc_with(pages=3, objects=None, catalog=b"", page_extra=b""):
    extra = {1: b"<< /Type /Catalog /Pages 2 0 R " + catalog + b" >>"}
    extra.update(objects or {})
    return _core.open_bytes(textpdf.make_pdf([b""] * pages, objects_extra=extra, page_extra=page_extra))


# ---------------------------------------------------------------- page labels

@pytest.mark.parametrize("nums, pages", [
    (b"[0 << /S /r >> 4 << /S /D >>]", {0: "i", 3: "iv", 4: "1", 10: "7"}),
    (b"[0 << /S /A /St 27 >>]", {0: "AA", 25: "ZZ", 26: "AAA"}),
    (b"[0 << /S /R /St 1999 >> 1 << /S /R /St 0 >> 2 << /S /r /St -2 >>]", {0: "MCMXCIX", 1: "0", 2: "-2"}),
    (b"[0 << /P (x-) >> 2 << >>]", {0: "x-", 1: "x-", 2: ""}),
    (b"[2 << /S /D >>]", {0: "", 1: "", 2: "1", 100: "99"}),
    (b"[0 << /S /Roman >> 1 << /S / >>]", {0: "I", 1: ""}),
    (b"[0 << /S /D >> 0 << /S /r >> 3]", {0: "1", 2: "3", 3: "4"}),
    (b"[0 << /S /D >> 1.0 << /S /r >> 2 100 0 R]", {0: "1", 1: "2", 2: "a"}),
])
def test_page_label_ranges(nums, pages):
    doc = doc_with(objects={100: b"<< /S /a >>", 101: b"<< /Nums " + nums + b" >>"},
                   catalog=b"/PageLabels 101 0 R")
    for pno, label in pages.items():
        assert doc.get_page_label(pno) == label, pno


def test_page_label_tree_bounds():
    # A kid listing itself 100,000 times and leaves 51 levels down.
    kids = b" ".join([b"101 0 R"] * 100000)
    objects = {100: b"<< /Kids [101 0 R] >>", 101: b"<< /Kids [" + kids + b"] /Nums [0 << /S /D >>] >>"}
    deep = {200 + i: b"<< /Kids [%d 0 R] >>" % (201 + i) for i in range(51)}
    deep[251] = b"<< /Nums [0 << /S /D >>] >>"
    objects.update(deep)
    doc = doc_with(objects=objects, catalog=b"/PageLabels 100 0 R")
    assert doc.get_page_labels() == [(0, "D", "", 1)]
    doc = doc_with(objects=deep, catalog=b"/PageLabels 200 0 R")
    assert doc.get_page_labels() == []


@pytest.mark.parametrize("objects", [
    {100: b"<< /Kids [100 0 R 101 0 R] >>", 101: b"<< /Nums [0 << /S /r >>] >>"},
    {100: b"<< /Nums [0 << /S /r >>] /Kids [101 0 R] >>", 101: b"<< /Kids [100 0 R] >>"},
    {100: b"<< /Nums [0 << /S /r >>] /Kids [100 0 R] >>"},
], ids=["root-lists-itself", "kid-lists-root", "root-alone-lists-itself"])
def test_page_label_tree_leading_back_to_its_root(objects):
    # The root is a node above every kid, like any other: a kid leading
    # back to it is skipped, so each range is read once.
    doc = doc_with(objects=objects, catalog=b"/PageLabels 100 0 R")
    assert doc.get_page_labels() == [(0, "r", "", 1)]
    assert doc[1].get_label() == "ii"


def test_set_page_labels(tmp_path):
    doc = doc_with(pages=12)
    doc.set_page_labels([(4, "D", "", 1), (0, "r", "", 1)])
    labels = doc.xref_get_key(doc.pdf_catalog(), "PageLabels")
    tree = int(labels.split()[0])
    assert doc.xref_get_key(tree, "Nums") == "[0 <</S /r>> 4 <</S /D>>]"
    assert doc.get_page_labels() == [(0, "r", "", 1), (4, "D", "", 1)]
    path = saved(doc, tmp_path)
    reader = pypdf.PdfReader(str(path))
    ours = [doc.get_page_label(i) for i in range(12)]
    assert list(reader.page_labels) == ours
    assert ours[:6] == ["i", "ii", "iii", "iv", "1", "2"]


def test_set_page_labels_entries():
    doc = doc_with(pages=3)
    doc.set_page_labels([(0, None, "Größe-", 0), (2, "X", "ab", 5)])
    assert doc.get_page_labels() == [(0, "", "Größe-", 0), (2, "X", "ab", 5)]
    assert [doc.get_page_label(i) for i in range(3)] == ["Größe-", "Größe-", "ab5"]
    tree = int(doc.xref_get_key(doc.pdf_catalog(), "PageLabels").split()[0])
    text = doc.xref_object(tree)
    assert "/St 0" in text and "/St 5" in text and "<FEFF" not in text
    doc.set_page_labels([])
    assert doc.get_page_labels() == [] and doc.xref_get_key(doc.pdf_catalog(), "PageLabels") is None
    for bad, exc in [([[0, "D", "", 1]], TypeError), ([(0, "D", "")], ValueError), ("ab", TypeError),
                     ([(-1, "D", "", 1)], OverflowError)]:
        with pytest.raises(exc):
            doc.set_page_labels(bad)


# ---------------------------------------------------------------- links

def test_insert_and_read_links(tmp_path):
    doc = doc_with(pages=3)
    page = doc[0]
    page.insert_link({"from": (0, 0, 10, 10), "uri": "https://x"})
    page.insert_link({"kind": 1, "from": (50, 60, 20, 30), "page": 2})
    page.insert_link({"kind": 1, "from": (1, 2, 3, 4), "page": 3})
    page.insert_link({"from": (0, 0, 1, 1), "uri": "https://ä.example/ü"})
    links = page.get_links()
    uri_xref = links[0]["xref"]
    assert links[0] == {"kind": 2, "uri": "https://x", "from": (0.0, 0.0, 10.0, 10.0), "xref": uri_xref}
    assert list(links[0]) == ["kind", "uri", "from", "xref"]
    assert links[1] == {"kind": 1, "page": 2, "from": (50.0, 60.0, 20.0, 30.0), "xref": uri_xref + 1}
    assert list(links[1]) == ["kind", "page", "from", "xref"]
    assert links[2] == {"kind": 0, "from": (1.0, 2.0, 3.0, 4.0), "xref": uri_xref + 2}
    assert links[3]["uri"] == "https://ä.example/ü"

    first = page.first_link
    assert (first.kind, first.uri, first.page, first.is_external, first.border, first.flags, first.color) == \
        (2, "https://x", -1, True, (0.0, 0.0, 0.0), 0, None)
    assert repr(first.next) == "<pagewren._core.Link kind=1 xref=%d>" % (uri_xref + 1)
    assert [l.xref for l in page.link_objects()] == [l["xref"] for l in links]

    path = saved(doc, tmp_path)
    reader = pypdf.PdfReader(str(path))
    annots = [a.get_object() for a in reader.pages[0]["/Annots"]]
    assert annots[0]["/A"]["/URI"] == "https://x"
    assert annots[1]["/Dest"][0].idnum == reader.pages[2].indirect_reference.idnum
    assert "/Dest" not in annots[2]


def test_insert_link_errors():
    doc = doc_with(pages=1)
    page = doc[0]
    cases = [
        ({"from": (0, 0, 1, 1), "kind": 3, "uri": "x"}, _core.PdfUnsupportedError, "unsupported link kind: 3"),
        ({"from": (0, 0, 1, 1), "kind": 0}, _core.PdfUnsupportedError, "unsupported link kind: 0"),
        ({"kind": 7}, _core.PdfError, "insert_link requires 'from' rect"),
        ({"from": (0, 0, 1, 1), "kind": 1}, _core.PdfError, "goto link requires 'page'"),
        ({"from": (0, 0, 1, 1)}, _core.PdfError, "uri link requires 'uri'"),
        ({"from": [0, 0, 1, 1], "uri": "x"}, TypeError, None),
        ({"from": (0, 0, 1, 1), "uri": 5}, TypeError, None),
        ([("from", (0, 0, 1, 1))], TypeError, None),
    ]
    for link, exc, text in cases:
        with pytest.raises(exc) as info:
            page.insert_link(link)
        if text is not None:
            assert str(info.value) == text
    assert page.get_links() == []
    for bad, exc in [(-1, OverflowError), ("1", TypeError)]:
        with pytest.raises(exc):
            page.delete_link(bad)


def test_read_link_forms():
    p2 = page_obj(2)
    annots = (b"[100 0 R 101 0 R << /Subtype /Link /Rect [0 0 100] /Dest /Chapter1 >> 102 0 R 103 0 R 104 0 R "
              b"105 0 R 106 0 R 107 0 R]")
    objects = {
        100: b"<< /Subtype /Link /Rect [10 20 110 40] /A << /S /URI >> /Border [0 0 2] /C [1 0 0] /F 4 >>",
        101: b"<< /Subtype /Widget /Rect [0 0 1 1] >>",
        102: b"<< /Subtype /Link /Rect [0 0 100 50 7] /A << /S /GoToR /D [0 /Fit] /F (other.pdf) >> "
             b"/BS << /W 3 >> /C [0.5] >>",
        103: b"<< /Subtype /Link /Dest /Nowhere /Border [1 1] /C [] >>",
        104: b"<< /Subtype /Link /Dest [%d 0 R /Fit] >>" % page_obj(3),
        105: b"<< /Subtype /Link /Dest [99 0 R /Fit] /A << /S /GoTo /D [%d 0 R /Fit] >> >>" % p2,
        106: b"<< /Subtype /Link /A << /S /Launch /F (x.exe) >> >>",
        107: b"<< /Subtype /Link /Rect 108 0 R /A << /S /URI /URI 109 0 R >> >>",  # values of their own
        108: b"[5 6 7 8]",
        109: b"(https://held.apart)",
        200: b"<< /Chapter1 [%d 0 R /Fit] >>" % p2,
    }
    doc = doc_with(pages=4, objects=objects, catalog=b"/Dests 200 0 R",
                   page_extra=b" /Annots " + annots)
    links = doc[0].link_objects()
    got = [(l.kind, l.page, l.uri, l.dest, l.rect, l.border, l.color, l.flags, l.xref) for l in links]
    z4 = (0.0, 0.0, 0.0, 0.0)
    assert got == [
        (2, -1, "", "", (10.0, 20.0, 110.0, 40.0), (0.0, 0.0, 2.0), (1.0, 0.0, 0.0), 4, 100),
        (1, 2, "", "Chapter1", z4, (0.0, 0.0, 0.0), None, 0, 0),
        (0, -1, "", "", z4, (0.0, 0.0, 3.0), None, 0, 102),  # a remote go-to: no local page
        (0, -1, "", "Nowhere", z4, (0.0, 0.0, 0.0), None, 0, 103),
        (1, 3, "", "", z4, (0.0, 0.0, 0.0), None, 0, 104),
        (1, 2, "", "", z4, (0.0, 0.0, 0.0), None, 0, 105),
        (0, -1, "", "", z4, (0.0, 0.0, 0.0), None, 0, 106),
        (2, -1, "https://held.apart", "", (5.0, 6.0, 7.0, 8.0), (0.0, 0.0, 0.0), None, 0, 107),
    ]


def test_delete_link(tmp_path):
    doc = doc_with(pages=2, objects={100: b"<< /Subtype /Link /Rect [0 0 1 1] >>",
                                     101: b"<< /Subtype /Widget /Rect [0 0 1 1] >>",
                                     102: b"<< /Subtype /Link /Rect [0 0 2 2] >>"},
                   page_extra=b" /Annots [100 0 R 101 0 R 102 0 R]")
    page = doc[0]
    before = page.first_link
    page.delete_link(100)
    assert [l["xref"] for l in page.get_links()] == [102]
    assert doc.xref_object(100).strip() == "null"
    assert before.xref == 100 and before.next.xref == 102
    # A widget, an unlisted number and a page without /Annots change nothing.
    for xref in (101, 7, 5):
        page.delete_link(xref)
    assert doc.xref_get_key(page.xref, "Annots") == "[101 0 R 102 0 R]"
    assert doc.xref_object(7).startswith("<<")
    saved(doc, tmp_path)


def test_links_on_pages_without_annots():
    doc = doc_with(pages=1, page_extra=b" /Annots 5")
    page = doc[0]
    assert page.get_links() == [] and page.link_objects() == [] and page.first_link is None
