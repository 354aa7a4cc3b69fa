#!/usr/bin/python3
"""Writes the small font programs used by the mapper tests into
tests/fixtures/fonts/ (run once; the outputs are committed).

symbolic.ttf  units per em 1000; glyphs .notdef, A (advance 500) and sym
              (advance 700); only a (3,0) cmap, mapping U+F041 to sym; the
              post table names A and sym.
bare.cff      a bare CFF program with FontMatrix [0.0005 0 0 0.0005 0 0],
              standard encoding; glyphs .notdef (1000), A (1200), B (1000).
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4, table__c_m_a_p

out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "tests", "fixtures", "fonts")


def box(pen, w):
    pen.moveTo((50, 0))
    pen.lineTo((50, 600))
    pen.lineTo((w - 50, 600))
    pen.lineTo((w - 50, 0))
    pen.closePath()


def symbolic_ttf(path):
    order = [".notdef", "A", "sym"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41: "A"})  # replaced below by a (3,0) table only
    glyphs = {}
    for name, w in ((".notdef", 500), ("A", 500), ("sym", 700)):
        pen = TTGlyphPen(None)
        box(pen, w)
        glyphs[name] = pen.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({".notdef": (500, 50), "A": (500, 50), "sym": (700, 50)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Sym", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost(keepGlyphNames=True)
    sub = cmap_format_4(4)
    sub.platformID, sub.platEncID, sub.language = 3, 0, 0
    sub.cmap = {0xF041: "sym"}
    table = table__c_m_a_p()
    table.tableVersion = 0
    table.tables = [sub]
    fb.font["cmap"] = table
    fb.save(path)


def bare_cff(path):
    order = [".notdef", "A", "B"]
    fb = FontBuilder(2000, isTTF=False)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41: "A", 0x42: "B"})
    charstrings = {}
    for name, w in ((".notdef", 1000), ("A", 1200), ("B", 1000)):
        pen = T2CharStringPen(w, None)
        box(pen, w)
        charstrings[name] = pen.getCharString()
    fb.setupCFF("Bare", {"FontMatrix": [0.0005, 0, 0, 0.0005, 0, 0]}, charstrings, {})
    fb.setupHorizontalMetrics({".notdef": (1000, 50), "A": (1200, 50), "B": (1000, 50)})
    fb.setupHorizontalHeader(ascent=1600, descent=-400)
    fb.setupNameTable({"familyName": "Bare", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    data = fb.font.getTableData("CFF ")
    with open(path, "wb") as f:
        f.write(data)


os.makedirs(out_dir, exist_ok=True)
symbolic_ttf(os.path.join(out_dir, "symbolic.ttf"))
bare_cff(os.path.join(out_dir, "bare.cff"))
