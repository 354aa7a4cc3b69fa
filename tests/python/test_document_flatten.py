"""Document.form_flatten and Document.bake: appearances become page
content where the annotations were, the annotations and the form go,
judged with pdftotext, pdftoppm, pikepdf and qpdf."""
import shutil
import subprocess

import pikepdf
import pytest

import textpdf
from editpdf import last_content, saved
from latexform import have_pdflatex, hyperref_form
from raster_compare import run_reference
from pagewren import _core

HELV = b"/Resources << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"


def appearance(text, bbox=b"[0 0 100 20]"):
    return textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox " + bbox + b" " + HELV,
                                 b"BT /Helv 10 Tf 2 5 Td (" + text + b") Tj ET")


def form_doc():
    """A page with text, a text field showing "Field value", a hidden one
    showing "Hidden value", a check box on /Yes and a square annotation."""
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 100 0 R >>",
        100: b"<< /Fields [101 0 R 102 0 R 103 0 R] /NeedAppearances false >>",
        101: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Field value) /Rect [100 100 200 120] "
             b"/AP << /N 110 0 R >> >>",
        102: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (secret) /F 2 /Rect [100 200 200 220] "
             b"/AP << /N 111 0 R >> >>",
        103: b"<< /Type /Annot /Subtype /Widget /FT /Btn /T (tick) /AS /Yes /Rect [300 100 320 120] "
             b"/AP << /N << /Yes 112 0 R /Off 113 0 R >> >> >>",
        104: b"<< /Type /Annot /Subtype /Square /Rect [300 300 400 320] /AP << /N 114 0 R >> >>",
        110: appearance(b"Field value"),
        111: appearance(b"Hidden value"),
        112: appearance(b"Yes", b"[0 0 20 20]"),
        113: appearance(b"Off", b"[0 0 20 20]"),
        114: appearance(b"Square note"),
    }
    return _core.open_bytes(textpdf.make_pdf([textpdf.text_at(72, 700, b"Page text")], objects_extra=objects,
                                             page_extra=b" /Annots [101 0 R 102 0 R 103 0 R 104 0 R]"))


def pdftotext(path):
    return subprocess.run(["pdftotext", str(path), "-"], capture_output=True, check=True).stdout.decode()


def test_form_flatten(tmp_path):
    doc = form_doc()
    assert doc.form_flatten() is None
    assert last_content(doc) == (b"q\n1 0 0 1 100 100 cm\n/Fm0 Do\nQ\n"
                                 b"q\n1 0 0 1 300 100 cm\n/Fm1 Do\nQ\n")
    assert doc[0].annot_xrefs() == [104]
    path = saved(doc, tmp_path)
    with pikepdf.open(path) as pdf:
        assert "/AcroForm" not in pdf.Root
        assert [a.Subtype for a in pdf.pages[0].Annots] == ["/Square"]
    if shutil.which("pdftotext"):
        text = pdftotext(path)
        assert "Field value" in text and "Yes" in text and "Page text" in text
        assert "Hidden value" not in text and "Off" not in text
    assert b"Hidden value" not in path.read_bytes()


def test_bake_flags(tmp_path):
    doc = form_doc()
    before = doc.tobytes()
    assert doc.bake(annots=False, widgets=False) is None
    assert doc.tobytes() == before
    # Without annots, bake is form_flatten.
    doc.bake(annots=False)
    other = form_doc()
    other.form_flatten()
    assert doc.tobytes() == other.tobytes()

    doc = form_doc()
    with pytest.raises(TypeError):
        doc.bake(True, False)  # keyword-only
    doc.bake(annots=True, widgets=False)
    assert doc[0].annot_xrefs() == [101, 102, 103]
    assert last_content(doc) == b"q\n1 0 0 1 300 300 cm\n/Fm0 Do\nQ\n"
    doc = form_doc()
    doc.bake()
    assert doc[0].annot_xrefs() == []
    with pikepdf.open(saved(doc, tmp_path)) as pdf:
        assert "/Annots" not in pdf.pages[0] and "/AcroForm" not in pdf.Root
    with pytest.raises(TypeError):
        doc.bake(annots=None)


