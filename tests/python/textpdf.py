"""Small PDFs for the text tests, written out byte by byte."""


def font_dict(base):
    return b"<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>" % base.encode()


def make_pdf(pages, mediabox=b"0 0 612 792", images=False, fonts=None, resources=b"", page_extra=b"",
             pages_extra=b"", objects_extra=None, font_objects=None):
    """A PDF whose pages show the given content streams (bytes) with the fonts
    `fonts` ({resource name: base font name}, Type 1 with WinAnsi encoding;
    /F1 is Helvetica unless named there); with `images` every page lists a
    1 x 1 gray image XObject /Im1. `resources` adds entries to every page's
    resource dictionary, `page_extra` to every page dictionary and
    `pages_extra` to the page tree root; `objects_extra` ({number: body},
    numbers from 100 on) adds objects those entries can refer to, and
    `font_objects` ({resource name: object number}) lists fonts among them."""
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
    extra += b"".join(b" /%s %d 0 R" % (name.encode(), num) for name, num in (font_objects or {}).items())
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


def packed_bits(fields):
    """(value, bit count) fields packed most significant bit first, padded
    to a whole byte (the layout of shading mesh data)."""
    acc, n = 0, 0
    for value, count in fields:
        acc = (acc << count) | (value & ((1 << count) - 1))
        n += count
    pad = (-n) % 8
    return (acc << pad).to_bytes((n + pad) // 8, "big")


def stream_object(entries, data):
    """A stream object's text: the dictionary entries (bytes) and the data."""
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def assemble(objects, trailer=b""):
    """A whole file from {object number: body}, with its cross-reference
    table (free entries for missing numbers) and a trailer whose /Root is
    object 1, plus the `trailer` entries."""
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
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (size, trailer, xref)
    return bytes(out)


def append_update(pdf, objects, trailer=b""):
    """`pdf` followed by an incremental update holding `objects` ({number:
    body bytes}), one cross-reference subsection per object, and a trailer
    with /Prev, /Root 1 0 R and the `trailer` entries."""
    prev = int(pdf[pdf.rindex(b"startxref") + 9:].split()[0])
    out = bytearray(pdf)
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n"
    for n in sorted(objects):
        out += b"%d 1\n%010d 00000 n \n" % (n, offsets[n])
    out += b"trailer\n<< /Prev %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (prev, trailer, xref)
    return bytes(out)


def object_stream_pdf(members, compress=True):
    """A one-page PDF whose objects `members` ({number: body bytes}, numbers
    from 4) all live in one object stream, with a cross-reference stream."""
    import zlib

    assert min(members) >= 4
    head, data = bytearray(), bytearray()
    for n in sorted(members):
        head += b"%d %d " % (n, len(data))
        data += members[n] + b" "
    body = bytes(head + data)
    container = max(members) + 1
    xref_num = container + 1
    dict_extra = b""
    if compress:
        body = zlib.compress(body)
        dict_extra = b" /Filter /FlateDecode"
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        container: b"<< /Type /ObjStm /N %d /First %d /Length %d%s >>\nstream\n" % (
            len(members), len(head), len(body), dict_extra) + body + b"\nendstream",
    }
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    offsets[xref_num] = len(out)
    index = {n: i for i, n in enumerate(sorted(members))}
    rows = bytearray()
    for n in range(xref_num + 1):
        if n in offsets:
            rows += b"\x01" + offsets[n].to_bytes(4, "big") + b"\x00\x00\x00"
        elif n in index:
            rows += b"\x02" + container.to_bytes(4, "big") + index[n].to_bytes(3, "big")
        else:
            rows += b"\x00" * 8
    rows = zlib.compress(bytes(rows))
    out += b"%d 0 obj\n<< /Type /XRef /W [1 4 3] /Size %d /Root 1 0 R /Filter /FlateDecode /Length %d >>\n" % (
        xref_num, xref_num + 1, len(rows))
    out += b"stream\n" + rows + b"\nendstream\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[xref_num]
    return bytes(out)


def single_page(content, resources=b"", objects=None, mediabox=b"0 0 612 792"):
    """A one-page PDF: object 3 is the page, object 4 its content stream
    (`content` as data, or a whole stream body when it starts with "<<"),
    `resources` the entries of its resource dictionary; `objects` adds
    further numbered objects (5 and up)."""
    body = content if content.startswith(b"<<") else stream_object(b"", content)
    all_objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
                   2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   3: b"<< /Type /Page /Parent 2 0 R /MediaBox [" + mediabox + b"] /Contents 4 0 R "
                      b"/Resources << " + resources + b" >> >>",
                   4: body}
    all_objects.update(objects or {})
    return assemble(all_objects)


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
