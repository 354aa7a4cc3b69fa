"""Real PDFs for the tests: the files listed in tests/real_files.txt,
documents of Debian packages that scripts/install-deps installs, so that
every machine judges the same files. Those that are present are read, in
list order, gzip-compressed ones unpacked into a temporary folder; a missing
one is named where a test skips.

With PAGEWREN_SWEEP_DIR set (`make sweep DIR=...`), the open sweep instead:
every PDF below that folder, sorted by path, judged only when poppler's
pdfinfo opens it (a folder may hold files named .pdf that are not PDF at
all), and no test's limit applies. pdfinfo's verdict on a file is kept for
the session, so that the tests sharing a sweep run it once.
"""
import gzip
import os
import pathlib
import shutil
import subprocess

LIST = pathlib.Path(__file__).resolve().parents[1] / "real_files.txt"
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


def sweep_dir():
    """The folder of the open sweep, or None."""
    return os.environ.get("PAGEWREN_SWEEP_DIR") or None


def listed():
    """(package, path) of every listed file, in list order."""
    out = []
    for line in LIST.read_text().splitlines():
        fields = line.split()
        if len(fields) == 2 and not line.startswith("#"):
            out.append((fields[0], pathlib.Path(fields[1])))
    return out


def missing():
    """"path (package)" of each listed file that is not installed."""
    return ["%s (%s)" % (path, package) for package, path in listed() if not path.is_file()]


def skip_note():
    """What a test that found no real file says when it skips."""
    return "; ".join(["no real file to read"] + ["missing " + m for m in missing()])


def swept(suffixes=(".pdf", ".pdf.gz"), max_bytes=MAX_BYTES, folder=None):
    """Every file below `folder` (the sweep folder when None) ending in one of
    `suffixes`, sorted."""
    found = []
    for path in pathlib.Path(folder or sweep_dir()).rglob("*"):
        try:
            if path.name.endswith(tuple(suffixes)) and path.is_file() and path.stat().st_size <= max_bytes:
                found.append(path)
        except OSError:
            continue
    return sorted(found)


def unpacked(path, tmp_path, index=0):
    """The path to read: a .gz file unpacked into `tmp_path`, or None when it
    cannot be."""
    if not path.name.endswith(".gz"):
        return path
    target = pathlib.Path(tmp_path) / ("%d-%s" % (index, path.name[:-3]))
    try:
        with gzip.open(path) as src, open(target, "wb") as dst:
            shutil.copyfileobj(src, dst)
    except (OSError, EOFError):
        return None
    return target


def parameters():
    """The paths a test parametrized by real file takes, as text: the listed
    files (a missing one skips with its name), or the sweep's files."""
    if sweep_dir():
        return [str(p) for p in swept()]
    return [str(path) for _, path in listed()]


def real_pdfs(tmp_path, limit=3, max_bytes=MAX_BYTES):
    """The first `limit` real files that are present and no larger than
    `max_bytes` (every one for None), .gz ones unpacked into `tmp_path`. In
    the open sweep: every PDF below its folder that pdfinfo opens."""
    if sweep_dir():
        candidates, limit = swept(max_bytes=max_bytes), None
    else:
        candidates = [path for _, path in listed() if path.is_file() and path.stat().st_size <= max_bytes]
    out = []
    for path in candidates:
        if limit is not None and len(out) >= limit:
            break
        path = unpacked(path, tmp_path, len(out))
        if path is None or (sweep_dir() and pdfinfo(path) is None):
            continue
        out.append(path)
    return out
