"""The guide cannot rot: every ```python block of README.md runs as written,
each in a fresh namespace (a reader copies one section at a time), from a
working folder that sees the repository's examples/ and tests/ under their
own names, so the files a block writes land in a temporary folder. A block
that reads pages by OCR needs the in-process engine's runtime and models
beside the module, like the OCR tests. The demo (examples/quickstart.py)
runs too."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import pagewren

ROOT = pathlib.Path(__file__).resolve().parents[2]
MODULE_DIR = pathlib.Path(pagewren.__file__).resolve().parent
OCR_READY = (MODULE_DIR / "libonnxruntime.so.1").exists() and (MODULE_DIR / "models").is_dir()


def python_blocks():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    blocks = []
    for m in re.finditer(r"^```python\n(.*?)^```$", text, re.S | re.M):
        line = text.count("\n", 0, m.start()) + 2
        # Padded to its place in the file, so a traceback names README.md's own line.
        blocks.append(pytest.param("\n" * (line - 1) + m.group(1), id=f"README.md:{line}"))
    return blocks


def test_the_guide_has_examples():
    # A renamed fence would silently leave the guide untested.
    assert len(python_blocks()) >= 12


@pytest.mark.parametrize("code", python_blocks())
def test_readme_block_runs(code, tmp_path, monkeypatch, capsys):
    if ("get_textpage_ocr" in code or "pdfocr_" in code) and not OCR_READY:
        pytest.skip(f"OCR runtime or models not laid out in {MODULE_DIR} (run scripts/install-deps)")
    for name in ("examples", "tests"):
        (tmp_path / name).symlink_to(ROOT / name)
    monkeypatch.chdir(tmp_path)
    for name in [n for n in os.environ if n.startswith("SCANWICK_")]:
        monkeypatch.delenv(name)
    exec(compile(code, "README.md", "exec"), {"__name__": "__readme__"})


def test_quickstart_runs(tmp_path):
    # `make demo`: every step reports, and the redacted word is gone for pdftotext too.
    env = dict(os.environ, PYTHONPATH=str(MODULE_DIR.parent), TMPDIR=str(tmp_path))
    out = subprocess.run([sys.executable, str(ROOT / "examples" / "quickstart.py")], env=env,
                         capture_output=True, text=True, check=True, timeout=300).stdout
    expected = ["'pagewren' found at [(188, 73, 293, 97)]", "table.pdf: 1 table(s)", "| Apple | 12 | kg |",
                "annotations: ['Highlight']", "filled field 'name' with 'Ada Lovelace'",
                "Markdown -> report.pdf: 1 page(s), outline [[1, 'Report', 1]], 1 table(s)", "OCR "]
    if shutil.which("pdftotext"):
        expected.append("pdftotext finds it before: True, after: False (text now 'Hello pagewren')")
    for text in expected:
        assert text in out, (text, out)
    written = {p.name for p in tmp_path.glob("pagewren-demo-*/*")}
    assert written == {"hello-page1.png", "highlighted.pdf", "redacted.pdf", "form.pdf", "report.pdf"}


def test_make_install_puts_the_package_where_python_finds_it(tmp_path):
    # Into a folder of our own here; the default is the interpreter's own
    # site folder (user site, or /usr/local's dist-packages for root).
    if not shutil.which("make"):
        pytest.skip("make is not installed")
    build = MODULE_DIR.parent.parent
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    target = tmp_path / "site"
    out = subprocess.run(["make", "-s", "-C", str(ROOT), "install", f"BUILD={build}", f"INSTALL_DIR={target}"],
                         env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stdout + out.stderr
    found = subprocess.run(["/usr/bin/python3", "-c", "import sys; sys.path.insert(0, sys.argv[1]); import pagewren; "
                            "print(pagewren.__file__, len(pagewren.open().pages()))", str(target)],
                           env=env, cwd="/", capture_output=True, text=True, check=True).stdout
    assert found.startswith(str(target / "pagewren")) and found.endswith(" 0\n"), found
    default = subprocess.run(["make", "-s", "-n", "-C", str(ROOT), "install", f"BUILD={build}"], env=env,
                             capture_output=True, text=True, check=True).stdout
    site = subprocess.run(["/usr/bin/python3", "-c", "import os, site, sysconfig; print(sysconfig.get_path("
                           "'purelib', 'posix_local') if os.geteuid() == 0 else site.getusersitepackages())"],
                          capture_output=True, text=True, check=True).stdout.strip()
    assert f'cp -r {build}/python/pagewren "{site}/pagewren"' in default, default
