"""Small PDFs for the text tests, written out byte by byte."""


def font_dict(base):
    return b"<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>" % base.encode()


def make_pdf(pages, mediabox=b"0 0 612 792", images=False, fonts=None):
    """A PDF whose pages show the given content streams (bytes) with the fonts
    `fonts` ({resource name: base font name}, Type 1 with WinAnsi encoding;
    /F1 is Helvetica unless named there); with `images` every page lists a
    1 x 1 gray image XObject /Im1."""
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
                         b"/Resources << /Font << /F1 3 0 R" % stream + extra + b" >>" + xobjects + b" >> >>")
        objects[stream] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    return write_pdf(objects)


def write_pdf(objects):
    """A PDF file of the given objects ({number: body bytes, the text between
    "N 0 obj" and "endobj"}) with a classic cross-reference table; object 1 is
    the catalog."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        if n in offsets:
            out += b"%010d 00000 n \n" % offsets[n]
        else:
            out += b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def stream(data, entries=b""):
    """The body of a stream object holding `data` with a direct /Length."""
    return b"<< /Length %d%s >>\nstream\n" % (len(data), entries) + data + b"\nendstream"


def single_page(content, resources=b"", objects=None, mediabox=b"0 0 612 792"):
    """A one-page PDF: object 3 is the page, object 4 its content stream
    (`content` as data, or a whole stream body when it starts with "<<"),
    `resources` the entries of its resource dictionary; `objects` adds
    further numbered objects (5 and up)."""
    body = content if content.startswith(b"<<") else stream(content)
    all_objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
                   2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   3: b"<< /Type /Page /Parent 2 0 R /MediaBox [" + mediabox + b"] /Contents 4 0 R "
                      b"/Resources << " + resources + b" >> >>",
                   4: body}
    all_objects.update(objects or {})
    return write_pdf(all_objects)


def text_at(x, y, text, size=12):
    """A content-stream text object showing `text` at (x, y) in PDF space."""
    return b"BT /F1 %d Tf %g %g Td (%s) Tj ET\n" % (size, x, y, text)
