"""Text extraction from several threads at once: eight threads taking the
pages of one document give exactly the texts of one thread, also while
other threads save the document and edit objects that are not text."""
import threading

import pytest

from pagewren import _core
from docpdfs import real_pdfs
from textpdf import make_pdf

THREADS = 8
FORMS = ["text", "words", "dict", "rawjson", "xml"]
# Three fonts shared by all pages, so that the first pages of a fresh
# document load them from several threads at once.
FONTS = {"F2": "Times-Roman", "F3": "Courier-Bold"}


def document_bytes(pages=40):
    contents = []
    for p in range(pages):
        ops = [b"BT 13 TL 50 760 Td"]
        for i in range(24):
            ops.append(b"/F%d %d Tf (page %d line %d %s) '" % (1 + (p + i) % 3, 9 + i % 4, p, i, b"w\xe9rd " * (i % 6)))
        ops.append(b"ET")
        contents.append(b"\n".join(ops))
    return make_pdf(contents, fonts=FONTS)


def texts_of_one(doc, forms):
    return {(i, form): doc[i].get_text(form) for i in range(doc.page_count) for form in forms}


def run_threads(workers, timeout=120):
    """Runs each callable in a daemon thread of its own, all released at
    once; fails on any exception and on a thread still running after
    `timeout` seconds (a deadlock)."""
    start = threading.Barrier(len(workers))
    failures = []

    def wrap(work):
        try:
            start.wait()
            work()
        except Exception as e:  # reported by the main thread
            failures.append(e)

    threads = [threading.Thread(target=wrap, args=(w,), daemon=True) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)
    assert not any(t.is_alive() for t in threads), "a thread is still running: deadlock"
    assert failures == []


def extract_in_threads(doc, forms, rounds=1):
    """{(page, form): output} of every page, the pages dealt out to the
    threads in turn."""
    got = {}

    def worker(t):
        def work():
            for _ in range(rounds):
                for i in range(t, doc.page_count, THREADS):
                    for form in forms:
                        got[(i, form)] = doc[i].get_text(form)
        return work

    run_threads([worker(t) for t in range(THREADS)])
    return got


@pytest.mark.real_files
def test_eight_threads_give_the_texts_of_one(tmp_path):
    data = document_bytes()
    expected = texts_of_one(_core.open_bytes(data), FORMS)
    # A fresh document each time: its fonts are first loaded concurrently.
    for _ in range(3):
        assert extract_in_threads(_core.open_bytes(data), FORMS) == expected
    for path in real_pdfs(tmp_path, limit=2):
        expected = texts_of_one(_core.open(str(path)), ["text", "dict"])
        assert extract_in_threads(_core.open(str(path)), ["text", "dict"]) == expected, path


def test_extraction_beside_saving_and_editing_never_deadlocks():
    doc = _core.open_bytes(document_bytes(24))
    expected = texts_of_one(doc, ["text"])
    spare = doc.get_new_xref()
    doc.update_object(spare, "<< /Count 0 >>")
    stop = threading.Event()
    saved = []

    def saver():
        while not stop.is_set():
            saved.append(len(doc.tobytes()))

    def editor():
        n = 0
        while not stop.is_set():
            n += 1
            doc.update_object(spare, "<< /Count %d >>" % n)
            doc.set_metadata({"title": "edit %d" % n})

    def extractors():
        try:
            assert extract_in_threads(doc, ["text"], rounds=4) == expected
        finally:
            stop.set()

    run_threads([saver, editor, extractors])
    assert saved
    assert doc.xref_object(spare).startswith("<<")
    # The saved document reads back with the same texts.
    assert texts_of_one(_core.open_bytes(doc.tobytes()), ["text"]) == expected
