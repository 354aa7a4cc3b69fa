#!/usr/bin/env python3
"""Form filling: pagewren next to pypdf filling the same text fields.

Both start from the same generated 500-field form (10 pages of 50 text
fields, each field merged with its widget) and end with the saved bytes.
pagewren sets every field through Page.widgets() and Widget.set_field_value,
which writes /V and draws a new appearance stream for each widget; pypdf
uses PdfWriter.update_page_form_field_values on every page with the values
of that page's fields.

By name: 1,000 fills of a 1,000-field form (20 pages), pagewren through
Document.form_fill one name at a time, pypdf through
update_page_form_field_values with each page's names; only the fills are
timed (opening and saving are not).

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/forms.py [--repeat N]
Prints the best time of each over the repeats, fields per second and the
ratio (pagewren's rate over pypdf's; above 1 means pagewren is faster).
"""
import argparse
import io
import os
import sys
import time

import pagewren
from pagewren import _core

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
import textpdf  # noqa: E402
from text_extract import best_of  # noqa: E402

try:
    import pypdf
except ImportError:  # pragma: no cover
    sys.exit("pypdf (python3-pypdf) is needed")

PAGES = 10
PER_PAGE = 50


BY_NAME_PAGES = 20


def form_pdf(pages=PAGES):
    """The form: field i of page p is object 100 + p * PER_PAGE + i, named
    "p{p}f{i}", a text field merged with its widget."""
    objects = {}
    fields = []
    page_extra = []
    for p in range(pages):
        annots = []
        for i in range(PER_PAGE):
            num = 100 + p * PER_PAGE + i
            y = 760 - 15 * i
            objects[num] = (b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (p%df%d) /Rect [50 %d 250 %d] /F 4 "
                            b"/DA (0 0 0 rg /Helv 0 Tf) >>" % (p, i, y - 12, y))
            annots.append(b"%d 0 R" % num)
            fields.append(b"%d 0 R" % num)
        page_extra.append(b" ".join(annots))
    objects[1] = (b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + b" ".join(fields) +
                  b"] /DA (0 0 0 rg /Helv 0 Tf) /DR << /Font << /Helv 99 0 R >> >> >> >>")
    objects[99] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name /Helv >>"
    pdf = textpdf.make_pdf([b""] * pages, objects_extra=objects)
    # Each page lists its own fields: splice /Annots into the page objects.
    doc = _core.open_bytes(pdf)
    for p in range(pages):
        doc.xref_set_key(doc[p].xref, "Annots", "[" + page_extra[p].decode() + "]")
    return doc.tobytes()


def value(p, i):
    return "Value %d-%d (filled)" % (p, i)


def pagewren_run(source):
    doc = _core.open_bytes(source)
    count = 0
    for p in range(PAGES):
        for i, widget in enumerate(doc[p].widgets()):
            widget.set_field_value(value(p, i))
            count += 1
    return count, doc.tobytes()


def pypdf_run(source):
    reader = pypdf.PdfReader(io.BytesIO(source))
    writer = pypdf.PdfWriter()
    writer.append(reader)
    count = 0
    for p, page in enumerate(writer.pages):
        values = {"p%df%d" % (p, i): value(p, i) for i in range(PER_PAGE)}
        writer.update_page_form_field_values(page, values)
        count += len(values)
    out = io.BytesIO()
    writer.write(out)
    return count, out.getvalue()


def pagewren_by_name(source):
    doc = _core.open_bytes(source)
    start = time.perf_counter()
    for p in range(BY_NAME_PAGES):
        for i in range(PER_PAGE):
            doc.form_fill("p%df%d" % (p, i), value(p, i))
    return time.perf_counter() - start, doc.tobytes()


def pypdf_by_name(source):
    writer = pypdf.PdfWriter()
    writer.append(pypdf.PdfReader(io.BytesIO(source)))
    start = time.perf_counter()
    for p, page in enumerate(writer.pages):
        writer.update_page_form_field_values(page, {"p%df%d" % (p, i): value(p, i) for i in range(PER_PAGE)})
    elapsed = time.perf_counter() - start
    out = io.BytesIO()
    writer.write(out)
    return elapsed, out.getvalue()


def best_fills(repeat, task):
    runs = [task() for _ in range(repeat)]
    return min(r[0] for r in runs), runs[-1][1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    source = form_pdf()
    print("pagewren %s, pypdf %s; %d text fields on %d pages, best of %d" % (
        pagewren.version(), pypdf.__version__, PAGES * PER_PAGE, PAGES, args.repeat))
    ours, (ours_count, ours_bytes) = best_of(args.repeat, lambda: pagewren_run(source))
    theirs, (theirs_count, theirs_bytes) = best_of(args.repeat, lambda: pypdf_run(source))
    assert ours_count == theirs_count == PAGES * PER_PAGE
    for data in (ours_bytes, theirs_bytes):
        fields = pypdf.PdfReader(io.BytesIO(data)).get_fields()
        assert fields["p3f7"]["/V"] == value(3, 7), fields["p3f7"]
    print("%-10s %9.1f ms %10.0f fields/s" % ("pagewren", ours * 1e3, ours_count / ours))
    print("%-10s %9.1f ms %10.0f fields/s" % ("pypdf", theirs * 1e3, theirs_count / theirs))
    print("ratio (pagewren rate / pypdf rate): %.2f" % (theirs / ours))

    source = form_pdf(BY_NAME_PAGES)
    fills = BY_NAME_PAGES * PER_PAGE
    ours, ours_bytes = best_fills(args.repeat, lambda: pagewren_by_name(source))
    theirs, theirs_bytes = best_fills(args.repeat, lambda: pypdf_by_name(source))
    for data in (ours_bytes, theirs_bytes):
        fields = pypdf.PdfReader(io.BytesIO(data)).get_fields()
        assert fields["p13f7"]["/V"] == value(13, 7), fields["p13f7"]
    print("%d fills by name (the fills alone)" % fills)
    print("%-10s %9.1f ms %10.0f fields/s" % ("pagewren", ours * 1e3, fills / ours))
    print("%-10s %9.1f ms %10.0f fields/s" % ("pypdf", theirs * 1e3, fills / theirs))
    print("ratio (pagewren rate / pypdf rate): %.2f" % (theirs / ours))


if __name__ == "__main__":
    main()
