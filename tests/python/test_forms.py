"""Forms from Python: Page.add_widget, Page.widgets and first_widget, the
Widget class (properties, values, reset, repr), the document form members,
hostile field trees, and forms judged by pypdf, qpdf and pdftotext."""
import re
import shutil
import subprocess
import time

import pytest

import textpdf
from editpdf import new_doc, saved
from latexform import have_pdflatex, hyperref_form
from pagewren import _core


def form_doc(acroform=b"<< /Fields [100 0 R] >>", annots=b"[100 0 R]", **objects):
    """One page listing `annots`; the catalog's /AcroForm is `acroform`
    (None for none); `objects` maps "o100" style names to object bodies."""
    extra = {int(k[1:]): v for k, v in objects.items()}
    catalog = b"<< /Type /Catalog /Pages 2 0 R" + (b" /AcroForm " + acroform if acroform else b"") + b" >>"
    extra[1] = catalog
    page_extra = b" /Annots " + annots if annots else b""
    return _core.open_bytes(textpdf.make_pdf([b""], objects_extra=extra, page_extra=page_extra))


def widget_of(entries, parent=None):
    """The first widget of a page whose only annotation, object 100, has
    `entries`; `parent` becomes object 101 and its /Parent."""
    objects = {"o100": b"<< /Type /Annot /Subtype /Widget /Rect [0 0 100 20] " + entries +
               (b" /Parent 101 0 R" if parent else b"") + b" >>"}
    if parent:
        objects["o101"] = parent
    doc = form_doc(**objects)
    return doc, doc[0].first_widget


# ---- creation ----

@pytest.mark.parametrize("field_type, flags, ft, ff, read_back", [
    (1, 0, "/Btn", "65536", 1),
    (1, 2, "/Btn", "2", 2),
    (2, 0, "/Btn", "0", 2),
    (3, 0, "/Ch", "131072", 3),
    (3, 4, "/Ch", "4", 4),
    (4, 0, "/Ch", "0", 4),
    (5, 0, "/Btn", "32768", 5),
    (6, 0, "/Sig", "0", 6),
    (7, 0, "/Tx", "0", 7),
    (0, 0, "/Tx", "0", 7),
    (-1, 0, "/Tx", "0", 7),
    (99, 0, "/Tx", "0", 7),
])
def test_add_widget_types(field_type, flags, ft, ff, read_back):
    doc = new_doc()
    made = doc[0].add_widget((10, 20, 110, 40), "f", field_type, field_flags=flags)
    assert isinstance(made, _core.Widget) and doc[0].first_annot.type_string == "Widget"
    assert (doc.xref_get_key(made.xref, "FT"), doc.xref_get_key(made.xref, "Ff")) == (ft, ff)
    widget = doc[0].first_widget
    assert (widget.xref, widget.field_type, made.field_type) == (made.xref, read_back, read_back)


def test_add_widget_makes_the_form():
    doc = new_doc()
    assert not doc.has_acroform() and doc.form_fonts == [] and doc.get_sigflags() == -1
    first = doc[0].add_widget((10, 20, 110, 40), "name", 7, text_color=(2, -1, 0.5))
    assert doc.xref_get_key(first.xref, "NM") == "(vorn-W0)"
    assert doc.xref_get_key(first.xref, "DA") == "(1 0 0.5 rg /Helv 0 Tf)"
    assert doc.xref_get_key(first.xref, "V") is None and doc.xref_get_key(first.xref, "Opt") is None
    form = doc.xref_get_key(1, "AcroForm")
    font = int(re.search(r"/Helv (\d+) 0 R", form).group(1))
    assert form == "<</DA (0 0 0 rg /Helv 0 Tf)/DR <</Font <</Helv %d 0 R>>>>/Fields [%d 0 R]>>" % (font, first.xref)
    assert doc.xref_get_key(font, "BaseFont") == "/Helvetica"
    length = doc.xref_length()
    second = doc[0].add_widget((10, 60, 110, 80), "pick", 3, field_value="b", choice_values=("a", "b"),
                               text_font="Cour", text_fontsize=9)
    assert doc.xref_length() == length + 2  # the widget and its appearance: no second font
    assert doc.xref_get_key(second.xref, "DA") == "(0 0 0 rg /Cour 9 Tf)"
    assert doc.form_field_names() == ["name", "pick"]
    assert doc.is_form_pdf and doc.has_acroform() and doc.form_fonts == ["Helv"]
    assert [w.field_name for w in doc[0].widgets()] == ["name", "pick"]
    assert doc[0].widgets()[1].choice_values == ["a", "b"]


