"""Filled forms as viewers show them, one case per row: multi-line values
wrap with every word in the box, automatic sizes fit, list boxes show their
options, [export display] options fill by either text, a field's own /DA
font is the one drawn, deleting every widget leaves the form clean, a
shared appearance stream keeps its look for its other user, same-named
radio buttons fill as one group, add_widget's field types read back as
given, and a widget on a turned page reads upright. The forms are small
fixtures of ours and forms made at test time by reportlab and pdflatex
(hyperref); poppler-utils, qpdf and pypdf judge the saved files."""
import re
import shutil
import subprocess

import pytest

import textpdf
from editpdf import new_doc, saved
from latexform import have_pdflatex, hyperref_form
from pagewren import _core

needs_poppler = pytest.mark.skipif(not (shutil.which("pdftotext") and shutil.which("pdftoppm")),
                                   reason="poppler-utils is not installed")

LONG_VALUE = ("The quick brown fox jumps over the lazy dog while seven zebras quietly graze beside "
              "a winding river under pale morning light near old mills.")


# ---- the judges ----

def words(path, page=1):
    """(word, x0, y0, x1, y1) of pdftotext -bbox: points from the top left
    of the page as displayed."""
    out = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), str(path), "-"],
                         capture_output=True, text=True, check=True).stdout
    found = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out)
    return [(w.replace("&amp;", "&"), float(a), float(b), float(c), float(d)) for a, b, c, d, w in found]


def text_of(path):
    return subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout


def inside(word, rect, slack=0.5):
    """Whether the word's box lies in `rect` (x0, y0, x1, y1 from the top
    left of the page)."""
    _, x0, y0, x1, y1 = word
    return rect[0] - slack <= x0 and x1 <= rect[2] + slack and rect[1] - slack <= y0 and y1 <= rect[3] + slack


def render(path, dpi=72):
    from raster_compare import pdftoppm_pages
    return pdftoppm_pages(path.read_bytes(), dpi)[0]


def dark_rows(page, rect):
    """The pixel rows of `rect` (top-left points at 72 dpi) holding ink."""
    x0, y0, x1, y1 = (int(round(v)) for v in rect)
    area = page[y0:y1, x0:x1].min(axis=2)
    return [y0 + i for i, row in enumerate(area) if row.min() < 128]


def fields_of(path):
    return pytest.importorskip("pypdf").PdfReader(str(path)).get_fields() or {}


# ---- the forms ----

def reportlab_form(tmp_path):
    """A form typeset by reportlab (page 612 x 792; rectangles are given
    from the bottom left): a multi-line field, an automatic-size field, a
    Courier field, a list box, a combo box and a multiple-choice list box
    of [export display] options, and a radio group."""
    canvas = pytest.importorskip("reportlab.pdfgen.canvas")
    path = tmp_path / "reportlab.pdf"
    c = canvas.Canvas(str(path), pagesize=(612, 792))
    f = c.acroForm
    f.textfield(name="notes", x=50, y=600, width=200, height=80, fieldFlags="multiline", fontName="Helvetica",
                fontSize=10, borderWidth=0)
    f.textfield(name="auto", x=50, y=560, width=80, height=20, fontSize=0, borderWidth=0)
    f.textfield(name="code", x=50, y=520, width=250, height=20, fontName="Courier", fontSize=10, borderWidth=0)
    f.listbox(name="pick", x=320, y=600, width=120, height=70, options=["alpha", "beta", "gamma", "delta"],
              value="beta", borderWidth=0)
    f.choice(name="size", x=320, y=560, width=120, height=20, options=[("Small", "S"), ("Large", "L")], value="S",
             borderWidth=0)
    f.listbox(name="tags", x=320, y=470, width=120, height=60, fieldFlags="multiSelect",
              options=[("Red", "r"), ("Green", "g"), ("Blue", "b")], value="r", borderWidth=0)
    f.radio(name="opt", value="a", selected=True, x=50, y=480, size=14)
    f.radio(name="opt", value="b", selected=False, x=80, y=480, size=14)
    c.showPage()
    c.save()
    return path


