#!/usr/bin/env python3
"""Lists headers whose file name names none of the classes or structs they define.

A header is reported when it defines at least one class or struct at namespace level and none of
them is called like the file. The first class defined is printed as the likely main type; the
developer decides which type the file is for (a small helper struct beside its class is fine).

Usage: scripts/redesign/find-misnamed-headers.py [folder...]   (default: the UI and render folders)
"""
import pathlib
import re
import sys

DEFAULT = ["Tarnwick/Render", "Tarnwick/Window", "Tarnwick/App", "Tarnwick/Auxiliary", "Tarnwick/Helpers",
           "Tarnwick/Movies", "Tarnwick/MovieLibrary", "MacroLib"]
# A class or struct defined at the start of a line (namespace level), not a forward declaration.
DEFINITION = re.compile(r"^(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)"
                        r"(?:\s+final)?\s*(?::[^;{]*)?\{", re.M)


def main() -> int:
    root = pathlib.Path(__file__).resolve().parents[2]
    folders = sys.argv[1:] or DEFAULT
    for folder in folders:
        for header in sorted((root / folder).rglob("*.h")):
            text = header.read_text(errors="replace")
            names = DEFINITION.findall(text)
            if not names or header.stem in names:
                continue
            print(f"{header.relative_to(root)}: {', '.join(names)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
