"""Writes a small PDF with one line of Helvetica text per page.

    python3 tools/make_sample_pdf.py OUT.pdf "text of page 1" ["text of page 2" ...]

Made examples/hello.pdf and tests/fixtures/api/three_pages.pdf.
"""
import sys

def make(texts):
    objs = {}
    n = len(texts)
    font = 3 + 2 * n
    kids = " ".join(f"{3 + 2*i} 0 R" for i in range(n))
    objs[1] = "<< /Type /Catalog /Pages 2 0 R >>"
    objs[2] = f"<< /Type /Pages /Kids [{kids}] /Count {n} >>"
    for i, t in enumerate(texts):
        content = f"BT /F1 24 Tf 72 700 Td ({t}) Tj ET".encode()
        objs[3 + 2*i] = (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                         f"/Resources << /Font << /F1 {font} 0 R >> >> /Contents {4 + 2*i} 0 R >>")
        objs[4 + 2*i] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    objs[font] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offs = {}
    for k in sorted(objs):
        offs[k] = len(out)
        body = objs[k] if isinstance(objs[k], bytes) else objs[k].encode()
        out += b"%d 0 obj\n" % k + body + b"\nendobj\n"
    x = len(out)
    size = max(objs) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for k in range(1, size):
        out += b"%010d 00000 n \n" % offs[k]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, x)
    return bytes(out)
open(sys.argv[1], "wb").write(make(sys.argv[2:]))
