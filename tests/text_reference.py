#!/usr/bin/env python3
"""Reference run of the text outputs: every text form of every page.

Records, for each PDF of the test fixtures and of the machine's
documentation folders, a digest of every text form of every page ("text",
"words", "blocks", "dict", "rawdict", "json", "rawjson", "html", "xhtml",
"xml") and of the bounding-box log and text trace, and compares a later
build against such a record byte for byte. A refactoring that must not
change behaviour keeps every digest.

    PYTHONPATH=build/python python3 tests/text_reference.py record RUN.json [--keep DIR]
    PYTHONPATH=build/python python3 tests/text_reference.py compare RUN.json

Only files that poppler's pdfinfo opens are taken; gzip-compressed PDFs are
unpacked into a temporary folder. The file list is sorted, so two runs on
one machine see the same files; `compare` reads the list from the record.
With --keep, `record` copies every file it judged into DIR, and `compare`
reads that copy when the original went missing or changed (packages come
and go on a shared machine). Exit status 1 when anything differs.
"""
import argparse
import gzip
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pagewren

ROOT = pathlib.Path(__file__).resolve().parent
FIXTURES = ROOT / "fixtures"
DOC_ROOTS = ["/usr/share/doc", "/usr/local/share/doc", "/usr/share/texmf", "/usr/share/texlive",
             "/usr/share/help"]
FORMS = ["text", "words", "blocks", "dict", "rawdict", "json", "rawjson", "html", "xhtml", "xml"]
MAX_BYTES = 64 << 20


def candidates():
    found = sorted(p for p in FIXTURES.rglob("*.pdf") if p.is_file())
    for root in map(pathlib.Path, DOC_ROOTS):
        if root.is_dir():
            found += sorted(p for p in root.rglob("*") if p.is_file() and
                            (p.name.endswith(".pdf") or p.name.endswith(".pdf.gz")))
    return [p for p in found if p.stat().st_size <= MAX_BYTES]


def unpacked(path, tmp):
    """The PDF's bytes on disk: the file itself or its gunzipped copy."""
    if not path.name.endswith(".gz"):
        return path
    target = pathlib.Path(tmp) / hashlib.sha256(str(path).encode()).hexdigest()[:16]
    try:
        with gzip.open(path, "rb") as src, open(target, "wb") as dst:
            shutil.copyfileobj(src, dst)
    except (OSError, EOFError):
        return None
    return target


def pdfinfo_opens(path):
    try:
        out = subprocess.run(["pdfinfo", str(path)], capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return out.returncode == 0


def digest(value):
    if isinstance(value, str):
        data = value.encode("utf-8", "surrogatepass")
    elif isinstance(value, bytes):
        data = value
    else:
        data = repr(value).encode("utf-8", "surrogatepass")
    return hashlib.sha256(data).hexdigest()


def outcome(call):
    try:
        return digest(call())
    except Exception as e:  # the error is part of the behaviour
        return "error:%s:%s" % (type(e).__name__, e)


def file_run(path):
    """Digests of one file: {"page N": {form: digest}} or an open error."""
    try:
        doc = pagewren.open(str(path))
    except Exception as e:
        return {"open": "error:%s:%s" % (type(e).__name__, e)}
    run = {"pages": doc.page_count}
    for number in range(doc.page_count):
        try:
            page = doc[number]
        except Exception as e:
            run["page %d" % number] = {"load": "error:%s:%s" % (type(e).__name__, e)}
            continue
        forms = {form: outcome(lambda: page.get_text(form)) for form in FORMS}
        forms["bboxlog"] = outcome(page.get_bboxlog)
        forms["texttrace"] = outcome(page.get_texttrace)
        run["page %d" % number] = forms
    return run


def file_sha(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def record(out_path, keep):
    files = {}
    if keep:
        pathlib.Path(keep).mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for path in candidates():
            pdf = unpacked(path, tmp)
            if pdf is None or not pdfinfo_opens(pdf):
                continue
            entry = {"sha": file_sha(pdf), "run": file_run(pdf)}
            if keep:
                copy = pathlib.Path(keep).resolve() / (entry["sha"] + ".pdf")
                shutil.copyfile(pdf, copy)
                entry["copy"] = str(copy)
            files[str(path)] = entry
            print("recorded", path, file=sys.stderr)
    pathlib.Path(out_path).write_text(json.dumps(files, indent=0, sort_keys=True))
    print("%d files recorded" % len(files))
    return 0


def compare(ref_path):
    reference = json.loads(pathlib.Path(ref_path).read_text())
    differences = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, want in sorted(reference.items()):
            path = pathlib.Path(name)
            pdf = unpacked(path, tmp) if path.exists() else None
            if (pdf is None or file_sha(pdf) != want["sha"]) and "copy" in want:
                pdf = pathlib.Path(want["copy"]) if pathlib.Path(want["copy"]).exists() else None
            if pdf is None:
                print("MISSING", name)
                differences += 1
                continue
            if file_sha(pdf) != want["sha"]:
                print("CHANGED ON DISK", name)
                differences += 1
                continue
            got = file_run(pdf)
            if got == want["run"]:
                continue
            for key in sorted(set(got) | set(want["run"])):
                g, w = got.get(key), want["run"].get(key)
                if g == w:
                    continue
                if isinstance(g, dict) and isinstance(w, dict):
                    forms = sorted(f for f in set(g) | set(w) if g.get(f) != w.get(f))
                    print("DIFFERS", name, key, ",".join(forms))
                else:
                    print("DIFFERS", name, key)
                differences += 1
    print("%d files compared, %d differences" % (len(reference), differences))
    return 1 if differences else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=["record", "compare"])
    parser.add_argument("path")
    parser.add_argument("--keep", help="record: copy every judged file into this folder")
    args = parser.parse_args()
    if shutil.which("pdfinfo") is None:
        sys.exit("pdfinfo (poppler-utils) is needed")
    sys.exit(record(args.path, args.keep) if args.mode == "record" else compare(args.path))


if __name__ == "__main__":
    main()
