"""Pixel agreement between our renders and pdftoppm's, for tests and benchmarks."""
import os
import subprocess
import tempfile

import numpy as np


def pdftoppm_pages(pdf_bytes, dpi):
    """pdftoppm's RGB pages of a PDF at a resolution, as arrays (height, width, 3)."""
    from PIL import Image
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "in.pdf")
        with open(path, "wb") as f:
            f.write(pdf_bytes)
        subprocess.run(["pdftoppm", "-r", str(dpi), "-png", path, os.path.join(tmp, "p")], check=True)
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
