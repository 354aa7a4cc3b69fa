#!/usr/bin/env python3
"""Outline and embedded-file writing: pagewren next to pikepdf.

Two tasks, each timed over the whole run (opening the file and saving it
included, best of --repeat runs), the same work for both tools in the same
run:
  - outline: replace the outline of a 50-page document by --rows items
    (levels 1, 2, 3 in turn, each pointing at a page), read it back, save;
  - attachments: embed --files small files under distinct names, save.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/edit_structure.py [--repeat N] [--rows N] [--files N]
Prints the seconds of each tool and the ratio (pikepdf time / pagewren time;
above 1 means pagewren is faster).
"""
import argparse
import pathlib
import sys
import tempfile

import pagewren
from text_extract import best_of, write_pdf

try:
    import pikepdf
except ImportError as e:  # installed by scripts/install-deps
    sys.exit(f"bench/edit_structure.py needs python3-pikepdf: {e}")


def pages_pdf(count):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for i in range(count):
        kids.append(b"%d 0 R" % (3 + i))
        objects[3 + i] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % count
    return write_pdf(objects)


def toc_rows(n, pages):
    return [[1 + i % 3, "Section %d" % i, 1 + i % pages] for i in range(n)]


def ours_outline(src, out, rows):
    doc = pagewren.open(str(src))
    doc.set_toc(rows)
    toc = doc.get_toc()
    doc.save(str(out))
    return len(toc)


def pikepdf_outline(src, out, rows):
    with pikepdf.open(src) as pdf:
        with pdf.open_outline() as outline:
            stack = [outline.root]
            for level, title, page in rows:
                item = pikepdf.OutlineItem(title, page - 1)
                del stack[level:]
                stack[-1].append(item)
                stack.append(item.children)
        with pdf.open_outline() as outline:
            count = 0
            todo = list(outline.root)
            while todo:
                item = todo.pop()
                count += 1
                todo.extend(item.children)
        pdf.save(out)
    return count


def ours_files(src, out, files):
    doc = pagewren.open(str(src))
    for i in range(files):
        doc.embfile_add("file%05d.txt" % i, b"attachment %d\n" % i * 20)
    doc.save(str(out))
    return doc.embfile_count()


def pikepdf_files(src, out, files):
    with pikepdf.open(src) as pdf:
        for i in range(files):
            name = "file%05d.txt" % i
            pdf.attachments[name] = pikepdf.AttachedFileSpec(pdf, b"attachment %d\n" % i * 20, filename=name)
        pdf.save(out)
        return len(pdf.attachments)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--rows", type=int, default=10000)
    ap.add_argument("--files", type=int, default=1000)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        src = tmp / "in.pdf"
        src.write_bytes(pages_pdf(50))
        rows = toc_rows(args.rows, 50)
        tasks = [
            ("outline", lambda: ours_outline(src, tmp / "a.pdf", rows),
             lambda: pikepdf_outline(src, tmp / "b.pdf", rows)),
            ("attachments", lambda: ours_files(src, tmp / "c.pdf", args.files),
             lambda: pikepdf_files(src, tmp / "d.pdf", args.files)),
        ]
        for name, ours, theirs in tasks:
            t_ours, n_ours = best_of(args.repeat, ours)
            t_theirs, n_theirs = best_of(args.repeat, theirs)
            assert n_ours == n_theirs, (name, n_ours, n_theirs)
            print(f"{name:12s} pagewren {t_ours:.3f}s  pikepdf {t_theirs:.3f}s  ratio {t_theirs / t_ours:.2f}x")


if __name__ == "__main__":
    main()
