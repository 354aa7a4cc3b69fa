"""The outline, named destinations and link texts of a Document, judged
against pypdf and pikepdf after saving."""
import pikepdf
import pypdf
import pytest

import textpdf
from editpdf import saved
from pagewren import _core


def page_obj(i):
    """The object number of page i in a textpdf document."""
    return 5 + 2 * i


def doc_with(objects, pages=10, catalog=b""):
    extra = {1: b"<< /Type /Catalog /Pages 2 0 R " + catalog + b" >>"}
    extra.update(objects)
    return _core.open_bytes(textpdf.make_pdf([b""] * pages, objects_extra=extra))


def outline_doc(items, pages=10):
    """A document whose outline root is object 100 with /First 101; `items`
    maps object numbers to item bodies."""
    objects = {100: b"<< /Type /Outlines /First 101 0 R >>"}
    objects.update(items)
    return doc_with(objects, pages, b"/Outlines 100 0 R")


# ---------------------------------------------------------------- destinations

def test_named_destinations_forms():
    p2, p0 = page_obj(2), page_obj(0)
    dests = (b"<< /xyz [%d 0 R /XYZ 100 700 2] /fith [%d 0 R /FitH 700] /fit [%d 0 R /Fit] "
             b"/nulls [%d 0 R /XYZ null null null] /nopage [99 0 R /XYZ 72 720 null] "
             b"/int [0 /Fit] /big [10 /Fit] /neg [-1 %d 0 R /Fit] /dict << /D [%d 0 R /Fit] >> "
             b"/nod << /S /GoTo >> /byname /fit /self /self /both [%d 0 R /Fit] /gen [%d 5 R /Fit] "
             b"/coord [99 0 R /XYZ 3 700 0] >>"
             % (p2, p2, p0, p2, p2, p2, p0, p2))
    tree = b"<< /Names [(both) [%d 0 R /Fit] (str) (fit)] >>" % p0
    doc = doc_with({100: dests, 101: tree}, catalog=b"/Dests 100 0 R /Names << /Dests 101 0 R >>")
    names = doc.resolve_names()
    cases = [
        ("xyz", {"page": 2, "to": (100.0, 700.0), "zoom": 2.0}),
        ("fith", {"page": 2, "dest": "/FitH 700"}),
        ("fit", {"page": 0, "dest": "/Fit"}),
        ("nulls", {"page": 2, "to": (0.0, 0.0), "zoom": 0.0}),
        ("nopage", {"page": -1, "dest": "/XYZ 72 720 null"}),
        ("int", {"page": 0, "dest": "/Fit"}),
        ("big", {"page": -1, "dest": "/Fit"}),
        ("neg", {"page": -1, "dest": "%d 0 R /Fit" % p2}),
        ("dict", {"page": 2, "dest": "/Fit"}),
        ("nod", {"page": -1}),
        ("byname", {"page": 0, "dest": "/fit"}),
        ("self", {"page": -1, "dest": "/self"}),
        ("both", {"page": 0, "dest": "/Fit"}),  # the tree's value wins
        ("gen", {"page": 2, "dest": "/Fit"}),
        ("str", {"page": 0, "dest": "(fit)"}),
        ("coord", {"page": -1, "dest": "/XYZ 3 700 0"}),  # only element 0 names the page
    ]
    for name, want in cases:
        assert names[name] == want, name
        assert list(names[name]) == list(want), name
    assert list(names["xyz"]) == ["page", "to", "zoom"]


def test_resolve_link():
    doc = doc_with({100: b"<< /Intro [%d 0 R /Fit] /99 [%d 0 R /Fit] >>" % (page_obj(4), page_obj(6))},
                   catalog=b"/Dests 100 0 R")
    cases = [("x.pdf#page=3", 2), ("#page=1", 0), ("#1", 0), ("#page=0", 0), ("5", 4), ("#+2", 1),
             ("Intro", 4), ("nothing", None), ("#-1", None), ("#page=99", None), ("99", 6),
             ("#99999999999999999999999", None)]
    for text, want in cases:
        assert doc.resolve_link(text) == want, text


def test_no_destinations():
    doc = doc_with({}, pages=2)
    assert doc.resolve_names() == {}
    assert doc.resolve_link("Intro") is None


