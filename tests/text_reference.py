#!/usr/bin/env python3
"""Reference run of the text outputs: every text form of every page.

Records every text form ("text", "words", "blocks", "dict", "rawdict",
"json", "rawjson", "html", "xhtml", "xml"), the bounding-box log and the
text trace of every page of a document set, and compares a later build with
such a record byte for byte. A change that must not alter the text engine's
output keeps every record.

    PYTHONPATH=build/python /usr/bin/python3 tests/text_reference.py record DIR [--keep COPIES]
    PYTHONPATH=build/python /usr/bin/python3 tests/text_reference.py compare DIR

The set: the PDFs of the test fixtures, the generated documents of the text
benchmark (bench/text_extract.py: Helvetica pages, reportlab's glyph-dense
documents, a page of 20,000 runs on overlapping 1-pt lines and one of
10,000 separate lines) and the PDFs of the machine's documentation folders
that poppler's pdfinfo opens (gzip-compressed ones unpacked into a
temporary folder; all of them, or the first --max-files in sorted order).
bench/text_extract.py --save-reference/--check-reference runs the same code.

DIR holds index.json (per document: its label, the SHA-256 of its bytes and
its page count, or the error that kept it from opening) and one gzip file of
JSON lines per document: one line per page and form with the output's
SHA-256 and, on a document's first pages and when it is short enough, the
output itself, so that `compare` can show where a later run parts from it.
`compare` reports every page and form that differs, a document that is
missing, new, changed on disk or has another page count, and exits 1 on any
difference. With --keep, `record` copies every document into COPIES, and
`compare` reads that copy when the original went missing or changed
(packages come and go on a shared machine).
"""
import argparse
import gzip
import hashlib
import json
import pathlib
import shutil
import sys
import tempfile

import pagewren

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
sys.path.insert(0, str(HERE / "python"))
import docpdfs  # noqa: E402

DOC_ROOTS = ["/usr/share/doc", "/usr/local/share/doc", "/usr/share/texmf", "/usr/share/texlive", "/usr/share/help"]
MAX_BYTES = 64 << 20
FORMS = ["text", "words", "blocks", "dict", "rawdict", "json", "rawjson", "html", "xhtml", "xml",
         "bboxlog", "texttrace"]
# Outputs are stored whole (to show where a later run differs) on the first
# pages of a document and up to this many characters; digests cover the rest.
KEEP_PAGES = 10
KEEP_OUTPUT = 256 << 10
# Differences shown with their first differing place, per document.
SHOWN = 5


# ---- the document set ----

def fixture_documents():
    """[(label, path)] of the fixture PDFs, labelled by their path below the
    fixtures folder."""
    return [("fixtures/" + p.relative_to(FIXTURES).as_posix(), p)
            for p in sorted(FIXTURES.rglob("*.pdf")) if p.is_file()]


def generated_documents(tmp):
    """The text benchmark's generated documents, written into `tmp`."""
    sys.path.insert(0, str(HERE.parent / "bench"))
    import text_extract  # the benchmark's generators; it imports this module only when asked to
    return text_extract.generated_documents(tmp)


def documentation_documents(tmp, max_files=None):
    """[(label, path)] of the documentation PDFs pdfinfo opens, labelled by
    their path (a .pdf.gz file by its own path, read from its unpacked copy
    in `tmp`), in sorted order; the first `max_files` of them for a number."""
    out = []
    candidates = sorted(p for root in DOC_ROOTS
                        for p in docpdfs.swept(max_bytes=MAX_BYTES, folder=root))
    for path in candidates:
        if max_files is not None and len(out) >= max_files:
            break
        pdf = path
        if path.name.endswith(".gz"):
            pdf = pathlib.Path(tmp) / ("%s.pdf" % hashlib.sha256(str(path).encode()).hexdigest()[:16])
            try:
                with gzip.open(path, "rb") as src, open(pdf, "wb") as dst:
                    shutil.copyfileobj(src, dst)
            except (OSError, EOFError):
                continue
        if docpdfs.pdfinfo(pdf) is not None:
            out.append((str(path), pdf))
    return out


def document_set(tmp, generated=None, max_files=None):
    """The whole set: fixtures, the generated documents (`generated` is a
    list of (label, path) or None for the benchmark's) and the documentation
    PDFs."""
    tmp = pathlib.Path(tmp)
    if generated is None:
        generated = generated_documents(tmp)
    return fixture_documents() + list(generated) + documentation_documents(tmp, max_files)


# ---- outputs ----

def form_output(page, form):
    """One text form of a page as text: str results as they are, the others
    by repr (dictionaries keep their key order, floats print exactly); an
    error is an output too, so that a page that starts or stops failing
    counts as a difference."""
    try:
        if form == "bboxlog":
            value = page.get_bboxlog()
        elif form == "texttrace":
            value = page.get_texttrace()
        else:
            value = page.get_text(form)
    except Exception as e:  # noqa: BLE001 - any failure is part of the output
        return f"error: {type(e).__name__}: {e}"
    return value if isinstance(value, str) else repr(value)


def digest(text):
    return hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()


def page_outputs(doc):
    """Yields (page index, form, output) for every text form of every page;
    a page that cannot be loaded yields its error as the form "load"."""
    for i in range(doc.page_count):
        try:
            page = doc[i]
        except Exception as e:  # noqa: BLE001
            yield i, "load", f"error: {type(e).__name__}: {e}"
            continue
        for form in FORMS:
            yield i, form, form_output(page, form)


def open_document(path):
    """(document, None) or (None, the error as text)."""
    try:
        return pagewren.open(str(path)), None
    except Exception as e:  # noqa: BLE001 - a refused file is part of the behaviour
        return None, f"error: {type(e).__name__}: {e}"


