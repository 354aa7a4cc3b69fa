"""Pixel agreement between our renders and pdftoppm's, for tests and benchmarks.

Every run of pdftoppm or pdftocairo whose output is held against ours goes
through `run_reference`: it gives them a fontconfig configuration of their
own (tests/reference/fonts.conf), so a font a PDF does not embed is drawn
with the face pagewren draws it with, whatever fonts the machine has
installed (TeX's or Ghostscript's Type 1 Courier and Times would otherwise
change the reference)."""
import atexit
import os
import shutil
import subprocess
import tempfile

import numpy as np

FONTS_CONF = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "reference", "fonts.conf"))
_cache_home = None


def reference_env():
    """The environment of a pinned reference run: FONTCONFIG_FILE names our
    configuration, and its cache lives in a temporary folder of this
    process (built by the first run, reused by the later ones)."""
    global _cache_home
    if _cache_home is None:
        _cache_home = tempfile.mkdtemp(prefix="pagewren-fc-")
        atexit.register(shutil.rmtree, _cache_home, True)
    env = dict(os.environ)
    env.pop("FONTCONFIG_PATH", None)
    env.update(FONTCONFIG_FILE=FONTS_CONF, XDG_CACHE_HOME=_cache_home)
    return env


def run_reference(args, **kwargs):
    """subprocess.run of pdftoppm or pdftocairo (args[0]) with the pinned fonts."""
    return subprocess.run(args, env=reference_env(), **kwargs)


def pdftoppm_pages(pdf_bytes, dpi):
    """pdftoppm's RGB pages of a PDF at a resolution, as arrays (height, width, 3)."""
    from PIL import Image
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "in.pdf")
        with open(path, "wb") as f:
            f.write(pdf_bytes)
        run_reference(["pdftoppm", "-r", str(dpi), "-png", path, os.path.join(tmp, "p")], check=True)
        names = sorted(n for n in os.listdir(tmp) if n.endswith(".png"))
        return [np.asarray(Image.open(os.path.join(tmp, n)).convert("RGB")) for n in names]


def agreement(ours, theirs):
    """(largest per-channel mean absolute difference, PSNR in dB) over the area both cover."""
    h = min(ours.shape[0], theirs.shape[0])
    w = min(ours.shape[1], theirs.shape[1])
    a = ours[:h, :w, :3].astype(float)
    b = theirs[:h, :w, :3].astype(float)
    mad = np.abs(a - b).mean(axis=(0, 1)).max()
    mse = ((a - b) ** 2).mean()
    return mad, (99.0 if mse == 0 else 10 * np.log10(255 ** 2 / mse))


def blurred_difference(ours, theirs, radius=2):
    """Mean absolute difference after a box blur of both, over the common area."""
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])

    def blur(a):
        a = a[:h, :w, :3].astype(float)
        k = 2 * radius + 1
        p = np.pad(a, ((radius, radius), (radius, radius), (0, 0)), mode="edge")
        c = p.cumsum(0).cumsum(1)
        c = np.pad(c, ((1, 0), (1, 0), (0, 0)))
        return (c[k:, k:] - c[:-k, k:] - c[k:, :-k] + c[:-k, :-k]) / (k * k)

    return np.abs(blur(ours) - blur(theirs)).mean()
