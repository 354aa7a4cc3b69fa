"""Optional-content editing: groups, OCMDs, /OC bindings and
configurations, judged by the readers and by pdftoppm's rendering."""
import pytest

import textpdf
from editpdf import saved
from pagewren import _core
from raster_compare import pdftoppm_pages


def new_doc(pages=1):
    return _core.open_bytes(textpdf.make_pdf([b""] * pages))


def ocprops(doc):
    ref = doc.xref_get_key(doc.pdf_catalog(), "OCProperties")
    return int(ref.split()[0])


def test_add_ocg_creates_properties():
    doc = new_doc()
    assert doc.get_ocgs() == {}
    a = doc.add_ocg("Alpha")
    props = ocprops(doc)
    assert doc.xref_get_key(props, "OCGs") == "[%d 0 R]" % a
    d = doc.xref_get_key(props, "D")
    assert "/ON [%d 0 R]" % a in d and "/Order [%d 0 R]" % a in d
    assert doc.xref_get_key(a, "Intent") == "/View" and doc.xref_get_key(a, "Name") == "(Alpha)"
    b = doc.add_ocg("Größe", on=False, intent="", config="Group")
    c = doc.add_ocg("c", config="Group", intent="Design")
    assert doc.xref_get_key(b, "Intent") is None and doc.xref_get_key(b, "Name").startswith("<FEFF")
    d = doc.xref_get_key(props, "D")
    assert "/OFF [%d 0 R]" % b in d
    assert "/Order [%d 0 R [(Group) %d 0 R] [(Group) %d 0 R]]" % (a, b, c) in d
    assert ocprops(doc) == props
    assert doc.get_ocgs() == {
        a: {"name": "Alpha", "intent": ["View"], "on": True, "locked": False},
        b: {"name": "Größe", "intent": ["View"], "on": False, "locked": False},  # View when absent
        c: {"name": "c", "intent": ["Design"], "on": True, "locked": False},
    }


def test_indirect_lists_keep_their_items():
    objects = {100: b"<< /OCGs [101 0 R] /D << /ON 102 0 R /Order 103 0 R >> >>",
               101: b"<< /Type /OCG /Name (old) >>", 102: b"[101 0 R]", 103: b"[101 0 R]"}
    extra = {1: b"<< /Type /Catalog /Pages 2 0 R /OCProperties 100 0 R >>"}
    extra.update(objects)
    doc = _core.open_bytes(textpdf.make_pdf([b""], objects_extra=extra))
    n = doc.add_ocg("new")
    d = doc.xref_get_key(100, "D")
    assert "/ON [101 0 R %d 0 R]" % n in d and "/Order [101 0 R %d 0 R]" % n in d


def test_oc_content_renders_by_state(tmp_path):
    doc = new_doc()
    on = doc.add_ocg("on")
    off = doc.add_ocg("off", on=False)
    page = doc[0]
    page.insert_text((72, 100), "VISIBLE", fontsize=40, oc=on)
    page.insert_text((72, 400), "HIDDEN", fontsize=40, oc=off)
    path = saved(doc, tmp_path)
    image = pdftoppm_pages(path.read_bytes(), 36)[0]
    scale = 36 / 72
    top = image[int(40 * scale):int(110 * scale)]
    bottom = image[int(340 * scale):int(410 * scale)]
    assert top.min() < 100
    assert bottom.min() > 250


