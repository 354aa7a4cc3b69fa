#!/usr/bin/env python3
"""Markdown to PDF: pagewren.markdown_to_pdf next to cmark-gfm piped into
WeasyPrint (the usual Markdown-to-HTML-to-PDF road), on the same files in
the same run.

Inputs: a generated mixed document of about 120 KB (headings, paragraphs
with inline styles and links, lists, task lists, code blocks, tables, block
quotes, rules) and the repository's Markdown files. Prints Markdown bytes/s
and pages/s of each side and the ratio of bytes/s (target: at least 50x).
The outside road needs the Debian packages cmark-gfm and weasyprint
(`make bench` installs them); without them only pagewren's figures are
printed.

Memory: the peak resident size of a fresh interpreter converting 1 MB of
text-only Markdown (target: below 150 MB); and for single paragraphs of
ordinary words of 5 MB and 50 MB (one line, and lines of about 72
characters), the peak of a fresh interpreter converting one against the peak
of a fresh interpreter that only parses it with the cmark-gfm library (the
GFM extensions attached, as the converter does). Target: at most about 3x
the parser's peak, growing linearly with the input. The parse side needs the
library (libcmark-gfm, libcmark-gfm-extensions); without it only pagewren's
peaks are printed. --skip-large leaves out the 50 MB paragraphs.

Usage: PYTHONPATH=build/python python3 bench/markdown.py [--repeat N] [--skip-large]
"""
import argparse
import ctypes.util
import io
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

from pagewren import _core

ROOT = pathlib.Path(__file__).resolve().parent.parent
WORDS = ("page layout stream object table heading paragraph margin glyph width render outline anchor link image "
         "quote code list item font subset metric kerning column row cell border spacing content writer reader "
         "parser event block inline strong emphasis").split()


def sentence(rng, n):
    words = [rng.choice(WORDS) for _ in range(n)]
    words[0] = words[0].capitalize()
    return " ".join(words) + "."


def mixed_document(size=120_000, seed=7):
    rng = random.Random(seed)
    parts = []
    section = 0
    while sum(len(p) for p in parts) < size:
        section += 1
        parts.append(f"# Section {section}\n")
        parts.append(f"Intro with **strong {rng.choice(WORDS)}**, *emphasis*, `inline code`, ~~struck~~ and a "
                     f"[link](https://example.com/{section}) plus [back](#section-{max(1, section - 1)}). "
                     + " ".join(sentence(rng, rng.randint(8, 18)) for _ in range(5)) + "\n")
        parts.append(f"## Details {section}\n")
        parts.append("\n".join(f"- {sentence(rng, rng.randint(4, 10))}" for _ in range(5)) + "\n")
        parts.append("\n".join(f"- [{'x' if i % 2 else ' '}] task {i} {rng.choice(WORDS)}" for i in range(3)) + "\n")
        parts.append("```\n" + "\n".join(f"def f{i}(x):\n    return x * {i}  # {rng.choice(WORDS)}"
                                         for i in range(4)) + "\n```\n")
        parts.append("| Name | Count | Note |\n|:-----|------:|:----:|\n" + "\n".join(
            f"| {rng.choice(WORDS)} | {rng.randint(1, 999)} | {sentence(rng, 3)} |" for _ in range(6)) + "\n")
        parts.append("> " + sentence(rng, 20) + "\n>\n> " + sentence(rng, 12) + "\n")
        parts.append("### Notes\n\n" + " ".join(sentence(rng, rng.randint(10, 20)) for _ in range(6)) + "\n")
        parts.append("---\n")
    return "\n".join(parts)


def text_only(size):
    rng = random.Random(3)
    paragraphs = []
    total = 0
    while total < size:
        p = " ".join(sentence(rng, rng.randint(10, 25)) for _ in range(4))
        paragraphs.append(p)
        total += len(p) + 2
    return "\n\n".join(paragraphs)


def inputs():
    docs = {"generated mixed document": mixed_document()}
    for name in ("README.md", "data/LICENSES/README.md"):
        path = ROOT / name
        if path.exists():
            docs[name] = path.read_text(encoding="utf-8")
    return docs


def page_count(pdf):
    return len(_core.open_bytes(pdf))


def best_of(fn, repeat):
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def outside_road(md, tmp):
    """cmark-gfm (the GFM extensions on) into WeasyPrint; the PDF bytes."""
    html = subprocess.run(["cmark-gfm", "-e", "table", "-e", "strikethrough", "-e", "tasklist", "-t", "html"],
                          input=md.encode(), check=True, capture_output=True).stdout
    out = pathlib.Path(tmp) / "weasy.pdf"
    subprocess.run(["weasyprint", "-", str(out)], input=b"<meta charset='utf-8'>" + html, check=True,
                   capture_output=True)
    return out.read_bytes()


