#!/bin/sh
# Writes the producer-made PDFs of the mapper tests into tests/fixtures/fonts/
# (run once; the outputs are committed). Needs python3-cairo, ghostscript,
# fonts-liberation2 and fonts-noto-core.
set -e
out=${1:-$(dirname "$0")/../tests/fixtures/fonts}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# cairo: subset TrueType fonts, simple (WinAnsi) and Identity-H composite.
cat > "$tmp/cairo.py" <<'PY'
import cairo, sys
surf = cairo.PDFSurface(sys.argv[1], 400, 300)
ctx = cairo.Context(surf)
y = 40
for family, text in [("Liberation Sans", "Hello, World! fine café"),
                     ("Liberation Serif", "Ωmega – “quotes” naïve"),
                     ("Noto Sans", "Привет мир αβγ")]:
    ctx.select_font_face(family)
    ctx.set_font_size(14)
    ctx.move_to(20, y)
    ctx.show_text(text)
    y += 30
surf.finish()
PY
/usr/bin/python3 "$tmp/cairo.py" "$out/cairo_truetype.pdf"

# ghostscript: standard fonts with re-encodings (/Differences), once not
# embedded (no /Widths) and once embedded as bare CFF (FontFile3 /Type1C).
cat > "$tmp/text.ps" <<'PS'
%!PS
/Times-Roman findfont 14 scalefont setfont 72 700 moveto (Hello World) show
/Times-Roman findfont dup length dict begin {1 index /FID ne {def}{pop pop} ifelse} forall
/Encoding ISOLatin1Encoding def currentdict end /TR-Latin exch definefont pop
/TR-Latin findfont 14 scalefont setfont 72 680 moveto (caf\351 na\357ve \2541) show
/Symbol findfont 14 scalefont setfont 72 660 moveto (abgW) show
/Helvetica-Bold findfont 14 scalefont setfont 72 640 moveto (Bold Text) show
/ZapfDingbats findfont 14 scalefont setfont 72 620 moveto (34) show
showpage
PS
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 \
  -sOutputFile="$out/gs_base14.pdf" "$tmp/text.ps"
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 -dEmbedAllFonts=true -dSubsetFonts=true \
  -sOutputFile="$out/gs_type1c.pdf" -c "<</NeverEmbed [ ]>> setdistillerparams" -f "$tmp/text.ps"
