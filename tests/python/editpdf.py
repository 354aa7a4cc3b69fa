"""Helpers of the page-editing tests: a one-page document, its content
streams as the store holds them, and saving with a qpdf check."""
import re
import shutil
import subprocess

import textpdf
from pagewren import _core


def new_doc(content=b"", fonts=None, **kwargs):
    return _core.open_bytes(textpdf.make_pdf([content], fonts=fonts, **kwargs))


def content_numbers(doc, page=0):
    text = doc.xref_get_key(doc[page].xref, "Contents")
    return [int(n) for n in re.findall(r"(\d+) 0 R", text)]


def last_content(doc, page=0):
    return doc.xref_stream(content_numbers(doc, page)[-1])


def saved(doc, tmp_path, name="out.pdf"):
    """Saves, checks the file with qpdf and returns its path."""
    path = tmp_path / name
    doc.save(str(path))
    if shutil.which("qpdf"):
        check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
        assert check.returncode == 0, check.stdout + check.stderr
    return path
