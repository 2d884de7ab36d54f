#!/usr/bin/env python3
"""Fails when a document names a path of the repository that does not exist.

    check_documented_paths.py ROOT DOCUMENT...

A path is a word in backticks that holds a "/" or ends in a file extension (".h", ".cpp", ".*",
...), outside fenced code blocks. It may be a glob (`Render/Scene/*Drawables.h`) and may leave out
the extension (`Render/Raster/PixelPainter`). It is looked for from the repository's root, from
`Tarnwick/`, and from the folder of every path named before it on the same line, nearest first, so
that a table row can name `Tarnwick/Auxiliary/PlayerArrangement.*` and then
`ArrangementMenuViewController.*` beside it.
"""
import glob
import os
import re
import sys

CODE_SPAN = re.compile(r"`([^`\n]+)`")
FENCE = re.compile(r"^```.*?^```", re.M | re.S)
EXTENSION = re.compile(r"[\w*]\.(\*|h|hpp|cpp|glsl|md|txt|py|sh|cmake|json)$")
PATH_WORD = re.compile(r"^[\w.*/-]+$")


def looks_like_path(word):
    return PATH_WORD.match(word) is not None and ("/" in word or EXTENSION.search(word) is not None)


def exists(base, word):
    pattern = os.path.join(base, word)
    return bool(glob.glob(pattern) or glob.glob(pattern.rstrip("/") + ".*"))


def problems_in(root, document):
    with open(document) as text:
        body = FENCE.sub(lambda m: "\n" * m.group(0).count("\n"), text.read())
    problems = []
    for number, line in enumerate(body.split("\n"), 1):
        bases = [root, os.path.join(root, "Tarnwick")]
        for word in CODE_SPAN.findall(line):
            if not looks_like_path(word):
                continue
            found = next((base for base in reversed(bases) if exists(base, word)), None)
            if found is None:
                problems.append(f"{os.path.relpath(document, root)}:{number}: `{word}` names no file or folder")
                continue
            named = os.path.join(found, word)
            folder = named if word.endswith("/") else os.path.dirname(named)
            if folder not in bases:
                bases.append(folder)
    return problems


def main():
    root, documents = sys.argv[1], sys.argv[2:]
    problems = [problem for document in documents for problem in problems_in(root, document)]
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(f"every path named in {', '.join(os.path.relpath(d, root) for d in documents)} exists")
    return 0


if __name__ == "__main__":
    sys.exit(main())