def top_left(rect):
    """A reportlab rectangle (x, y, width, height from the bottom left) as
    (x0, y0, x1, y1) from the top left of a 792-point page."""
    x, y, w, h = rect
    return (x, 792 - y - h, x + w, 792 - y)


def fill_and_save(tmp_path, path, values, name="filled.pdf"):
    doc = _core.open(str(path))
    for field, value in values:
        doc.form_fill(field, value)
    return doc, saved(doc, tmp_path, name)


# ---- the cases ----

def case_multiline_wraps(tmp_path):
    _, out = fill_and_save(tmp_path, reportlab_form(tmp_path), [("notes", LONG_VALUE)])
    box = top_left((50, 600, 200, 80))
    shown = [w for w in words(out) if inside(w, box)]
    assert [w[0] for w in shown] == LONG_VALUE.split()
    assert len({round(w[4]) for w in shown}) >= 4  # on several lines
    rows = dark_rows(render(out), box)
    assert rows and rows[-1] - rows[0] > 40  # ink from the top to the bottom of the box


def case_auto_size_fits(tmp_path):
    _, out = fill_and_save(tmp_path, reportlab_form(tmp_path), [("auto", "Seventeen chars!!")])
    box = top_left((50, 560, 80, 20))
    shown = [w for w in words(out) if w[0] in ("Seventeen", "chars!!")]
    assert len(shown) == 2 and all(inside(w, box) for w in shown), shown


def case_list_box_shows_its_options(tmp_path):
    doc, out = fill_and_save(tmp_path, reportlab_form(tmp_path), [("pick", "gamma")])
    box = top_left((320, 600, 120, 70))
    shown = [w for w in words(out) if inside(w, box)]
    assert [w[0] for w in shown] == ["alpha", "beta", "gamma", "delta"]
    page = render(out)
    gamma = next(w for w in shown if w[0] == "gamma")
    beta = next(w for w in shown if w[0] == "beta")
    # The selected row is highlighted beside its text; the others show the
    # field's own /MK background.
    highlight = page[int((gamma[2] + gamma[4]) / 2), 325]
    plain = page[int((beta[2] + beta[4]) / 2), 325]
    assert tuple(int(c) for c in plain) == (204, 215, 255)
    assert all(abs(int(c) - w) <= 2 for c, w in zip(highlight, (153, 191, 217))), highlight
    assert fields_of(out)["pick"]["/V"] == "gamma"


def case_display_and_export_fill_alike(tmp_path):
    path = reportlab_form(tmp_path)
    for given, export, display in (("Large", "L", "Large"), ("L", "L", "Large"), ("Small", "S", "Small")):
        print("combo given", given)
        doc, out = fill_and_save(tmp_path, path, [("size", given)], "combo.pdf")
        assert fields_of(out)["size"]["/V"] == export
        assert display in [w[0] for w in words(out)]
    doc, out = fill_and_save(tmp_path, path, [("tags", ["Red", "b"])], "tags.pdf")
    widget = next(w for w in doc[0].widgets() if w.field_name == "tags")
    assert widget.field_value == ["r", "b"]
    assert widget.choice_values == [("r", "Red"), ("g", "Green"), ("b", "Blue")]
    assert fields_of(out)["tags"]["/V"] == ["r", "b"]
    assert [w[0] for w in words(out) if inside(w, top_left((320, 470, 120, 60)))] == ["Red", "Green", "Blue"]
    with pytest.raises(_core.PdfSyntaxError, match="value not in choice options"):
        doc.form_fill("size", "Medium")
    with pytest.raises(_core.PdfSyntaxError, match="field takes a single value"):
        doc.form_fill("size", ["S", "L"])


