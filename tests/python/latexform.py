"""A small interactive form typeset by pdflatex with hyperref: two text
fields (first, last) and a combo box (colour: red, green)."""
import shutil
import subprocess

HYPERREF_FORM = r"""\documentclass{article}
\usepackage{hyperref}
\begin{document}
\begin{Form}
\TextField[name=first,width=4cm]{First}\par
\TextField[name=last,width=4cm]{Last}\par
\ChoiceMenu[name=colour,combo]{Colour}{red,green}
\end{Form}
\end{document}
"""


def have_pdflatex():
    return shutil.which("pdflatex") is not None


def hyperref_form(tmp_path):
    """Typesets the form in `tmp_path`: (path of form.pdf, pdflatex's
    output). Without the ZapfDingbats metrics of texlive-fonts-recommended
    pdflatex reports an error but writes the form all the same, so the exit
    status is not judged; the caller checks that the file exists."""
    (tmp_path / "form.tex").write_text(HYPERREF_FORM)
    done = subprocess.run(["pdflatex", "-interaction=nonstopmode", "-no-shell-escape", "form.tex"],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    return tmp_path / "form.pdf", done.stdout
