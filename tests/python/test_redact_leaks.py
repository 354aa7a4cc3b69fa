"""What an attacker could still recover after apply_redactions, and what a
redaction must not break, one small fixture per fault in one table.

Every case redacts one page of a document built here and is judged the same
way: the target is gone from every text extraction (pdftotext, pdfminer,
pypdf, our own get_text) and from every decoded stream (pikepdf), pdftoppm's
render outside the areas is unchanged (a box-blurred difference under 1),
the other pages render and extract as before, and qpdf checks the file."""
import io
import re
import shutil
import subprocess
import zlib

import pytest

import textpdf
from pagewren import _core
from raster_compare import run_reference

TOP = 792


def top_left(x0, y0, x1, y1, top=TOP):
    """A PDF user-space rectangle in the creators' top-left page space."""
    return (x0, top - y1, x1, top - y0)


def flate_image(w, h, pixel, entries=b"/ColorSpace /DeviceRGB", extra=b""):
    data = zlib.compress(bytes(pixel) * (w * h))
    return textpdf.stream_object(b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8 %s "
                                 b"/Filter /FlateDecode%s" % (w, h, entries, extra), data)


def form(content, resources=b"/Font << /F1 3 0 R >>", bbox=b"0 0 612 792", extra=b""):
    return textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [%s] /Resources << %s >>%s"
                                 % (bbox, resources, extra), content)


class Case:
    """One fault: `pdf` the document, `page` the page redacted, `areas` in
    top-left points (made Redact annotations and applied, unless `action`
    does the work on the document; `changed` are then the areas the render
    may change), `targets` what must be gone (str: from every text
    extraction and decoded stream; bytes: from every decoded stream), `kept`
    words every extraction must still find, `check(doc, out)` what else the
    fault asks for; `raises`: the redaction must refuse with a
    PdfRedactionError saying that, and change nothing."""

    def __init__(self, item, name, pdf, areas, targets, kept=(), page=0, check=None, action=None, changed=(),
                 raises=None):
        self.item, self.name, self.pdf, self.areas = item, name, pdf, areas
        self.targets, self.kept, self.page, self.check = targets, kept, page, check
        self.action, self.changed, self.raises = action, list(changed), raises

    def __repr__(self):
        return "item %s: %s" % (self.item, self.name)


# ---- the fixtures ----

# A curve whose coordinates occur nowhere else.
CURVE = b"301.37 505.91 m 310.73 531.17 327.19 488.43 341.57 515.29 c 352.61 536.83 366.47 499.07 379.91 521.53 c S\n"


def form_paths_then_page_text():
    # The page draws a form whose paths lie under the area, then strokes a
    # line and shows its title: edits of the form's paths must not land on
    # the page's operators at the same positions.
    fm = form(b"q 0 0 1 RG 2 w " + CURVE + b"Q\n")
    content = (b"q /Fm0 Do Q\n0 0 1 RG 72 300 m 540 300 l S\n" + textpdf.text_at(72, 700, b"Visible title line"))
    return textpdf.make_pdf([content], resources=b" /XObject << /Fm0 100 0 R >>", objects_extra={100: fm})


def page_with_thumbnail():
    thumb = textpdf.stream_object(b"/Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                  b"/Filter /FlateDecode", zlib.compress(b"\x5a\xa5\x3c" * 16))
    content = textpdf.text_at(72, 700, b"Thumbnail shows Secretword here")
    return textpdf.make_pdf([content], page_extra=b" /Thumb 100 0 R", objects_extra={100: thumb})


def shared_soft_mask():
    # Each page draws its own image, both under one soft mask.
    mask = textpdf.stream_object(b"/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 "
                                 b"/ColorSpace /DeviceGray /Filter /FlateDecode",
                                 zlib.compress(bytes(range(100, 164))))
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
               102: mask}
    for n in range(2):
        # The top half (under the area on the first page) of a colour of its own.
        rows = bytes((0xC1 + n, 0x32, 0x63)) * 32 + bytes((0x21, 0x42 + n, 0x63)) * 32
        objects[100 + n] = textpdf.stream_object(
            b"/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
            b"/Filter /FlateDecode /SMask 102 0 R", zlib.compress(rows))
        objects[3 + n] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                          b"/Resources << /XObject << /Im0 %d 0 R >> >> >>" % (5 + n, 100 + n))
        objects[5 + n] = textpdf.stream_object(b"", b"q 200 0 0 200 100 300 cm /Im0 Do Q\n")
    return textpdf.assemble(objects)