def test_bake_keeps_the_stacking_order(tmp_path):
    # A square listed before the widget it lies under, and one listed after:
    # baked, each stays where /Annots put it (the last drawn on top).
    def fill(rgb, size=100):
        return textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 %d %d]" % (size, size),
                                     b"%s rg 0 0 %d %d re f" % (rgb, size, size))
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [101 0 R] >> >>",
        100: b"<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /AP << /N 110 0 R >> >>",
        101: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /Rect [150 150 250 250] /AP << /N 111 0 R >> >>",
        102: b"<< /Type /Annot /Subtype /Square /Rect [200 200 300 300] /AP << /N 112 0 R >> >>",
        110: fill(b"0 0 1"), 111: fill(b"1 0 0"), 112: fill(b"0 1 0"),
    }
    doc = _core.open_bytes(textpdf.make_pdf([b""], objects_extra=objects,
                                            page_extra=b" /Annots [100 0 R 101 0 R 102 0 R]"))
    doc.bake()
    assert last_content(doc) == (b"q\n1 0 0 1 100 100 cm\n/Fm0 Do\nQ\nq\n1 0 0 1 150 150 cm\n/Fm1 Do\nQ\n"
                                 b"q\n1 0 0 1 200 200 cm\n/Fm2 Do\nQ\n")
    assert doc.xref_get_key(doc[0].xref, "Resources").count("Fm") == 3
    if shutil.which("pdftoppm"):
        from raster_compare import pdftoppm_pages
        (page,) = pdftoppm_pages(saved(doc, tmp_path).read_bytes(), 72)
        assert tuple(int(c) for c in page[792 - 175, 175]) == (255, 0, 0)  # the widget over the first square
        assert tuple(int(c) for c in page[792 - 225, 225]) == (0, 255, 0)  # the last square over the widget


def render(path, tmp_path, name):
    """The page as pdftoppm draws it (annotations included), as an array."""
    from PIL import Image
    import numpy
    run_reference(["pdftoppm", "-r", "50", "-singlefile", "-png", str(path), str(tmp_path / name)], check=True)
    return numpy.asarray(Image.open(tmp_path / (name + ".png")).convert("L")).astype(int)


def test_baked_annotations_look_as_before(tmp_path):
    if not shutil.which("pdftoppm"):
        pytest.skip("needs pdftoppm (poppler-utils)")
    doc = _core.open_bytes(textpdf.make_pdf([textpdf.text_at(72, 700, b"Page text")]))
    page = doc[0]
    page.add_rect_annot((100, 100, 300, 200), color=(1, 0, 0), fill=(0, 0, 1))
    page.add_freetext_annot((100, 300, 400, 340), "Note text", fontsize=14)
    page.add_circle_annot((350, 500, 500, 700), color=(0, 0.5, 0))
    page.add_ink_annot([[(50, 600), (150, 650), (250, 600)]])
    before = render(saved(doc, tmp_path, "before.pdf"), tmp_path, "before")
    doc.bake()
    assert page.annot_xrefs() == []
    path = saved(doc, tmp_path, "after.pdf")
    after = render(path, tmp_path, "after")
    assert before.shape == after.shape
    differ = (abs(before - after) > 64).mean()
    assert differ < 0.001, differ
    assert "Note text" in pdftotext(path)


def test_flattening_releases_the_interpreter_lock(runs_without_gil):
    widget = b"<< /Type /Annot /Subtype /Widget /Rect [100 100 200 120] /AP << /N 100 0 R >> >>"
    pages = [textpdf.text_at(72, 700, b"x")] * 25000
    pdf = textpdf.make_pdf(pages, objects_extra={100: appearance(b"v"), 101: widget},
                           page_extra=b" /Annots [101 0 R]")
    # A fresh document for each try: a flattened one has nothing left to do.
    docs = [_core.open_bytes(pdf) for _ in range(3)]
    assert runs_without_gil(lambda: docs.pop().bake()) is None
    assert all(doc[24999].annot_xrefs() == [101] for doc in docs)


def test_filled_forms_flatten_to_what_they_showed(tmp_path):
    """A form of our own widgets and one pdflatex writes, filled and
    flattened: pdftotext reads the values, no form is left, and our own
    page looks as it did (pdflatex's form asks viewers to draw appearances
    of their own, with borders, so it looks different once flattened)."""
    if not shutil.which("pdftoppm"):
        pytest.skip("needs pdftoppm (poppler-utils)")
    pypdf = pytest.importorskip("pypdf")
    ours = _core.open_bytes(textpdf.make_pdf([textpdf.text_at(72, 700, b"Page text")]))
    ours[0].add_widget((100, 100, 300, 130), "name", 7)
    ours[0].add_widget((100, 200, 300, 230), "town", 7)
    ours.form_fill("name", "Ada Lovelace")
    ours.form_fill("town", "Marseille")
    forms = [(ours, ["Ada Lovelace", "Marseille"], True)]
    if have_pdflatex():
        form, _ = hyperref_form(tmp_path)
        if form.exists():
            latex = _core.open(str(form))
            latex.form_fill("last", "Smith")
            latex.form_fill("colour", "green")
            forms.append((latex, ["Smith", "green"], False))
    for number, (doc, values, same_look) in enumerate(forms):
        before = render(saved(doc, tmp_path, "before%d.pdf" % number), tmp_path, "before%d" % number)
        doc.form_flatten()
        assert doc[0].annot_xrefs() == [] and not doc.is_form_pdf
        path = saved(doc, tmp_path, "flat%d.pdf" % number)
        after = render(path, tmp_path, "after%d" % number)
        if same_look:
            assert (abs(before - after) > 64).mean() < 0.001, number
        text = pdftotext(path)
        assert all(v in text for v in values), (number, text)
        assert not pypdf.PdfReader(str(path)).get_fields()


