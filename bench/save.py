#!/usr/bin/env python3
"""Full saves: pagewren next to qpdf's full rewrite, on the same files.

Every PDF of the set is rewritten whole by both in the same run: pagewren
opens it and saves it with garbage=1, deflate=True to a file, and once more
with the default save (no options: object streams when the source had them);
qpdf runs `qpdf in out` (its full rewrite, which also compresses unfiltered
streams and keeps object streams).
The set is the PDFs found in the machine's documentation folders (gzip-
compressed ones are unpacked first) plus two generated documents with
uncompressed content streams. A file either tool refuses is reported and
left out of the totals.

Usage: PYTHONPATH=build/python python3 bench/save.py [--repeat N] [--max-files N]
Prints one line per file (milliseconds of each tool, output sizes, the size
of pagewren's default save) and a total: files per second of each tool and
their ratio (above 1 means pagewren is faster), the total output sizes, and
the largest ratio of a default save's size to qpdf's.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import pagewren
from text_extract import arguments, bench_files


def time_pagewren(path, out, repeat, **options):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # damaged objects written as null
            pagewren.open(str(path)).save(str(out), **options)
        best = min(best, time.perf_counter() - start)
    return best


def time_qpdf(path, out, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        done = subprocess.run(["qpdf", str(path), str(out)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, check=False)
        best = min(best, time.perf_counter() - start)
        if done.returncode not in (0, 3):  # 3: succeeded with warnings
            return None
    return best


def main():
    args = arguments(__doc__.splitlines()[0], 80)
    if not shutil.which("qpdf"):
        sys.exit("qpdf is needed for the comparison")
    with tempfile.TemporaryDirectory() as tmpdir:
        tmp = pathlib.Path(tmpdir)
        files = bench_files(tmp, args.max_files)
        count, ours_total, theirs_total, ours_bytes, theirs_bytes = 0, 0.0, 0.0, 0, 0
        default_bytes, worst = 0, 0.0
        print(f"{'file':<44} {'KiB':>7} {'pagewren ms':>12} {'qpdf ms':>8} {'ratio':>6} "
              f"{'out KiB':>8} {'qpdf KiB':>9} {'default KiB':>12}")
        for path in files:
            ours_out, theirs_out, default_out = tmp / "ours.pdf", tmp / "theirs.pdf", tmp / "default.pdf"
            try:
                ours = time_pagewren(path, ours_out, args.repeat, garbage=1, deflate=True)
                time_pagewren(path, default_out, 1)
            except Exception as e:  # a file pagewren cannot save is reported, not timed
                print(f"{path.name[:44]:<44} pagewren failed: {type(e).__name__}: {e}")
                continue
            theirs = time_qpdf(path, theirs_out, args.repeat)
            if theirs is None:
                print(f"{path.name[:44]:<44} skipped (qpdf failed)")
                continue
            count += 1
            ours_total += ours
            theirs_total += theirs
            ours_bytes += ours_out.stat().st_size
            theirs_bytes += theirs_out.stat().st_size
            default_bytes += default_out.stat().st_size
            worst = max(worst, default_out.stat().st_size / theirs_out.stat().st_size)
            print(f"{path.name[:44]:<44} {path.stat().st_size / 1024:>7.0f} {ours * 1000:>12.1f} "
                  f"{theirs * 1000:>8.1f} {theirs / ours:>6.2f} {ours_out.stat().st_size / 1024:>8.0f} "
                  f"{theirs_out.stat().st_size / 1024:>9.0f} {default_out.stat().st_size / 1024:>12.0f}")
        if count:
            print(f"{'TOTAL ' + str(count) + ' files':<44} {'':>7} {count / ours_total:>9.1f}f/s "
                  f"{count / theirs_total:>6.1f}f/s {theirs_total / ours_total:>6.2f} "
                  f"{ours_bytes / 1024:>8.0f} {theirs_bytes / 1024:>9.0f} {default_bytes / 1024:>12.0f}")
            print(f"default save / qpdf, bytes: total {default_bytes / theirs_bytes:.3f}, largest {worst:.3f}")


if __name__ == "__main__":
    main()