@pytest.mark.parametrize("kwargs, error, text", [
    ({"text_font": "Helv 12 Tf 1 0 0 rg /F"}, _core.PdfSyntaxError, "invalid argument: invalid font name"),
    ({"text_font": "Helv)"}, _core.PdfSyntaxError, "invalid argument: invalid font name"),
    ({"text_fontsize": float("nan")}, _core.PdfSyntaxError, "invalid argument: non-finite number"),
    ({"rect": (0, 0, float("inf"), 10)}, _core.PdfSyntaxError, "invalid argument: non-finite number"),
    ({"choice_values": "ab"}, TypeError, None),
    ({"text_color": None}, TypeError, None),
    ({"field_value": None}, TypeError, None),
    ({"field_type": 2 ** 31}, OverflowError, None),
])
def test_add_widget_refusals_write_nothing(kwargs, error, text):
    doc = new_doc()
    args = {"rect": (10, 20, 110, 40), "field_name": "f", "field_type": 7}
    args.update(kwargs)
    with pytest.raises(error) as e:
        doc[0].add_widget(**args)
    if text:
        assert str(e.value) == text
    assert not doc.is_dirty() and doc.xref_get_key(1, "AcroForm") is None


def test_add_widget_on_a_deleted_page():
    doc = _core.open_bytes(textpdf.make_pdf([b"", b""]))
    page = doc[1]
    doc.delete_page(1)
    with pytest.raises(_core.PdfUnsupportedError, match="^unsupported: page index out of range$"):
        page.add_widget((0, 0, 10, 10), "f", 7)


# ---- the Widget class ----

@pytest.mark.parametrize("entries, parent, read, expected", [
    (b"/BS << /D [3.5 2] /S /Dashed >>", None, lambda w: (w.border_dashes, w.border_style), ([4, 2], "Dashed")),
    (b"", None, lambda w: (w.border_width, w.border_style, w.border_dashes), (1.0, "Solid", None)),
    (b"/F 6", None, lambda w: w.field_display, 1),
    (b"/F 36", None, lambda w: w.field_display, 3),
    (b"/F 4", None, lambda w: w.field_display, 0),
    (b"/F 0", None, lambda w: w.field_display, 2),
    (b"/DA (1 0 0 rg /Cour 9 Tf)", None, lambda w: (w.text_color, w.text_font, w.text_fontsize),
     ([1.0, 0.0, 0.0], "Cour", 9.0)),
    (b"", None, lambda w: (w.text_color, w.text_font, w.text_fontsize), ([0.0, 0.0, 0.0], "Helv", 0.0)),
    (b"/DA (1 0 0 rg \\(x\\) Tj /F 9 Tf)", None, lambda w: (w.text_color, w.text_font, w.text_fontsize),
     ([1.0, 0.0, 0.0], "F", 9.0)),
    (b"/MK << /BC [1 0 0] /CA (Go) >>", None, lambda w: (w.border_color, w.fill_color, w.button_caption),
     ([1.0, 0.0, 0.0], None, "Go")),
    (b"/FT /Tx /V [(a) (b)]", None, lambda w: w.field_value, "a"),
    (b"/FT /Ch /Opt [(A) [(b) (Bee)] /C [(d)]] /V [(A) (b)]", None, lambda w: (w.choice_values, w.field_value),
     (["A", ("b", "Bee"), "", "d"], ["A", "b"])),
    (b"/FT /Tx", None, lambda w: (w.field_name, w.field_value, w.field_label), (None, None, None)),
    (b"/T (w) /TU /nm", b"<< /FT /Tx /T (p) /TU (tip) /MaxLen 5 /Q 2 /Ff 4096 >>",
     lambda w: (w.field_name, w.field_label, w.text_maxlen, w.text_format, w.field_flags),
     ("p", "tip", 5, 2, 4096)),
    (b"/AP << /N << /Off 102 0 R /Yes 102 0 R >> >>", b"<< /FT /Btn /Ff 32768 /Kids [100 0 R] >>",
     lambda w: (w.field_type, w.field_type_string, w.rb_parent, w.button_states, w.on_state()),
     (5, "RadioButton", 101, ["Off", "Yes"], "Yes")),
    (b"/FT /Btn /Ff 65536 /AP << /N << /Off 102 0 R /Yes 102 0 R >> >>", None,
     lambda w: (w.field_type_string, w.on_state(), w.button_states, w.is_signed), ("PushButton", None, ["Off", "Yes"], None)),
    (b"", b"<< /FT /Sig /V << >> >>", lambda w: (w.field_type, w.is_signed), (6, True)),
    (b"/FT /Sig", None, lambda w: w.is_signed, False),
    (b"/Rect [100 50 0 0]", None, lambda w: w.rect, (0.0, 0.0, 100.0, 50.0)),
])
def test_widget_properties(entries, parent, read, expected):
    objects = {}
    doc, widget = widget_of(entries.replace(b"/Rect [0 0 100 20] ", b""), parent)
    assert read(widget) == expected