def open_path_at_the_end():
    return textpdf.make_pdf([textpdf.text_at(72, 700, b"Hidden name") + b"100 100 m 500 400 l 100 400 l"])


def tiling_pattern_cell():
    # One step of a tiling pattern paints a picture and a caption: the cell
    # holds an image whose top-left block is secret, and a secret word.
    rows = b"".join((b"\xa1\xb2\xc3" * 10 + b"\x11\x22\x33" * 20) if y < 10 else b"\x11\x22\x33" * 30
                    for y in range(20))
    image = textpdf.stream_object(b"/Type /XObject /Subtype /Image /Width 30 /Height 20 /BitsPerComponent 8 "
                                  b"/ColorSpace /DeviceRGB /Filter /FlateDecode", zlib.compress(rows))
    cell = textpdf.stream_object(
        b"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 300 200] /XStep 600 /YStep 400 "
        b"/Matrix [1 0 0 1 100 300] /Resources << /XObject << /Im0 100 0 R >> /Font << /F1 3 0 R >> >>",
        b"q 300 0 0 200 0 0 cm /Im0 Do Q BT /F1 12 Tf 10 150 Td (Cellsecret) Tj 200 0 Td (Cellkept) Tj ET")
    content = b"/Pattern cs /P0 scn 100 300 300 200 re f\n" + textpdf.text_at(72, 700, b"Visible heading")
    return textpdf.make_pdf([content], resources=b" /Pattern << /P0 101 0 R >>", objects_extra={100: image, 101: cell})


def page_wide_shading():
    shading = (b" /Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 612 792] "
               b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0.3] /C1 [0.95] /N 1 >> /Extend [true true] >> >>")
    return textpdf.make_pdf([b"q /Sh0 sh Q\n" + textpdf.text_at(72, 700, b"Every Secretword stays hidden")],
                            resources=shading)


def title_bar():
    return textpdf.make_pdf([b"q 0.2 0.3 0.6 rg 0 700 612 60 re f Q\n1 g\n" +
                             textpdf.text_at(72, 720, b"Title with Codename inside", size=20)])


def illustration():
    # One path of many subpaths across the page, an area of 10 x 10 inside.
    subpaths = b"".join(b"%d 100 m %d 600 l %d 600 l %d 100 l h " % (x, x + 5, x + 9, x + 4) for x in range(100, 500, 20))
    return textpdf.make_pdf([b"q 0 0.5 0 rg " + subpaths + b"f Q\n" +
                             b"q 1 0 0 RG 3 w 301.37 300.11 m 305.17 309.63 l S Q\n"])


def inline_image_over_caption():
    # A caption drawn first, then covered by an inline image: the image is
    # cut into by the area only at its left end, so the caption must stay
    # hidden everywhere else.
    w, h = 40, 10
    data = b"".join((b"\xe1\xd2\xc3" * 10 + b"\x61\x72\x83" * 30) for _ in range(h))
    return textpdf.make_pdf([textpdf.text_at(110, 505, b"Hidden caption under image") +
                             b"q 200 0 0 50 100 490 cm BI /W %d /H %d /CS /RGB /BPC 8 ID " % (w, h) + data +
                             b"\nEI Q\n" + textpdf.text_at(72, 700, b"Kept heading")])


