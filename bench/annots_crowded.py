#!/usr/bin/env python3
"""Crowded annotation pages: pagewren next to pikepdf and pypdf on the same
files.

Adding: 5,000 squares added one by one to an empty page (pagewren's
Page.add_rect_annot, with its appearance stream and /NM id; pypdf's
PdfWriter.add_annotation of AnnotationBuilder.rectangle), and 20 squares
added to the 32,768-annotation page below (pypdf after appending the read
file to a writer).

Two files, written byte by byte:
- one page listing 32,768 square annotations, each with its own appearance
  stream; both delete the same 200 of them (spread over the list);
- one page listing an ink annotation of about 32 MB among 5,000 small
  squares; both list the page's annotations and read each one's subtype,
  ten times.

pagewren deletes by object number through Page.delete_annot (which also
drops the appearance streams the annotation owns); pikepdf deletes the
entries by index from the page's /Annots array.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/annots_crowded.py [--repeat N]
Prints the best time of each over the repeats and the ratio (pagewren's time
over pikepdf's; below 1 means pagewren is faster).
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
    import pikepdf
except ImportError:  # pragma: no cover
    sys.exit("pikepdf (python3-pikepdf) is needed")
try:
    import pypdf
    from pypdf.generic import AnnotationBuilder
except ImportError:  # pragma: no cover
    sys.exit("pypdf (python3-pypdf) is needed")

CROWD = 32768
DELETED = 200
LISTINGS = 10
SQUARES = 5000
ADDED = 5000
ADDED_TO_CROWD = 20


def crowded_page():
    """(file, object numbers of the annotations in /Annots order)."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               4: textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 4 4]", b"0 0 4 4 re S")}
    numbers = []
    for i in range(CROWD):
        annot, ap = 10 + 2 * i, 11 + 2 * i
        x, y = 10 + (i % 128) * 4.5, 10 + (i // 128) * 3
        objects[annot] = (b"<< /Type /Annot /Subtype /Square /Rect [%g %g %g %g] /C [1 0 0] /AP << /N %d 0 R >> >>"
                          % (x, y, x + 4, y + 2, ap))
        objects[ap] = textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 4 2]", b"0 0 4 2 re S")
        numbers.append(annot)
    objects[3] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [%s] >>"
                  % b" ".join(b"%d 0 R" % n for n in numbers))
    return textpdf.assemble(objects), numbers


def ink_page():
    """A page listing an ink stroke of about 32 MB among 5,000 small squares
    (reading the squares must not push the stroke out of memory)."""
    points = b" ".join(b"%d.125 %d.25" % (i % 600, (i * 7) % 780) for i in range(2_200_000))
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               4: b"<< /Type /Annot /Subtype /Ink /Rect [0 0 600 780] /C [0 0 1] /InkList [[" + points + b"]] >>"}
    for i in range(SQUARES):
        objects[10 + i] = b"<< /Type /Annot /Subtype /Square /Rect [%d 10 %d 14] /C [1 0 0] >>" % (i % 600, i % 600 + 4)
    objects[3] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R %s] >>"
                  % b" ".join(b"%d 0 R" % (10 + i) for i in range(SQUARES)))
    return textpdf.assemble(objects)


def doomed(numbers):
    step = len(numbers) // DELETED
    return [numbers[i * step] for i in range(DELETED)]


def pagewren_delete(source, numbers):
    doc = _core.open_bytes(source)
    page = doc[0]
    for n in doomed(numbers):
        page.delete_annot(n)
    return len(page.annot_xrefs())


def pikepdf_delete(source, numbers):
    pdf = pikepdf.open(io.BytesIO(source))
    annots = pdf.pages[0].obj.Annots
    step = len(numbers) // DELETED
    # Each deletion shifts the later entries down by one.
    for k in range(DELETED):
        del annots[k * step - k]
    return len(annots)


def pagewren_list(source):
    doc = _core.open_bytes(source)
    page = doc[0]
    return [[a.type_string for a in page.annots()] for _ in range(LISTINGS)]