def test_widget_attributes_are_read_only_and_repr():
    _, widget = widget_of(b'/FT /Tx /T (a"b\\\\c\\n)')
    with pytest.raises(AttributeError):
        widget.field_value = "x"
    assert repr(widget) == '<pagewren._core.Widget field="a\\"b\\\\c\\n" xref=100>'
    _, nameless = widget_of(b"/FT /Tx")
    assert repr(nameless) == '<pagewren._core.Widget field="" xref=100>'
    with pytest.raises(TypeError):
        _core.Widget()


def test_text_value_draws_the_appearance():
    doc, widget = widget_of(b"/FT /Tx /T (t) /DA (0 0 0 rg /Helv 0 Tf)")
    widget.set_field_value("Hi")
    assert widget.field_value == "Hi" and doc.xref_get_key(100, "V") == "(Hi)"
    ap = int(re.match(r"<</N (\d+) 0 R>>", doc.xref_get_key(100, "AP")).group(1))
    assert doc.xref_stream(ap) == (b"/Tx BMC\nq\n0 0 100 20 re\nW\nn\nBT\n0 0 0 rg\n/Helv 12 Tf\n"
                                   b"1 0 0 1 2 6.16 Tm\n(Hi) Tj\nET\nQ\nEMC\n")
    widget.update()
    widget.update(None)
    assert widget.field_value == "Hi"
    widget.update("abc")
    assert doc.xref_get_key(100, "V") == "(abc)"
    with pytest.raises(TypeError):
        widget.set_field_value(3)


@pytest.mark.parametrize("value, state", [
    ("1", "/Yes"), ("true", "/Yes"), ("Yes", "/Yes"), ("0", "/Off"), ("Off", "/Off"), ("", "/Off"),
])
def test_check_box_values(value, state):
    doc, widget = widget_of(b"/FT /Btn /T (c) /AP << /N << /Off 101 0 R /Yes 101 0 R >> >>",
                            None)
    widget.set_field_value(value)
    assert (doc.xref_get_key(100, "V"), doc.xref_get_key(100, "AS")) == (state, state)


def test_refusals():
    _, ro = widget_of(b"/FT /Tx /Ff 1 /V (keep)")
    with pytest.raises(_core.PdfSyntaxError) as e:
        ro.set_field_value("x")
    assert str(e.value).endswith("form field is read-only")
    ro.reset()  # no /DV: /V goes, without a read-only check
    assert ro.field_value is None
    _, push = widget_of(b"/FT /Btn /Ff 65536")
    with pytest.raises(_core.PdfSyntaxError, match="^invalid argument: pushbutton fields have no value$"):
        push.set_field_value("x")
    _, choice = widget_of(b"/FT /Ch /Opt [(a) (b)] /DV (b)")
    with pytest.raises(_core.PdfSyntaxError, match="value not in choice options"):
        choice.set_field_value("c")
    choice.reset()
    assert choice.field_value == "b"