def test_hostile_destinations_are_bounded():
    # A name-tree kid listing itself 100,000 times, a /Dests cycle of names,
    # and a name that names itself through a dictionary.
    kids = b" ".join([b"101 0 R"] * 100000)
    objects = {
        100: b"<< /a /b /b /c /c /a /d << /D /d >> >>",
        101: b"<< /Kids [" + kids + b"] /Names [(t) /t] >>",
        102: b"<< /Kids [101 0 R] >>",
    }
    doc = doc_with(objects, catalog=b"/Dests 100 0 R /Names << /Dests 102 0 R >>")
    assert doc.resolve_link("a") is None
    assert doc.resolve_link("d") is None
    assert doc.resolve_link("t") is None
    names = doc.resolve_names()
    assert names["a"]["page"] == -1 and names["t"]["page"] == -1


# ---------------------------------------------------------------- outline reading

def test_outline_reading():
    items = {
        101: b"<< /Title (One) /Dest [%d 0 R /Fit] /First 103 0 R /Next 102 0 R /Count -1 >>" % page_obj(0),
        102: b"<< /Title (Web) /A << /S /URI /URI (https://x) >> >>",
        103: b"<< /Title 104 0 R /Dest [99 0 R /Fit] /A << /S /GoTo /D [%d 0 R /Fit] >> >>" % page_obj(3),
        104: b"(indirect)",
        105: b"<< /Title (Remote) /A << /S /GoToR /F (x.pdf) /D [0 /Fit] >> >>",
    }
    items[102] = items[102][:-2] + b" /Next 105 0 R >>"
    doc = outline_doc(items)
    assert doc.get_toc() == [[1, "One", 1], [2, "indirect", 4], [1, "Web", -1], [1, "Remote", -1]]
    assert doc.get_toc(simple=False) == doc.get_toc()
    assert doc.get_outline_xrefs() == [101, 103, 102, 105]
    o = doc.outline
    assert (o.title, o.page, o.uri, o.is_external, o.is_open) == ("One", 0, None, False, False)
    assert o.down.page == 3 and o.down.next is None
    web = o.next
    assert (web.title, web.page, web.uri, web.is_external, web.is_open) == ("Web", -1, "https://x", True, True)
    assert web.next.page == -1 and web.down is None
    assert o.next is not o.next and o.next.title == o.next.title


def test_outline_absent_or_unusable():
    for catalog, objects in [(b"", {}), (b"/Outlines 100 0 R", {100: b"<< /Type /Outlines >>"}),
                             (b"/Outlines << /First << /Title (x) >> >>", {})]:
        doc = doc_with(objects, 2, catalog)
        assert doc.get_toc() == [] and doc.outline is None and doc.get_outline_xrefs() == []


def outline_nodes(node, depth=1):
    """(title, depth) of every node of an Outline tree, in pre-order."""
    out = []
    while node is not None:
        out.append((node.title, depth))
        out += outline_nodes(node.down, depth + 1)
        node = node.next
    return out


def item(title, **links):
    return b"<< /Title (" + title + b")" + b"".join(b" /%s %d 0 R" % (k.encode(), v)
                                                    for k, v in links.items()) + b" >>"


# Hostile outlines: each item is listed once, at its first place in document
# order; a repeated item ends the chain that meets it.
@pytest.mark.parametrize("label, items, rows", [
    ("self /Next", {101: item(b"loop", Next=101)}, [(1, "loop")]),
    ("/Next back to an earlier item",
     {101: item(b"a", Next=102), 102: item(b"b", Next=103), 103: item(b"c", Next=101)},
     [(1, "a"), (1, "b"), (1, "c")]),
    ("/First to an ancestor",
     {101: item(b"a", First=102, Next=104), 102: item(b"b", First=103), 103: item(b"c", First=101, Next=102),
      104: item(b"d")},
     [(1, "a"), (2, "b"), (3, "c"), (1, "d")]),
    ("/First to itself", {101: item(b"a", First=101, Next=102), 102: item(b"b")}, [(1, "a"), (1, "b")]),
    ("self-parented item", {101: item(b"a", Parent=101, First=102), 102: item(b"b", Parent=102, Next=101)},
     [(1, "a"), (2, "b")]),
    ("item on two chains",
     {101: item(b"a", First=103, Next=102), 102: item(b"b", First=103), 103: item(b"shared")},
     [(1, "a"), (2, "shared"), (1, "b")]),
])
def test_outline_walks_list_each_item_once(label, items, rows):
    doc = outline_doc(items)
    toc = doc.get_toc()
    assert [(level, title) for level, title, _ in toc] == rows, label
    assert outline_nodes(doc.outline) == [(title, level) for level, title in rows], label
    assert len(doc.get_outline_xrefs()) == len(rows), label


