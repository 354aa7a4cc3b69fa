"""Real PDFs for the tests: the machine's own documentation files.

A bounded, deterministic sample of the documentation folders: at most
`per_root` files of a folder and `total` in all, shared out evenly among the
folders, each folder's taken at evenly spaced places of its sorted list,
gzip-compressed ones unpacked into a temporary folder. A test judges a file
only when poppler's pdfinfo opens it: the folders also hold files named .pdf
that are not PDF at all (a TeX installation ships a dvips configuration file
under that name), and the number of files grows with every installed
package and every folder a package fills. pdfinfo's verdict on a file is
kept for the session, so that the tests sharing a sample run it once.
"""
import gzip
import os
import pathlib
import shutil
import subprocess

ALL_ROOTS = ["/usr/share/doc", "/usr/local/share/doc", "/usr/share/R/doc", "/usr/lib/R/library",
             "/usr/share/texmf", "/usr/share/texlive", "/usr/share/gtk-doc", "/usr/share/help"]
DOC_ROOTS = ALL_ROOTS[:2]
PER_ROOT = 30
TOTAL = 30
MAX_BYTES = 64 << 20
_PDFINFO = {}


def have_pdfinfo():
    return shutil.which("pdfinfo") is not None


def pdfinfo(path):
    """pdfinfo's output for the file as text, or None when it does not open
    it (kept for the session while the file's size and time stay)."""
    try:
        st = os.stat(path)
        key = (str(path), st.st_size, st.st_mtime_ns)
    except OSError:
        return None
    if key not in _PDFINFO:
        try:
            done = subprocess.run(["pdfinfo", str(path)], capture_output=True, timeout=60)
            _PDFINFO[key] = done.stdout.decode("latin-1") if done.returncode == 0 else None
        except (OSError, subprocess.TimeoutExpired):
            return None
    return _PDFINFO[key]


def sample(root, suffixes=(".pdf",), per_root=PER_ROOT, max_bytes=MAX_BYTES):
    """The sample of one folder: regular files ending in one of `suffixes`,
    no larger than `max_bytes`, sorted by path, at most `per_root` of them
    (all of them for None)."""
    root = pathlib.Path(root)
    if not root.is_dir():
        return []
    found = []
    for path in root.rglob("*"):
        try:
            if path.name.endswith(tuple(suffixes)) and path.is_file() and path.stat().st_size <= max_bytes:
                found.append(path)
        except OSError:
            continue
    found.sort()
    if per_root is None or len(found) <= per_root:
        return found
    return [found[i * len(found) // per_root] for i in range(per_root)]


def shares(counts, per_root, total):
    """How many files each of the roots with `counts` files gives: at most
    `per_root` each and `total` in all, shared out evenly; what a small root
    leaves of its share goes to the larger ones."""
    out = [0] * len(counts)
    left = total
    order = sorted(range(len(counts)), key=lambda i: counts[i])
    for k, i in enumerate(order):
        out[i] = min(counts[i], per_root, left // (len(order) - k))
        left -= out[i]
    return out


def documentation_pdfs(tmp_path=None, roots=ALL_ROOTS, per_root=PER_ROOT, max_bytes=MAX_BYTES, total=TOTAL):
    """The sampled files of every root that pdfinfo opens, in root order: at
    most `per_root` of a root and `total` in all (every file for a
    `per_root` of None). With `tmp_path`, .pdf.gz files take part too,
    unpacked into it."""
    suffixes = (".pdf", ".pdf.gz") if tmp_path else (".pdf",)
    found = [sample(root, suffixes, None, max_bytes) for root in roots]
    if per_root is not None:
        given = shares([len(f) for f in found], per_root, total)
        found = [[f[i * len(f) // n] for i in range(n)] for f, n in zip(found, given)]
    out = []
    for some in found:
        for path in some:
            if path.name.endswith(".gz"):
                target = pathlib.Path(tmp_path) / ("%d-%s" % (len(out), path.name[:-3]))
                try:
                    with gzip.open(path) as src, open(target, "wb") as dst:
                        shutil.copyfileobj(src, dst)
                except (OSError, EOFError):
                    continue
                path = target
            if pdfinfo(path) is not None:
                out.append(path)
    return out


def real_pdfs(tmp_path, limit=3, max_bytes=8 << 20, roots=DOC_ROOTS):
    """Up to `limit` sampled PDFs (every one for None) of at most `max_bytes`
    from the folders `roots` that pdfinfo opens."""
    found = documentation_pdfs(tmp_path, roots=roots, per_root=limit, max_bytes=max_bytes, total=limit or TOTAL)
    return found if limit is None else found[:limit]