def speed(repeat):
    have_outside = shutil.which("cmark-gfm") and shutil.which("weasyprint")
    if not have_outside:
        print("outside road (cmark-gfm | weasyprint) not installed: pagewren's figures only")
    total_bytes = total_ours = total_theirs = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        for name, md in inputs().items():
            size = len(md.encode())
            ours, pdf = best_of(lambda: _core.markdown_to_pdf(md, base_dir=str(ROOT)), repeat)
            pages = page_count(pdf)
            line = (f"{name:26s} {size / 1024:7.1f} KB: pagewren {size / ours / 1e6:7.2f} MB/s "
                    f"{pages / ours:8.1f} pages/s ({pages} pages)")
            total_bytes += size
            total_ours += ours
            if have_outside:
                theirs, their_pdf = best_of(lambda: outside_road(md, tmp), max(1, repeat // 3))
                their_pages = page_count(their_pdf)
                total_theirs += theirs
                line += (f"   cmark-gfm|weasyprint {size / theirs / 1e6:7.3f} MB/s {their_pages / theirs:6.1f} "
                         f"pages/s ({their_pages} pages)   ratio {theirs / ours:6.1f}x")
            print(line)
    if have_outside:
        print(f"overall Markdown bytes/s ratio {total_theirs / total_ours:6.1f}x (target >= 50x)")


def memory():
    md = text_only(1 << 20)
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "text.md"
        path.write_text(md)
        child = (f"from pagewren import _core; md = open({str(path)!r}).read(); "
                 "st = lambda key: int(next(l.split()[1] for l in open('/proc/self/status') if l.startswith(key))); "
                 "base = st('VmRSS:'); out = _core.markdown_to_pdf(md); "
                 "print(base, st('VmHWM:'), len(out), len(_core.open_bytes(out)))")
        base, peak, out_len, pages = map(int, subprocess.run([sys.executable, "-c", child], check=True,
                                                             capture_output=True, text=True).stdout.split())
    print(f"1 MB of text-only Markdown: {pages} pages, output {out_len / 2**20:.1f} MB, peak RSS "
          f"{peak / 1024:.0f} MB (growth over the start {(peak - base) / 1024:.0f} MB; target < 150 MB): "
          f"{'ok' if peak < 150 * 1024 else 'OVER'}")


def single_paragraph(size, line_length):
    """Ordinary words, `size` bytes, one blank-free paragraph; a line feed
    after about `line_length` characters (none when 0)."""
    rng = random.Random(11)
    out = []
    total = line = 0
    while total < size:
        word = rng.choice(WORDS)
        out.append(word)
        total += len(word) + 1
        line += len(word) + 1
        if line_length and line >= line_length:
            out.append("\n")
            line = 0
        else:
            out.append(" ")
    return "".join(out).rstrip() + "\n"


# Fresh interpreters that print their resident size before the work and
# their peak after it.
STATUS = "st = lambda key: int(next(l.split()[1] for l in open('/proc/self/status') if l.startswith(key)))\n"
CONVERT = ("import sys\nfrom pagewren import _core\n" + STATUS +
           "md = open(sys.argv[1], encoding='utf-8').read()\nbase = st('VmRSS:')\n"
           "out = _core.markdown_to_pdf(md)\nprint(base, st('VmHWM:'), len(_core.open_bytes(out)))\n")
PARSE = ("import ctypes, sys\n" + STATUS +
         "core = ctypes.CDLL(sys.argv[2]); ext = ctypes.CDLL(sys.argv[3])\n"
         "ext.cmark_gfm_core_extensions_ensure_registered()\n"
         "core.cmark_parser_new.restype = ctypes.c_void_p\n"
         "core.cmark_find_syntax_extension.restype = ctypes.c_void_p\n"
         "core.cmark_parser_finish.restype = ctypes.c_void_p\n"
         "data = open(sys.argv[1], 'rb').read()\nbase = st('VmRSS:')\n"
         "parser = ctypes.c_void_p(core.cmark_parser_new(0))\n"
         "for name in (b'table', b'strikethrough', b'tasklist'):\n"
         "    core.cmark_parser_attach_syntax_extension(parser, ctypes.c_void_p(core.cmark_find_syntax_extension(name)))\n"
         "core.cmark_parser_feed(parser, data, len(data))\n"
         "document = core.cmark_parser_finish(parser)\n"
         "print(base, st('VmHWM:'), 0)\n")


def child_peak(code, *args):
    """(resident size before the work, peak), in MB."""
    out = subprocess.run([sys.executable, "-c", code, *args], check=True, capture_output=True, text=True).stdout
    base, peak, _ = map(int, out.split())
    return base / 1024, peak / 1024


def paragraph_memory(skip_large):
    libraries = [ctypes.util.find_library("cmark-gfm"), ctypes.util.find_library("cmark-gfm-extensions")]
    if not all(libraries):
        print("cmark-gfm library not installed: pagewren's peaks only")
    with tempfile.TemporaryDirectory() as tmp:
        for megabytes in (5,) if skip_large else (5, 50):
            for line_length in (0, 72):
                path = pathlib.Path(tmp) / "paragraph.md"
                path.write_text(single_paragraph(megabytes << 20, line_length), encoding="utf-8")
                base, ours = child_peak(CONVERT, str(path))
                shape = f"lines of {line_length}" if line_length else "one line"
                line = f"{megabytes:2d} MB paragraph, {shape:11s}: pagewren peak {ours:6.0f} MB (start {base:3.0f} MB)"
                if all(libraries):
                    parse_base, parse = child_peak(PARSE, str(path), *libraries)
                    line += (f", cmark-gfm parse peak {parse:5.0f} MB (start {parse_base:3.0f} MB): "
                             f"{ours / parse:4.2f}x (target <= 3x)")
                print(line, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--skip-large", action="store_true", help="leave out the 50 MB paragraphs of the memory section")
    args = ap.parse_args()
    speed(args.repeat)
    memory()
    paragraph_memory(args.skip_large)


if __name__ == "__main__":
    main()