def structure_tree():
    fig = flate_image(4, 4, (0x15, 0x25, 0x35))
    content = (b"/P <</MCID 0>> BDC " + textpdf.text_at(72, 700, b"Paragraph with Secretword").rstrip() +
               b" EMC\n/Figure <</MCID 1>> BDC q 100 0 0 100 300 300 cm /Im0 Do Q EMC\n" +
               b"/P <</MCID 2>> BDC " + textpdf.text_at(72, 100, b"Other paragraph").rstrip() + b" EMC\n")
    objects = {
        100: fig,
        101: b"<< /Type /StructTreeRoot /K [102 0 R] /ParentTree 103 0 R >>",
        102: b"<< /S /Document /P 101 0 R /T (Document on Secretproject) /K [104 0 R 105 0 R 106 0 R] >>",
        103: b"<< /Nums [0 [104 0 R 105 0 R 106 0 R]] >>",
        104: b"<< /S /P /P 102 0 R /Pg 5 0 R /K 0 /ActualText (Paragraph with Secretword) /E (Secretexpansion) >>",
        105: b"<< /S /Figure /P 102 0 R /Pg 5 0 R /K 1 /Alt (Figure of Secretlogo) >>",
        106: b"<< /S /P /P 102 0 R /Pg 5 0 R /K 2 /ActualText (Other paragraph kept) >>",
    }
    pdf = textpdf.make_pdf([content], resources=b" /XObject << /Im0 100 0 R >>", page_extra=b" /StructParents 0",
                           objects_extra=objects)
    return pdf.replace(b"<< /Type /Catalog /Pages 2 0 R >>",
                       b"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 101 0 R /MarkInfo << /Marked true >> >>")


def jp2_with_palette(indices, w, h, palette):
    """A JP2 file whose one component holds palette indices, with the
    palette (pclr) and its mapping (cmap) boxes, as writers of indexed
    JPEG 2000 make them."""
    import struct
    from PIL import Image
    stream = io.BytesIO()
    Image.frombytes("L", (w, h), bytes(indices)).save(stream, "JPEG2000", no_jp2=True)

    def box(kind, body):
        return struct.pack(">I", 8 + len(body)) + kind + body

    pclr = struct.pack(">HB", len(palette), 3) + bytes([7, 7, 7]) + b"".join(bytes(c) for c in palette)
    cmap = b"".join(struct.pack(">HBB", 0, 1, i) for i in range(3))
    header = box(b"ihdr", struct.pack(">IIHBBBB", h, w, 1, 7, 7, 0, 0)) + box(b"colr", struct.pack(">BBBI", 1, 0, 0, 16))
    return (box(b"jP  ", b"\r\n\x87\n") + box(b"ftyp", b"jp2 \x00\x00\x00\x00jp2 ") +
            box(b"jp2h", header + box(b"pclr", pclr) + box(b"cmap", cmap)) + box(b"jp2c", stream.getvalue()))


def with_alpha_definition(jp2):
    """A JP2 file of four components with a channel definition box that
    marks the fourth as alpha (viewers apply /SMaskInData only then)."""
    import struct
    at = jp2.index(b"jp2h") - 4
    size = struct.unpack(">I", jp2[at:at + 4])[0]
    body = struct.pack(">H", 4) + b"".join(struct.pack(">HHH", c, t, a) for c, t, a in
                                           ((0, 0, 1), (1, 0, 2), (2, 0, 3), (3, 1, 0)))
    cdef = struct.pack(">I", 8 + len(body)) + b"cdef" + body
    header = jp2[at + 8:at + size] + cdef
    return jp2[:at] + struct.pack(">I", 8 + len(header)) + b"jp2h" + header + jp2[at + size:]


def jpx_images():
    # An indexed JPEG 2000 logo and a JPEG 2000 image with its own alpha,
    # both half under the area.
    from PIL import Image
    palette = [(0x10, 0x20, 0xF0), (0xF0, 0xE0, 0x10), (0x40, 0xC0, 0x40)]
    indices = [0 if x < 8 else (1 if y < 8 else 2) for y in range(16) for x in range(16)]
    logo = jp2_with_palette(indices, 16, 16, palette)
    rgba = io.BytesIO()
    pixels = Image.new("RGBA", (16, 16), (0x90, 0x30, 0x30, 255))
    for y in range(16):
        for x in range(8, 16):
            pixels.putpixel((x, y), (0x90, 0x30, 0x30, 40))
    pixels.save(rgba, "JPEG2000")
    rgba = with_alpha_definition(rgba.getvalue())
    objects = {
        100: textpdf.stream_object(b"/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
                                   b"/ColorSpace [/Indexed /DeviceRGB 2 <1020F0F0E01040C040>] /Filter /JPXDecode", logo),
        101: textpdf.stream_object(b"/Type /XObject /Subtype /Image /Width 16 /Height 16 /Filter /JPXDecode "
                                   b"/SMaskInData 1", rgba),
    }
    content = (b"0.5 g 0 0 612 792 re f\nq 160 0 0 160 100 400 cm /Im0 Do Q\nq 160 0 0 160 320 400 cm /Im1 Do Q\n")
    return textpdf.make_pdf([content], resources=b" /XObject << /Im0 100 0 R /Im1 101 0 R >>", objects_extra=objects)


