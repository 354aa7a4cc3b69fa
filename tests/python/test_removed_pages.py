"""Pages that were deleted stay deleted: the outline items, named
destinations and links that lead to them go with them, an emptied document
saves no page, and a save that drops unreachable objects does not keep
removed pages alive through anything that still names them (an open action).
Judged with qpdf, pypdf, pikepdf and pdfinfo."""
import gzip
import os
import re
import shutil
import subprocess

import pikepdf
import pypdf
import pytest

from pagewren import _core
from textpdf import assemble, stream_object, text_at

needs_qpdf = pytest.mark.skipif(not shutil.which("qpdf"), reason="qpdf is not installed")

# Manuals of packages that scripts/install-deps installs.
MANUALS = ["/usr/share/doc/bzip2/manual.pdf.gz", "/usr/share/doc/libtasn1-doc/libtasn1.pdf"]


def page(n):
    """Object number of page n of `structured()` (its content is n + 1)."""
    return 10 + 2 * n


def structured(pages=4):
    """Pages showing "Page text N", reached from everywhere a destination can
    sit: outline items (/Dest, a GoTo action, a named destination), the
    /Dests dictionary and the name tree (an array and a << /D >> value),
    /OpenAction, and links on page 1 to page 3, to itself and by action to
    page 0."""
    p = page
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /Outlines 100 0 R /Dests 120 0 R /Names << /Dests 121 0 R >> "
           b"/OpenAction [%d 0 R /Fit] >>" % p(2),
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        100: b"<< /Type /Outlines /First 101 0 R /Last 104 0 R /Count 4 >>",
        101: b"<< /Title (Intro) /Parent 100 0 R /Next 102 0 R /Dest [%d 0 R /XYZ 0 792 0] >>" % p(0),
        102: b"<< /Title (Kept) /Parent 100 0 R /Prev 101 0 R /Next 103 0 R /Dest [%d 0 R /Fit] >>" % p(1),
        103: b"<< /Title (Action) /Parent 100 0 R /Prev 102 0 R /Next 104 0 R "
             b"/A << /S /GoTo /D [%d 0 R /FitH 700] >> >>" % p(2),
        104: b"<< /Title (Named) /Parent 100 0 R /Prev 103 0 R /Dest (third) >>",
        110: b"<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Dest [%d 0 R /XYZ 0 792 null] >>" % p(3),
        111: b"<< /Type /Annot /Subtype /Link /Rect [60 10 90 30] /Dest [%d 0 R /Fit] >>" % p(1),
        112: b"<< /Type /Annot /Subtype /Link /Rect [100 10 140 30] /A << /S /GoTo /D 113 0 R >> >>",
        113: b"[%d 0 R /Fit]" % p(0),
        120: b"<< /first [%d 0 R /Fit] /kept [%d 0 R /Fit] >>" % (p(0), p(1)),
        121: b"<< /Names [(fourth) << /D [%d 0 R /Fit] >> (third) [%d 0 R /Fit]] >>" % (p(3), p(2)),
    }
    kids = []
    for n in range(pages):
        annots = b" /Annots [110 0 R 111 0 R 112 0 R]" if n == 1 else b""
        objects[p(n)] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents %d 0 R "
                         b"/Resources << /Font << /F1 3 0 R >> >>%s >>" % (p(n) + 1, annots))
        objects[p(n) + 1] = stream_object(b"", text_at(20, 150, b"Page text %d" % n))
        kids.append(b"%d 0 R" % p(n))
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % pages
    return assemble(objects)


def page_objects(path):
    with pikepdf.open(path) as pdf:
        return sum(1 for o in pdf.objects if isinstance(o, pikepdf.Dictionary) and o.get("/Type") == "/Page")


def judged(data, tmp_path, name):
    """Writes the bytes and checks them with qpdf; the path."""
    path = tmp_path / name
    path.write_bytes(data)
    if shutil.which("qpdf"):
        check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
        assert check.returncode == 0, check.stdout + check.stderr
    return path


