"""Text, textbox and font insertion from Python: what is written, fonts
embedded and subset (checked with fontTools, pikepdf, pdffonts, pdftotext
and qpdf), argument conversion, errors and the interpreter lock."""
import io
import os
import re
import shutil
import struct
import subprocess

import numpy
import pytest

import fontfaces
import textpdf
from editpdf import content_numbers, last_content, new_doc, saved
from pagewren import _core
from raster_compare import run_reference

pikepdf = pytest.importorskip("pikepdf")
ttLib = pytest.importorskip("fontTools.ttLib")


def pdftotext(path):
    return subprocess.run(["pdftotext", "-raw", str(path), "-"], capture_output=True, text=True, check=True).stdout


def cid_to_gid(pdf_path, page=0):
    """The CIDToGIDMap of the first composite font, as a list by CID."""
    with pikepdf.open(pdf_path) as pdf:
        for _, font in pdf.pages[page].Resources.Font.items():
            if font.Subtype == "/Type0":
                data = font.DescendantFonts[0].CIDToGIDMap.read_bytes()
                return list(struct.unpack(">%dH" % (len(data) // 2), data))
    raise AssertionError("no Type0 font")


def font_program(pdf_path, page=0):
    """The FontFile2 (or FontFile3) bytes and a summary of the first composite font: its
    /BaseFont, the descendant's /W and the descriptor's /Flags, and the
    ToUnicode CMap text."""
    with pikepdf.open(pdf_path) as pdf:
        for _, font in pdf.pages[page].Resources.Font.items():
            if font.Subtype == "/Type0":
                desc = font.DescendantFonts[0]
                summary = {
                    "BaseFont": str(font.BaseFont)[1:],
                    "W": [float(w[0]) if isinstance(w, pikepdf.Array) else int(w) for w in desc.W],
                    "Flags": int(desc.FontDescriptor.Flags),
                    "ToUnicode": font.ToUnicode.read_bytes().decode(),
                }
                key = "/FontFile2" if "/FontFile2" in desc.FontDescriptor else "/FontFile3"
                program = desc.FontDescriptor[key]
                return bytes(program.read_bytes()), summary
    raise AssertionError("no Type0 font")


# ---------------------------------------------------------------------------
# insert_text


def test_hello_content_and_round_trip(tmp_path):
    doc = new_doc()
    page = doc[0]
    assert page.insert_text((72, 100), "Hello") == 1
    assert last_content(doc) == b"q\nBT\n/F0 11 Tf\n0 0 0 rg\n13.2 TL\n1 0 0 1 72 692 Tm\n(Hello) Tj\nET\nQ\n"
    assert page.insert_text((72, 200), "\u20ac \u2013 \u2019") == 1
    assert page.insert_text((72, 300), "a\nb\n") == 3
    assert page.insert_text((72, 400), "") == 1
    path = saved(doc, tmp_path)
    reopened = _core.open(str(path))
    text = reopened[0].get_text()
    assert "Hello" in text and "\u20ac \u2013 \u2019" in text
    out = pdftotext(path)
    assert "Hello" in out and "\u20ac \u2013 \u2019" in out


def test_existing_content_is_bracketed():
    doc = new_doc(textpdf.text_at(72, 720, b"Old"))
    before = content_numbers(doc)
    doc[0].insert_text((72, 100), "New")
    after = content_numbers(doc)
    assert len(after) == 4 and after[1] == before[0]
    assert doc.xref_stream(after[0]) == b"q\n" and doc.xref_stream(after[2]) == b"\nQ\n"


def test_colour_size_and_optional_content():
    doc = new_doc()
    ocg = doc.get_new_xref()
    doc.update_object(ocg, "<< /Type /OCG /Name (Layer) >>")
    assert doc[0].insert_text((0, 0), "x", fontname="tiro", fontsize=10, color=(1, 0.5, 0), oc=ocg) == 1
    content = last_content(doc)
    assert content.startswith(b"q\n/OC /MC0 BDC\nBT\n/F0 10 Tf\n1 0.5 0 rg\n12 TL\n")
    assert content.endswith(b"ET\nEMC\nQ\n")
    font = re.search(r"/F0 (\d+) 0 R", doc.xref_get_key(doc[0].xref, "Resources"))
    assert font and doc.xref_get_key(int(font.group(1)), "BaseFont") == "/Times-Roman"  # an object of its own


@pytest.mark.parametrize("method,args", [("insert_text", ((0, 0), "x")), ("insert_textbox", ((0, 0, 9, 9), "x"))])
def test_bad_optional_content_writes_nothing(method, args):
    doc = new_doc()
    font = 3  # the page's font dictionary
    page_before = doc.xref_object(doc[0].xref)
    count = doc.xref_length()
    with pytest.raises(ValueError, match="^bad optional content: 'oc'$"):
        getattr(doc[0], method)(*args, oc=font)
    with pytest.raises(RuntimeError, match="^bad xref$"):
        getattr(doc[0], method)(*args, oc=count + 10)
    with pytest.raises(OverflowError):
        getattr(doc[0], method)(*args, oc=-1)
    assert doc.xref_object(doc[0].xref) == page_before
    assert doc.xref_length() == count


def test_page_fonts_and_their_refusals():
    doc = new_doc()
    resources = doc.xref_get_key(doc[0].xref, "Resources")
    doc[0].insert_text((0, 0), "\u2019", fontname="F1")
    assert b"/F1 11 Tf" in last_content(doc) and b"(\x92) Tj" in last_content(doc)
    assert doc.xref_get_key(doc[0].xref, "Resources") == resources  # no font added
    doc.update_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /MacRomanEncoding >>")
    with pytest.raises(_core.PdfUnsupportedError,
                       match="^unsupported: insert_text: named custom encoding is not supported$"):
        doc[0].insert_text((0, 0), "x", fontname="F1")
    doc.update_object(3, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>")
    with pytest.raises(_core.PdfUnsupportedError, match="named font requires unsupported encoding"):
        doc[0].insert_text((0, 0), "x", fontname="/F1", fontfile=fontfaces.liberation_sans())


# ---------------------------------------------------------------------------
# Embedded TrueType


def test_liberation_subset_round_trip(tmp_path):
    text = "Hello \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u0420\u0443\u0441\u0441\u043a\u0438\u0439"
    source = fontfaces.liberation_sans()
    doc = new_doc()
    doc[0].insert_text((72, 100), text, fontfile=source)
    path = saved(doc, tmp_path)
    if shutil.which("pdffonts"):
        rows = subprocess.run(["pdffonts", str(path)], capture_output=True, text=True, check=True).stdout.splitlines()[2:]
        rows = [r for r in rows if "CID TrueType" in r]
        assert len(rows) == 1
        name, kind = rows[0].split()[0], rows[0].split()[1:4]
        assert re.fullmatch(r"[A-Z]{6}\+LiberationSans", name)
        assert kind == ["CID", "TrueType", "Identity-H"]
        assert rows[0].split()[4:7] == ["yes", "yes", "yes"]
    assert text in pdftotext(path)
    assert text in _core.open(str(path))[0].get_text()
    program, font = font_program(path)
    assert sum(struct.unpack(">%dI" % (len(program) // 4), program)) % 2**32 == 0xB1B0AFBA
    sub = ttLib.TTFont(io.BytesIO(program))
    src = ttLib.TTFont(fontfaces.LIBERATION_SANS)
    for tag in ("kern", "GSUB", "GPOS", "gasp"):
        assert tag not in sub
    # Glyphs are renumbered: CID = the source's glyph id, and the
    # CIDToGIDMap leads each CID to the same outline in the subset.
    assert len(set(text)) + 1 <= sub["maxp"].numGlyphs <= len(set(text)) + 10  # accents of composites too
    to_gid = cid_to_gid(path)
    src_cmap = src.getBestCmap()
    for ch in set(text):
        cid = src.getGlyphID(src_cmap[ord(ch)])
        new = sub.getGlyphName(to_gid[cid])
        assert sub["glyf"][new].getCoordinates(sub["glyf"])[0] == \
            src["glyf"][src_cmap[ord(ch)]].getCoordinates(src["glyf"])[0], ch

    # The same text again: the same tag and identical program bytes.
    doc2 = new_doc()
    doc2[0].insert_text((72, 100), text, fontfile=source)
    program2, font2 = font_program(saved(doc2, tmp_path, "again.pdf"))
    assert program2 == program and font2["BaseFont"] == font["BaseFont"]


def test_synthetic_font_metrics_and_names(tmp_path):
    # The width is kept unrounded (600.09765625); the file shows it with the
    # writer's six decimals.
    cases = [
        (dict(upem=2048, advance=1229), "W", [1, 600.097656, 2, 600.097656]),
        (dict(italic=-12, fixed_pitch=True), "Flags", 97),
        (dict(), "Flags", 32),
        (dict(ps_name="My Font-Bold"), "BaseFont", "MyFont-Bold"),
    ]
    for kwargs, key, expected in cases:
        doc = new_doc()
        doc[0].insert_text((0, 50), "ab", fontfile=fontfaces.build_font("ab", **kwargs))
        _, font = font_program(saved(doc, tmp_path))
        value = font[key].split("+")[1] if key == "BaseFont" else font[key]
        assert value == expected, key


def test_tounicode_blocks_and_wide_characters(tmp_path):
    chars = "".join(chr(0x4E00 + i) for i in range(250))
    doc = new_doc()
    doc[0].insert_text((0, 50), chars, fontfile=fontfaces.build_font(chars))
    _, font = font_program(saved(doc, tmp_path))
    cmap = font["ToUnicode"]
    assert re.findall(r"(\d+) beginbfchar", cmap) == ["100", "100", "50"]
    doc = new_doc()
    smile = "\U0001F600"
    doc[0].insert_text((0, 50), smile + "\u00e0", fontfile=fontfaces.build_font("abcdef", glyph_ids={smile: 7, "\u00e0": 8}))
    path = saved(doc, tmp_path)
    program, font = font_program(path)
    assert "<0007> <D83DDE00>" in font["ToUnicode"]
    sub = ttLib.TTFont(io.BytesIO(program))
    assert smile + "\u00e0" in pdftotext(path)


def test_subset_glyphs_are_renumbered(tmp_path):
    cases = [
        # (what, font, text, glyphs of the subset, CID -> subset glyph)
        ("one glyph of 600", fontfaces.build_font("", glyph_count=600, glyph_ids={"z": 500}), "z", 2, {500: 1}),
        ("a composite's component comes along",
         fontfaces.build_font("", glyph_count=80, glyph_ids={"a": 68, "b": 69}, composite=(68, 75)), "ab", 4,
         {68: 1, 69: 2}),
    ]
    for what, font, text, glyphs, moved in cases:
        doc = new_doc()
        doc[0].insert_text((0, 50), text, fontfile=font)
        path = saved(doc, tmp_path)
        program, summary = font_program(path)
        sub = ttLib.TTFont(io.BytesIO(program))
        assert sub["maxp"].numGlyphs == glyphs, what
        to_gid = cid_to_gid(path)
        assert {cid: to_gid[cid] for cid in moved} == moved, what
        assert pdftotext(path).strip() == text, what


def test_font_kinds_and_hostile_programs(tmp_path):
    lib = fontfaces.liberation_sans()
    unparseable = "unsupported: fontfile: not a parseable TTF/OTF or face index out of bounds"
    cases = [
        (os.urandom(2000), unparseable),
        (lib[:3000], unparseable),
        (fontfaces.without_outlines(fontfaces.build_font("A")),
         "unsupported: insert_text: font has no TrueType or CFF outlines"),
        (fontfaces.build_font("A", cff=True), None),
        (fontfaces.loca_past_glyf(lib), None),  # embedded whole
        (fontfaces.self_referencing_composite(lib), None),
        (fontfaces.huge_format12(lib), None),
        (fontfaces.collection(fontfaces.build_font("A"), fontfaces.build_font("AB")), None),
    ]
    for program, error in cases:
        doc = new_doc()
        count = doc.xref_length()
        if error:
            with pytest.raises(_core.PdfUnsupportedError) as info:
                doc[0].insert_text((0, 50), "A", fontfile=program)
            assert str(info.value) == error
            assert doc.xref_length() == count
        else:
            assert doc[0].insert_text((0, 50), "A", fontfile=bytearray(program)) == 1
            path = saved(doc, tmp_path)
            embedded, _ = font_program(path)
            ttLib.TTFont(io.BytesIO(embedded))  # a single font that opens
            assert "A" in pdftotext(path)


# ---------------------------------------------------------------------------
# OpenType fonts with CFF outlines and font collections

URW = "/usr/share/fonts/opentype/urw-base35/"
NOTO_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"


def read_font(path):
    if not os.path.exists(path):
        pytest.skip(path + " is not installed (scripts/install-deps installs it)")
    with open(path, "rb") as f:
        return f.read()


def pdffonts_rows(path):
    out = subprocess.run(["pdffonts", str(path)], capture_output=True, text=True, check=True).stdout
    return [r.split() for r in out.splitlines()[2:]]


def render_errors_and_ink(path):
    """pdftoppm's complaints and the number of dark pixels of page 1."""
    from PIL import Image
    run = run_reference(["pdftoppm", "-r", "100", "-gray", "-singlefile", str(path), str(path) + "-r"],
                        capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    with Image.open(str(path) + "-r.pgm") as im:
        return run.stderr, int((numpy.asarray(im) < 128).sum())


@pytest.mark.parametrize("what, program, text, cff_table", [
    ("CFF, name-keyed", lambda: read_font(URW + "NimbusMonoPS-Italic.otf"), "Hello CFF \u201cquoted\u201d", "CFF "),
    ("CFF, CID-keyed, face 0 of a collection", lambda: read_font(NOTO_CJK), "Noto \u65e5\u672c\u8a9e \u4e2d\u6587", "CFF "),
    ("CFF2", lambda: fontfaces.build_font("ABC", cff2=True, ps_name="Synth-CFF2"), "ABCA", "CFF2"),
])
def test_cff_fonts_are_embedded_as_subsets(tmp_path, what, program, text, cff_table):
    source = program()
    doc = new_doc()
    assert doc[0].insert_text((72, 100), text, fontfile=source) == 1
    doc[0].insert_textbox((72, 200, 500, 300), text, fontfile=source)
    path = saved(doc, tmp_path)
    if len(source) > 50000:
        assert path.stat().st_size * 5 < len(source), what
    # A name-keyed program (and CFF2) keeps its glyph ids, as CID = glyph id,
    # in an OpenType file. A CID-keyed one is renumbered and goes in as its
    # bare CFF table (/CIDFontType0C), whose charset keeps each glyph's CID
    # (fontTools names the glyph "cid<CID>").
    src = ttLib.TTFont(io.BytesIO(source), fontNumber=0)
    src_cmap = src.getBestCmap()
    cid_keyed = src_cmap[ord(text[-1])].startswith("cid")
    with pikepdf.open(path) as pdf:
        for _, font in pdf.pages[0].Resources.Font.items():
            if font.Subtype != "/Type0":
                continue
            desc = font.DescendantFonts[0]
            assert desc.Subtype == "/CIDFontType0" and "/CIDToGIDMap" not in desc
            assert desc.FontDescriptor.FontFile3.Subtype == ("/CIDFontType0C" if cid_keyed else "/OpenType")
            assert re.fullmatch(r"/[A-Z]{6}\+\S+", str(font.BaseFont))
    embedded, summary = font_program(path)
    if cid_keyed:
        from fontTools.cffLib import CFFFontSet
        cff = CFFFontSet()
        cff.decompile(io.BytesIO(embedded), None)
        glyphs = cff[cff.fontNames[0]].charset
        assert len(glyphs) <= len(set(text)) + 5, what
        assert all(src_cmap[ord(c)] in glyphs for c in set(text)), what
    else:
        sub = ttLib.TTFont(io.BytesIO(embedded))
        assert cff_table in sub and "glyf" not in sub and "GSUB" not in sub
        sub_cmap = sub.getBestCmap()
        for c in set(text):
            assert sub.getGlyphID(sub_cmap[ord(c)]) == src.getGlyphID(src_cmap[ord(c)]), (what, c)
    if shutil.which("pdffonts"):
        rows = [r for r in pdffonts_rows(path) if r[1] == "CID"]
        assert len(rows) == 1 and all(r[1:4] == ["CID", "Type", "0C"] and r[-5:-2] == ["yes", "yes", "yes"]
                                      for r in rows), rows
    assert pdftotext(path).split() == text.split() * 2
    reopened = _core.open(str(path))[0]
    assert text in reopened.get_text()
    # Drawn from the embedded outlines: our renderer, and poppler's, which
    # reads no CFF2.
    pix = reopened.get_pixmap(dpi=100, colorspace="gray")
    assert (numpy.frombuffer(pix.samples, numpy.uint8) < 128).sum() > 100, what
    if shutil.which("pdftoppm") and cff_table == "CFF ":
        errors, ink = render_errors_and_ink(path)
        assert errors == "" and ink > 100, (errors, ink)


def test_font_files_are_named_in_errors(tmp_path):
    bad = tmp_path / "bad.otf"
    bad.write_bytes(b"OTTO" + b"\0" * 40)
    missing = tmp_path / "missing.ttf"
    doc = new_doc()
    page = doc[0]
    cases = [
        # (call, exception, message or filename)
        (lambda f: page.insert_font("X", fontfile=f), _core.PdfUnsupportedError,
         f"unsupported: insert_font: {bad}: malformed TrueType font"),
        (lambda f: page.insert_text((9, 9), "A", fontfile=f), _core.PdfUnsupportedError,
         f"unsupported: insert_text: {bad}: not a parseable TTF/OTF or face index out of bounds"),
        (lambda f: page.insert_textbox((9, 9, 99, 99), "A", fontfile=f), _core.PdfUnsupportedError,
         f"unsupported: insert_textbox: {bad}: not a parseable TTF/OTF or face index out of bounds"),
        (lambda f: _core.markdown_to_pdf("x", font=f), _core.PdfUnsupportedError,
         f"unsupported: markdown_to_pdf: {bad}: not a parseable TTF/OTF or face index out of bounds"),
    ]
    for call, kind, message in cases:
        for given in (bad, str(bad)):  # os.PathLike or str
            with pytest.raises(kind) as info:
                call(given)
            assert str(info.value) == message
        with pytest.raises(FileNotFoundError) as info:
            call(missing)
        assert info.value.filename == str(missing)
    # Bytes name no file; the engine's message stays as it is.
    with pytest.raises(_core.PdfUnsupportedError, match="^unsupported: insert_font: malformed TrueType font$"):
        page.insert_font("X", fontfile=bad.read_bytes())


def test_opentype_cff_programs_raise_the_version(tmp_path):
    source = read_font(URW + "NimbusSans-Regular.otf")
    doc = _core.open_bytes(textpdf.make_pdf([b""]).replace(b"%PDF-1.7", b"%PDF-1.3", 1))
    doc[0].insert_text((72, 100), "CFF text", fontfile=source)
    path = saved(doc, tmp_path)
    with pikepdf.open(path) as pdf:
        assert pdf.Root.Version == "/1.6"
        assert pdf.pdf_version == "1.6"  # the header too, on a full save


def test_collection_faces_and_insert_font(tmp_path):
    cff_a = read_font(URW + "NimbusMonoPS-Italic.otf")
    cff_b = read_font(URW + "NimbusSans-Regular.otf")
    cases = [
        ("TrueType collection", fontfaces.collection(fontfaces.liberation_sans(), fontfaces.build_font("AB")),
         "LiberationSans", "/FontFile2"),
        ("CFF collection", fontfaces.collection(cff_a, cff_b), "NimbusMonoPS-Italic", "/FontFile3"),
    ]
    for what, ttc, name, key in cases:
        doc = new_doc()
        page = doc[0]
        xref = page.insert_font("Face", fontbuffer=ttc)
        assert doc.xref_get_key(xref, "BaseFont") == "/" + name, what
        page.insert_text((72, 100), "Via the name", fontname="Face")
        # The whole first face, as a single font file.
        page.insert_text((72, 200), "Embedded face", fontfile=ttc)
        path = saved(doc, tmp_path)
        assert pdftotext(path).split() == ["Via", "the", "name", "Embedded", "face"], what
        with pikepdf.open(path) as pdf:
            programs = {}
            for resource, font in pdf.pages[0].Resources.Font.items():
                if font.Subtype != "/Type0":
                    continue
                desc = font.DescendantFonts[0].FontDescriptor
                assert key in desc, what
                programs[resource] = bytes(desc[key].read_bytes())
        assert len(programs) == 2, what
        whole = ttLib.TTFont(io.BytesIO(ttc), fontNumber=0)
        for program in programs.values():
            assert program[:4] in (b"\0\1\0\0", b"OTTO"), what
            face = ttLib.TTFont(io.BytesIO(program))
            assert face["name"].getDebugName(6) == name
        # The registered program is the face whole.
        assert len(ttLib.TTFont(io.BytesIO(programs["/Face"])).getGlyphOrder()) == len(whole.getGlyphOrder())


def test_winansi_punctuation_in_helvetica(tmp_path):
    text = "\u201cquotes\u201d \u2018single\u2019 \u2014 dashes \u2013 \u20ac \u2026 \u2022 \u2122 \u0152 \u0160"
    doc = new_doc()
    page = doc[0]
    page.insert_text((72, 100), text)
    assert b"(\x93quotes\x94 \x91single\x92 \x97 dashes \x96 \x80 \x85 \x95 \x99 \x8c \x8a) Tj" in last_content(doc)
    free = page.add_freetext_annot((72, 200, 500, 260), text)
    ap = int(re.search(r"/N (\d+) 0 R", doc.xref_get_key(free.xref, "AP")).group(1))
    assert b"(\x93quotes\x94 \x91single\x92 \x97 dashes \x96 \x80 \x85 \x95 \x99 \x8c \x8a) Tj" in doc.xref_stream(ap)
    assert text in pdftotext(saved(doc, tmp_path))


def test_font_handles_of_cff_programs_and_collections():
    for path, name, char in [(URW + "NimbusMonoPS-Italic.otf", "Nimbus Mono PS Italic", "A"),
                             (NOTO_CJK, "Noto Sans CJK JP Regular", "\u65e5")]:
        read_font(path)
        font = _core.Font(fontfile=path)
        assert font.name == name and font.has_glyph(ord(char)) == ord(char)
        x0, y0, x1, y1 = font.glyph_bbox(ord(char))
        assert x1 > x0 and y1 > y0, name


def test_refusals_name_the_call():
    no_outlines = fontfaces.without_outlines(fontfaces.build_font("A"))
    doc = new_doc()
    for call, name in [(lambda: doc[0].insert_text((9, 9), "A", fontfile=no_outlines), "insert_text"),
                       (lambda: doc[0].insert_textbox((9, 9, 99, 99), "A", fontfile=no_outlines), "insert_textbox"),
                       (lambda: _core.markdown_to_pdf("A", font=no_outlines), "markdown_to_pdf")]:
        with pytest.raises(_core.PdfUnsupportedError) as info:
            call()
        assert str(info.value) == "unsupported: %s: font has no TrueType or CFF outlines" % name


# ---------------------------------------------------------------------------
# insert_textbox


def test_textbox_free_height_and_lines():
    doc = new_doc()
    page = doc[0]
    assert page.insert_textbox((0, 0, 100, 100), "short\nlines", fontsize=10) == 76.0
    assert page.insert_textbox((0, 0, 100, 100), "\n".join(["line"] * 20), fontsize=10) == -140.0
    assert last_content(doc).count(b" Tj\n") == 8
    same = [new_doc() for _ in range(3)]
    for d, align in zip(same, (0, 7, -1)):
        d[0].insert_textbox((10, 10, 200, 200), "one two three", align=align)
    assert len({last_content(d) for d in same}) == 1
    with pytest.raises(OverflowError):
        page.insert_textbox((0, 0, 100, 100), "x", align=2**31)
    right = new_doc()
    right[0].insert_textbox((100, 0, 200, 50), "a", align=2)
    assert b"1 0 0 1 193.884 781 Tm\n(a) Tj" in last_content(right)


def textbox_lines(doc):
    """The lines a textbox wrote, as (text, TJ pieces or None)."""
    def unescaped(b):
        return re.sub(r"\\(.)", r"\1", b.decode("latin-1"))

    out = []
    for m in re.finditer(rb"(\((?:[^()\\]|\\.)*\)) Tj|\[(.*?)\] TJ", last_content(doc)):
        if m.group(1):
            out.append((unescaped(m.group(1)[1:-1]), None))
        else:
            pieces = re.findall(rb"\(((?:[^()\\]|\\.)*)\)", m.group(2))
            out.append(("".join(unescaped(p) for p in pieces), m.group(2)))
    return out


def test_textbox_breaks_lines_by_the_unicode_rules():
    helv = _core.Font("helv")
    url = "https://example.com/a/very/long/path/to/some/file.html"
    word = "supercalifragilisticexpialidocious"
    cases = [
        ("a long URL breaks after its slashes", url, 100, None),
        ("a hyphenated word breaks after the hyphen", "well-known well-known", 75, ["well-known well-", "known"]),
        ("a word wider than the box is cut between characters", word, 50, None),
        ("closing punctuation stays with its word", "one two (three) four.", 30, ["one", "two", "(three)", "four."]),
    ]
    for what, text, width, expected in cases:
        print(what)
        doc = new_doc()
        free = doc[0].insert_textbox((0, 0, width, 500), text, fontsize=10)
        lines = [t for t, _ in textbox_lines(doc)]
        if expected is not None:
            assert lines == expected, what
        assert "".join(lines).replace(" ", "") == text.replace(" ", ""), what  # nothing lost
        assert all(helv.text_length(line, 10) <= width + 1e-9 for line in lines), (what, lines)
        assert free == pytest.approx(500 - 12 * len(lines)), what
    # Overfull: the lines that fit are written, the result is negative.
    doc = new_doc()
    assert doc[0].insert_textbox((0, 0, 50, 30), word, fontsize=10) < 0
    assert len(textbox_lines(doc)) == 2


def test_textbox_justify_sets_lines_out_to_the_width():
    helv = _core.Font("helv")
    doc = new_doc()
    doc[0].insert_textbox((0, 0, 80, 200), "aa bb cc dd ee ff gg hh\nlast line", align=3, fontsize=10)
    lines = textbox_lines(doc)
    assert lines[-1] == ("last line", None) and lines[-2][1] is None  # paragraph ends are not stretched
    stretched = lines[0]
    assert stretched[1] is not None
    gaps = [float(n) for n in re.findall(rb"\) (-?[\d.]+) \(", stretched[1])]
    extra = -sum(gaps) * 10 / 1000
    assert helv.text_length(stretched[0], 10) + extra == pytest.approx(80, abs=1e-3)
    assert len(set(gaps)) == 1 and len(gaps) == stretched[0].count(" ")


def test_textbox_with_a_font_program(tmp_path):
    doc = new_doc()
    free = doc[0].insert_textbox((72, 72, 300, 300), "Embedded words wrap here", fontfile=fontfaces.liberation_sans())
    # Liberation Sans reaches 434/2048 em below the baseline, more than the
    # 0.2 em the leading leaves: the box keeps room for it.
    assert free == pytest.approx(228 - 13.2 - (434 / 2048 - 0.2) * 11)
    assert "Embedded words wrap here" in pdftotext(saved(doc, tmp_path))


# ---------------------------------------------------------------------------
# insert_font and existing_font


@pytest.mark.parametrize("name", ["F 1", "F/1", "F#1", "F(1)", "", "a\tb", "x\u0085"])
def test_invalid_resource_names(name):
    doc = new_doc()
    for call in (lambda: doc[0].insert_font(name), lambda: doc[0].existing_font(name)):
        with pytest.raises(_core.PdfUnsupportedError, match="^unsupported: insert_font: invalid resource name$"):
            call()


def test_insert_font(tmp_path):
    doc = new_doc()
    page = doc[0]
    helv = page.insert_font("helv")
    assert page.insert_font("helv") == helv
    assert page.insert_font("helv", set_simple=True) == helv
    assert page.existing_font("helv") == helv
    assert page.existing_font("nothing") is None
    with pytest.raises(_core.PdfUnsupportedError, match="^unsupported: insert_font: need font file or buffer$"):
        page.insert_font("MyFont")
    with pytest.raises(_core.PdfUnsupportedError,
                       match="^unsupported: insert_font: only default horizontal composite registration is supported$"):
        page.insert_font("Other", set_simple=True)
    with pytest.raises(TypeError):
        page.insert_font("Other", set_simple=1)
    with pytest.raises(FileNotFoundError):
        page.insert_font("Other", fontfile=str(tmp_path / "missing.ttf"))
    assert page.insert_font("helv", fontfile=str(tmp_path / "missing.ttf")) == helv  # no file read
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(OSError) as info:
        page.insert_font("Other", fontfile=str(fifo))
    assert not isinstance(info.value, FileNotFoundError)
    # A file wins over a buffer.
    lib_path = fontfaces.LIBERATION_SANS
    xref = page.insert_font("Lib", fontfile=lib_path, fontbuffer=b"junk")
    assert doc.xref_get_key(xref, "BaseFont") == "/LiberationSans"
    page.insert_text((72, 100), "Via the name", fontname="Lib")
    assert "Via the name" in pdftotext(saved(doc, tmp_path))


def test_argument_conversion():
    page = new_doc()[0]
    with pytest.raises(TypeError) as info:
        page.insert_text((0, 0), "x", color=None)
    assert "while processing 'color'" in "".join(getattr(info.value, "__notes__", []))
    with pytest.raises(TypeError):
        page.insert_text([0, 0], "x")
    with pytest.raises(ValueError, match="expected tuple of length 2, but got tuple of length 1"):
        page.insert_text((0,), "x")
    with pytest.raises(TypeError):
        page.insert_text((0, 0), "x", fontname=None)
    with pytest.raises(TypeError):
        page.insert_text((0, 0), "x", fontfile=12)
    with pytest.raises(FileNotFoundError) as info:  # a str is a path
        page.insert_text((0, 0), "x", fontfile="not a file")
    assert info.value.filename == "not a file"
    assert page.insert_text((0, 0), "x", fontsize=12) == 1


def test_edits_release_the_interpreter_lock(runs_without_gil):
    doc = new_doc()
    words = " ".join("word%d" % i for i in range(2_000_000))
    free = runs_without_gil(doc[0].insert_textbox, (0, 0, 500, 700), words, fontfile=fontfaces.liberation_sans())
    assert free < 0
