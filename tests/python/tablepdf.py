"""Pages with ruled grids and words for the table tests, and the cell texts
that pdftotext's words give for a table's slots."""
import html
import re
import shutil
import subprocess

from textpdf import make_pdf, text_at


def segment(x0, y0, x1, y1):
    """One stroked line in PDF space."""
    return b"%g %g m %g %g l S\n" % (x0, y0, x1, y1)


def grid(xs, ys, skip=()):
    """The rules of a grid in PDF space, every slot side its own segment;
    `skip` lists (x, y0, y1) vertical pieces to leave out."""
    ops = b""
    for y in ys:
        for a, b in zip(xs, xs[1:]):
            ops += segment(a, y, b, y)
    for x in xs:
        for a, b in zip(ys, ys[1:]):
            if (x, min(a, b), max(a, b)) not in skip:
                ops += segment(x, a, x, b)
    return ops


def words_in_cells(xs, ys, name="r{r}c{c}", size=10):
    """One word per slot, rows counted from the top (largest y first)."""
    ops = b""
    tops = sorted(ys, reverse=True)
    for r, (top, bottom) in enumerate(zip(tops, tops[1:])):
        for c, (left, right) in enumerate(zip(xs, xs[1:])):
            ops += text_at(left + 8, (top + bottom) / 2 - size / 3, name.format(r=r, c=c).encode(), size)
    return ops


def grid_page(xs=(100, 200, 300, 400), ys=(700, 650, 600), **kw):
    return make_pdf([grid(xs, ys) + words_in_cells(xs, ys)], **kw)


def pdftotext_words(path, page=1):
    """(x0, y0, x1, y1, text) of every word pdftotext finds on a page."""
    out = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), str(path), "-"],
                         check=True, capture_output=True, text=True).stdout
    words = []
    for m in re.finditer(r'<word xMin="([^"]+)" yMin="([^"]+)" xMax="([^"]+)" yMax="([^"]+)">(.*?)</word>', out):
        words.append((float(m[1]), float(m[2]), float(m[3]), float(m[4]), html.unescape(m[5])))
    return words


def cell_text(rect, words):
    """The words centred in `rect`, grouped into lines (each word against the
    first word of its line, within half its height but at least 0.5), lines
    top down, words left to right, joined by spaces; None for none."""
    x0, y0, x1, y1 = rect
    x0, x1 = min(x0, x1), max(x0, x1)
    y0, y1 = min(y0, y1), max(y0, y1)
    inside = [w for w in words if x0 <= (w[0] + w[2]) * 0.5 <= x1 and y0 <= (w[1] + w[3]) * 0.5 <= y1]
    if not inside:
        return None
    inside.sort(key=lambda w: ((w[1] + w[3]) * 0.5, w[0]))
    lines = []
    anchor = None
    for w in inside:
        mid = (w[1] + w[3]) * 0.5
        if anchor is None or abs(mid - anchor) > max(w[3] - w[1], 1) * 0.5:
            lines.append([])
            anchor = mid
        lines[-1].append(w)
    return " ".join(w[4] for line in lines for w in sorted(line, key=lambda w: w[0]))


def expected_grid(table, words):
    return [[cell_text(slot, words) if slot else None for slot in row] for row in table.cells]


def have(program):
    return shutil.which(program) is not None


class TableHtml:
    """The rows of the first <table> in an HTML text: per row its cells as
    (tag, colspan, rowspan, text)."""

    def __init__(self, text):
        from html.parser import HTMLParser

        rows = self.rows = []
        cell = [None]

        class Parser(HTMLParser):
            def handle_starttag(self, tag, attrs):
                attrs = dict(attrs)
                if tag == "tr":
                    rows.append([])
                elif tag in ("td", "th"):
                    cell[0] = [tag, int(attrs.get("colspan", 1)), int(attrs.get("rowspan", 1)), ""]
                    rows[-1].append(cell[0])
                elif tag == "br" and cell[0]:
                    cell[0][3] += "\n"

            def handle_endtag(self, tag):
                if tag in ("td", "th"):
                    cell[0] = None

            def handle_data(self, data):
                if cell[0]:
                    cell[0][3] += data

        Parser(convert_charrefs=True).feed(text)

    def slots_per_row(self):
        """How many grid slots each row covers, counting the row spans of
        cells from rows above."""
        pending = {}  # column -> rows below still covered by a cell above
        counts = []
        for row in self.rows:
            from_above = {c for c, n in pending.items() if n > 0}
            for c in from_above:
                pending[c] -= 1
            col = placed = 0
            for _, colspan, rowspan, _ in row:
                while col in from_above:
                    col += 1
                for k in range(colspan):
                    pending[col + k] = rowspan - 1
                col += colspan
                placed += colspan
            counts.append(placed + len(from_above))
        return counts


def cmark_table(markdown):
    """The cell texts of the table cmark-gfm reads from Markdown, per row;
    None when it finds no table."""
    out = subprocess.run(["cmark-gfm", "-e", "table"], input=markdown, capture_output=True, text=True,
                         check=True).stdout
    if "<table>" not in out:
        return None
    return [[c[3] for c in row] for row in TableHtml(out).rows]