def page_counts(path):
    """The page count as pypdf, qpdf and pdfinfo read it (the tools that are
    installed)."""
    counts = {"pypdf": len(pypdf.PdfReader(str(path)).pages)}
    if shutil.which("qpdf"):
        out = subprocess.run(["qpdf", "--show-npages", str(path)], capture_output=True, text=True)
        counts["qpdf"] = int(out.stdout)
    if shutil.which("pdfinfo"):
        # pdfinfo prints no information for a document without pages, only
        # its reading of the count ("Invalid page count 0").
        run = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True)
        found = re.search(r"^Pages:\s+(\d+)", run.stdout, re.M) or re.search(r"Invalid page count (\d+)", run.stderr)
        counts["pdfinfo"] = int(found.group(1))
    return counts


def emptied(doc, way):
    if way == "select":
        doc.select([])
    else:
        while doc.page_count:
            doc.delete_page(0)
    assert doc.page_count == 0
    return doc


def manual(path, tmp_path):
    if not os.path.exists(path):
        pytest.skip(f"{path} is not installed")
    if path.endswith(".gz"):
        local = tmp_path / os.path.basename(path)[:-3]
        local.write_bytes(gzip.open(path).read())
        return local
    return path


# ---------------------------------------------------------------- emptied documents

@pytest.mark.parametrize("way", ["select", "delete_page"])
def test_an_emptied_document_saves_no_page(way, tmp_path):
    doc = emptied(_core.open_bytes(structured()), way)
    for garbage in (0, 1, 3):
        path = judged(doc.tobytes(garbage=garbage), tmp_path, f"empty{garbage}.pdf")
        assert _core.open(str(path)).page_count == 0
        assert set(page_counts(path).values()) == {0}, garbage


def test_a_readable_empty_tree_lists_no_page_but_an_unreadable_one_is_scanned():
    # Stray page objects are not pages of a document whose tree is readable
    # and lists none; with a tree root that cannot be read they are the
    # only pages there are.
    body = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            3: b"<< /Type /Page /MediaBox [0 0 100 100] >>",
            4: b"<< /Type /Page /MediaBox [0 0 100 100] >>"}
    for tree, count in [(b"<< /Type /Pages /Kids [] /Count 0 >>", 0),
                        (b"<< /Type /Pages /Kids [] /Count 0 ) >>", 2),
                        (b"<< /Type /Pages /Count 0 >>", 2)]:
        doc = _core.open_bytes(assemble({**body, 2: tree}))
        assert doc.page_count == count, tree


@pytest.mark.parametrize("path", MANUALS)
@pytest.mark.parametrize("way", ["select", "delete_page"])
def test_an_emptied_manual_saves_no_page(path, way, tmp_path):
    src = manual(path, tmp_path)
    doc = emptied(_core.open(str(src)), way)
    saved = judged(doc.tobytes(garbage=3), tmp_path, "empty.pdf")
    assert set(page_counts(saved).values()) == {0}


# ---------------------------------------------------------------- removed pages

@pytest.mark.parametrize("garbage", [1, 3])
def test_destinations_do_not_keep_removed_pages(garbage, tmp_path):
    doc = _core.open_bytes(structured())
    doc.select([1])
    data = doc.tobytes(garbage=garbage)
    path = judged(data, tmp_path, "kept.pdf")
    assert page_objects(path) == 1
    assert b"Page text 1" in data
    for gone in (0, 2, 3):
        assert b"Page text %d" % gone not in data

    # Only what leads to the kept page is left: the outline item, the link
    # to the page itself and the named destination of it; the outline item
    # that named a dropped destination went with it.
    out = _core.open(str(path))
    assert out.get_toc() == [[1, "Kept", 1]]
    links = out[0].get_links()
    assert [(link["kind"], link["from"], link["page"]) for link in links] == [(1, (60.0, 270.0, 90.0, 290.0), 0)]
    assert {k: v["page"] for k, v in out.resolve_names().items()} == {"kept": 0}
    with pikepdf.open(path) as pdf:
        assert "/OpenAction" not in pdf.Root or pdf.Root.OpenAction is None


