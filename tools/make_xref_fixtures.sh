#!/bin/bash
# Regenerates the cross-reference fixtures in tests/fixtures/core/: a small
# two-page PDF with a classic table, and qpdf's rewrites of it (object
# streams with a cross-reference stream, QDF form, linearized).
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/core"
mkdir -p "$out"
python3 - "$out/xref_base.pdf" <<'PY'
import sys
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>",
]
for text in (b"BT /F1 12 Tf 20 100 Td (one) Tj ET", b"BT /F1 12 Tf 20 100 Td (two) Tj ET"):
    objs.append(b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream")
objs.append(b"<< /Title (Fixture) /Producer (hand) >>")
out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
offsets = []
for i, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for off in offsets:
    out += b"%010d 00000 n \n" % off
out += b"trailer\n<< /Size %d /Root 1 0 R /Info 7 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
cd "$out"
qpdf --static-id --object-streams=generate xref_base.pdf xref_objstm.pdf
qpdf --static-id --qdf xref_base.pdf xref_qdf.pdf
qpdf --static-id --linearize xref_base.pdf xref_linearized.pdf
qpdf --static-id --linearize --object-streams=generate xref_base.pdf xref_linearized_objstm.pdf