def test_set_oc():
    doc = new_doc()
    ocg = doc.add_ocg("g")
    form = doc.get_new_xref()
    doc.update_object(form, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>")
    doc.update_stream(form, b"0 0 1 1 re f")
    doc.set_oc(form, ocg)
    assert doc.get_oc(form) == ocg and doc.xref_stream(form) == b"0 0 1 1 re f"
    doc.set_oc(form, 0)
    assert doc.get_oc(form) == 0 and doc.xref_get_key(form, "OC") is None
    num = doc.get_new_xref()
    doc.update_object(num, "7")
    with pytest.raises(_core.PdfSyntaxError, match="/OC target is not a dictionary or stream"):
        doc.set_oc(num, ocg)


def test_set_layer():
    doc = new_doc()
    a = doc.add_ocg("a")
    b = doc.add_ocg("b", on=False)
    doc.set_layer(on=[b, b], off=[a])
    props = ocprops(doc)
    assert doc.xref_get_key(props, "D").count("/ON [%d 0 R]" % b) == 1
    doc.set_layer(on=[5], off=[5])
    d = doc.xref_get_key(props, "D")
    assert "/OFF [%d 0 R 5 0 R]" % a in d and "5 0 R" not in d.split("/ON")[1].split("]")[0]
    assert doc.get_ocgs()[a]["on"] is False and doc.get_ocgs()[b]["on"] is True
    other = new_doc()
    other.set_layer(on=[1], off=[2])
    other.set_layer_config_as_default()
    assert other.xref_get_key(other.pdf_catalog(), "OCProperties") is None
    with pytest.raises(TypeError):
        doc.set_layer(on="12")
    with pytest.raises(TypeError):
        doc.set_layer(on=None)


def test_configurations():
    doc = new_doc()
    a = doc.add_ocg("a")
    b = doc.add_ocg("b", on=False)
    c = doc.add_ocg("c", on=False)
    doc.add_layer("second", creator="me", on=[b, 999, b])
    doc.add_layer("third")
    assert doc.layer_config_count() == 2
    assert doc.get_layers() == [{"number": 0, "name": "second", "creator": "me"},
                                {"number": 1, "name": "third", "creator": ""}]
    configs = doc.xref_get_key(ocprops(doc), "Configs")
    assert "/ON [%d 0 R]" % b in configs and "/BaseState /OFF" in configs
    with pytest.raises(ValueError, match="invalid argument: Illegal Layer config"):
        doc.switch_layer(2)
    doc.switch_layer(0)
    assert [doc.ocg_state(x) for x in (a, b, c)] == [False, True, False]
    doc.switch_layer(None)
    assert [doc.ocg_state(x) for x in (a, b, c)] == [True, False, False]
    doc.switch_layer(0)
    doc.set_layer_config_as_default()
    assert doc.layer_config_count() == 0
    d = doc.xref_get_key(ocprops(doc), "D")
    assert "/ON [%d 0 R]" % b in d and "/BaseState /OFF" in d and "/Intent /View" in d
    assert "/Order" in d and "/OFF [" not in d
    assert [doc.ocg_state(x) for x in (a, b, c)] == [False, True, False]


def test_set_layer_config_as_default_keeps_radio_groups_and_locks():
    objects = {100: b"<< /OCGs [101 0 R 102 0 R] /D << /ON [101 0 R] /Locked [102 0 R] >> "
                    b"/Configs [<< /BaseState /OFF /ON [102 0 R] /RBGroups [[101 0 R 102 0 R]] /Locked [101 0 R] >>] >>",
               101: b"<< /Type /OCG /Name (a) >>", 102: b"<< /Type /OCG /Name (b) >>"}
    extra = {1: b"<< /Type /Catalog /Pages 2 0 R /OCProperties 100 0 R >>"}
    extra.update(objects)
    doc = _core.open_bytes(textpdf.make_pdf([b""], objects_extra=extra))
    doc.switch_layer(0)
    doc.set_layer_config_as_default()
    d = doc.xref_get_key(100, "D")
    assert "/RBGroups [[101 0 R 102 0 R]]" in d and "/Locked [101 0 R]" in d and "/ON [102 0 R]" in d


def test_ocmd_and_visibility_expressions():
    doc = new_doc()
    g = doc.add_ocg("g")
    m = doc.set_ocmd(ocgs=[g], policy="AnyOn", ve=["AND", 3, 4])
    assert doc.xref_get_key(m, "VE") == "[/And 3 0 R 4 0 R]"
    assert doc.get_ocmd(m) == {"xref": m, "ocgs": [g], "policy": "AnyOn", "ve": ["and", 3, 4]}
    assert doc.set_ocmd(m, ve=["or", 3, ["not", 4]]) == m
    assert doc.get_ocmd(m) == {"xref": m, "ocgs": [], "policy": None, "ve": ["or", 3, ["not", 4]]}
    with pytest.raises(ValueError, match="^invalid argument: bad xref or not an OCMD$"):
        doc.set_ocmd(xref=g)
    cases = [(["xor", 1], "bad operand: xor"), ([], "bad 've' format: []"), ("and", "bad operand: a"),
             (-1, "bad 've' format: -1"), ([1, 2], "bad 've' format: [1, 2]")]
    for ve, text in cases:
        with pytest.raises(ValueError) as info:
            doc.set_ocmd(ve=ve)
        assert str(info.value) == text, ve
    deep = 1
    for _ in range(10000):
        deep = ["not", deep]
    with pytest.raises(ValueError, match="bad 've' format"):
        doc.set_ocmd(ve=deep)
    ok = 1
    for _ in range(31):
        ok = ["not", ok]
    doc.set_ocmd(ve=ok)


def test_layer_ui_configs():
    doc = new_doc()
    a = doc.add_ocg("a")
    doc.add_ocg("b", config="Label")
    rows = doc.layer_ui_configs()
    assert [(r["text"], r["type"], r["on"]) for r in rows][0] == ("a", "checkbox", True)
    doc.set_layer_ui_config(0, 2)
    assert doc.ocg_state(a) is False
    doc.set_layer_ui_config(0, 7)
    assert doc.ocg_state(a) is True
    with pytest.raises(ValueError, match="Out of range UI entry selected"):
        doc.set_layer_ui_config(99)


def test_saved_file_passes_check(tmp_path):
    doc = new_doc()
    g = doc.add_ocg("g")
    doc.set_ocmd(ocgs=[g], ve=["or", g])
    doc.add_layer("l", on=[g])
    doc.set_layer(off=[g])
    saved(doc, tmp_path)
