#!/usr/bin/env python3
"""Checks the READMEs: every relative link in a README.md (and in the pages of
docs/) points to a file or folder that exists, and every folder with a
CMakeLists.txt has a README.md.

    scripts/check_readmes.py [source root]

Build trees (top-level folders named build*) and hidden folders are skipped.
Exits 1 and names each fault when there is one.
"""
import os
import re
import sys

# [text](target) and [text](target "title"); images too. Code spans are cut
# out first so a link shown as code is not taken for one.
LINK = re.compile(r"\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"`[^`\n]*`")
FENCE = re.compile(r"^\s*(```|~~~)")


def source_folders(root):
    for folder, subfolders, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        subfolders[:] = sorted(d for d in subfolders
                               if not d.startswith(".") and not (rel == "." and d.startswith("build")))
        yield folder, files


def links_of(text):
    in_fence = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        for match in LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, match.group(1)


def is_relative(target):
    return not (re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target) or target.startswith("#") or target.startswith("/"))


def check(root):
    faults = []
    for folder, files in source_folders(root):
        rel = os.path.relpath(folder, root)
        if "CMakeLists.txt" in files and "README.md" not in files:
            faults.append(f"{rel}: has a CMakeLists.txt but no README.md")
        pages = [name for name in files if name == "README.md" or (rel == "docs" and name.endswith(".md"))]
        for name in sorted(pages):
            page = os.path.join(folder, name)
            with open(page, encoding="utf-8") as f:
                text = f.read()
            for number, target in links_of(text):
                if not is_relative(target):
                    continue
                path = target.split("#", 1)[0]
                if path and not os.path.exists(os.path.join(folder, path)):
                    faults.append(f"{os.path.relpath(page, root)}:{number}: link to missing '{target}'")
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