def case_courier_field_is_drawn_in_courier(tmp_path):
    _, out = fill_and_save(tmp_path, reportlab_form(tmp_path), [("code", "iiiii WWWWW")])
    fonts = subprocess.run(["pdffonts", str(out)], capture_output=True, text=True).stdout
    assert re.search(r"^Courier\s", fonts, re.M), fonts
    narrow, wide = (w for w in words(out) if w[0] in ("iiiii", "WWWWW"))
    # Monospaced: both words are five advances of 6 points.
    assert abs((narrow[3] - narrow[1]) - (wide[3] - wide[1])) < 0.5 and abs(wide[3] - wide[1] - 30) < 0.5


def radio_kids_with_names():
    """A form with a calculation order and a radio group whose kids carry
    their own /T, as some producers write it (the second without /Parent)."""
    kid = (b"<< /Type /Annot /Subtype /Widget %s /T (%s) /Rect [%d 700 %d 712] "
           b"/AP << /N << /%s 110 0 R /Off 110 0 R >> >> /AS /Off >>")
    return textpdf.make_pdf([b""], page_extra=b" /Annots [101 0 R 102 0 R 103 0 R]", objects_extra={
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [100 0 R 103 0 R] /CO [103 0 R 100 0 R] >> >>",
        100: b"<< /FT /Btn /Ff 32768 /T (group) /Kids [101 0 R 102 0 R] >>",
        101: kid % (b"/Parent 100 0 R", b"one", 50, 62, b"A"),
        102: kid % (b"", b"two", 70, 82, b"B"),
        103: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (total) /Rect [50 650 150 670] >>",
        110: textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 12 12]", b""),
    })


def case_deleting_every_widget_leaves_no_null(tmp_path):
    sources = [("kids with /T and /CO", _core.open_bytes(radio_kids_with_names())),
               ("reportlab", _core.open(str(reportlab_form(tmp_path))))]
    for label, doc in sources:
        print("form", label)
        for widget in doc[0].widgets():
            doc[0].delete_annot(widget.xref)
            for n in range(1, doc.xref_length()):
                body = doc.xref_object(n)
                for key in ("Kids", "Fields", "CO"):
                    listed = re.search(r"/%s\s*\[([^\]]*)\]" % key, body)
                    assert not (listed and "null" in listed.group(1)), (n, body)
        assert doc.form_field_names() == [] and not doc.is_form_pdf
        out = saved(doc, tmp_path, "emptied.pdf")
        if shutil.which("qpdf"):
            check = subprocess.run(["qpdf", "--check", str(out)], capture_output=True, text=True)
            assert check.returncode == 0 and "WARNING" not in check.stdout + check.stderr, check.stdout + check.stderr
        assert fields_of(out) == {}


def shared_stream_doc():
    """Two text fields and two squares: each pair shows one stream."""
    field = b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (%s) /Rect [50 %d 250 %d] /AP << /N 110 0 R >> >>"
    square = b"<< /Type /Annot /Subtype /Square /Rect [300 %d 400 %d] /C [1 0 0] /AP << /N 111 0 R >> >>"
    return _core.open_bytes(textpdf.make_pdf([b""], page_extra=b" /Annots [100 0 R 101 0 R 102 0 R 103 0 R]",
                                             objects_extra={
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [100 0 R 101 0 R] /DA (0 g /Helv 12 Tf) >> >>",
        100: field % (b"a", 700, 720), 101: field % (b"b", 650, 670),
        102: square % (700, 720), 103: square % (650, 670),
        110: textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 200 20] "
                                   b"/Resources << /Font << /F 120 0 R >> >>", b"BT /F 12 Tf 2 5 Td (shared) Tj ET"),
        111: textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 100 20]", b"0 0 1 rg 0 0 100 20 re f"),
        120: textpdf.font_dict("Helvetica"),
    }))


