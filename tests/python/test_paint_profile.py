"""Page.get_paint_profile and the PaintProfile class: the read-only mappings
and their key orders, the strict resource lookup along /Parent, hostile
pages, and the operator sequence judged against pikepdf on real pages."""
import time

import pytest

from pagewren import _core
from docpdfs import real_pdfs, skip_note
from textpdf import assemble, stream_object

SCOPE_KEYS = ["scope_id", "kind", "object_ref", "parent_scope_id", "origin", "resource_sha256", "entries",
              "group_keys", "group"]
ENTRY_KEYS = ["category", "name", "object_ref", "value_kind", "selected", "ext_gstate"]
EXTGSTATE_KEYS = ["line_width", "line_cap", "line_join", "miter_limit", "stroke_alpha", "fill_alpha",
                  "blend_mode", "soft_mask", "unsupported_keys"]
GROUP_KEYS = ["object_ref", "type", "subtype", "color_space", "isolated", "knockout", "keys",
              "unsupported_fields"]
OPERATOR_KEYS = ["scope_id", "ordinal", "mnemonic", "disposition", "resource_name", "numeric_operands"]
INLINE_KEYS = ["scope_id", "ordinal", "parameter_keys", "disposition"]
DIAGNOSTIC_KEYS = ["code", "scope_id", "operator_ordinal"]