def test_outline_long_chains():
    chain = {100 + i: b"<< /Title (t%d) /Next %d 0 R >>" % (i, 101 + i) for i in range(1, 250)}
    chain[350] = b"<< /Title (t250) >>"
    doc = outline_doc(chain)
    assert len(doc.get_toc()) == 250 and len(doc.get_outline_xrefs()) == 250
    # The tree reader stops 200 steps along a chain.
    n, node = 0, doc.outline
    while node is not None:
        n, node = n + 1, node.next
    assert n == 201


def test_outline_dag_lists_each_item_once():
    # Every item is both the /First and the /Next of the one before it: 2^30
    # paths through 30 objects, read as the first path meets them, d1 down to
    # end one level each.
    items = {100 + i: b"<< /Title (d%d) /First %d 0 R /Next %d 0 R >>" % (i, 101 + i, 101 + i) for i in range(1, 30)}
    items[130] = b"<< /Title (end) /Dest [%d 0 R /Fit] >>" % page_obj(4)
    doc = outline_doc(items)
    rows = doc.get_toc()
    expected = [[i, "d%d" % i, -1] for i in range(1, 30)] + [[30, "end", 5]]
    assert rows == expected
    assert doc.get_toc(simple=False) == rows and doc.getToC() == rows
    assert doc.get_outline_xrefs() == list(range(101, 131))
    rows[0][1] = "changed"  # the rows are the caller's own lists
    assert doc.get_toc()[0][1] == "d1"

    node, titles = doc.outline, []
    while node is not None:
        assert node.next is None
        titles.append((node.title, node.page, node.is_external))
        node = node.down
    assert titles == [("d%d" % i, -1, False) for i in range(1, 30)] + [("end", 4, False)]


# ---------------------------------------------------------------- outline writing

def test_set_toc_structure():
    doc = doc_with({}, pages=10)
    doc.set_toc([[1, "a", 1], [2, "b", 2], [2, "c", 3], [1, "d", 4], [2, "e", 5], [3, "f", 6]])
    xrefs = doc.get_outline_xrefs()
    assert [doc.xref_get_key(x, "Count") for x in xrefs] == ["2", None, None, "2", "1", None]
    root = int(doc.xref_get_key(doc.pdf_catalog(), "Outlines").split()[0])
    assert doc.xref_get_key(root, "Count") == "6"
    assert xrefs == list(range(root + 1, root + 7))
    assert doc.get_toc() == [[1, "a", 1], [2, "b", 2], [2, "c", 3], [1, "d", 4], [2, "e", 5], [3, "f", 6]]


def test_set_toc_pages_and_round_trip(tmp_path):
    doc = doc_with({}, pages=3)
    doc.set_toc([[1, "A", 1], [2, "B", 2], [1, "Größe", -1], [1, "Far", 50], [1, "Zero", 0]])
    assert doc.get_toc() == [[1, "A", 1], [2, "B", 2], [1, "Größe", -1], [1, "Far", 3], [1, "Zero", -1]]
    path = saved(doc, tmp_path)

    reader = pypdf.PdfReader(str(path))

    def flatten(items, level=1):
        for it in items:
            if isinstance(it, list):
                yield from flatten(it, level + 1)
            else:
                page = reader.get_destination_page_number(it)
                yield (level, it.title, page)
    assert list(flatten(reader.outline)) == [(1, "A", 0), (2, "B", 1), (1, "Größe", -1), (1, "Far", 2),
                                             (1, "Zero", -1)]

    with pikepdf.open(path) as pdf:
        pages = {p.objgen: i for i, p in enumerate(pdf.pages)}
        with pdf.open_outline() as ol:
            def walk(items, level=1):
                for it in items:
                    page = pages[it.destination[0].objgen] if it.destination is not None else None
                    yield (level, it.title, page)
                    yield from walk(it.children, level + 1)
            assert list(walk(ol.root)) == [(1, "A", 0), (2, "B", 1), (1, "Größe", None), (1, "Far", 2),
                                           (1, "Zero", None)]
    reopened = _core.open(str(path))
    assert reopened.get_toc() == doc.get_toc()