def form_chain(depth=20):
    objects = {}
    for n in range(depth):
        inner = b"/Fm0 Do\n" if n + 1 < depth else textpdf.text_at(72, 400, b"Deepsecret text")
        resources = b"/Font << /F1 3 0 R >>" + (b" /XObject << /Fm0 %d 0 R >>" % (101 + n) if n + 1 < depth else b"")
        objects[100 + n] = form(inner, resources=resources)
    return textpdf.make_pdf([b"/Fm0 Do\n" + textpdf.text_at(72, 700, b"Top text")],
                            resources=b" /XObject << /Fm0 100 0 R >>", objects_extra=objects)


def rect_by_reference():
    return textpdf.make_pdf([textpdf.text_at(72, 700, b"Name Secretword here")])


def large_jpeg():
    from PIL import Image
    import numpy
    ys, xs = numpy.mgrid[0:600, 0:800]
    array = numpy.stack([(xs * 255 // 800), (ys * 255 // 600), ((xs + ys) % 256)], axis=-1).astype(numpy.uint8)
    jpeg = io.BytesIO()
    Image.fromarray(array, "RGB").save(jpeg, "JPEG", quality=75)
    image = textpdf.stream_object(b"/Type /XObject /Subtype /Image /Width 800 /Height 600 /BitsPerComponent 8 "
                                  b"/ColorSpace /DeviceRGB /Filter /DCTDecode", jpeg.getvalue())
    return textpdf.make_pdf([b"q 400 0 0 300 100 400 cm /Im0 Do Q\n"], resources=b" /XObject << /Im0 100 0 R >>",
                            objects_extra={100: image})


def scripts_media_metadata():
    js = b"<< /S /JavaScript /JS (app.alert\\('Scriptsecret'\\)) >>"
    xmp = textpdf.stream_object(b"/Type /Metadata /Subtype /XML", b"<x:xmpmeta>Xmpsecret author</x:xmpmeta>")
    media = textpdf.stream_object(b"/Type /EmbeddedFile", b"Mediasecret movie bytes")
    objects = {
        100: js,
        101: b"<< /Type /Outlines /First 102 0 R /Last 102 0 R /Count 1 >>",
        102: b"<< /Title (Chapter) /Parent 101 0 R /A 100 0 R >>",
        103: xmp,
        104: flate_image(2, 2, (1, 2, 3), extra=b" /Metadata 105 0 R"),
        105: textpdf.stream_object(b"/Type /Metadata /Subtype /XML", b"<x:xmpmeta>Imagexmpsecret</x:xmpmeta>"),
        106: b"<< /Fields [] /XFA 107 0 R >>",
        107: textpdf.stream_object(b"", b"<template><subform><script>Xfascriptsecret()</script></subform></template>"),
        108: media,
        109: b"<< /Type /Annot /Subtype /Screen /Rect [100 100 200 200] /A << /S /Rendition /OP 0 /R << /S /MR "
             b"/C << /S /MCD /CT (video/mp4) /D << /Type /Filespec /F (m.mp4) /EF << /F 108 0 R >> >> >> >> >> >>",
        110: textpdf.stream_object(b"/Type /EmbeddedFile", b"Richmediasecret asset"),
        111: b"<< /Type /Annot /Subtype /RichMedia /Rect [300 100 400 200] /RichMediaContent << /Assets << /Names "
             b"[(a.swf) << /Type /Filespec /F (a.swf) /EF << /F 110 0 R >> >>] >> >> >>",
    }
    pdf = textpdf.make_pdf([b"q 10 0 0 10 400 400 cm /Im0 Do Q\n" + textpdf.text_at(72, 700, b"Scrubbed page")],
                           resources=b" /XObject << /Im0 104 0 R >>",
                           page_extra=b" /AA << /O 100 0 R >> /Metadata 103 0 R /Annots [109 0 R 111 0 R]",
                           objects_extra=objects)
    return pdf.replace(b"<< /Type /Catalog /Pages 2 0 R >>",
                       b"<< /Type /Catalog /Pages 2 0 R /Outlines 101 0 R /AcroForm 106 0 R >>")


def hyperref_like_form():
    # Buttons as hyperref writes them: a check box whose on appearance is an
    # empty dictionary, radio widgets with only their on appearance and no
    # /AS (the field's /V picks one), a push button without appearance.
    on = textpdf.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 14 14] /Resources << >>",
                               b"1 0 0 RG 0.5 w 0.5 0.5 13 13 re S 0 0 1 rg 4 4 6 6 re f")
    mk = b"/MK << /BC [1 0 0] /BG [1 1 1] /CA (4) >> /DA (/ZaDb 10 Tf 0 0 0 rg) /BS << /S /S /W 1 >> /F 4"
    objects = {
        100: b"<< /Type /Annot /Subtype /Widget /FT /Btn /T (cb) /V /Yes /AS /Yes /Rect [100 600 114 614] "
             b"/AP << /N << /Yes << >> >> >> " + mk + b" >>",
        101: b"<< /FT /Btn /Ff 49152 /T (rb) /V /b /Kids [102 0 R 103 0 R 104 0 R] >>",
        105: on, 106: on, 107: on,
        108: b"<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (pb) /Rect [100 500 160 520] "
             b"/MK << /BC [1 0 0] >> /BS << /S /S /W 1 >> /F 4 >>",
        109: b"<< /Fields [100 0 R 101 0 R 108 0 R] /NeedAppearances true /DA (/Helv 10 Tf 0 g) "
             b"/DR << /Font << /ZaDb << /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >> >> >> >>",
    }
    for i, (name, x) in enumerate(((b"a", 100), (b"b", 130), (b"c", 160))):
        objects[102 + i] = (b"<< /Type /Annot /Subtype /Widget /Parent 101 0 R /Rect [%d 560 %d 574] " % (x, x + 14) +
                            b"/AP << /N << /%s %d 0 R >> >> " % (name, 105 + i) + mk.replace(b"(4)", b"(H)") + b" >>")
    pdf = textpdf.make_pdf([textpdf.text_at(72, 700, b"A form")],
                           page_extra=b" /Annots [100 0 R 102 0 R 103 0 R 104 0 R 108 0 R]", objects_extra=objects)
    return pdf.replace(b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Catalog /Pages 2 0 R /AcroForm 109 0 R >>")


# The widgets of hyperref_like_form: a check box, three radio buttons, a push button.
WIDGETS = [(100, 600, 114, 614), (100, 560, 114, 574), (130, 560, 144, 574), (160, 560, 174, 574),
           (100, 500, 160, 520)]


def flattened_as_shown(doc, out):
    """Each widget drawn as pdftoppm shows the form: the same ink in its
    box (a glyph placed a fraction of a pixel apart is the same drawing)."""
    before, after = rendered(out.parent / "in.pdf", 0), rendered(out, 0)
    for x0, y0, x1, y1 in (top_left(*r) for r in WIDGETS):
        box = (slice(int(y0) - 1, int(y1) + 2), slice(int(x0) - 1, int(x1) + 2))
        ink_before, ink_after = (255 - before[box]).sum(), (255 - after[box]).sum()
        if abs(ink_before - ink_after) > 0.05 * max(ink_before, 1.0):
            return False
    return "/Annots" not in page_keys(out, 0)


def redact_by_reference(doc):
    # The /Rect of the Redact annotation made into an object of its own.
    page = doc[0]
    annot = page.add_redact_annot((106, 80, 167, 100))
    xref = annot.xref
    rect = doc.xref_get_key(xref, "Rect")
    number = doc.get_new_xref()
    doc.update_object(number, rect)
    doc.xref_set_key(xref, "Rect", "%d 0 R" % number)
    return page.apply_redactions()


def overlay_text(doc):
    page = doc[0]
    page.add_redact_annot((106, 80, 167, 100), text="WITHHELD")
    return page.apply_redactions()


def images_left_alone(doc):
    page = doc[0]
    page.add_redact_annot((150, 350, 250, 450))
    return page.apply_redactions(images=0)


def pixels_under(out, box, index=0):
    """The page's one image as pdfimages writes it, as an RGB array, and
    the part of it under `box` (image pixels)."""
    import numpy
    from PIL import Image
    run("pdfimages", "-f", str(index + 1), "-l", str(index + 1), "-png", str(out), str(out) + "-img")
    names = sorted(p for p in out.parent.iterdir() if p.name.startswith(out.name + "-img") and p.suffix == ".png")
    return [numpy.asarray(Image.open(n).convert("RGB")).astype(int) for n in names]


def jpeg_kept_small(doc, out):
    import pikepdf
    with pikepdf.open(out) as pdf:
        image = pdf.pages[0].Resources.XObject.Im0
        filt, size = image.get("/Filter"), len(image.read_raw_bytes())
    blanked = pixels_under(out, None)[0]
    # The covered quarter is black, the rest the picture.
    # (The blocks along the edge take a little of their neighbours' colour.)
    return str(filt) == "/DCTDecode" and size < 2 * SOURCE_JPEG_SIZE[0] and blanked[:296, :396].max() < 24


SOURCE_JPEG_SIZE = [len(large_jpeg())]


def jpx_written_back(doc, out):
    import pikepdf
    images = pixels_under(out, None)
    logo, mask = images[0], images[2]
    # The soft mask keeps the alpha outside the area: the right half translucent.
    if not (mask[:, 12] == 40).all() or not (mask[12:, 4] == 255).all():
        return False
    with pikepdf.open(out) as pdf:
        xobjects = pdf.pages[0].Resources.XObject
        indexed = xobjects.Im0
        transparent = xobjects.Im1
        ok = str(indexed.ColorSpace[0]) == "/Indexed" and len(indexed.read_bytes()) == 16 * 16
        ok = ok and "/SMask" in transparent and "/SMaskInData" not in transparent
    # Below the area the logo keeps its palette colours (its top half, under
    # the area, is index 0).
    return ok and (logo[12, 12] == (0x40, 0xC0, 0x40)).all() and (logo[12, 2] == (0x10, 0x20, 0xF0)).all()


def structure_text_gone(doc, out):
    import pikepdf
    with pikepdf.open(out) as pdf:
        kept = pdf.Root.StructTreeRoot.K[0].K[2]
        return str(kept.ActualText) == "Other paragraph kept"


def scrubbed(doc, out):
    import pikepdf
    with pikepdf.open(out) as pdf:
        page = pdf.pages[0].obj
        return "/AA" not in page and "/Metadata" not in page and "/XFA" not in pdf.Root.AcroForm


CASES = [
    Case(1, "a form's path edits land in the form", form_paths_then_page_text(),
         [top_left(290, 480, 390, 545)], [b"310.73", b"366.47"], kept=["Visible", "title"]),
    Case(2, "a tiling pattern's cell is redacted inside", tiling_pattern_cell(), [top_left(100, 400, 200, 500)],
         ["Cellsecret", b"\xa1\xb2\xc3\xa1\xb2\xc3"], kept=["Visible"]),
    Case(3, "the page's thumbnail goes", page_with_thumbnail(), [top_left(170, 695, 228, 712)],
         ["Secretword", b"\x5a\xa5\x3c\x5a\xa5\x3c"], kept=["Thumbnail", "here"],
         check=lambda doc, out: "/Thumb" not in page_keys(out, 0)),
    Case(4, "a soft mask shared with another page's image is copied", shared_soft_mask(),
         [top_left(100, 400, 300, 500)], [b"\xc1\x32\x63" * 8]),
    Case(5, "an open path at the end is not filled", open_path_at_the_end(), [top_left(70, 695, 110, 712)],
         ["Hidden"], kept=["name"]),
    # (pdftoppm draws the original's JPEG 2000 alpha opaque: its render is
    # not the judge of the transparent image; jpx_written_back is.)
    Case(6, "JPEG 2000 keeps its indices and its alpha", jpx_images(),
         [top_left(100, 480, 420, 560)], [], check=jpx_written_back, changed=[top_left(320, 400, 480, 560)]),
    Case(7, "a page-wide shading is clipped, not removed", page_wide_shading(), [top_left(105, 695, 180, 712)],
         ["Secretword"], kept=["Every", "hidden"]),
    Case(7, "a title bar is clipped, not removed", title_bar(), [top_left(155, 715, 256, 738)], ["Codename"],
         kept=["Title", "inside"]),
    Case(7, "a path crossing a 10 x 10 area is clipped; one inside it goes", illustration(),
         [top_left(298, 296, 308, 311)], [b"301.37", b"305.17"]),
    Case(7, "an inline image is blanked under the area, not removed", inline_image_over_caption(),
         [top_left(95, 485, 150, 545)], [b"\xe1\xd2\xc3\xe1\xd2\xc3"], kept=["Kept"]),
    Case(9, "structure elements of removed content lose their text", structure_tree(),
         [top_left(150, 695, 250, 712), top_left(295, 295, 405, 405)],
         ["Secretword", b"Secretexpansion", b"Secretlogo", b"Secretproject"], kept=["Paragraph", "Other"],
         check=structure_text_gone),
    Case(10, "forms nested past the walk fail closed", form_chain(), [top_left(70, 395, 200, 412)], [],
         raises="nested too deep"),
    Case(12, "a /Rect by reference is followed", rect_by_reference(), [], ["Secretword"], kept=["Name", "here"],
         action=redact_by_reference, changed=[(106, 80, 167, 100)]),
    Case(12, "overlay text is drawn over the fill", rect_by_reference(), [], ["Secretword"],
         kept=["WITHHELD", "Name"], action=overlay_text, changed=[(106, 80, 167, 100)]),
    Case(12, "images=0 leaves images", shared_soft_mask(), [], [], action=images_left_alone,
         changed=[(150, 350, 250, 450)],
         check=lambda doc, out: (pixels_under(out, None)[0][:4] == (0xC1, 0x32, 0x63)).all()),
    Case(12, "a partly covered JPEG stays a JPEG of its size", large_jpeg(), [top_left(100, 550, 300, 700)], [],
         check=jpeg_kept_small),
    Case(8, "scrub removes scripts, media and metadata everywhere", scripts_media_metadata(), [],
         [b"Scriptsecret", b"Xmpsecret", b"Imagexmpsecret", b"Xfascriptsecret", b"Mediasecret", b"Richmediasecret"],
         kept=["Scrubbed"], action=lambda doc: doc.scrub(), check=scrubbed),
    Case(11, "form_flatten draws the buttons viewers show", hyperref_like_form(), [], [], kept=["form"],
         action=lambda doc: doc.form_flatten(), changed=[top_left(*r) for r in WIDGETS], check=flattened_as_shown),
]


# ---- the judges ----

def run(*args):
    done = subprocess.run(list(args), capture_output=True)
    assert done.returncode == 0, done.stderr.decode("latin-1")
    return done.stdout


def page_keys(path, index):
    import pikepdf
    with pikepdf.open(path) as pdf:
        return set(pdf.pages[index].obj.keys())


def texts(path, index):
    """The page's text by every extractor: {name: text}."""
    import pypdf
    from pdfminer.high_level import extract_text
    out = {"pdftotext": run("pdftotext", "-f", str(index + 1), "-l", str(index + 1), str(path), "-").decode(
        "utf-8", "replace")}
    out["pdfminer"] = extract_text(str(path), page_numbers=[index])
    out["pypdf"] = pypdf.PdfReader(str(path)).pages[index].extract_text()
    out["pagewren"] = _core.open(str(path))[index].get_text()
    return out


def decoded_streams(path):
    """Every stream of the file decoded (its raw bytes when that fails), and
    every string outside streams."""
    import pikepdf
    out = []
    with pikepdf.open(path) as pdf:
        for obj in pdf.objects:
            if isinstance(obj, pikepdf.Stream):
                try:
                    out.append(obj.read_bytes())
                except Exception:  # noqa: BLE001 - undecodable: judge what is stored
                    out.append(obj.read_raw_bytes())
            out.append(repr(obj).encode("latin-1", "replace"))
    return out


def rendered(path, index):
    from PIL import Image
    import numpy
    prefix = str(path) + "-p%d" % index
    done = run_reference(["pdftoppm", "-r", "72", "-gray", "-f", str(index + 1), "-l", str(index + 1),
                          "-singlefile", "-png", str(path), prefix], capture_output=True)
    assert done.returncode == 0, done.stderr.decode("latin-1")
    return numpy.asarray(Image.open(prefix + ".png").convert("L")).astype(float)


def blurred(a, k=5):
    """The mean of each k x k window (edges padded)."""
    import numpy
    p = numpy.pad(a, k // 2, mode="edge")
    c = numpy.pad(p.cumsum(0).cumsum(1), ((1, 0), (1, 0)))
    return (c[k:, k:] - c[:-k, k:] - c[k:, :-k] + c[:-k, :-k]) / (k * k)


def outside(shape, areas, margin=3):
    import numpy
    keep = numpy.ones(shape, dtype=bool)
    for x0, y0, x1, y1 in areas:
        keep[max(0, int(y0) - margin):int(y1) + margin + 1, max(0, int(x0) - margin):int(x1) + margin + 1] = False
    return keep


def have_tools():
    return all(shutil.which(t) for t in ("pdftotext", "pdftoppm", "qpdf"))


@pytest.mark.parametrize("case", CASES, ids=repr)
def test_redaction_leaves_nothing_and_breaks_nothing(case, tmp_path):
    if not have_tools():
        pytest.skip("needs poppler-utils and qpdf")
    pytest.importorskip("pikepdf")
    pytest.importorskip("pypdf")
    pytest.importorskip("pdfminer")
    src = tmp_path / "in.pdf"
    src.write_bytes(case.pdf)
    doc = _core.open(str(src))
    page = doc[case.page]
    if case.action is not None:
        case.action(doc)
    else:
        for area in case.areas:
            page.add_redact_annot(area)
        if case.raises:
            before = doc.tobytes()
            with pytest.raises(_core.PdfRedactionError, match=case.raises):
                page.apply_redactions()
            assert doc.tobytes() == before, case
            assert len(page.annot_xrefs()) == len(case.areas) and doc.can_save_incrementally(), case
            return
        assert page.apply_redactions() == len(case.areas), case
    out = tmp_path / "out.pdf"
    doc.save(str(out))
    check = subprocess.run(["qpdf", "--check", str(out)], capture_output=True, text=True)
    assert check.returncode == 0 and "WARNING" not in check.stdout + check.stderr, (case, check.stdout, check.stderr)

    found = texts(out, case.page)
    streams = decoded_streams(out)
    for target in case.targets:
        if isinstance(target, str):
            for tool, text in found.items():
                assert target not in text, (case, tool, target)
            target = target.encode("latin-1")
        assert not any(target in s for s in streams), (case, target)
    for word in case.kept:
        for tool, text in found.items():
            assert word in text, (case, tool, word)

    import numpy
    count = len(_core.open(str(src)))
    for index in range(count):
        before, after = rendered(src, index), rendered(out, index)
        assert before.shape == after.shape, case
        if index == case.page:
            diff = blurred(numpy.abs(before - after))
            keep = outside(before.shape, case.areas + case.changed)
            worst = diff[keep].max() if keep.any() else 0.0
            assert worst < 1.0, (case, "render changed outside the areas", worst,
                                 numpy.argwhere(keep & (diff >= 1.0))[:5].tolist())
        else:
            assert (before == after).all(), (case, "page %d changed" % index)
            assert texts(out, index) == texts(src, index), (case, "page %d text changed" % index)
    if case.check is not None:
        assert case.check(doc, out), case


def test_apply_redactions_takes_images_and_nothing_else():
    doc = _core.open_bytes(textpdf.make_pdf([textpdf.text_at(72, 700, b"words")]))
    page = doc[0]
    page.add_redact_annot((70, 85, 110, 100))
    with pytest.raises(TypeError):
        page.apply_redactions(image=0)   # a misspelt keyword is not ignored
    with pytest.raises(ValueError, match="images must be 0"):
        page.apply_redactions(images=3)
    assert len(page.annot_xrefs()) == 1 and doc.can_save_incrementally()
    assert page.apply_redactions(2) == 1
