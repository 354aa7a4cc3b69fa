import inspect
import sys

import pytest

import pagewren
from pagewren import _core

# Every name the execution step registers, in its order.
REGISTRATION_ORDER = [
    "__version__",
    "version", "identity_matrix", "open", "open_bytes", "image_to_pdf",
    "markdown_to_pdf", "image_profile",
    "Document", "Page", "TextPage", "Annot", "Widget", "Shape", "Pixmap",
    "DisplayList", "PaintProfile", "ReplayEvent", "TableFinder", "Table",
    "ImageTable", "ImageTableCell", "Font", "Tools", "Outline", "Link",
    "TOOLS", "Base14_fontnames",
    "WIDGET_TYPE_UNKNOWN", "WIDGET_TYPE_BUTTON", "WIDGET_TYPE_CHECKBOX", "WIDGET_TYPE_COMBOBOX",
    "WIDGET_TYPE_LISTBOX", "WIDGET_TYPE_RADIOBUTTON", "WIDGET_TYPE_SIGNATURE", "WIDGET_TYPE_TEXT",
    "PdfError", "PdfSyntaxError", "PdfPasswordError", "PdfUnsupportedError",
    "PdfDecodeError", "PdfLimitError", "PdfRedactionError",
]

EXCEPTIONS = REGISTRATION_ORDER[-7:]


def registered_names():
    return [n for n in vars(_core) if n in REGISTRATION_ORDER]


def test_names_are_registered_in_order():
    names = registered_names()
    assert names == [n for n in REGISTRATION_ORDER if n in names]
    # Nothing beyond the registered names and the interpreter's own.
    extra = [n for n in vars(_core) if n not in REGISTRATION_ORDER and not n.startswith("__")]
    assert extra == []


def test_version():
    assert _core.__version__ == "0.11.2"
    assert _core.version() == "0.11.2"
    assert _core.TOOLS.quodex_version() == "0.11.2"
    assert pagewren.__version__ == "0.11.2"
    assert pagewren.version() == "0.11.2"


def test_identity_matrix_is_a_tuple_of_floats():
    m = _core.identity_matrix()
    assert type(m) is tuple
    assert m == (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)
    assert all(type(v) is float for v in m)


def test_function_signatures_come_from_the_docstrings():
    assert str(inspect.signature(_core.version)) == "()"
    assert str(inspect.signature(_core.identity_matrix)) == "()"
    assert _core.version.__module__ == "pagewren._core"


def test_module_definition():
    assert _core.__name__ == "pagewren._core"
    assert _core.__doc__ == "The `_core` extension module."


def test_base14_fontnames():
    names = _core.Base14_fontnames
    assert type(names) is tuple
    assert len(names) == 14
    assert all(type(n) is str for n in names)
    assert names[0] == "Courier"
    assert names[-1] == "ZapfDingbats"
    assert "Helvetica-BoldOblique" in names and "Times-Roman" in names


@pytest.mark.parametrize("name", EXCEPTIONS)
def test_exception_classes(name):
    exc = getattr(_core, name)
    assert exc.__module__ == "_core"
    assert exc.__name__ == name
    assert len(exc.__doc__) > 40  # says when it is raised
    if name == "PdfError":
        assert exc.__bases__ == (Exception,)
    elif name == "PdfSyntaxError":
        # Malformed data and invalid arguments: a ValueError too.
        assert exc.__bases__ == (_core.PdfError, ValueError)
    else:
        assert exc.__bases__ == (_core.PdfError,)
        assert not issubclass(exc, (OSError, ValueError))


def test_help_names_the_main_classes_and_the_guide():
    text = pagewren.__doc__
    for name in ("Document", "Page", "Pixmap", "README", "open("):
        assert name in text, name


def test_invalid_arguments_are_value_errors():
    import textpdf
    doc = _core.open_bytes(textpdf.make_pdf([b"", b""]))
    cases = [
        ("page index", lambda: doc.load_page(5), "^page index 5 out of range$"),
        ("unknown field name", lambda: doc.form_fill("nope", "x"),
         "^invalid argument: no form field with that name$"),
        ("dpi 0", lambda: doc[0].get_pixmap(dpi=0), "^invalid argument: dpi must be positive$"),
        ("dpi -5", lambda: doc[0].get_pixmap(dpi=-5), "^invalid argument: dpi must be positive$"),
        ("toc level skips", lambda: doc.set_toc([[1, "a", 1], [3, "b", 2]]),
         "^invalid argument: TOC level jumped by more than one$"),
    ]
    for name, call, text in cases:
        print(name)
        with pytest.raises(ValueError, match=text) as e:
            call()
        assert isinstance(e.value, _core.PdfSyntaxError)
    # doc[i] keeps the sequence protocol's IndexError.
    with pytest.raises(IndexError):
        doc[5]


def test_limit_error_mro():
    assert _core.PdfLimitError.__mro__ == (
        _core.PdfLimitError, _core.PdfError, Exception, BaseException, object)


def test_exception_types_are_process_wide():
    # The same type objects, whatever the import route.
    assert pagewren.PdfError is _core.PdfError
    with pytest.raises(_core.PdfError):
        raise _core.PdfSyntaxError("syntax error at offset 1: x")


def test_tools_class():
    assert _core.Tools.__module__ == "pagewren._core"
    assert _core.Tools.__qualname__ == "Tools"
    assert _core.Tools.__doc__.startswith("The utility object")
    assert str(inspect.signature(_core.Tools)) == "()"
    assert isinstance(_core.TOOLS, _core.Tools)
    assert _core.Tools() is not _core.TOOLS
    assert repr(_core.TOOLS) == "Tools()"


def test_classes_cannot_be_subclassed():
    with pytest.raises(TypeError, match="not an acceptable base type"):
        class Derived(_core.Tools):
            pass


def test_classes_are_immutable():
    with pytest.raises(TypeError):
        _core.Tools.gen_id = None
    with pytest.raises(AttributeError):
        _core.TOOLS.store_size = 1
    with pytest.raises(AttributeError):
        _core.TOOLS.anything = 1
    assert not hasattr(_core.TOOLS, "__dict__")


def test_instances_release_their_type():
    cls = _core.Tools

    def counts():
        before = sys.getrefcount(cls)
        objects = [cls() for _ in range(100)]
        during = sys.getrefcount(cls)
        del objects
        return before, during, sys.getrefcount(cls)

    counts()
    before, during, after = counts()
    assert during == before + 100
    assert after == before


def test_extension_is_abi3_and_does_not_link_libpython():
    assert _core.__file__.endswith(".abi3.so")
    with open(_core.__file__, "rb") as f:
        assert b"libpython" not in f.read()