def case_shared_stream_keeps_its_other_user(tmp_path):
    doc = shared_stream_doc()
    before = doc.xref_stream(110), doc.xref_stream(111)
    doc.form_fill("a", "Alpha")
    square = next(a for a in doc[0].annots() if a.xref == 102)
    square.set_colors(fill=(0, 1, 0))
    square.update()
    assert (doc.xref_stream(110), doc.xref_stream(111)) == before
    assert "/N 110 0 R" in doc.xref_get_key(101, "AP") and "/N 111 0 R" in doc.xref_get_key(103, "AP")
    assert "/N 110 0 R" not in doc.xref_get_key(100, "AP") and "/N 111 0 R" not in doc.xref_get_key(102, "AP")
    out = saved(doc, tmp_path, "shared.pdf")
    assert [w[0] for w in words(out)] == ["Alpha", "shared"]
    page = render(out)
    assert tuple(int(c) for c in page[792 - 660, 350]) == (0, 0, 255)  # the other square kept its blue


@pytest.mark.skipif(not have_pdflatex(), reason="pdflatex (texlive-latex-base) is not installed")
def case_hyperref_radio_group_fills_by_its_on_state(tmp_path):
    form, log = hyperref_form(tmp_path)
    assert form.exists(), log[-2000:]
    doc = _core.open(str(form))
    buttons = [w for w in doc[0].widgets() if w.field_name == "size"]
    assert [b.on_state() for b in buttons] == ["S", "M", "L"]
    doc.form_fill("size", "M")
    assert [b.field_value for b in buttons] == ["M"] * 3
    assert [doc.xref_get_key(b.xref, "AS") == "/Off" for b in buttons] == [True, False, True]
    buttons[2].set_field_value("L")  # through another button: the first one goes off
    assert [doc.xref_get_key(b.xref, "AS") == "/Off" for b in buttons] == [True, True, False]
    out = saved(doc, tmp_path, "radio.pdf")
    page = render(out)
    marks = []
    for b in buttons:
        x0, y0, x1, y1 = b.rect
        marks.append(bool(dark_rows(page, (x0 + 2, 792 - y1 + 2, x1 - 2, 792 - y0 - 2))))
    assert marks == [False, False, True]


def case_add_widget_types_read_back(tmp_path):
    doc = new_doc()
    names = ["WIDGET_TYPE_BUTTON", "WIDGET_TYPE_CHECKBOX", "WIDGET_TYPE_COMBOBOX", "WIDGET_TYPE_LISTBOX",
             "WIDGET_TYPE_RADIOBUTTON", "WIDGET_TYPE_SIGNATURE", "WIDGET_TYPE_TEXT"]
    for code, name in enumerate(names, 1):
        print("type", name)
        assert getattr(_core, name) == code
        widget = doc[0].add_widget((50, 30 * code, 150, 30 * code + 20), "f%d" % code, code)
        assert isinstance(widget, _core.Widget) and widget.field_type == code
        assert doc[0].widgets()[-1].field_type == code
    radio = doc[0].widgets()[4]
    assert (radio.field_type_string, radio.button_states, radio.on_state()) == ("RadioButton", ["Off", "Yes"], "Yes")
    radio.set_field_value("Yes")
    assert doc.xref_get_key(radio.xref, "AS") == "/Yes"
    text = doc[0].add_widget((50, 300, 200, 320), "t", _core.WIDGET_TYPE_TEXT, field_value="shown")
    out = saved(doc, tmp_path, "types.pdf")
    kinds = {k: v.get("/FT") for k, v in fields_of(out).items()}
    assert kinds == {"f1": "/Btn", "f2": "/Btn", "f3": "/Ch", "f4": "/Ch", "f5": "/Btn", "f6": "/Sig", "f7": "/Tx",
                     "t": "/Tx"}
    assert "shown" in text_of(out) and text.field_value == "shown"


def case_turned_page_widget_reads_upright(tmp_path):
    for rotation in (90, 180, 270):
        print("rotation", rotation)
        doc = new_doc()
        doc[0].set_rotation(rotation)
        widget = doc[0].add_widget((72, 72, 300, 96), "name", _core.WIDGET_TYPE_TEXT)
        widget.set_field_value("Upright value here")
        out = saved(doc, tmp_path, "turned.pdf")
        assert "Upright value here" in text_of(out)
        found = [w for w in words(out) if w[0] in ("Upright", "value", "here")]
        # Left to right on one line where the page shows the widget.
        assert [w[0] for w in found] == ["Upright", "value", "here"]
        assert len({round(w[4]) for w in found}) == 1 and found[0][1] < found[1][1] < found[2][1]
        assert all(70 <= w[1] and w[3] <= 302 and 70 <= w[2] and w[4] <= 98 for w in found), found


