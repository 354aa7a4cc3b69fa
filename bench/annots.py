#!/usr/bin/env python3
"""Annotation creation: pagewren next to pypdf adding the same annotations.

Both start from the same 100-page document, add 1,000 annotations (ten per
page, in turn a rectangle, a line, an ink stroke, a highlight and a free
text) and end with the saved bytes. pagewren writes each annotation with
its generated appearance stream and /NM id; pypdf uses its own annotation
builders (rectangle, line, free text) and, for the kinds it has no builder
for (ink, highlight), its dictionary classes, and draws no appearance.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/annots.py [--repeat N]
Prints the best time of each over the repeats, annotations per second and
the ratio (pagewren's rate over pypdf's; above 1 means pagewren is faster).
"""
import argparse
import io
import os
import sys

import pagewren
from pagewren import _core

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
import textpdf  # noqa: E402
from text_extract import best_of  # noqa: E402

try:
    import pypdf
    from pypdf.generic import (AnnotationBuilder, ArrayObject, DictionaryObject, FloatObject, NameObject)
except ImportError:  # pragma: no cover
    sys.exit("pypdf (python3-pypdf) is needed")

PAGES = 100
PER_PAGE = 10
HEIGHT = 792


def plan():
    """(page, kind, geometry in top-left page space) of every annotation."""
    out = []
    for page in range(PAGES):
        for i in range(PER_PAGE):
            x, y = 40 + 50 * i, 60 + 60 * i
            out.append((page, ("rect", "line", "ink", "highlight", "freetext")[i % 5], (x, y)))
    return out


def pagewren_run(source, items):
    doc = _core.open_bytes(source)
    pages = [doc[i] for i in range(PAGES)]
    for number, kind, (x, y) in items:
        page = pages[number]
        if kind == "rect":
            page.add_rect_annot((x, y, x + 40, y + 30), color=(1, 0, 0))
        elif kind == "line":
            page.add_line_annot((x, y), (x + 40, y + 30), color=(0, 0, 1))
        elif kind == "ink":
            page.add_ink_annot([[(x, y), (x + 10, y + 20), (x + 20, y), (x + 30, y + 20)]])
        elif kind == "highlight":
            page.add_highlight_annot([(x, y, x + 60, y, x, y + 12, x + 60, y + 12)])
        else:
            page.add_freetext_annot((x, y, x + 120, y + 30), "Note %d" % number)
    return doc.tobytes()


def floats(*values):
    return ArrayObject([FloatObject(v) for v in values])


def pypdf_run(source, items):
    writer = pypdf.PdfWriter()
    writer.append_pages_from_reader(pypdf.PdfReader(io.BytesIO(source)))
    for number, kind, (x, y) in items:
        top = HEIGHT - y
        if kind == "rect":
            annot = AnnotationBuilder.rectangle(rect=(x, top - 30, x + 40, top))
            annot[NameObject("/C")] = floats(1, 0, 0)
        elif kind == "line":
            annot = AnnotationBuilder.line(p1=(x, top), p2=(x + 40, top - 30), rect=(x - 4, top - 34, x + 44, top + 4))
            # The builder writes its line endings as names without the
            # slash, which pypdf warns about on every write: proper names.
            annot[NameObject("/LE")] = ArrayObject([NameObject("/None"), NameObject("/None")])
        elif kind == "ink":
            annot = DictionaryObject({
                NameObject("/Type"): NameObject("/Annot"),
                NameObject("/Subtype"): NameObject("/Ink"),
                NameObject("/Rect"): floats(x - 1, top - 21, x + 31, top + 1),
                NameObject("/InkList"): ArrayObject([floats(x, top, x + 10, top - 20, x + 20, top, x + 30, top - 20)]),
                NameObject("/C"): floats(0, 0, 0),
            })
        elif kind == "highlight":
            annot = DictionaryObject({
                NameObject("/Type"): NameObject("/Annot"),
                NameObject("/Subtype"): NameObject("/Highlight"),
                NameObject("/Rect"): floats(x, top - 12, x + 60, top),
                NameObject("/QuadPoints"): floats(x, top, x + 60, top, x, top - 12, x + 60, top - 12),
                NameObject("/C"): floats(1, 1, 0),
            })
        else:
            annot = AnnotationBuilder.free_text("Note %d" % number, rect=(x, top - 30, x + 120, top),
                                                font_size="11pt")
        writer.add_annotation(page_number=number, annotation=annot)
    out = io.BytesIO()
    writer.write(out)
    return out.getvalue()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    source = textpdf.make_pdf([b"BT /F1 12 Tf 72 720 Td (Page) Tj ET"] * PAGES)
    items = plan()
    print("pagewren %s, pypdf %s; %d annotations on %d pages, best of %d" % (
        pagewren.version(), pypdf.__version__, len(items), PAGES, args.repeat))
    ours, ours_bytes = best_of(args.repeat, lambda: pagewren_run(source, items))
    theirs, theirs_bytes = best_of(args.repeat, lambda: pypdf_run(source, items))
    check = _core.open_bytes(ours_bytes)
    assert sum(len(check[i].annot_xrefs()) for i in range(PAGES)) == len(items)
    assert len(pypdf.PdfReader(io.BytesIO(theirs_bytes)).pages[0]["/Annots"]) == PER_PAGE
    print("%-10s %9.1f ms %10.0f annotations/s" % ("pagewren", ours * 1e3, len(items) / ours))
    print("%-10s %9.1f ms %10.0f annotations/s" % ("pypdf", theirs * 1e3, len(items) / theirs))
    print("ratio (pagewren rate / pypdf rate): %.2f" % (theirs / ours))


if __name__ == "__main__":
    main()