@pytest.mark.parametrize("way", ["select", "delete_page"])
def test_the_document_drops_what_leads_to_removed_pages(way, tmp_path):
    doc = _core.open_bytes(structured())
    if way == "select":
        doc.select([0, 1, 3])
    else:
        doc.delete_page(2)
    # Page 2 is gone: the action item, the named item (its destination
    # "third" leads there) and "third" itself; the rest is as it was.
    assert doc.get_toc() == [[1, "Intro", 1], [1, "Kept", 2]]
    assert {k: v["page"] for k, v in doc.resolve_names().items()} == {"first": 0, "kept": 1, "fourth": 2}
    assert [link["page"] for link in doc[1].get_links()] == [2, 1, 0]
    # Without a garbage pass the page objects stay in the file, unreferenced.
    path = judged(doc.tobytes(), tmp_path, "all.pdf")
    assert page_objects(path) == 4
    assert _core.open(str(path)).get_toc() == [[1, "Intro", 1], [1, "Kept", 2]]


def outline_pdf():
    """Four pages and an outline A (page 0; children A1 on page 1 and A2 on
    page 0, A2 closed with a child A2a on page 3), B (page 2)."""
    p = page
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /Outlines 100 0 R >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        100: b"<< /Type /Outlines /First 101 0 R /Last 104 0 R /Count 5 >>",
        101: b"<< /Title (A) /Parent 100 0 R /Next 104 0 R /First 102 0 R /Last 103 0 R /Count 2 "
             b"/Dest [%d 0 R /Fit] >>" % p(0),
        102: b"<< /Title (A1) /Parent 101 0 R /Next 103 0 R /Dest [%d 0 R /Fit] >>" % p(1),
        103: b"<< /Title (A2) /Parent 101 0 R /Prev 102 0 R /First 105 0 R /Last 105 0 R /Count -1 "
             b"/Dest [%d 0 R /Fit] >>" % p(0),
        104: b"<< /Title (B) /Parent 100 0 R /Prev 101 0 R /Dest [%d 0 R /Fit] >>" % p(2),
        105: b"<< /Title (A2a) /Parent 103 0 R /Dest [%d 0 R /Fit] >>" % p(3),
    }
    kids = []
    for n in range(4):
        objects[p(n)] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents %d 0 R "
                         b"/Resources << /Font << /F1 3 0 R >> >> >>" % (p(n) + 1))
        objects[p(n) + 1] = stream_object(b"", text_at(20, 150, b"Page text %d" % n))
        kids.append(b"%d 0 R" % p(n))
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count 4 >>"
    return assemble(objects)


@pytest.mark.parametrize("keep, toc, counts", [
    # Page 0 gone: A and A2 go, A1 and A2a take A's place among the top items.
    ([1, 2, 3], [[1, "A1", 1], [1, "A2a", 3], [1, "B", 2]], {"Outlines": 3}),
    # Page 3 gone: A2 loses its only child and its count.
    ([0, 1, 2], [[1, "A", 1], [2, "A1", 2], [2, "A2", 1], [1, "B", 3]], {"Outlines": 4, "A": 2, "A2": None}),
    # Only page 1 left.
    ([1], [[1, "A1", 1]], {"Outlines": 1}),
    # No page left: the outline is empty.
    ([], [], {"Outlines": 0}),
])
def test_dropped_outline_items_give_their_place_to_their_children(keep, toc, counts, tmp_path):
    doc = _core.open_bytes(outline_pdf())
    doc.select(keep)
    print("keep", keep)
    assert doc.get_toc() == toc
    path = judged(doc.tobytes(garbage=1), tmp_path, "outline.pdf")
    with pikepdf.open(path) as pdf:
        root = pdf.Root.Outlines
        found = {"Outlines": int(root.Count)}
        item = root.get("/First")
        seen = []

        def walk(item, parent):
            while item is not None:
                assert item.Parent.objgen == parent.objgen
                found[str(item.Title)] = int(item.Count) if "/Count" in item else None
                seen.append(str(item.Title))
                walk(item.get("/First"), item)
                nxt = item.get("/Next")
                if nxt is not None:
                    assert nxt.Prev.objgen == item.objgen
                item = nxt

        walk(item, root)
        assert seen == [title for _, title, _ in toc]
        assert {k: v for k, v in found.items() if k in counts} == counts