def pikepdf_list(source):
    pdf = pikepdf.open(io.BytesIO(source))
    page = pdf.pages[0]
    return [[str(a.Subtype)[1:] for a in page.obj.Annots] for _ in range(LISTINGS)]


def square_at(i):
    """Page-space rectangle of the i-th added square (top-left origin)."""
    x, y = 10 + (i % 100) * 5.9, 10 + (i // 100) * 15
    return (x, y, x + 5, y + 10)


def pagewren_add(source, count):
    doc = _core.open_bytes(source) if source else _core.open_bytes(blank_page())
    page = doc[0]
    for i in range(count):
        page.add_rect_annot(square_at(i), color=(1, 0, 0))
    return len(page.annot_xrefs())


def pypdf_add(source, count):
    writer = pypdf.PdfWriter()
    if source:
        writer.append(pypdf.PdfReader(io.BytesIO(source)))
    else:
        writer.add_blank_page(612, 792)
    for i in range(count):
        x0, y0, x1, y1 = square_at(i)
        writer.add_annotation(0, AnnotationBuilder.rectangle((x0, 792 - y1, x1, 792 - y0)))
    return len(writer.pages[0]["/Annots"])


def blank_page():
    return textpdf.make_pdf([b""])


def report(title, ours, theirs, other):
    print(title)
    print("  %-10s %9.1f ms" % ("pagewren", ours * 1e3))
    print("  %-10s %9.1f ms" % (other, theirs * 1e3))
    print("  ratio (pagewren time / %s time): %.2f" % (other, ours / theirs))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    print("pagewren %s, pikepdf %s, pypdf %s; best of %d" % (pagewren.version(), pikepdf.__version__,
                                                             pypdf.__version__, args.repeat))

    ours, added = best_of(args.repeat, lambda: pagewren_add(None, ADDED))
    theirs, their_added = best_of(args.repeat, lambda: pypdf_add(None, ADDED))
    assert added == their_added == ADDED
    report("%d squares added to an empty page" % ADDED, ours, theirs, "pypdf")

    source, numbers = crowded_page()
    ours, added = best_of(args.repeat, lambda: pagewren_add(source, ADDED_TO_CROWD))
    theirs, their_added = best_of(args.repeat, lambda: pypdf_add(source, ADDED_TO_CROWD))
    assert added == their_added == CROWD + ADDED_TO_CROWD
    report("%d squares added to a page of %d annotations (opening included)" % (ADDED_TO_CROWD, CROWD), ours,
           theirs, "pypdf")

    ours, left = best_of(args.repeat, lambda: pagewren_delete(source, numbers))
    theirs, their_left = best_of(args.repeat, lambda: pikepdf_delete(source, numbers))
    assert left == their_left == CROWD - DELETED
    print("%d deletions on a page of %d annotations (%.1f MB file)" % (DELETED, CROWD, len(source) / 1e6))
    print("  %-10s %9.1f ms" % ("pagewren", ours * 1e3))
    print("  %-10s %9.1f ms" % ("pikepdf", theirs * 1e3))
    print("  ratio (pagewren time / pikepdf time): %.2f" % (ours / theirs))

    ink = ink_page()
    ours, listed = best_of(args.repeat, lambda: pagewren_list(ink))
    theirs, their_listed = best_of(args.repeat, lambda: pikepdf_list(ink))
    assert listed == their_listed == [["Ink"] + ["Square"] * SQUARES] * LISTINGS
    print("%d listings of a page with a %.1f MB ink annotation among %d squares" % (LISTINGS, len(ink) / 1e6, SQUARES))
    print("  %-10s %9.1f ms" % ("pagewren", ours * 1e3))
    print("  %-10s %9.1f ms" % ("pikepdf", theirs * 1e3))
    print("  ratio (pagewren time / pikepdf time): %.2f" % (ours / theirs))


if __name__ == "__main__":
    main()