def test_radio_without_a_matching_kid_changes_nothing():
    doc = form_doc(annots=b"[101 0 R 102 0 R]",
                   o100=b"<< /FT /Btn /Ff 32768 /T (r) /V /A /Kids [101 0 R 102 0 R] >>",
                   o101=b"<< /Subtype /Widget /Parent 100 0 R /Rect [0 0 9 9] /AS /A "
                        b"/AP << /N << /A 103 0 R /Off 103 0 R >> >> >>",
                   o102=b"<< /Subtype /Widget /Parent 100 0 R /Rect [0 0 9 9] /AS /Off "
                        b"/AP << /N << /B 103 0 R /Off 103 0 R >> >> >>",
                   o103=textpdf.stream_object(b"", b""))
    kid_a, kid_b = doc[0].widgets()
    with pytest.raises(_core.PdfSyntaxError) as e:
        kid_b.set_field_value("C")
    assert str(e.value) == "invalid argument: value matches no radio kid on-state"
    assert [doc.xref_get_key(n, k) for n, k in ((100, "V"), (101, "AS"), (102, "AS"))] == ["/A", "/A", "/Off"]
    assert not doc.is_dirty()
    kid_b.set_field_value("B")
    assert [doc.xref_get_key(n, k) for n, k in ((100, "V"), (101, "AS"), (102, "AS"))] == ["/B", "/Off", "/B"]
    assert kid_a.field_value == "B"


# ---- the look of a filled text field ----

def styled_form():
    """Text fields keeping a look of their own: /MK colours and a border, a
    comb, a password and a field turned a quarter (page 612 x 792)."""
    text = b"/Type /Annot /Subtype /Widget /FT /Tx /DA (0 g /Helv 0 Tf) "
    return form_doc(acroform=b"<< /Fields [100 0 R 101 0 R 102 0 R 103 0 R] >>",
                    annots=b"[100 0 R 101 0 R 102 0 R 103 0 R]",
                    o100=b"<< " + text + b"/T (name) /Rect [50 700 350 730] "
                         b"/MK << /BG [1 1 0] /BC [0 0 1] >> /BS << /W 2 /S /S >> >>",
                    o101=b"<< " + text + b"/T (code) /Rect [50 650 170 680] /Ff 16777216 /MaxLen 6 "
                         b"/MK << /BG [0 1 1] >> >>",
                    o102=b"<< " + text + b"/T (pin) /Rect [50 600 250 630] /Ff 8192 /MK << /BG [1 0 1] >> >>",
                    o103=b"<< " + text + b"/T (side) /Rect [400 400 430 700] /MK << /R 90 /BG [0 1 0] >> >>")


def test_filled_text_fields_keep_their_look(tmp_path):
    if not (shutil.which("pdftoppm") and shutil.which("pdftotext")):
        pytest.skip("poppler-utils is not installed")
    from raster_compare import pdftoppm_pages
    doc = styled_form()
    name = "\u201cCaf\u00e9\u201d \u2014 \u20ac \u2022 \u2026"
    for field, value in (("name", name), ("code", "AB12"), ("pin", "hunter2"), ("side", "Up")):
        doc.form_fill(field, value)
    path = tmp_path / "styled.pdf"
    doc.save(str(path))
    data = path.read_bytes()
    assert b"hunter2" not in data and b"*******" in data
    text = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True).stdout
    assert name in text and "hunter2" not in text
    assert re.search(r"A\s+B\s+1\s+2", text)  # one character per comb cell
    page = pdftoppm_pages(data, 72)[0]
    # Each field's background shows at a point the value does not cover
    # (pixel row = 792 - y).
    for (x, y), colour in (((345, 705), (255, 255, 0)), ((165, 655), (0, 255, 255)),
                           ((245, 605), (255, 0, 255)), ((405, 405), (0, 255, 0))):
        print("background at", (x, y))
        assert tuple(int(c) for c in page[792 - y, x]) == colour
    assert tuple(int(c) for c in page[792 - 701, 200]) == (0, 0, 255)  # the border
    fields = pytest.importorskip("pypdf").PdfReader(str(path)).get_fields()
    assert (fields["name"]["/V"], fields["pin"].get("/V")) == (name, None)


# ---- fields with several widgets ----