def page_pdf(page_entries, content=b"", extra=None, pages_entries=b""):
    """Catalog 1, page tree 2, page 3 (with `page_entries`) whose content is
    object 4; `extra` objects are numbered by the caller from 5."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages_entries + b" >>",
               3: b"<< /Type /Page /MediaBox [0 0 612 792] /Contents 4 0 R " + page_entries + b" >>",
               4: stream_object(b"", content)}
    objects.update(extra or {})
    return _core.open_bytes(assemble(objects))[0]


RICH = page_pdf(
    b"/Parent 2 0 R /Resources << /ExtGState << /GS1 << /LW 2 /CA 0.5 /BM /Multiply /Foo 1 >> >> "
    b"/XObject << /Fm1 5 0 R >> /Font << /F1 6 0 R >> >>",
    b"q /GS1 gs 1 0 0 1 10 20 cm /Fm1 Do Q BT /F1 12 Tf (x) Tj ET BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI",
    {5: stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                      b"/Group << /S /Transparency /I true >> /Resources << >>", b"0 0 m 5 5 l S"),
     6: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})


def test_class():
    p = RICH.get_paint_profile()
    assert type(p).__name__ == "PaintProfile"
    assert type(p).__module__ == "pagewren"
    assert type(p).__doc__ is None
    assert p.version == "strict-paint-profile-v1"
    with pytest.raises(TypeError):
        _core.PaintProfile()
    with pytest.raises(AttributeError):
        p.complete = True
    with pytest.raises(TypeError):
        RICH.get_paint_profile(1)


def test_mappings_and_their_key_orders():
    p = RICH.get_paint_profile()
    scopes = p.resource_scopes
    assert isinstance(scopes, tuple) and len(scopes) == 2
    page, form = scopes
    assert list(page) == SCOPE_KEYS
    assert page["scope_id"] == "page:3" and page["kind"] == "page" and page["object_ref"] == (3, 0)
    assert page["parent_scope_id"] is None and page["origin"] == "direct"
    assert len(page["resource_sha256"]) == 64 and page["group"] is None
    assert [(e["category"], e["name"]) for e in page["entries"]] == [("ExtGState", "GS1"), ("Font", "F1"),
                                                                      ("XObject", "Fm1")]
    for entry in page["entries"]:
        assert list(entry) == ENTRY_KEYS
    gs = next(e for e in page["entries"] if e["category"] == "ExtGState")
    assert gs["selected"] is True and gs["object_ref"] is None
    assert list(gs["ext_gstate"]) == EXTGSTATE_KEYS
    assert gs["ext_gstate"]["line_width"] == 2.0 and gs["ext_gstate"]["stroke_alpha"] == 0.5
    assert gs["ext_gstate"]["blend_mode"] == "Multiply" and gs["ext_gstate"]["line_cap"] is None
    assert gs["ext_gstate"]["unsupported_keys"] == ("Foo", "non_binary:CA", "unapplied:LW")
    assert gs["ext_gstate"]["soft_mask"] == "absent"
    font = next(e for e in page["entries"] if e["category"] == "Font")
    assert font["object_ref"] == (6, 0) and font["ext_gstate"] is None

    assert form["kind"] == "form" and form["parent_scope_id"] == "page:3" and form["origin"] == "direct"
    assert form["scope_id"] == "page:3/form:5:3" and form["object_ref"] == (5, 0)
    assert list(form["group"]) == GROUP_KEYS
    assert form["group"]["isolated"] is True and form["group"]["knockout"] is None
    assert form["group"]["subtype"] == "Transparency" and form["group"]["type"] is None
    assert form["group"]["keys"] == ("I", "S") and form["group"]["unsupported_fields"] == ()

    ops = p.operators
    assert all(list(o) == OPERATOR_KEYS for o in ops)
    cm = next(o for o in ops if o["mnemonic"] == "cm")
    assert cm["numeric_operands"] == (1.0, 0.0, 0.0, 1.0, 10.0, 20.0) and cm["resource_name"] is None
    assert cm["disposition"] == "supported"
    assert next(o for o in ops if o["mnemonic"] == "gs")["resource_name"] == "GS1"
    assert next(o for o in ops if o["mnemonic"] == "q")["numeric_operands"] == ()
    assert [(o["scope_id"][-6:], o["ordinal"], o["mnemonic"]) for o in ops] == [
        ("page:3", 0, "q"), ("page:3", 1, "gs"), ("page:3", 2, "cm"), ("rm:5:3", 0, "m"), ("rm:5:3", 1, "l"),
        ("rm:5:3", 2, "S"), ("page:3", 3, "Do"), ("page:3", 4, "Q"), ("page:3", 5, "BT"), ("page:3", 6, "Tf"),
        ("page:3", 7, "Tj"), ("page:3", 8, "ET"), ("page:3", 9, "BI")]
    assert next(o for o in ops if o["mnemonic"] == "gs")["disposition"] == "unsupported"

    (image,) = p.inline_images
    assert list(image) == INLINE_KEYS
    assert image["parameter_keys"] == ("BPC", "CS", "H", "W")
    assert image["ordinal"] == 9 and image["disposition"] == "unsupported"
    assert all(list(d) == DIAGNOSTIC_KEYS for d in p.diagnostics)
    assert [dict(d) for d in p.diagnostics] == [
        {"code": "extgstate_semantics_unsupported", "scope_id": "page:3", "operator_ordinal": 1},
        {"code": "transparency_group_unsupported", "scope_id": "page:3/form:5:3", "operator_ordinal": None},
        {"code": "inline_image_not_strictly_accounted", "scope_id": "page:3", "operator_ordinal": 9}]
    assert p.complete is False


def test_read_only_and_fresh_on_every_read():
    p = RICH.get_paint_profile()
    first, second = p.operators, p.operators
    assert first == second and first is not second and first[0] is not second[0]
    mappings = [p.resource_scopes[0], p.resource_scopes[0]["entries"][0], p.operators[0], p.inline_images[0],
                p.resource_scopes[1]["group"], p.diagnostics[0]]
    for m in mappings:
        key = next(iter(m))
        with pytest.raises(TypeError):
            m[key] = 1
        with pytest.raises(TypeError):
            del m[key]
    assert RICH.get_paint_profile() is not p
    assert RICH.get_paint_profile().operators == p.operators


@pytest.mark.parametrize("page_entries, code", [
    (b"/Parent 3 0 R", "page_resource_parent_cycle"),
    (b"/Parent 2 0 R /Resources 5", "page_resources_wrong_type"),
    (b"/Parent << /Type /Pages >>", "page_resource_parent_invalid"),
    (b"/Parent 2 0 R /Resources 99 0 R", "page_resource_reference_unresolved"),
])
def test_broken_resource_lookup_leads_the_diagnostics(page_entries, code):
    p = page_pdf(page_entries, b"0 0 m 1 1 l S").get_paint_profile()
    assert p.complete is False
    assert dict(p.diagnostics[0]) == {"code": code, "scope_id": "page:3", "operator_ordinal": None}
    assert p.resource_scopes[0]["entries"] == ()
    assert [o["mnemonic"] for o in p.operators] == ["m", "l", "S"]


def test_sound_pages_have_no_lookup_diagnostic():
    plain = page_pdf(b"/Parent 2 0 R", b"0 0 m 1 1 l S").get_paint_profile()
    assert plain.complete is True and plain.diagnostics == ()
    inherited = page_pdf(b"/Parent 2 0 R", b"/F1 9 Tf",
                         {5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
                         pages_entries=b"/Resources << /Font << /F1 5 0 R >> >>").get_paint_profile()
    assert inherited.resource_scopes[0]["origin"] == "inherited"
    assert inherited.resource_scopes[0]["entries"][0]["name"] == "F1"


def test_names_that_are_not_utf8_do_not_raise():
    page = page_pdf(b"/Parent 2 0 R /Resources << /Font << /F#E9 5 0 R >> >>", b"/F#E9 9 Tf /\xff#fe 1 0 0 1 0 0 cm",
                    {5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"})
    p = page.get_paint_profile()
    for scope in p.resource_scopes:
        for entry in scope["entries"]:
            assert isinstance(entry["name"], str)
    assert all(isinstance(o["mnemonic"], str) for o in p.operators)


def test_hostile_pages_return_promptly():
    chain = {n: b"<< /Type /Pages /Parent %d 0 R >>" % (n + 1) for n in range(10, 10010)}
    chain[10010] = b"<< /Type /Pages /Resources << >> >>"
    start = time.monotonic()
    deep = page_pdf(b"/Parent 10 0 R", b"0 0 m 1 1 l S", chain).get_paint_profile()
    assert deep.diagnostics[0]["code"] == "page_resource_depth_exceeded" and deep.complete is False

    nested = page_pdf(b"/Parent 2 0 R", b"q " * 100_000 + b"0 0 m 1 1 l S" + b" Q" * 100_000)
    p = nested.get_paint_profile()
    assert len(p.operators) == 200_003
    assert nested.get_drawings()[0]["items"] == [("l", (0.0, 792.0), (1.0, 791.0))]

    selfish = page_pdf(b"/Parent 2 0 R /Resources << /XObject << /Me 5 0 R >> >>", b"/Me Do",
                       {5: stream_object(b"/Subtype /Form /BBox [0 0 9 9] /Resources << /XObject << /Me 5 0 R >> >>",
                                         b"0 0 m 1 1 l S /Me Do")})
    p = selfish.get_paint_profile()
    assert p.complete is False
    assert "form_cycle" in [d["code"] for d in p.diagnostics]
    assert len(selfish.get_cdrawings()) >= 1
    assert time.monotonic() - start < 20


def test_profiles_release_the_interpreter_lock(runs_without_gil):
    page = page_pdf(b"/Parent 2 0 R", b"0.5 0.5 0.5 rg 1 2 3 4 re f\n" * 150_000)
    assert runs_without_gil(page.get_paint_profile).complete is True


# ---------------------------------------------------------------------------
# Against pikepdf: on real pages without form XObjects and inline images,
# the operators of the profile are those of pikepdf's content-stream parser.

@pytest.mark.real_files
def test_operators_match_pikepdf_on_real_pages(tmp_path):
    pikepdf = pytest.importorskip("pikepdf")
    checked = 0
    for path in real_pdfs(tmp_path, limit=8):
        try:
            pdf = pikepdf.open(path)
        except Exception:  # a file pikepdf refuses is no judge
            continue
        with pdf:
            doc = _core.open(str(path))
            for index, page in enumerate(pdf.pages[:5]):
                xobjects = page.resources.get("/XObject", {})
                if any(x.get("/Subtype") == "/Form" for _, x in xobjects.items()):
                    continue
                try:
                    theirs = [str(op) for _, op in pikepdf.parse_content_stream(page)]
                except Exception:
                    continue
                if "INLINE IMAGE" in theirs or "BI" in theirs:
                    continue
                ours = [o["mnemonic"] for o in doc[index].get_paint_profile().operators]
                assert ours == theirs, (path, index)
                checked += 1
    if not checked:
        pytest.skip("no real page without forms and inline images; " + skip_note())
