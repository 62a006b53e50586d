#!/usr/bin/env python3
"""How long another program's opening of the command file for writing can
wait for cmdmute's lease, the command file on another file system than the
current folder (the new text is copied across). Two figures for each build:
the longest opening of each run while a program opens the file for writing
and closes it again every millisecond (with the run's status: a run whose
lease was broken refuses), and how long one run holds the lease, from
F_SETLEASE to its release, under strace. Judges nothing."""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

MIB = 1 << 20


def one_run(cmdmute, file, cwd, source):
    """The longest opening for writing during one run, and its status."""
    shutil.copyfile(source, file)
    run = subprocess.Popen([cmdmute, file], cwd=cwd)
    longest = 0.0
    while run.poll() is None:
        start = time.perf_counter()
        fd = os.open(file, os.O_WRONLY | os.O_APPEND)
        longest = max(longest, time.perf_counter() - start)
        os.close(fd)
        time.sleep(0.001)
    return longest, run.returncode


def lease_held(cmdmute, file, cwd, source):
    """Seconds from the lease's taking to its release in one run, by strace."""
    shutil.copyfile(source, file)
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as report:
        subprocess.run(["strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=fcntl", "-o", report.name, cmdmute, file],
                       cwd=cwd, check=False)
        taken = released = None
        for line in report.read().splitlines():
            fields = line.split()
            stamp = next((float(f) for f in fields if f.replace(".", "", 1).isdigit() and "." in f), None)
            if "F_SETLEASE, F_RDLCK" in line and taken is None:
                taken = stamp
            elif "F_SETLEASE, F_UNLCK" in line:
                released = stamp
        return released - taken if taken is not None and released is not None else None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("builds", nargs="+", metavar="[LABEL=]BUILD", help="build folders with cmdmute/cmdmute")
    parser.add_argument("--mib", type=int, default=256, help="the command file's size in MiB (256)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each build, by turns (5)")
    parser.add_argument("--file-dir", default="/dev/shm", help="where the command file lies (/dev/shm)")
    parser.add_argument("--dir", default=None, help="the current folder's parent (the temporary folder)")
    args = parser.parse_args()
    builds = [(item.split("=", 1) if "=" in item else (item, item)) for item in args.builds]

    cwd = tempfile.mkdtemp(prefix="cmdmute-lease-", dir=args.dir)
    there = tempfile.mkdtemp(prefix="cmdmute-lease-", dir=args.file_dir)
    try:
        if os.stat(cwd).st_dev == os.stat(there).st_dev:
            raise SystemExit("lease_wait: --file-dir lies on the current folder's file system")
        source = os.path.join(there, "source.cmd")
        line = b"echo some ordinary line of text\r\n"
        with open(source, "wb") as out:
            out.write(line * (args.mib * MIB // len(line)))
        file = os.path.join(there, "f.cmd")
        results = {label: [] for label, _ in builds}
        held = {label: [] for label, _ in builds}
        for _ in range(args.runs):
            for label, build in builds:
                cmdmute = os.path.join(os.path.abspath(build), "cmdmute", "cmdmute")
                results[label].append(one_run(cmdmute, file, cwd, source))
                held[label].append(lease_held(cmdmute, file, cwd, source))
        for label, runs in results.items():
            waits = ", ".join(f"{longest * 1000:.1f} ms ({status})" for longest, status in runs)
            spans = ", ".join("-" if span is None else f"{span * 1000:.1f} ms" for span in held[label])
            print(f"{label}: longest opening for writing a run (status): {waits}")
            print(f"{label}: lease held (strace): {spans}")
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
        shutil.rmtree(there, ignore_errors=True)


if __name__ == "__main__":
    main()