def kid(parent, x, states, extra=b""):
    """A widget of field `parent` with the appearance states `states` (Off
    besides), switched off; object 109 is the shared appearance stream."""
    n = b" ".join(b"/%s 109 0 R" % s for s in states + [b"Off"])
    return (b"<< /Type /Annot /Subtype /Widget /Parent %d 0 R /Rect [%d 0 %d 10] /AS /Off "
            b"/AP << /N << %s >> >> %s >>" % (parent, x, x + 10, n, extra))


def kid_states(doc, numbers):
    return [doc.xref_get_key(n, "AS") for n in numbers]


def radio_group_with_ft_on_kids():
    """A radio group written the way some generators write it: the kids
    repeat the group's /FT and /Ff, and two kids start switched on."""
    ft = b"/FT /Btn /Ff 49152"
    return form_doc(annots=b"[101 0 R 102 0 R 103 0 R]",
                    o100=b"<< %s /T (plan) /V /pro /Kids [101 0 R 102 0 R 103 0 R] >>" % ft,
                    o101=kid(100, 0, [b"basic"], ft),
                    o102=kid(100, 20, [b"pro"], ft).replace(b"/AS /Off", b"/AS /pro"),
                    o103=kid(100, 40, [b"team"], ft).replace(b"/AS /Off", b"/AS /team"),
                    o109=textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10]", b""))


def test_radio_kids_carrying_ft_belong_to_the_group(tmp_path):
    doc = radio_group_with_ft_on_kids()
    assert doc.form_field_names() == ["plan"]
    assert [(w.field_name, w.field_type_string, w.field_value) for w in doc[0].widgets()] == \
        [("plan", "RadioButton", "pro")] * 3
    doc.form_fill("plan", "pro")
    assert kid_states(doc, (101, 102, 103)) == ["/Off", "/pro", "/Off"]
    doc.form_fill("plan", "basic")
    assert (doc.xref_get_key(100, "V"), kid_states(doc, (101, 102, 103))) == ("/basic", ["/basic", "/Off", "/Off"])
    path = saved(doc, tmp_path, "radio.pdf")
    assert pypdf_terminal_names(path) == ["plan"]
    assert pytest.importorskip("pypdf").PdfReader(str(path)).get_fields()["plan"]["/V"] == "/basic"


@pytest.mark.parametrize("states, value, want_v, want_as", [
    ([b"Yes", b"Yes"], "Yes", "/Yes", ["/Yes", "/Yes"]),
    ([b"Yes", b"Yes"], "Off", "/Off", ["/Off", "/Off"]),
    ([b"Yes", b"Yes"], "true", "/Yes", ["/Yes", "/Yes"]),
    ([b"A", b"B"], "B", "/B", ["/Off", "/B"]),
    ([b"A", b"B"], "1", "/A", ["/A", "/Off"]),
])
def test_check_box_widgets_show_one_state(states, value, want_v, want_as):
    print("states", states, "value", value)
    doc = form_doc(annots=b"[101 0 R 102 0 R]",
                   o100=b"<< /FT /Btn /T (agree) /V /Off /Kids [101 0 R 102 0 R] >>",
                   o101=kid(100, 0, [states[0]]), o102=kid(100, 20, [states[1]]),
                   o109=textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10]", b""))
    first, second = doc[0].widgets()
    first.set_field_value("Off")
    second.set_field_value(value)  # through the second widget
    assert (doc.xref_get_key(100, "V"), kid_states(doc, (101, 102))) == (want_v, want_as)


# ---- deleting widgets ----

def fields_text(doc):
    """/AcroForm /Fields as written, through a reference or not."""
    form = doc.xref_get_key(doc.pdf_catalog(), "AcroForm")
    if form.endswith(" R"):
        form = doc.xref_object(int(form.split()[0]))
    return form.split("/Fields")[1].split("]")[0] + "]"


