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


def render(path, tmp_path, name):
    """The page as pdftoppm draws it (annotations included), as an array."""
    from PIL import Image
    import numpy
    subprocess.run(["pdftoppm", "-r", "50", "-singlefile", "-png", str(path), str(tmp_path / name)], check=True)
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
