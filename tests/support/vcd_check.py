#!/usr/bin/env python3
"""Checks a value change dump line by line; prints "ok" or what is wrong.

The header is $date ... $enddefinitions with one "$var real 64 <id> <name> $end"
per variable; after it, "#<time>" lines with strictly increasing times and
value lines "r<number> <id>" or "s<character> <id>" of declared identifiers.
"""
import re
import sys


def check(path):
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    fixed = ["$date ", "$version ", "$comment ", "$timescale ", "$scope module "]
    for i, prefix in enumerate(fixed):
        if i >= len(lines) or not lines[i].startswith(prefix) or not lines[i].endswith(" $end"):
            return "line %d is not %s... $end: %r" % (i + 1, prefix, lines[i] if i < len(lines) else None)
    ids = {}
    i = len(fixed)
    while i < len(lines) and lines[i].startswith("$var "):
        m = re.fullmatch(r"\$var real 64 ([!-}]+) (\S+) \$end", lines[i])
        if not m:
            return "bad declaration %r" % lines[i]
        if m.group(1) in ids:
            return "identifier %r declared twice" % m.group(1)
        ids[m.group(1)] = m.group(2)
        i += 1
    if lines[i:i + 2] != ["$upscope $end", "$enddefinitions $end"]:
        return "no $upscope/$enddefinitions after the declarations"
    last = None
    values = 0
    for line in lines[i + 2:]:
        if line.startswith("#"):
            t = int(line[1:])
            if last is not None and t <= last:
                return "time %d after %d" % (t, last)
            last = t
            continue
        m = re.fullmatch(r"(r[-+0-9.eEinfa]+|s[!-~]) ([!-}]+)", line)
        if not m:
            return "bad value line %r" % line
        if m.group(2) not in ids:
            return "undeclared identifier in %r" % line
        values += 1
    return "ok %d %d" % (len(ids), values)


if __name__ == "__main__":
    print(check(sys.argv[1]))
