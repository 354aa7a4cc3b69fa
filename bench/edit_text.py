#!/usr/bin/env python3
"""Text insertion: pagewren next to pikepdf doing the same structural job.

Each case starts from the same one-page document and ends with the saved
bytes. pagewren writes 1,000 lines with Page.insert_text, in one call or in
1,000 calls, in Helvetica or in an embedded (subset) Liberation Sans. pikepdf
does the same structural job: for one call a Helvetica font resource and one
content stream holding the same Tj lines; for 1,000 calls a font resource
and an appended content stream per line; then it saves. (pikepdf cannot
subset, so the Liberation case is set against its one-stream Helvetica job.)

A page of 1,640 CJK characters is also inserted into a text box in Noto
Sans CJK, timed alone (target: under 50 ms) and with the save that cuts the
font down.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/edit_text.py [--repeat N]
Prints the best time of each case over the repeats and the ratio
(pikepdf / pagewren; above 1 means pagewren is faster).
"""
import argparse
import io
import os
import sys
import time

import pagewren
from pagewren import _core

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import textpdf  # noqa: E402

try:
    import pikepdf
except ImportError:  # pragma: no cover
    sys.exit("pikepdf (python3-pikepdf) is needed for the comparison")

LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
NOTO_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
LINES = 1000


def lines(greek=False):
    extra = " \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u0420\u0443\u0441\u0441\u043a\u0438\u0439" if greek else ""
    return ["Line %d: the quick brown fox jumps over the lazy dog 0123456789%s" % (i, extra) for i in range(LINES)]


def blank():
    return textpdf.make_pdf([b""])


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def pagewren_one_call(source, text, fontfile=None):
    doc = _core.open_bytes(source)
    doc[0].insert_text((36, 36), text, fontsize=0.7, fontfile=fontfile)
    return doc.tobytes()


def pagewren_many_calls(source, all_lines):
    doc = _core.open_bytes(source)
    page = doc[0]
    for i, line in enumerate(all_lines):
        page.insert_text((36, 36 + 0.75 * i), line, fontsize=0.7)
    return doc.tobytes()


def pikepdf_job(source, all_lines):
    pdf = pikepdf.open(io.BytesIO(source))
    page = pdf.pages[0]
    font = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1,
                                                BaseFont=pikepdf.Name.Helvetica,
                                                Encoding=pikepdf.Name.WinAnsiEncoding))
    page.Resources.Font.F0 = font
    ops = [b"q", b"BT", b"/F0 0.7 Tf", b"0 0 0 rg", b"0.84 TL", b"1 0 0 1 36 756 Tm"]
    for i, line in enumerate(all_lines):
        if i:
            ops.append(b"T*")
        escaped = line.encode("cp1252").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
        ops.append(b"(" + escaped + b") Tj")
    ops += [b"ET", b"Q"]
    page.Contents = pdf.make_stream(b"\n".join(ops) + b"\n")
    out = io.BytesIO()
    pdf.save(out)
    return out.getvalue()


def pikepdf_many_calls(source, all_lines):
    """The 1,000-call job in pikepdf: per line a new Helvetica resource and a
    new content stream appended to the page."""
    pdf = pikepdf.open(io.BytesIO(source))
    page = pdf.pages[0]
    fonts = page.Resources.Font
    for i, line in enumerate(all_lines):
        name = "/F%d" % i
        fonts[name] = pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1,
                                         BaseFont=pikepdf.Name.Helvetica, Encoding=pikepdf.Name.WinAnsiEncoding)
        escaped = line.encode("cp1252").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
        ops = b"q\nBT\n%s 0.7 Tf\n0 0 0 rg\n0.84 TL\n1 0 0 1 36 %g Tm\n(%s) Tj\nET\nQ\n" % (
            name.encode(), 756 - 0.75 * i, escaped)
        page.contents_add(pdf.make_stream(ops), prepend=False)
    out = io.BytesIO()
    pdf.save(out)
    return out.getvalue()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()
    source = blank()
    latin = lines()
    greek = lines(greek=True)
    with open(LIBERATION, "rb") as f:
        liberation = f.read()

    one_stream = best(lambda: pikepdf_job(source, latin), args.repeat)
    many_streams = best(lambda: pikepdf_many_calls(source, latin), args.repeat)
    cases = [
        ("helv, one call", lambda: pagewren_one_call(source, "\n".join(latin)), one_stream),
        ("helv, 1,000 calls", lambda: pagewren_many_calls(source, latin), many_streams),
        ("Liberation subset, one call", lambda: pagewren_one_call(source, "\n".join(greek), liberation), one_stream),
    ]
    print("pagewren %s, pikepdf %s; %d lines, best of %d" % (pagewren.version(), pikepdf.__version__, LINES,
                                                            args.repeat))
    print("%-30s %10s %10s %8s" % ("case", "pagewren", "pikepdf", "ratio"))
    for name, fn, reference in cases:
        t = best(fn, args.repeat)
        print("%-30s %8.2fms %8.2fms %8.2f" % (name, t * 1e3, reference * 1e3, reference / t))

    # Subset and embed alone: the insert call without opening and saving.
    def embed_only():
        doc = _core.open_bytes(source)
        start = time.perf_counter()
        doc[0].insert_text((36, 36), "\n".join(greek), fontsize=0.7, fontfile=liberation)
        return time.perf_counter() - start

    t = min(embed_only() for _ in range(args.repeat))
    print("%-30s %8.2fms (target under 50 ms)" % ("subset and embed only", t * 1e3))

    # A page of 1,640 CJK characters in a text box, in Noto Sans CJK (a
    # 19 MB collection): the insert call alone (the font is cut down to the
    # glyphs drawn when the document is saved), and insert and save.
    if not os.path.exists(NOTO_CJK):
        print("(%s not installed: no CJK case)" % NOTO_CJK)
        return
    with open(NOTO_CJK, "rb") as f:
        cjk = f.read()
    page_text = "".join(chr(0x4E00 + (i * 7919) % 20000) for i in range(1640))

    def cjk_page(save):
        doc = _core.open_bytes(source)
        start = time.perf_counter()
        free = doc[0].insert_textbox((36, 36, 576, 756), page_text, fontsize=11.5, fontfile=cjk)
        if save:
            doc.tobytes()
        assert free >= 0
        return time.perf_counter() - start

    for save, name in ((False, "CJK page, insert only"), (True, "CJK page, insert and save")):
        t = min(cjk_page(save) for _ in range(args.repeat))
        print("%-30s %8.2fms%s" % (name, t * 1e3, " (target under 50 ms)" if not save else ""))


if __name__ == "__main__":
    main()
