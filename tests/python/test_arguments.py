"""Argument extraction: the interpreter's error texts, seen through Tools."""
import pathlib

import pytest

from pagewren import _core

T = _core.TOOLS


@pytest.mark.parametrize("call, error, text", [
    (lambda: T.store_shrink(1, 2), TypeError,
     "Tools.store_shrink() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: T.set_annot_stem("a", "b", "c"), TypeError,
     "Tools.set_annot_stem() takes from 0 to 1 positional arguments but 3 were given"),
    (lambda: T.store_shrink(percent=1, other=2), TypeError,
     "Tools.store_shrink() got an unexpected keyword argument 'other'"),
    (lambda: T.store_shrink(1, percent=2), TypeError,
     "Tools.store_shrink() got multiple values for argument 'percent'"),
    (lambda: T.gen_id(1), TypeError, None),
])
def test_extraction_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text is not None:
        assert str(info.value) == text
    assert not hasattr(info.value, "__notes__")


def test_unexpected_keyword_is_reported_before_surplus_positionals():
    with pytest.raises(TypeError, match="unexpected keyword argument 'zz'"):
        T.store_shrink(1, 2, zz=3)


def test_keywords_fill_parameters():
    assert T.store_shrink(percent=10) == 0
    assert T.quodex_display_errors(value=False) is False
    assert T.set_small_glyph_heights(on=None) is T.set_small_glyph_heights()


@pytest.mark.parametrize("value, error, text", [
    (2 ** 70, OverflowError, None),
    (1.5, TypeError, "'float' object cannot be interpreted as an integer"),
    (None, TypeError, None),
    ("1", TypeError, None),
])
def test_integer_conversion_errors_name_the_parameter(value, error, text):
    with pytest.raises(error) as info:
        T.store_shrink(value)
    if text is not None:
        assert str(info.value) == text
    assert info.value.__notes__ == ["while processing 'percent'"]


def test_integer_accepts_index_objects():
    class Index:
        def __index__(self):
            return 5

    assert T.store_shrink(Index()) == 0
    assert T.store_shrink(True) == 0


@pytest.mark.parametrize("value, text", [
    (pathlib.Path("x"), "'PosixPath' object is not an instance of 'str'"),
    (b"x", "'bytes' object is not an instance of 'str'"),
    (3, "'int' object is not an instance of 'str'"),
])
def test_text_accepts_str_only(value, text):
    with pytest.raises(TypeError) as info:
        T.set_annot_stem(value)
    assert str(info.value) == text
    assert info.value.__notes__ == ["while processing 'stem'"]


def test_text_that_cannot_be_utf8_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError) as info:
        T.set_annot_stem("\ud800")
    assert info.value.__notes__ == ["while processing 'stem'"]


@pytest.mark.parametrize("value, text", [
    (None, "'None' is not an instance of 'bool'"),
    (1, "'int' object is not an instance of 'bool'"),
    ("yes", "'str' object is not an instance of 'bool'"),
])
def test_booleans_accept_true_and_false_only(value, text):
    with pytest.raises(TypeError) as info:
        T.quodex_warnings(value)
    assert str(info.value) == text
    assert info.value.__notes__ == ["while processing 'reset'"]
