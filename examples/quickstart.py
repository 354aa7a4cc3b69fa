"""A short tour of pagewren: text, search, rendering, a table, a highlight,
a redaction, a form field, Markdown to PDF and OCR. Writes its files into
a temporary folder and prints one or two lines per step."""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pagewren

HERE = Path(__file__).resolve().parent
OUT = Path(tempfile.mkdtemp(prefix="pagewren-demo-"))
TEXT_FIELD = 7  # the field type of a text field


def pdftotext(path):
    """What poppler's pdftotext reads in a file (None without poppler-utils)."""
    if not shutil.which("pdftotext"):
        return None
    return subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout


print("pagewren", pagewren.version(), "- writing into", OUT)

# Text and search.
doc = pagewren.open(str(HERE / "hello.pdf"))
page = doc[0]
print("hello.pdf: %d page(s); text: %r" % (doc.page_count, page.get_text().strip()))
hits = page.search_for("pagewren")
print("'pagewren' found at", [tuple(round(v) for v in r) for r in hits], "(points, y down)")

# Rendering.
pix = page.get_pixmap(dpi=72)
pix.save(str(OUT / "hello-page1.png"))
dark = sum(1 for v in pix.samples[::pix.n] if v < 128)
print("rendered at 72 dpi: %d x %d pixels, %d dark ones (the text) -> hello-page1.png" % (pix.width, pix.height, dark))

# A table.
tables = pagewren.open(str(HERE / "table.pdf"))[0].find_tables()
print("table.pdf: %d table(s), the first as Markdown:" % len(tables))
print("  " + tables[0].to_markdown().strip().replace("\n", "\n  "))

# A highlight over the search hit, saved to a new file.
page.add_highlight_annot(hits)
doc.save(str(OUT / "highlighted.pdf"))
print("highlighted the hit -> highlighted.pdf, annotations:", [a.type_string for a in page.annots()])

# Redaction: the word is removed from the content, not only covered.
doc = pagewren.open(str(HERE / "hello.pdf"))
page = doc[0]
for rect in page.search_for("from"):
    page.add_redact_annot(rect)
page.apply_redactions()
doc.save(str(OUT / "redacted.pdf"))
before, after = pdftotext(HERE / "hello.pdf"), pdftotext(OUT / "redacted.pdf")
if before is None:
    print("redacted 'from' -> redacted.pdf; text now %r" % " ".join(page.get_text().split()))
else:
    print("redacted 'from' -> redacted.pdf; pdftotext finds it before: %s, after: %s (text now %r)"
          % ("from" in before, "from" in after, " ".join(after.split())))

# A form field, created and filled.
form = pagewren.open_bytes(pagewren.markdown_to_pdf("Name:"))
form[0].add_widget((120, 66, 320, 90), "name", TEXT_FIELD)
form.form_fill("name", "Ada Lovelace")
form.save(str(OUT / "form.pdf"))
widget = form[0].widgets()[0]
print("filled field %r with %r -> form.pdf" % (widget.field_name, widget.field_value))

# Markdown to PDF.
md = "# Report\n\nSome *emphasis*, a [link](https://example.org) and a table:\n\n| item | qty |\n|---|---|\n| pear | 7 |\n"
notes = pagewren.open_bytes(pagewren.markdown_to_pdf(md))
notes.save(str(OUT / "report.pdf"))
print("Markdown -> report.pdf: %d page(s), outline %s, %d table(s)"
      % (notes.page_count, notes.get_toc(), len(notes[0].find_tables())))

# OCR: the page rendered at 300 dpi and read back, by the in-process
# engine, or by the tesseract program where the engine's models are absent.
engines = ["paddle"] + (["tesseract"] if shutil.which("tesseract") else [])
for engine in engines:
    try:
        ocr = pagewren.open(str(HERE / "hello.pdf"))[0].get_textpage_ocr(dpi=300, engine=engine)
    except (pagewren.PdfError, OSError) as e:
        print("OCR (%s) not available: %s" % (engine, e))
        continue
    print("OCR (%s) reads: %r" % (engine, ocr.extractText().strip()))
    break
else:
    print("OCR skipped: no engine available")

sys.stdout.flush()