def test_pages_of_the_tree_keep_their_destinations(tmp_path):
    doc = _core.open_bytes(structured())
    doc.select([3, 0, 1, 2])
    path = judged(doc.tobytes(garbage=3), tmp_path, "reordered.pdf")
    out = _core.open(str(path))
    assert page_objects(path) == 4
    assert out.get_toc() == [[1, "Intro", 2], [1, "Kept", 3], [1, "Action", 4], [1, "Named", 4]]
    assert [link["page"] for link in out[2].get_links()] == [0, 2, 1]


@pytest.mark.parametrize("path", MANUALS)
def test_a_page_kept_from_a_manual_keeps_only_itself(path, tmp_path):
    src = manual(path, tmp_path)
    doc = _core.open(str(src))
    # The outline keeps the items of the kept page and those that lead to
    # no page at all, in their order.
    keep = doc.page_count // 3
    titles = [title for _, title, page in doc.get_toc() if page in (keep + 1, -1)]
    doc.select([keep])
    saved = judged(doc.tobytes(garbage=3), tmp_path, "one.pdf")
    assert page_objects(saved) == 1
    assert set(page_counts(saved).values()) == {1}
    assert [title for _, title, _ in _core.open(str(saved)).get_toc()] == titles


@needs_qpdf
@pytest.mark.parametrize("path", MANUALS)
def test_a_page_selected_from_a_manual_is_about_as_small_as_qpdfs(path, tmp_path):
    # The document cut down to one page, next to qpdf's file of that page
    # alone: the outline, names and links of the other pages do not come.
    src = manual(path, tmp_path)
    count = _core.open(str(src)).page_count
    for i in (0, count // 2, count - 1):
        doc = _core.open(str(src))
        doc.select([i])
        ours = len(doc.tobytes(garbage=3, deflate=True))
        theirs = tmp_path / "qpdf.pdf"
        subprocess.run(["qpdf", "--empty", "--pages", str(src), str(i + 1), "--", str(theirs)], check=True)
        print("page", i, "ours", ours, "qpdf", theirs.stat().st_size)
        assert ours < 1.1 * theirs.stat().st_size


@needs_qpdf
def test_a_manual_split_by_importing_each_page_into_a_new_document(tmp_path):
    src = manual(MANUALS[1], tmp_path)
    doc = _core.open(src)
    for i in range(doc.page_count):
        part = _core.open()
        part.insert_pdf(doc, from_page=i, to_page=i)
        out = tmp_path / f"p{i}.pdf"
        part.save(out, garbage=3, deflate=True)
        again = _core.open(out)
        assert (again.page_count, again[0].get_text()) == (1, doc[i].get_text()), i
        if i % 10 == 0:
            judged(out.read_bytes(), tmp_path, "check.pdf")


@needs_qpdf
def test_splitting_a_manual_stays_near_qpdf_in_size(tmp_path):
    src = manual(MANUALS[1], tmp_path)
    split = tmp_path / "qpdf"
    split.mkdir()
    subprocess.run(["qpdf", "--split-pages", str(src), str(split / "p.pdf")], check=True)
    theirs = sum(f.stat().st_size for f in split.iterdir())
    count = _core.open(str(src)).page_count
    ours = 0
    for i in range(count):
        doc = _core.open(str(src))
        doc.select([i])
        ours += len(doc.tobytes(garbage=3, deflate=True))
    assert ours <= 2 * theirs, (ours, theirs)