def test_deleting_widgets_keeps_the_form_consistent(tmp_path):
    doc = _core.open(str(sample_form(tmp_path)))
    steps = [  # (widget deleted, names left)
        ("person.name", ["person.city", "agree", "size", "colour"]),
        ("person.city", ["agree", "size", "colour"]),
        ("size#0", ["agree", "size", "colour"]),
        ("size#1", ["agree", "colour"]),
        ("agree", ["colour"]),
        ("colour", []),
    ]
    for label, names in steps:
        print("delete", label)
        by_name = [w for w in doc[0].widgets() if w.field_name == label.split("#")[0]]
        doc[0].delete_annot(by_name[0].xref)
        assert doc.form_field_names() == names
        assert "null" not in fields_text(doc)
    assert doc.is_form_pdf is False and doc[0].widgets() == []
    assert [doc.xref_object(n) for n in (100, 104)] == ["null", "null"]  # the parent fields went too
    out = saved(doc, tmp_path, "emptied.pdf")
    pypdf = pytest.importorskip("pypdf")
    assert not pypdf.PdfReader(str(out)).get_fields()
    if shutil.which("qpdf"):
        check = subprocess.run(["qpdf", "--check", str(out)], capture_output=True, text=True)
        assert check.returncode == 0 and "WARNING" not in check.stdout + check.stderr, check.stdout + check.stderr


# ---- the document's form ----

def test_document_form_members():
    doc = form_doc(acroform=b"<< /Fields [100 0 R 103 0 R] /SigFlags 4294967297 /DR << /Font << /ZaDb 1 0 R /Helv 1 0 R >> >> >>",
                   annots=b"[102 0 R 103 0 R 104 0 R]",
                   o100=b"<< /T (a) /Kids [101 0 R] >>",
                   o101=b"<< /T (b) /Parent 100 0 R /Kids [102 0 R] >>",
                   o102=b"<< /T (c) /FT /Tx /Parent 101 0 R /Subtype /Widget /Rect [0 0 100 20] >>",
                   o103=b"<< /T (c) /FT /Tx /Subtype /Widget /Rect [0 0 100 20] >>",
                   o104=b"<< /T (c) /FT /Tx /Subtype /Widget /Rect [0 0 100 20] >>")
    assert doc.form_field_names() == ["a.b.c", "c"]
    assert doc.get_sigflags() == 1
    assert doc.form_fonts == ["Helv", "ZaDb"]
    assert doc.need_appearances() is False
    doc.set_need_appearances(True)
    assert doc.need_appearances() is True
    # 103 and 104 (listed on the page, not in /Fields) share the name c.
    doc.form_fill("c", "first")
    assert [w.field_value for w in doc[0].widgets()] == [None, "first", "first"]
    with pytest.raises(_core.PdfSyntaxError, match="no form field with that name"):
        doc.form_fill("a.b", "x")
    empty = form_doc(acroform=b"<< /Fields [] >>", annots=None)
    assert (empty.has_acroform(), empty.is_form_pdf, empty.form_field_names(), empty.get_sigflags()) == \
        (True, False, [], 0)
    none = form_doc(acroform=None, annots=None)
    none.set_need_appearances(True)
    assert not none.is_dirty() and none[0].widgets() == [] and none[0].first_widget is None


def test_hostile_field_trees_end():
    chain = {"o%d" % (200 + i): b"<< /T (f%d) /FT /Tx /Parent %d 0 R >>" % (i, 201 + i) for i in range(10000)}
    chain["o10200"] = b"<< /T (top) >>"
    doc = form_doc(acroform=b"<< /Fields [100 0 R 101 0 R 102 0 R] /DA (1 0 0 rg \\(x\\) Tj /F 9 Tf) >>",
                   annots=b"[100 0 R 200 0 R]",
                   o100=b"<< /T (self) /FT /Tx /Parent 100 0 R /Subtype /Widget /Rect [0 0 50 20] >>",
                   o101=b"<< /T (x) /Kids [102 0 R] >>",
                   o102=b"<< /T (y) /Parent 101 0 R /Kids [101 0 R] >>",
                   o200=b"<< /T (f0) /FT /Tx /Parent 201 0 R /Subtype /Widget /Rect [0 0 50 20] >>",
                   **{k: v for k, v in chain.items() if k != "o200"})
    start = time.monotonic()
    assert doc.form_field_names() == ["self"]
    own, deep = doc[0].widgets()
    assert own.field_name == "self"
    own.set_field_value("v")
    assert own.field_value == "v"
    assert deep.field_name.count(".") == 50 and deep.text_font == "F"
    deep.set_field_value("w")
    assert deep.field_value == "w"
    assert time.monotonic() - start < 30


# ---- outside tools ----