def file_sha(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def record_name(label):
    """The record file of a document: its label with anything but letters,
    digits, dot and dash replaced, and a short digest of the label so that
    two labels never share a file."""
    safe = "".join(c if c.isalnum() or c in ".-" else "_" for c in label)[-80:]
    return "%s-%s.jsonl.gz" % (safe, hashlib.sha256(label.encode()).hexdigest()[:8])


# ---- record and compare ----

def record(files, folder, keep=None):
    """Writes the reference of `files` ([(label, path)]) into `folder`;
    with `keep`, copies every document into that folder too."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    if keep:
        keep = pathlib.Path(keep).resolve()
        keep.mkdir(parents=True, exist_ok=True)
    index = {}
    for label, path in files:
        entry = {"sha": file_sha(path)}
        if keep:
            copy = keep / (entry["sha"] + ".pdf")
            shutil.copyfile(path, copy)
            entry["copy"] = str(copy)
        doc, error = open_document(path)
        if doc is None:
            entry["open"] = error
        else:
            entry["file"] = record_name(label)
            entry["pages"] = doc.page_count
            with gzip.open(folder / entry["file"], "wt", compresslevel=1, encoding="utf-8",
                           errors="surrogatepass") as out:
                out.write(json.dumps({"label": label}) + "\n")
                for i, form, text in page_outputs(doc):
                    line = {"page": i, "form": form, "sha256": digest(text)}
                    if i < KEEP_PAGES and len(text) <= KEEP_OUTPUT:
                        line["output"] = text
                    out.write(json.dumps(line) + "\n")
        index[label] = entry
        print(f"record: {label}: {entry.get('pages', entry.get('open'))}", file=sys.stderr)
    (folder / "index.json").write_text(json.dumps(index, indent=1, sort_keys=True))
    print(f"record: every text form of {len(files)} file(s) stored in {folder}")
    return 0


def first_difference(old, new):
    """Where two outputs part: the offset and a little of each side."""
    at = next((k for k, (a, b) in enumerate(zip(old, new)) if a != b), min(len(old), len(new)))
    lo = max(0, at - 40)
    return f"at character {at} (lengths {len(old)}, {len(new)}): stored {old[lo:at + 40]!r}, now {new[lo:at + 40]!r}"


def stored_lines(folder, entry):
    """{(page, form): line} of one document's record."""
    out = {}
    with gzip.open(folder / entry["file"], "rt", encoding="utf-8", errors="surrogatepass") as f:
        next(f)
        for text in f:
            line = json.loads(text)
            out[(line["page"], line["form"])] = line
    return out


def compare_document(folder, label, path, entry):
    """The differences of one document from its record, printed; their count."""
    if file_sha(path) != entry["sha"]:
        copy = pathlib.Path(entry.get("copy", ""))
        if "copy" not in entry or not copy.is_file():
            print(f"check: {label}: changed on disk")
            return 1
        path = copy
    doc, error = open_document(path)
    if doc is None or "open" in entry:
        if error == entry.get("open"):
            return 0
        print(f"check: {label}: opens with {error or 'success'}, the reference has {entry.get('open', 'success')}")
        return 1
    stored = stored_lines(folder, entry)
    differences, shown, pages = 0, 0, doc.page_count
    for i, form, text in page_outputs(doc):
        line = stored.pop((i, form), None)
        if line is None:
            print(f"check: {label} page {i + 1} form {form}: not in the reference")
            differences += 1
        elif line["sha256"] != digest(text):
            differences += 1
            where = ""
            if "output" in line and shown < SHOWN:
                where = ": " + first_difference(line["output"], text)
                shown += 1
            print(f"check: {label} page {i + 1} form {form} differs{where}")
    for i, form in sorted(stored):
        print(f"check: {label} page {i + 1} form {form}: in the reference, not in this run")
        differences += 1
    if pages != entry["pages"]:
        print(f"check: {label}: {pages} page(s), the reference has {entry['pages']}")
        differences += 1
    print(f"check: {label}: {pages} page(s) compared", file=sys.stderr)
    return differences


def compare(files, folder):
    """Compares `files` with the reference in `folder`; prints every
    difference and returns their number. A document of the reference that
    is not in `files` is read from its kept copy when there is one."""
    folder = pathlib.Path(folder)
    index = json.loads((folder / "index.json").read_text())
    differences = 0
    given = dict(files)
    for label in sorted(set(index) - set(given)):
        copy = index[label].get("copy")
        if copy and pathlib.Path(copy).is_file():
            given[label] = pathlib.Path(copy)
        else:
            print(f"check: {label}: in the reference, not in this run's set")
            differences += 1
    for label, path in given.items():
        if label not in index:
            print(f"check: {label}: not in the reference")
            differences += 1
            continue
        differences += compare_document(folder, label, path, index[label])
    print(f"check: {differences} difference(s) over {len(given)} file(s) and {len(FORMS)} forms")
    return differences


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=["record", "compare"])
    parser.add_argument("folder", help="the reference folder")
    parser.add_argument("--keep", metavar="COPIES", help="record: copy every document into this folder")
    parser.add_argument("--max-files", type=int, help="documentation PDFs to take (default: all)")
    args = parser.parse_args()
    if shutil.which("pdfinfo") is None:
        sys.exit("pdfinfo (poppler-utils) is needed")
    with tempfile.TemporaryDirectory() as tmp:
        files = document_set(tmp, max_files=args.max_files)
        if args.mode == "record":
            sys.exit(record(files, args.folder, args.keep))
        sys.exit(1 if compare(files, args.folder) else 0)


if __name__ == "__main__":
    main()
