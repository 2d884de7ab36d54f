#!/usr/bin/env python3
"""Lists headers whose file name names none of the classes they define, and fails when it lists any.

A reader looks for a class by its name, so a header that defines a class at namespace level is
named after its main type: the file name is a type it defines (a class, struct, enum, alias or
namespace), the plural of one, or the start of one (`AccountManager.h` for
`AccountManagerViewController`), the project's `TW` prefix aside. Headers that define no class but
structs and errors (value types and exceptions beside the functions they serve) are not looked at. A header of a family of small
classes of one kind is named after the family; ARCHITECTURE.md names those families, and with
`--families` they are allowed. The first types defined are printed as the likely main types; the
developer decides which type the file is for.

Usage: tests/Layering/find_misnamed_headers.py [--families ARCHITECTURE.md] [folder...]
       (default: every folder of the program)
"""
import fnmatch
import pathlib
import re
import sys

DEFAULT = ["Platform", "datautils", "RXCache", "TWCrypto", "TWProtocolLib", "MacroLib", "Internal", "HelperProtocols",
           "Tarnwick", "QuorrelSoundHelper", "QuorrelMusicHelper"]
# A class or struct defined at the start of a line (namespace level), not a forward declaration.
DEFINITION = re.compile(r"^(?:template\s*<.*?>\s*)?(class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)"
                        r"(?:\s+final)?\s*(?::[^;{]*)?\{", re.M)
# Other names a file may be named after: enums, aliases and namespaces at the start of a line.
OTHER_NAME = re.compile(r"^(?:template\s*<.*?>\s*)?(?:enum(?:\s+class)?\s+(\w+)|using\s+(\w+)\s*=|namespace\s+(\w+))",
                        re.M)
# The paragraph of ARCHITECTURE.md that names the families, and a header path in it.
FAMILIES_START = "- A file is named after the main type it holds"
FAMILY_PATH = re.compile(r"`([\w/*.]+\.h)`")


def read_families(document: pathlib.Path) -> list[str]:
    """The header patterns (`Render/Scene/*Drawables.h`) of the families the document names."""
    text = document.read_text()
    start = text.find(FAMILIES_START)
    if start < 0:
        sys.exit(f"{document}: no paragraph starting {FAMILIES_START!r}")
    end = text.find("\n- ", start + 1)
    return FAMILY_PATH.findall(text[start:end if end >= 0 else len(text)])


def in_family(relative: str, families: list[str]) -> bool:
    return any(fnmatch.fnmatch(relative, pattern) or fnmatch.fnmatch(relative, "*/" + pattern) for pattern in families)


def names_a_type(stem: str, types: list[str], others: set[str]) -> bool:
    stems = {stem, stem[:-1]} if stem.endswith("s") else {stem}
    for name in types + sorted(others):
        for candidate in {name, name.removeprefix("TW")}:
            if any(candidate.startswith(s) for s in stems):
                return True
    return any(name.lower() == stem.lower() for name in others)


def misnamed(root: pathlib.Path, folders: list[str], families: list[str]) -> list[str]:
    found = []
    for folder in folders:
        for header in sorted((root / folder).rglob("*.h")):
            relative = header.relative_to(root).as_posix()
            text = header.read_text(errors="replace")
            definitions = DEFINITION.findall(text)
            if not any(kind == "class" and not name.endswith("Error") for kind, name in definitions) or in_family(relative, families):
                continue
            others = {name for groups in OTHER_NAME.findall(text) for name in groups if name}
            types = [name for _, name in definitions]
            if not names_a_type(header.stem, types, others):
                found.append(f"{relative}: names none of {', '.join(types)}")
    return found


def main() -> int:
    root = pathlib.Path(__file__).resolve().parents[2]
    arguments = sys.argv[1:]
    families = []
    if arguments[:1] == ["--families"]:
        families = read_families(pathlib.Path(arguments[1]))
        arguments = arguments[2:]
    found = misnamed(root, arguments or DEFAULT, families)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
