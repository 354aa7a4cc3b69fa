#!/usr/bin/env python3
"""Layer check: includes and CMake links go strictly downward.

The areas of src/ form a strict order, lowest first:

    platform, crypto, core, fonts, content, text, image, render, edit, ocr|markdown, api, python

A file of one area may include headers of its own area and of the areas
below it, never of one on its level or above. The Python binding is
narrower still: it reaches the engines only through the facade, so a file
of python/ includes headers of api/ and python/ and of PYTHON_VALUE_HEADERS
alone. Each area's CMakeLists.txt
declares (pagewren_area DEPS) every area its files include, and no area on
its level or above.

    python3 tests/layers.py [SRC]

prints one line per fault ("FILE:LINE: includes "HEADER": AREA may not
include OTHER") and exits 1 when there is any; SRC defaults to the
project's src/.
"""
import pathlib
import re
import sys

LAYERS = [["platform"], ["crypto"], ["core"], ["fonts"], ["content"], ["text"], ["image"], ["render"], ["edit"],
          ["ocr", "markdown"], ["api"], ["python"]]
RANK = {area: rank for rank, areas in enumerate(LAYERS) for area in areas}
INCLUDE = re.compile(r'^\s*#\s*include\s*"(([^"/]+)/[^"]*)"')
AREA_CALL = re.compile(r"pagewren_area\(\s*(\w+)([^)]*)\)", re.S)
DEP = re.compile(r"\bpagewren_(\w+)\b")
SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}
# Headers below the facade that the binding may include directly. Only
# core/geometry.h: points, rectangles, matrices and quads are plain values
# that the binding converts to and from Python tuples (its argument and
# result converters are declared on them); every other engine header comes
# to the binding through the facade's own headers, and its calls through
# facade functions.
PYTHON_VALUE_HEADERS = {"core/geometry.h"}


def include_faults(src, used):
    """Faults of the #include lines below `src`; fills used[area] with the
    lower areas each area includes."""
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        area = path.relative_to(src).parts[0]
        if area not in RANK:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or m.group(2) == area or m.group(2) not in RANK:
                    continue
                header, target = m.group(1), m.group(2)
                if area == "python" and target != "api" and header not in PYTHON_VALUE_HEADERS:
                    faults.append(f'{path}:{number}: includes "{header}": python may include only api/ headers')
                elif RANK[target] >= RANK[area]:
                    faults.append(f'{path}:{number}: includes "{header}": {area} may not include {target}')
                else:
                    used.setdefault(area, {}).setdefault(target, f"{path}:{number}")
    return faults


def cmake_faults(src, used):
    """Faults of the areas' declared links against the includes they use."""
    faults = []
    for area in sorted(RANK):
        cmake = src / area / "CMakeLists.txt"
        if not cmake.is_file():
            continue
        text = cmake.read_text(encoding="utf-8", errors="replace")
        m = AREA_CALL.search(text)
        if not m:
            continue  # not a plain area library (the extension module links all)
        declared = {d for d in DEP.findall(m.group(2)) if d in RANK}
        for dep in sorted(declared):
            if RANK[dep] >= RANK[area]:
                faults.append(f"{cmake}: declares pagewren_{dep}: {area} may not link {dep}")
        for target, where in sorted(used.get(area, {}).items()):
            if target not in declared:
                faults.append(f"{cmake}: does not declare pagewren_{target}, which {where} includes")
    return faults


def faults(src):
    src = pathlib.Path(src)
    used = {}
    return include_faults(src, used) + cmake_faults(src, used)


def main(argv):
    src = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    found = faults(src)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