def test_set_toc_errors():
    doc = doc_with({}, pages=2)
    doc.set_toc([[1, "keep", 1]])
    cases = [
        ([[1, "a", 1], [3, "b", 1]], _core.PdfSyntaxError, "invalid argument: TOC level jumped by more than one"),
        ([[2, "a", 1]], _core.PdfSyntaxError, "invalid argument: first TOC entry must be at level 1"),
        ([[0, "a", 1]], _core.PdfSyntaxError, "invalid argument: TOC level must be >= 1"),
        ([[1, "a", 1], [0, "b", 1]], _core.PdfSyntaxError, "invalid argument: TOC level must be >= 1"),
        ([[1, "a"]], _core.PdfError, "TOC entry must be [level, title, page]"),
        (["abc"], TypeError, "Can't extract `str` to `Vec`"),
        (([1, "a", 1],), TypeError, None),
    ]
    for rows, exc, text in cases:
        with pytest.raises(exc) as info:
            doc.set_toc(rows)
        if text is not None:
            assert str(info.value) == text, rows
        assert doc.get_toc() == [[1, "keep", 1]], rows
    doc.set_toc([])
    assert doc.get_toc() == [] and doc.xref_get_key(doc.pdf_catalog(), "Outlines") == None


def test_update_and_remove_toc_item():
    doc = doc_with({}, pages=3)
    doc.set_toc([[1, "a", 1], [2, "b", 2], [2, "c", 2], [2, "d", 2], [2, "e", 2]])
    a = doc.get_outline_xrefs()[0]
    doc.update_toc_item(a, collapse=True)
    assert doc.xref_get_key(a, "Count") == "-4"
    assert doc.xref_get_key(a, "F") == "0"
    doc.update_toc_item(a, collapse=True)
    assert doc.xref_get_key(a, "Count") == "-4"
    assert doc.outline.is_open is False
    doc.update_toc_item(a, collapse=False, title="Ä", color=(1, 0, 0.5), flags=2)
    assert doc.xref_get_key(a, "Count") == "4"
    assert doc.get_toc()[0] == [1, "Ä", 1]
    assert doc.xref_get_key(a, "C") == "[1.0 0.0 0.5]"
    assert doc.xref_get_key(a, "F") == "2"

    doc.update_toc_item(a, action="<< /S /GoTo /D [%d 0 R /Fit] >>" % page_obj(2))
    assert doc.xref_get_key(a, "Dest") == None
    assert doc.get_toc()[0] == [1, "Ä", 3]
    with pytest.raises(_core.PdfSyntaxError, match="invalid argument: bad bookmark dest action"):
        doc.update_toc_item(a, action="<< /S /GoTo")
    assert doc.get_toc()[0] == [1, "Ä", 3]

    b = doc.get_outline_xrefs()[1]
    doc.remove_toc_item(b)
    assert doc.get_toc()[1] == [2, "b", -1]
    assert doc.xref_get_key(b, "C") == "[0.8 0.8 0.8]"
    for call in (doc.update_toc_item, doc.remove_toc_item):
        with pytest.raises(_core.PdfSyntaxError, match="invalid argument: TOC item is not a dictionary"):
            call(doc.get_new_xref())


def test_outline_item_stored_as_stream_keeps_body(tmp_path):
    items = {101: textpdf.stream_object(b"/Title (s)", b"body bytes")}
    doc = outline_doc(items)
    doc.update_toc_item(101, title="t")
    assert doc.xref_stream(101) == b"body bytes"
    assert doc.get_toc() == [[1, "t", -1]]
    saved(doc, tmp_path)


def test_outline_repr():
    doc = doc_with({}, pages=1)
    doc.set_toc([[1, 'say "hi"\t\\', 1]])
    assert repr(doc.outline) == '<pagewren._core.Outline title="say \\"hi\\"\\t\\\\">'