def stale_form_doc(need_appearances):
    """A form as filling tools leave it: /V changed, the appearances not
    (name shows "Jane Doe", colour "red"), a field with a value and no
    appearance at all, and a square annotation whose appearance stream
    lacks /Subtype /Form."""
    flag = b"true" if need_appearances else b"false"
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 100 0 R >>",
        100: b"<< /Fields [101 0 R 102 0 R 103 0 R] /NeedAppearances " + flag + b" /DA (/Helv 0 Tf 0 g) >>",
        101: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Filled By Pypdf) /Rect [100 100 300 120] "
             b"/AP << /N 110 0 R >> >>",
        102: b"<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (colour) /Opt [(red) (green)] /V (green) "
             b"/Rect [100 200 300 220] /AP << /N 111 0 R >> >>",
        103: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (town) /V (Marseille) /Rect [100 300 300 320] >>",
        104: b"<< /Type /Annot /Subtype /Square /Rect [300 400 400 420] /AP << /N 112 0 R >> >>",
        110: appearance(b"Jane Doe", b"[0 0 200 20]"),
        111: appearance(b"red", b"[0 0 200 20]"),
        112: textpdf.stream_object(b"/BBox [0 0 100 20] " + HELV, b"BT /Helv 10 Tf 2 5 Td (Square note) Tj ET"),
    }
    return _core.open_bytes(textpdf.make_pdf([textpdf.text_at(72, 700, b"Page text")], objects_extra=objects,
                                             page_extra=b" /Annots [101 0 R 102 0 R 103 0 R 104 0 R]"))


@pytest.mark.parametrize("need_appearances, shown, gone", [
    # Appearances marked for regeneration show the values, not what they
    # showed before; a field without one gets one either way.
    (True, ["Filled By Pypdf", "green", "Marseille"], ["Jane Doe", "red"]),
    (False, ["Jane Doe", "red", "Marseille"], ["Filled By Pypdf"]),
])
def test_flattening_draws_current_values(tmp_path, need_appearances, shown, gone):
    if not shutil.which("pdftotext"):
        pytest.skip("needs pdftotext (poppler-utils)")
    for name, flatten in [("form_flatten", lambda d: d.form_flatten()), ("bake", lambda d: d.bake())]:
        doc = stale_form_doc(need_appearances)
        flatten(doc)
        path = saved(doc, tmp_path, name + ".pdf")
        text = pdftotext(path)
        for value in shown:
            assert value in text, (name, value, text)
        for value in gone:
            assert value not in text, (name, value, text)
            assert value.encode() not in path.read_bytes(), (name, value)
        if name == "bake":
            # Drawn although its stream did not say it is a form.
            assert "Square note" in text
            with pikepdf.open(path) as pdf:
                xobjects = pdf.pages[0].Resources.XObject
                assert all(xobjects[k].get("/Subtype") == "/Form" for k in xobjects.keys())


def test_form_filled_by_another_tool_flattens_to_its_values(tmp_path):
    """A reportlab form filled by pypdf: /V changed, /NeedAppearances set,
    the choice's appearance still showing the old value."""
    if not shutil.which("pdftotext"):
        pytest.skip("needs pdftotext (poppler-utils)")
    canvas = pytest.importorskip("reportlab.pdfgen.canvas")
    pypdf = pytest.importorskip("pypdf")
    made = tmp_path / "made.pdf"
    c = canvas.Canvas(str(made), pagesize=(612, 792))
    c.drawString(72, 720, "Form")
    c.acroForm.textfield(name="name", value="Jane Doe", x=72, y=600, width=200, height=20, borderWidth=0)
    c.acroForm.choice(name="colour", value="red", options=["red", "green"], x=72, y=500, width=200, height=20)
    c.save()
    writer = pypdf.PdfWriter()
    writer.clone_reader_document_root(pypdf.PdfReader(str(made)))
    writer.update_page_form_field_values(writer.pages[0], {"name": "Filled By Pypdf", "colour": "green"})
    filled = tmp_path / "filled.pdf"
    writer.write(str(filled))
    for name in ("form_flatten", "bake"):
        doc = _core.open(str(filled))
        assert doc.need_appearances()
        getattr(doc, name)()
        text = pdftotext(saved(doc, tmp_path, name + ".pdf"))
        assert "Filled By Pypdf" in text and "green" in text, (name, text)
        assert "Jane Doe" not in text and "red" not in text, (name, text)
