#!/usr/bin/env python3
"""Checks that no file of a lower layer includes a higher one.

    check_layers.py --root DIR --qt-include QT_HEADERS
    check_layers.py --self-test FIXTURE --qt-include QT_HEADERS

The layers, lowest first, and what each file in them may not include:
  engine/   storage/, session/, ui/, app/, or any Qt header
  storage/  session/, ui/, app/, or a Qt header outside Qt Core
  session/  ui/, app/, or a Qt header outside Qt Core, Network, D-Bus
            and HTTP Server (no Qt Gui, no Qt Widgets)
  ui/       app/
A Qt header is an include whose name starts with Q or Qt (<QString>,
<QtCore/qstring.h>); which module it belongs to is looked up in QT_HEADERS,
the folder holding QtCore/, QtGui/, QtWidgets/ ...

Prints one line per finding, "path:line: text", and exits 1 when there is
any.  --self-test runs the check on FIXTURE and passes when it reports
exactly the findings listed in FIXTURE/EXPECTED (one "path:line" a line),
so that a check that stops seeing anything fails too.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
LAYERS = {
    "engine": {"projects": ("storage/", "session/", "ui/", "app/"), "qt": set(), "allowed": "no Qt"},
    "storage": {"projects": ("session/", "ui/", "app/"), "qt": {"QtCore"}, "allowed": "Qt Core only"},
    "session": {
        "projects": ("ui/", "app/"),
        "qt": {"QtCore", "QtNetwork", "QtDBus", "QtHttpServer"},
        "allowed": "no Qt Gui or Widgets",
    },
    "ui": {"projects": ("app/",), "qt": None, "allowed": ""},  # None: any Qt module
}
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def qt_module(name, qt_include):
    """The Qt module of an include name, "" when it is no Qt header."""
    first = name.split("/", 1)[0]
    if "/" in name and re.fullmatch(r"Qt[A-Za-z]+", first):
        return first
    if not re.fullmatch(r"Q[A-Za-z0-9]+", name):
        return ""
    for module_dir in sorted(qt_include.glob("Qt*")):
        if (module_dir / name).is_file():
            return module_dir.name
    return "an unknown Qt module"


def findings(root, qt_include):
    out = []
    for layer, rules in LAYERS.items():
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(1)
                if name.startswith(rules["projects"]):
                    out.append(f"{rel}:{number}: {layer}/ includes the higher layer's {name}")
                    continue
                module = qt_module(name, qt_include)
                if module and rules["qt"] is not None and module not in rules["qt"]:
                    out.append(f"{rel}:{number}: {layer}/ ({rules['allowed']}) includes {name} of {module}")
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", type=pathlib.Path)
    parser.add_argument("--self-test", type=pathlib.Path)
    parser.add_argument("--qt-include", type=pathlib.Path, required=True)
    args = parser.parse_args()
    if not (args.qt_include / "QtCore").is_dir():
        sys.exit(f"check_layers: no QtCore folder in {args.qt_include}")

    if args.self_test:
        got = findings(args.self_test, args.qt_include)
        expected = (args.self_test / "EXPECTED").read_text().split()
        where = [line.split(": ", 1)[0] for line in got]
        if where != expected:
            print("check_layers self-test: reported", *got, sep="\n  ")
            print("expected", *expected, sep="\n  ")
            return 1
        print("check_layers self-test: every planted include found, nothing else")
        return 0

    got = findings(args.root, args.qt_include)
    for line in got:
        print(line)
    return 1 if got else 0


if __name__ == "__main__":
    sys.exit(main())
