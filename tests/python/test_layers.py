"""The layer check of tests/layers.py: it passes on the tree and names the
file and the include (or the CMake file) of every fault on a throwaway tree."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tests" / "layers.py"


def run(src=None):
    args = [sys.executable, str(SCRIPT)] + ([str(src)] if src else [])
    done = subprocess.run(args, capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout.splitlines()


def test_the_tree_keeps_its_layers():
    code, lines = run()
    assert (code, lines) == (0, [])


def write_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


BASE = {
    "core/CMakeLists.txt": "pagewren_area(core DEPS pagewren_crypto ZLIB::ZLIB)\n",
    "core/object.h": "#pragma once\n#include <string>\n",
    "text/CMakeLists.txt": "pagewren_area(text DEPS pagewren_content pagewren_core utf8proc)\n",
    "text/page.h": '#pragma once\n#include "core/object.h"\n#include "text/lines.h"\n',
    "python/module.cpp": '#include "api/document.h"\n',
}

# (files added to or replacing the base tree, expected output lines with
# {src} for the tree's root); no lines means the check passes.
CASES = [
    ("a clean tree", {}, []),
    ("core header includes text",
     {"core/store.h": '#pragma once\n\n#include "text/page.h"\n'},
     ['{src}/core/store.h:3: includes "text/page.h": core may not include text']),
    ("same level: ocr includes markdown",
     {"ocr/CMakeLists.txt": "pagewren_area(ocr DEPS pagewren_core)\n",
      "ocr/run.cpp": '#include "markdown/convert.h"\n'},
     ['{src}/ocr/run.cpp:1: includes "markdown/convert.h": ocr may not include markdown']),
    ("the binding includes a core header",
     {"python/objects.cpp": '#include "core/geometry.h"\n#include "api/document.h"\n#include "core/store.h"\n'},
     ['{src}/python/objects.cpp:3: includes "core/store.h": python may include only api/ headers']),
    ("the binding includes an engine header",
     {"python/text.cpp": '#include "python/frame.h"\n#include "text/page.h"\n'},
     ['{src}/python/text.cpp:2: includes "text/page.h": python may include only api/ headers']),
    ("an area links one above it",
     {"core/CMakeLists.txt": "pagewren_area(core DEPS pagewren_crypto pagewren_text)\n"},
     ["{src}/core/CMakeLists.txt: declares pagewren_text: core may not link text"]),
    ("an included area left undeclared",
     {"text/CMakeLists.txt": "pagewren_area(text DEPS pagewren_content)\n"},
     ["{src}/text/CMakeLists.txt: does not declare pagewren_core, which {src}/text/page.h:2 includes"]),
]


@pytest.mark.parametrize("files,expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_faults_of_a_throwaway_tree(tmp_path, files, expected):
    write_tree(tmp_path, {**BASE, **files})
    code, lines = run(tmp_path)
    assert lines == [e.format(src=tmp_path) for e in expected]
    assert code == (1 if expected else 0)
