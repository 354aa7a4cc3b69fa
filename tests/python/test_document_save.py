"""Saving documents: full and incremental saves to a path or to bytes."""
import pathlib
import shutil
import subprocess

import pytest

from pagewren import _core

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
THREE = FIXTURES / "api" / "three_pages.pdf"


def three():
    return _core.open(str(THREE))


def repaired():
    data = bytearray(THREE.read_bytes())
    at = data.rindex(b"startxref\n") + len(b"startxref\n")
    data[at:at + 3] = b"999"
    return _core.open_bytes(bytes(data))


def test_full_save_round_trips(tmp_path):
    d = three()
    out = tmp_path / "out.pdf"
    assert d.save(str(out), garbage=3, deflate=True) is None
    again = _core.open(str(out))
    assert again.page_count == 3
    assert out.read_bytes() == d.tobytes(garbage=3, deflate=True)


@pytest.mark.parametrize(
    "kwargs, name",
    [
        ({"garbage": -1}, "garbage"),
        ({"garbage": 256}, "garbage"),
        ({"deflate": None}, "deflate"),
        ({"permissions": 2**31}, "permissions"),
        ({"user_pw": 5}, "user_pw"),
    ],
)
def test_argument_errors_name_the_argument(kwargs, name):
    with pytest.raises((TypeError, OverflowError, ValueError)) as info:
        three().tobytes(**kwargs)
    assert name in "".join(getattr(info.value, "__notes__", [])) + str(info.value)


def test_garbage_above_four_saves_like_four():
    d = three()
    assert _core.open_bytes(d.tobytes(garbage=9)).page_count == 3


@pytest.mark.parametrize("code", [0, 1, -7, None])
def test_codes_without_encryption(code):
    out = three().tobytes(encryption=code)
    assert b"/Encrypt" not in out


def test_unsupported_encryption_code():
    with pytest.raises(_core.PdfUnsupportedError, match="unsupported encryption method: 6"):
        three().tobytes(encryption=6)


@pytest.mark.parametrize("code, marker", [(2, b"/R 3"), (3, b"/R 3"), (4, b"/AESV2"), (5, b"/R 6")])
def test_encrypted_output_needs_the_user_password(code, marker, tmp_path):
    out = three().tobytes(encryption=code, user_pw="u", owner_pw="o")
    assert marker in out
    d = _core.open_bytes(out)
    assert d.needs_pass
    assert not d.authenticate("wrong")
    assert d.authenticate("u")
    assert d.page_count == 3
    if shutil.which("qpdf"):
        path = tmp_path / "enc.pdf"
        path.write_bytes(out)
        assert subprocess.run(["qpdf", "--password=u", "--check", str(path)], capture_output=True).returncode == 0
        assert subprocess.run(["qpdf", "--password=x", "--check", str(path)], capture_output=True).returncode != 0


def test_incremental_outputs_start_with_the_original_bytes(tmp_path):
    original = THREE.read_bytes()
    d = three()
    d.xref_set_key(1, "Lang", "(en)")
    first = d.tobytes(incremental=True, encryption=99, garbage=4)
    second = d.tobytes(incremental=True)
    assert first.startswith(original) and second.startswith(original)
    assert len(first) > len(original)
    assert d.is_dirty()
    again = _core.open_bytes(first)
    assert again.xref_get_key(1, "Lang") == "(en)"
    path = tmp_path / "incr.pdf"
    d.saveIncr(str(path))
    assert path.read_bytes().startswith(original)


def test_incremental_save_of_a_repaired_file():
    d = repaired()
    with pytest.raises(_core.PdfSyntaxError, match="incremental save requires a clean parse; use full save"):
        d.tobytes(incremental=True)
    assert _core.open_bytes(d.tobytes()).page_count == 3


def test_save_into_a_missing_directory(tmp_path):
    path = tmp_path / "no" / "such" / "out.pdf"
    with pytest.raises(FileNotFoundError):
        three().save(str(path))
    with pytest.raises(OSError):
        three().saveIncr(str(path))
    assert not path.exists()
