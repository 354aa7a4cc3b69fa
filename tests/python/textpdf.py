"""Small PDFs for the text tests, written out byte by byte."""


def font_dict(base):
    return b"<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>" % base.encode()


def make_pdf(pages, mediabox=b"0 0 612 792", images=False, fonts=None, resources=b"", page_extra=b"",
             pages_extra=b"", objects_extra=None):
    """A PDF whose pages show the given content streams (bytes) with the fonts
    `fonts` ({resource name: base font name}, Type 1 with WinAnsi encoding;
    /F1 is Helvetica unless named there); with `images` every page lists a
    1 x 1 gray image XObject /Im1. `resources` adds entries to every page's
    resource dictionary, `page_extra` to every page dictionary and
    `pages_extra` to the page tree root; `objects_extra` ({number: body},
    numbers from 100 on) adds objects those entries can refer to."""
    fonts = dict(fonts or {})
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    font = 3
    objects[font] = font_dict(fonts.pop("F1", "Helvetica"))
    image = 4
    objects[image] = (b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                      b"/BitsPerComponent 8 /Length 1 >>\nstream\n\x80\nendstream")
    xobjects = b" /XObject << /Im1 4 0 R >>" if images else b""
    extra = b"".join(b" /%s " % name.encode() + font_dict(base) for name, base in fonts.items())
    num = 5
    for content in pages:
        page, stream = num, num + 1
        num += 2
        kids.append(b"%d 0 R" % page)
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [" + mediabox + b"] /Contents %d 0 R "
                         b"/Resources << /Font << /F1 3 0 R" % stream + extra + b" >>" + xobjects + resources +
                         b" >>" + page_extra + b" >>")
        objects[stream] = stream_object(b"", content)
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d" % len(kids) + pages_extra + b" >>"
    objects.update(objects_extra or {})
    return assemble(objects)


def stream_object(entries, data):
    """A stream object's text: the dictionary entries (bytes) and the data."""
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def assemble(objects):
    """A whole file from {object number: body}, with its cross-reference table."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def image_pdf(images, content=None, extra=None, mediabox=b"0 0 612 792"):
    """A one-page PDF with the image XObjects /Im0, /Im1, ... as objects 10,
    11, ...: `images` lists (dictionary entries, data); the content draws
    each over the whole page unless `content` is given; `extra` adds
    objects by number (soft masks, globals)."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}
    names = []
    for i, (entries, data) in enumerate(images):
        objects[10 + i] = stream_object(b"/Type /XObject /Subtype /Image " + entries, data)
        names.append(b"/Im%d %d 0 R" % (i, 10 + i))
    if content is None:
        w, h = mediabox.split()[2:]
        content = b"".join(b"q %s 0 0 %s 0 0 cm /Im%d Do Q\n" % (w, h, i) for i in range(len(images)))
    objects[3] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [" + mediabox + b"] /Contents 4 0 R "
                  b"/Resources << /XObject << " + b" ".join(names) + b" >> >> >>")
    objects[4] = stream_object(b"", content)
    objects.update(extra or {})
    return assemble(objects)


def text_at(x, y, text, size=12):
    """A content-stream text object showing `text` at (x, y) in PDF space."""
    return b"BT /F1 %d Tf %g %g Td (%s) Tj ET\n" % (size, x, y, text)
