#!/usr/bin/env python3
"""Counts the instructions cmdmute runs a line under callgrind, on the
benchmark's mix (bench/run.py's first input of the given size): the whole
process, start and replace included, and the functions that take the most.
Instruction counts do not drift with the machine's load as times do; give
several builds to see them side by side on one input."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402


def count(build, source, work, top):
    """Instructions of one run and the `top` functions by their own count."""
    cmdmute = os.path.join(os.path.abspath(build), "cmdmute", "cmdmute")
    shutil.copyfile(source, os.path.join(work, "f.cmd"))
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, cmdmute, "f.cmd"],
                   cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    report = subprocess.run(["callgrind_annotate", "--threshold=100", out],
                            check=True, capture_output=True, text=True).stdout
    total = None
    functions = []
    for line in report.splitlines():
        match = re.match(r"\s*([\d,]+)\s+(?:\(\s*[\d.]+%\)\s+)?(.*)$", line)
        if not match:
            continue
        figure = int(match.group(1).replace(",", ""))
        name = match.group(2)
        if "PROGRAM TOTALS" in name:
            total = figure
        elif total is not None and len(functions) < top and ":" in name:
            functions.append((figure, re.sub(r"\s*\[.*\]$", "", name)))
    os.remove(out)
    return total, functions


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("builds", nargs="+", help="build folders with cmdmute/cmdmute")
    parser.add_argument("--mib", type=int, default=8, help="input size in MiB (8)")
    parser.add_argument("--top", type=int, default=8, help="functions to list per build")
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("callgrind: valgrind is missing (tools/install-deps.sh valgrind)")
    work = tempfile.mkdtemp(prefix="cmdmute-callgrind-")
    try:
        source = os.path.join(work, "source.cmd")
        run.make_input(source, args.mib, run.random.Random(20261220))
        with open(source, "rb") as text:
            lines = text.read().count(b"\n")
        print(f"input: {args.mib} MiB of the benchmark's mix, {lines} lines")
        for build in args.builds:
            total, functions = count(build, source, work, args.top)
            print(f"{build}: {total} instructions, {total / lines:.1f} a line")
            for figure, name in functions:
                print(f"  {figure / lines:8.1f} a line  {name}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
