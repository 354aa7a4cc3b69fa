#!/usr/bin/env python3
"""Outline readers on a hostile outline: every call must return within a second.

The file: 30 outline items, each both the /First and the /Next of the one
before it, so 2^30 paths lead through 30 objects. Every reader lists each
item once, at its first place (an item met again ends the chain that meets
it), so each call reads the 30 objects once; this script times that work,
best of --repeat runs, for
  - get_toc() (the simple form), get_toc(simple=False) and getToC(): the
    30 rows as Python lists;
  - outline: the Outline tree, and the same followed by a walk over every
    item through .down and .next;
  - get_outline_xrefs(): the 30 numbers.
Each time is from the call to its return, result in hand; freeing the
result afterwards is timed apart ("free"). The bound is absolute (a
tool that follows every path never finishes on this file), so no other tool
is timed beside us here; as the floor of the row calls, the interpreter
itself building the same [level, title, page] lists from a ready list of
rows is timed in the same run ("python rows").

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/outline_dag.py [--repeat N]
Prints the seconds of each call and whether it stays within the second.
"""
import argparse
import time

import pagewren
from text_extract import write_pdf

BOUND = 1.0


def dag_pdf(depth=30):
    page = 3
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /Outlines 100 0 R >>",
        2: b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page,
        page: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        100: b"<< /Type /Outlines /First 101 0 R >>",
    }
    for i in range(1, depth):
        objects[100 + i] = b"<< /Title (d%d) /First %d 0 R /Next %d 0 R >>" % (i, 101 + i, 101 + i)
    objects[100 + depth] = b"<< /Title (end) /Dest [%d 0 R /Fit] >>" % page
    return write_pdf(objects)


def walk(doc):
    count, todo = 0, [doc.outline]
    while todo:
        node = todo.pop()
        while node is not None:
            count += 1
            down = node.down
            if down is not None:
                todo.append(down)
            node = node.next
    return count


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    doc = pagewren.open_bytes(dag_pdf())
    plain = [tuple(row) for row in doc.get_toc()]
    calls = [
        ("python rows", lambda: [[level, title, page] for level, title, page in plain]),
        ("get_toc()", lambda: doc.get_toc()),
        ("get_toc(simple=False)", lambda: doc.get_toc(simple=False)),
        ("getToC()", lambda: doc.getToC()),
        ("outline", lambda: doc.outline),
        ("outline + walk", lambda: walk(doc)),
        ("get_outline_xrefs()", lambda: doc.get_outline_xrefs()),
    ]
    for name, call in calls:
        best, best_free, size = float("inf"), float("inf"), None
        for _ in range(args.repeat):
            start = time.perf_counter()
            result = call()
            best = min(best, time.perf_counter() - start)
            size = len(result) if isinstance(result, list) else result.title if hasattr(result, "title") else result
            start = time.perf_counter()
            del result
            best_free = min(best_free, time.perf_counter() - start)
        verdict = "" if name == "python rows" else "ok" if best < BOUND else "OVER"
        print(f"{name:22s} {best:.3f}s  free {best_free:.3f}s  ({size})  {verdict}")

if __name__ == "__main__":
    main()
