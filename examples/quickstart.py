"""A short tour of pagewren."""
from pathlib import Path

import pagewren

print("pagewren", pagewren.version())

doc = pagewren.open(str(Path(__file__).with_name("hello.pdf")))
print(doc, "pages:", doc.page_count)

page = doc[0]
print("first page text:")
print(page.get_text(), end="")
print("hits of 'hello':", page.search_for("hello"))

pix = page.get_pixmap(dpi=72)
out = Path(__file__).with_name("hello-page1.png")
pix.save(str(out))
inked = sum(1 for v in pix.samples[::pix.n] if v < 128)
print("page 1 rendered: %d x %d pixels (%d dark ones: its text), saved as %s"
      % (pix.width, pix.height, inked, out.name))

tables = pagewren.open(str(Path(__file__).with_name("table.pdf")))[0].find_tables()
print("tables in table.pdf:", len(tables))
print(tables[0].to_markdown(), end="")
