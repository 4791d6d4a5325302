#!/usr/bin/env python3
"""Writes the template package's parts as Word writes them: the XML declaration, CR LF, then
the whole document on one line, without the indentation that keeps the sources readable.

Usage: prepare_parts.py SOURCE_DIR OUT_DIR

The parts are those listed in SOURCE_DIR/parts.txt, in package order; the build zips them with
the program's own ZIP writer.
"""
import calendar
import os
import re
import sys


TEMPLATE_TIME = calendar.timegm((2012, 7, 31, 18, 29, 0))


def flatten(text):
    declaration, _, body = text.partition("?>")
    body = re.sub(r">\s*\n\s*<", "><", body.strip())
    body = re.sub(r"\s*\n\s*", " ", body)
    return declaration + "?>\r\n" + body


def main():
    args = sys.argv[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    source, out = args
    with open(os.path.join(source, "parts.txt"), encoding="utf-8") as f:
        parts = [line.strip() for line in f if line.strip()]
    for part in parts:
        with open(os.path.join(source, part), encoding="utf-8") as f:
            data = flatten(f.read()).encode("utf-8")
        target = os.path.join(out, part)
        os.makedirs(os.path.dirname(target) or out, exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        # The entries' times are the template's own, not the build's: the package is the same
        # on every build.
        os.utime(target, (TEMPLATE_TIME, TEMPLATE_TIME))


if __name__ == "__main__":
    main()
