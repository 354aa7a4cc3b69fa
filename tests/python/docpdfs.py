"""Real PDFs for the tests: the ones in the machine's documentation folders,
gzip-compressed ones unpacked into a temporary folder."""
import gzip
import os
import pathlib
import shutil

DOC_ROOTS = ["/usr/share/doc", "/usr/local/share/doc"]


def real_pdfs(tmp_path, limit=3, max_bytes=8 << 20, roots=DOC_ROOTS):
    """Up to `limit` PDFs (no limit for None) of at most `max_bytes`, in
    folder order, from the folders `roots`."""
    found = []
    for root in roots:
        for dirpath, _, files in os.walk(root):
            for name in sorted(files):
                path = pathlib.Path(dirpath) / name
                try:
                    if path.stat().st_size > max_bytes:
                        continue
                except OSError:
                    continue
                if name.endswith(".pdf"):
                    found.append(path)
                elif name.endswith(".pdf.gz"):
                    target = tmp_path / ("%d-%s" % (len(found), name[:-3]))
                    try:
                        with gzip.open(path) as src, open(target, "wb") as dst:
                            shutil.copyfileobj(src, dst)
                    except (OSError, EOFError):
                        continue
                    found.append(target)
                if limit is not None and len(found) >= limit:
                    return found
    return found
