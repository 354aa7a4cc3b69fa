"""pagewren: a fast, robust PDF toolkit.

Open a document with ``pagewren.open(path)`` (a str or os.PathLike; without
a path, a new empty PDF) or ``pagewren.open_bytes(data)``, preferably in a
``with`` statement, which closes it at the end::

    import pagewren

    with pagewren.open("examples/hello.pdf") as doc:
        page = doc[0]                       # a Page
        print(page.get_text())
        pix = page.get_pixmap(dpi=150)      # a Pixmap
        pix.save("hello.png")

The main classes:

- ``Document``: an open PDF, a sequence of its pages; metadata, outline,
  page edits, saving (``save``, ``tobytes``), ``close()``.
- ``Page``: one page; text (``get_text``, ``search_for``), rendering
  (``get_pixmap``, ``get_svg_image``), annotations, drawing, insertion.
  Its coordinates are page space: the page as displayed, origin at the top
  left, y downwards, in points; ``page.rect()`` is its extent.
- ``Pixmap``: a raster image, from ``Page.get_pixmap`` or made directly;
  ``save``, ``tobytes``, ``samples``.

Errors are ``PdfError`` and its subclasses (``PdfSyntaxError``, also a
ValueError; ``PdfPasswordError``; ``PdfUnsupportedError``;
``PdfDecodeError``; ``PdfLimitError``; ``PdfRedactionError``), and OSError
for files.

The guide is README.md in the source tree; docs/api.md lists every class,
method and argument (the same text as ``help(pagewren.Page.get_text)``).

The engine lives in the native extension ``pagewren._core``; this package
re-exports its public names.
"""
from . import _core
from ._core import *  # noqa: F401,F403

__version__ = _core.__version__
