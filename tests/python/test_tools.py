import threading

import pytest

from pagewren import _core

Tools = _core.Tools


def test_gen_id_counts_per_object():
    t = Tools()
    assert [t.gen_id(), t.gen_id(), t.gen_id()] == [1, 2, 3]
    assert Tools().gen_id() == 1


def test_gen_id_loses_no_increment_across_threads():
    t = Tools()

    def work():
        for _ in range(2000):
            t.gen_id()

    threads = [threading.Thread(target=work) for _ in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert t.gen_id() == 8001


def test_subset_fontnames_is_process_wide():
    t = Tools()
    try:
        assert t.set_subset_fontnames() is False
        assert t.set_subset_fontnames(None) is False
        assert t.set_subset_fontnames(1) is True  # any truthy object counts
        assert Tools().set_subset_fontnames() is True
        assert _core.TOOLS.set_subset_fontnames([]) is False
    finally:
        t.set_subset_fontnames(False)


def test_subset_fontnames_propagates_truth_errors():
    class Bad:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    with pytest.raises(ZeroDivisionError):
        Tools().set_subset_fontnames(Bad())


def test_small_glyph_heights_is_per_object_and_boolean_only():
    t = Tools()
    assert t.set_small_glyph_heights() is False
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'bool'$") as info:
        t.set_small_glyph_heights(1)
    assert info.value.__notes__ == ["while processing 'on'"]
    assert t.set_small_glyph_heights(True) is True
    assert t.set_small_glyph_heights(None) is True
    assert t.set_small_glyph_heights() is True
    assert Tools().set_small_glyph_heights() is False


def test_small_glyph_heights_accepts_array_booleans():
    np = pytest.importorskip("numpy")
    t = Tools()
    assert t.set_small_glyph_heights(np.bool_(True)) is True
    assert t.set_small_glyph_heights(np.bool_(False)) is False
    with pytest.raises(TypeError):
        t.set_small_glyph_heights(np.int64(1))


def test_annot_stem():
    t = Tools()
    original = t.set_annot_stem()
    try:
        assert original == "vorn"
        stem = "é" * 30 + "x" * 30  # counted in characters, not bytes
        assert t.set_annot_stem(stem) == stem[:50]
        assert t.set_annot_stem() == stem[:50]
        assert _core.TOOLS.set_annot_stem(None) == stem[:50]
        assert t.set_annot_stem("") == ""
        with pytest.raises(TypeError, match="'bytes' object is not an instance of 'str'"):
            t.set_annot_stem(b"x")
    finally:
        t.set_annot_stem(original)


def test_display_switches_store_nothing():
    t = Tools()
    assert t.quodex_display_errors() is True
    assert t.quodex_display_errors(False) is False
    assert t.quodex_display_errors() is True
    assert t.quodex_display_warnings() is False
    assert t.quodex_display_warnings(True) is True
    assert t.quodex_display_warnings(None) is False
    with pytest.raises(TypeError) as info:
        t.quodex_display_errors(0)
    assert info.value.__notes__ == ["while processing 'value'"]


def test_fixed_answers():
    t = _core.TOOLS
    assert t.quodex_warnings() == ""
    assert t.quodex_warnings(reset=False) == ""
    assert t.reset_quodex_warnings() is None
    assert t.store_shrink() == 0
    assert t.store_shrink(50) == 0
    assert t.store_size == 0
    assert t.store_maxsize == 268435456
    assert t.glyph_cache_empty() is True


def test_vorn_config():
    config = _core.TOOLS.vorn_config()
    assert list(config) == [
        "plotter-g", "plotter-rgb", "plotter-cmyk", "plotter-n", "pdf", "xps", "svg", "cbz",
        "img", "html", "epub", "jpx", "js", "tofu", "tofu-cjk", "icc", "base14"]
    assert [k for k, v in config.items() if v] == [
        "plotter-g", "plotter-rgb", "plotter-cmyk", "plotter-n", "pdf", "svg", "img", "base14"]
    assert _core.TOOLS.vorn_config() is not config


def test_missing_attribute_text():
    with pytest.raises(AttributeError) as info:
        _core.TOOLS.no_such_member
    assert str(info.value) == "'Tools' object has no attribute 'no_such_member'"
    assert getattr(_core.TOOLS, "no_such_member", 7) == 7
    assert hasattr(_core.TOOLS, "gen_id")


def test_constructor_takes_no_arguments():
    with pytest.raises(TypeError, match=r"^Tools\(\) takes 0 positional arguments but 1 was given$"):
        Tools(1)
    with pytest.raises(TypeError, match=r"^Tools\(\) got an unexpected keyword argument 'x'$"):
        Tools(x=1)