def pypdf_terminal_names(path):
    pypdf = pytest.importorskip("pypdf")
    names = list(pypdf.PdfReader(str(path)).get_fields() or {})
    return [n for n in names if not any(m.startswith(n + ".") for m in names)]


def sample_form(tmp_path):
    """A form with a field hierarchy, a check box, a radio group and a
    choice, written by us and saved."""
    doc = form_doc(acroform=b"<< /Fields [100 0 R 103 0 R 104 0 R 105 0 R] /DA (0 g /Helv 0 Tf) >>",
                   annots=b"[101 0 R 102 0 R 103 0 R 106 0 R 107 0 R 105 0 R]",
                   o100=b"<< /T (person) /Kids [101 0 R 102 0 R] >>",
                   o101=b"<< /T (name) /FT /Tx /Parent 100 0 R /Subtype /Widget /Rect [50 700 250 720] >>",
                   o102=b"<< /T (city) /FT /Tx /Parent 100 0 R /Subtype /Widget /Rect [50 660 250 680] >>",
                   o103=b"<< /T (agree) /FT /Btn /Subtype /Widget /Rect [50 620 62 632] "
                        b"/AP << /N << /Off 108 0 R /Yes 108 0 R >> >> /AS /Off >>",
                   o104=b"<< /T (size) /FT /Btn /Ff 32768 /Kids [106 0 R 107 0 R] >>",
                   o105=b"<< /T (colour) /FT /Ch /Ff 131072 /Opt [(red) (green)] /Subtype /Widget "
                        b"/Rect [50 540 250 560] >>",
                   o106=b"<< /Parent 104 0 R /Subtype /Widget /Rect [50 580 62 592] "
                        b"/AP << /N << /S 108 0 R /Off 108 0 R >> >> /AS /Off >>",
                   o107=b"<< /Parent 104 0 R /Subtype /Widget /Rect [70 580 82 592] "
                        b"/AP << /N << /L 108 0 R /Off 108 0 R >> >> /AS /Off >>",
                   o108=textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 12 12]", b""))
    return saved(doc, tmp_path, "form.pdf")


def check_fill(path, tmp_path, name, value):
    doc = _core.open(str(path))
    assert doc.form_field_names() == pypdf_terminal_names(path)
    doc.form_fill(name, value)
    out = saved(doc, tmp_path, "filled.pdf")
    pypdf = pytest.importorskip("pypdf")
    fields = pypdf.PdfReader(str(out)).get_fields()
    assert fields[name].get("/V") == value
    if shutil.which("pdftotext"):
        text = subprocess.run(["pdftotext", str(out), "-"], capture_output=True, text=True).stdout
        assert value in text
    return out


def test_our_form_next_to_pypdf_qpdf_and_pdftotext(tmp_path):
    path = sample_form(tmp_path)
    out = check_fill(path, tmp_path, "person.city", "Lyon")
    doc = _core.open(str(out))
    doc.form_fill("agree", "Yes")
    doc.form_fill("size", "L")
    doc.form_fill("colour", "green")
    again = saved(doc, tmp_path, "again.pdf")
    pypdf = pytest.importorskip("pypdf")
    fields = pypdf.PdfReader(str(again)).get_fields()
    assert (fields["agree"]["/V"], fields["size"]["/V"], fields["colour"]["/V"]) == ("/Yes", "/L", "green")


def test_latex_form_next_to_pypdf(tmp_path):
    if not have_pdflatex():
        pytest.skip("pdflatex (texlive-latex-base) is not installed")
    form, stdout = hyperref_form(tmp_path)
    assert form.exists(), stdout[-2000:]
    out = check_fill(form, tmp_path, "last", "Smith")
    doc = _core.open(str(out))
    assert [w.field_type_string for w in doc[0].widgets()] == ["Text", "Text", "ComboBox"] + ["RadioButton"] * 3
    doc.form_fill("colour", "green")
    with pytest.raises(_core.PdfSyntaxError, match="value not in choice options"):
        doc.form_fill("colour", "blue")
    fields = pytest.importorskip("pypdf").PdfReader(str(saved(doc, tmp_path, "colour.pdf"))).get_fields()
    assert (fields["last"]["/V"], fields["colour"]["/V"]) == ("Smith", "green")