def own_look_doc():
    """Fields that keep a look of their own: a CMYK /DA colour, an
    alignment inherited from the form (/Q 1) and from a parent field (/Q 2),
    and a Courier field for text no standard font has."""
    widget = b"<< /Type /Annot /Subtype /Widget /Rect [50 %d 300 %d] /FT /Tx /T (%s) %s >>"
    return _core.open_bytes(textpdf.make_pdf([b""], page_extra=b" /Annots [100 0 R 101 0 R 103 0 R 104 0 R]",
                                             objects_extra={
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [100 0 R 101 0 R 102 0 R 104 0 R] /Q 1 "
           b"/DA (0 g /Helv 12 Tf) >> >>",
        100: widget % (700, 720, b"cmyk", b"/DA (0 1 0 0 k /Helv 14 Tf) /Q 0"),
        101: widget % (650, 670, b"middle", b""),
        102: b"<< /FT /Tx /T (right) /Q 2 /Kids [103 0 R] >>",
        103: b"<< /Type /Annot /Subtype /Widget /Rect [50 600 300 620] /Parent 102 0 R >>",
        104: widget % (550, 570, b"intl", b"/DA (0 g /Cour 12 Tf) /Q 0"),
    }))


def case_field_keeps_its_own_look(tmp_path):
    doc = own_look_doc()
    for name, value in (("cmyk", "Magenta"), ("middle", "Mid"), ("right", "End"),
                        ("intl", "\u0141\u00f3d\u017a \u6771\u4eac \u0391\u03b8")):
        doc.form_fill(name, value)
    out = saved(doc, tmp_path, "look.pdf")
    found = {w[0]: w for w in words(out)}
    middle, end = found["Mid"], found["End"]
    assert abs((middle[1] + middle[3]) / 2 - 175) < 1 and abs(end[3] - 298) < 1.5
    assert {"\u0141\u00f3d\u017a", "\u6771\u4eac", "\u0391\u03b8"} <= set(found), found
    fonts = subprocess.run(["pdffonts", str(out)], capture_output=True, text=True).stdout
    assert re.search(r"^Courier\s", fonts, re.M) and re.search(r"^[A-Z]{6}\+NotoSans\S*\s.*\byes\b", fonts, re.M), fonts
    page = render(out).astype(int)
    text = page[792 - 720:792 - 700, 50:300]
    assert ((text[:, :, 0] > 180) & (text[:, :, 1] < 100) & (text[:, :, 2] > 180)).any()  # magenta ink


CASES = [
    ("a multi-line value wraps, every word in the box", case_multiline_wraps),
    ("an automatic size fits the width", case_auto_size_fits),
    ("a filled list box shows its options", case_list_box_shows_its_options),
    ("[export display] options fill by either text", case_display_and_export_fill_alike),
    ("a Courier /DA field is drawn in Courier", case_courier_field_is_drawn_in_courier),
    ("deleting every widget leaves no null in /CO or /Kids", case_deleting_every_widget_leaves_no_null),
    ("a shared appearance stream keeps its other user's look", case_shared_stream_keeps_its_other_user),
    ("a hyperref radio group fills by its on-state", case_hyperref_radio_group_fills_by_its_on_state),
    ("add_widget's field types read back as given", case_add_widget_types_read_back),
    ("a turned page's widget reads upright", case_turned_page_widget_reads_upright),
    ("a field keeps its own look: CMYK, inherited alignment, text outside WinAnsi",
     case_field_keeps_its_own_look),
]


@needs_poppler
@pytest.mark.parametrize("label, case", CASES, ids=[c[0] for c in CASES])
def test_filled_forms(tmp_path, label, case):
    print("case:", label)
    case(tmp_path)
