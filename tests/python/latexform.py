"""A small interactive form typeset by pdflatex with hyperref: two text
fields (first, last), a combo box (colour: red, green) and a radio group
(size: S, M, L), whose buttons hyperref writes as three fields of one name,
only the first listed in /AcroForm /Fields."""
import shutil
import subprocess

HYPERREF_FORM = r"""\documentclass{article}
\usepackage{hyperref}
\begin{document}
\begin{Form}
\TextField[name=first,width=4cm]{First}\par
\TextField[name=last,width=4cm]{Last}\par
\ChoiceMenu[name=colour,combo]{Colour}{red,green}\par
\ChoiceMenu[name=size,radio]{Size}{S,M,L}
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
