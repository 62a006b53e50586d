#!/usr/bin/env python3
"""Times cmdmute against the least a durable rewrite costs (a copy in 1 MiB
blocks that is flushed and renamed over the file, and the same in 4 KiB
blocks or by copy_file_range), a plain block copy and the tools a
user would pick instead (sed -i, perl -pi); then a command file of 4 KiB as
whole processes; then setup against starting its command processor
directly. Prints tables; judges nothing."""

import argparse
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
PATTERNS = ["ZANDOR START", "zandor start", "KELVA START", "kelva start"]
SED_RULE = ["-e", r"$s/\x1a$//", "-e", "/REM/b",
            "-e", r"/ZANDOR START\|zandor start\|KELVA START\|kelva start/s/^/REM /"]
PERL_RULE = (r's/\x1a\z// if eof; $_ = "REM $_" if !/REM/ && '
             r'/ZANDOR START|zandor start|KELVA START|kelva start/')


def mix_chunk(rng):
    """About 1 MiB of a realistic command file: short lines, one in twenty a
    start line (some already commented out), a few lines over 255 bytes."""
    words = ["echo", "set", "call", "if", "exist", "goto", "copy", "del", "C:\\KIT", "%1", "done", "/q"]
    lines = []
    size = 0
    while size < MIB:
        roll = rng.random()
        if roll < 0.05:
            line = rng.choice(["", "call ", "  ", "start "]) + rng.choice(PATTERNS)
            if rng.random() < 0.3:
                line = "REM " + line
        elif roll < 0.052:
            line = " ".join(rng.choice(words) for _ in range(80))[:rng.randint(300, 600)]
        else:
            line = " ".join(rng.choice(words) for _ in range(20))[:rng.randint(10, 80)]
        lines.append(line)
        size += len(line) + 2
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def make_input(path, mib, rng):
    chunk = mix_chunk(rng)
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(chunk)
        out.write(b"\x1a")


def run_once(measure, argv, cwd):
    """Wall seconds, peak resident KiB and user seconds of one run."""
    with tempfile.NamedTemporaryFile("r", suffix=".measure") as report:
        done = subprocess.run([measure, report.name] + argv, cwd=cwd)
        if done.returncode != 0:
            sys.exit(f"bench: {' '.join(argv)} failed with status {done.returncode}")
        seconds, peak, user, _system = report.read().split()
        return float(seconds), int(peak), float(user)


def syscall_counts(argv, cwd, calls=("read", "write")):
    """How often one run makes each of `calls`, through strace."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as report:
        subprocess.run(["strace", "-f", "-c", "-e", "trace=" + ",".join(calls), "-o", report.name] + argv,
                       cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        counts = dict.fromkeys(calls, 0)
        for line in report.read().splitlines():
            fields = line.split()
            if fields and fields[-1] in counts:
                counts[fields[-1]] = int(fields[3])
        return tuple(counts[call] for call in calls)


class Tool:
    def __init__(self, name, argv, target, fresh_copy):
        self.name, self.argv, self.target, self.fresh_copy = name, argv, target, fresh_copy
        self.times, self.user, self.rss = [], [], 0

    def prepare(self, source, work):
        target = os.path.join(work, self.target)
        if os.path.exists(target):
            os.remove(target)
        if self.fresh_copy:
            shutil.copyfile(source, target)


def tools_for(build, source, others=()):
    """The tools to time; `others` are (label, build folder) of further
    cmdmute builds, timed by turns with the rest."""
    cmdmute = os.path.join(build, "cmdmute", "cmdmute")
    floor = os.path.join(build, "bench", "durable_floor")
    extra = [Tool("cmdmute " + label, [os.path.join(other, "cmdmute", "cmdmute"), f"o{i}.cmd"], f"o{i}.cmd", True)
             for i, (label, other) in enumerate(others)]
    return [
        Tool("cmdmute", [cmdmute, "f.cmd"], "f.cmd", True),
    ] + extra + [
        Tool("durable floor", [floor, "d.cmd"], "d.cmd", True),
        Tool("  4 KiB blocks", [floor, "--block", "4096", "k.cmd"], "k.cmd", True),
        Tool("  copy_file_range", [floor, "--copy-file-range", "c.cmd"], "c.cmd", True),
        Tool("  no folder flush", [floor, "--no-folder-flush", "n.cmd"], "n.cmd", True),
        Tool("  by exchange", [floor, "--exchange", "x.cmd"], "x.cmd", True),
        Tool("  with its checks", [floor, "--checks", "--block", "131072", "h.cmd"], "h.cmd", True),
        Tool("dd bs=4096", [shutil.which("dd"), "if=" + source, "of=floor.cmd", "bs=4096", "status=none"],
             "floor.cmd", False),
        Tool("sed -i", [shutil.which("sed"), "-i"] + SED_RULE + ["s.cmd"], "s.cmd", True),
        Tool("perl -pi", [shutil.which("perl"), "-pi", "-e", PERL_RULE, "p.cmd"], "p.cmd", True),
    ]


def by_name(tools, name):
    return next(tool for tool in tools if tool.name == name)


def check_same_work(build, source, work, others=()):
    every = tools_for(build, source, others)
    tools = [by_name(every, name) for name in ("cmdmute", "sed -i", "perl -pi")]
    tools += [tool for tool in every if tool.name.startswith("cmdmute ")]
    for tool in tools:
        tool.prepare(source, work)
        subprocess.run(tool.argv, cwd=work, check=True)
    for tool in tools:
        if tool.name.startswith("cmdmute") and not filecmp.cmp(os.path.join(work, tool.target),
                                                               os.path.join(work, "s.cmd"), shallow=False):
            sys.exit(f"bench: {tool.name} and the sed rule disagree on the mix")
    if not filecmp.cmp(os.path.join(work, "f.cmd"), os.path.join(work, "p.cmd"), shallow=False):
        sys.exit("bench: cmdmute and the perl rule disagree on the mix")


def bench_size(build, work, mib, rounds, rng, with_syscalls, others=()):
    source = os.path.join(work, f"source-{mib}.cmd")
    make_input(source, mib, rng)
    check_same_work(build, source, work, others)
    tools = tools_for(build, source, others)
    measure = os.path.join(build, "bench", "measure")
    for _ in range(rounds):
        for tool in tools:  # alternating, so drift hits every tool alike
            tool.prepare(source, work)
            seconds, rss, user = run_once(measure, tool.argv, work)
            tool.times.append(seconds)
            tool.user.append(user)
            tool.rss = max(tool.rss, rss)
    calls = {}
    if with_syscalls:
        for tool in tools:
            tool.prepare(source, work)
            calls[tool.name] = syscall_counts(tool.argv, work)
    with open(source, "rb") as text:
        lines = sum(chunk.count(b"\n") for chunk in iter(lambda: text.read(MIB), b""))
    os.remove(source)
    return tools, calls, lines


FLUSHES = ("fsync", "fdatasync", "sync_file_range", "syncfs", "sync")


def bench_small(build, work, runs, rng, others=(), with_syscalls=True):
    """A command file of 4 KiB, as whole processes: alternating runs, and the
    flushes of one run of each."""
    source = os.path.join(work, "source-4k.cmd")
    chunk = mix_chunk(rng)
    with open(source, "wb") as out:
        out.write(chunk[:chunk.rfind(b"\r\n", 0, 4095) + 2] + b"\x1a")
    tools = [tool for tool in tools_for(build, source, others) if tool.name != "perl -pi"]
    measure = os.path.join(build, "bench", "measure")
    for _ in range(runs):
        for tool in tools:
            tool.prepare(source, work)
            seconds, rss, user = run_once(measure, tool.argv, work)
            tool.times.append(seconds)
            tool.user.append(user)
            tool.rss = max(tool.rss, rss)
    flushes = {}
    calls = {}
    if with_syscalls:
        for tool in tools:
            tool.prepare(source, work)
            flushes[tool.name] = sum(syscall_counts(tool.argv, work, FLUSHES))
            if tool.name.startswith("cmdmute") or tool.name in ("durable floor", "  with its checks"):
                tool.prepare(source, work)
                calls[tool.name] = call_table(tool.argv, work)
    os.remove(source)
    return tools, flushes, calls


def bench_start(build, runs, others=()):
    """The usage path (no argument) against the floor's start, which ends at
    once: whole processes by turns, each status as it comes."""
    measure = os.path.join(build, "bench", "measure")
    argvs = {"cmdmute": [os.path.join(build, "cmdmute", "cmdmute")],
             "durable floor": [os.path.join(build, "bench", "durable_floor")]}
    for label, other in others:
        argvs["cmdmute " + label] = [os.path.join(other, "cmdmute", "cmdmute")]
    times = {name: [] for name in argvs}
    with tempfile.NamedTemporaryFile("r", suffix=".measure") as report:
        for _ in range(runs):
            for name, argv in argvs.items():
                subprocess.run([measure, report.name] + argv, stdout=subprocess.DEVNULL)
                report.seek(0)
                times[name].append(float(report.read().split()[0]))
    floor = times["durable floor"]
    return {name: (statistics.median(t), statistics.median(a / b for a, b in zip(t, floor)))
            for name, t in times.items()}


# The calls that a run on a small plain file can do without, each counted.
CHECKED_CALLS = (("read", "read("), ("fstat", "newfstatat("), ("F_SETFL", "F_SETFL"),
                 ("F_DUPFD_CLOEXEC", "F_DUPFD_CLOEXEC"), ("flock", "flock("), ("close", "close("))


def call_table(argv, cwd):
    """The system calls of one run after the loader's (from the C library's
    last unmapping of the loader cache on), all and by kind."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as report:
        subprocess.run(["strace", "-o", report.name] + argv, cwd=cwd, stdout=subprocess.DEVNULL)
        lines = report.read().splitlines()
    first = max(i for i, line in enumerate(lines[:60]) if line.startswith("munmap(")) + 1 \
        if any(line.startswith("munmap(") for line in lines[:60]) else 0
    calls = [line for line in lines[first:] if not line.startswith("+++") and not line.startswith("exit_group")]
    return len(calls), {name: sum(mark in line for line in calls) for name, mark in CHECKED_CALLS}


def by_turns(tool, other):
    """The median of the ratios of runs taken one after the other."""
    return statistics.median(a / b for a, b in zip(tool.times, other.times))


def median_ms(argv, env, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env)
        os.waitpid(pid, 0)
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def bench_setup(build, runs):
    processor = "/bin/true"
    env = {"PATH": "/usr/bin:/bin", "COMSPEC": processor}
    setup = os.path.join(build, "setup", "setup")
    floor = os.path.join(build, "bench", "spawn_floor")
    results = {"direct": [], "setup": [], "floor": []}
    for _ in range(max(1, runs // 20)):  # alternating in batches
        results["direct"].append(median_ms([processor, "/c", "install"], env, 20))
        results["setup"].append(median_ms([setup], env, 20))
        results["floor"].append(median_ms([floor], env, 20))
    return {k: statistics.median(v) for k, v in results.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="build folder with cmdmute, setup and bench/")
    parser.add_argument("--sizes", default="1,64,512", help="input sizes in MiB")
    parser.add_argument("--rounds", type=int, default=0, help="runs per tool and size (default: by size)")
    parser.add_argument("--dir", default=None, help="where the inputs go (default: the temporary folder)")
    parser.add_argument("--no-syscalls", action="store_true", help="skip counting system calls and flushes")
    parser.add_argument("--small-runs", type=int, default=0, help="runs of the 4 KiB file (default: by size)")
    parser.add_argument("--compare", action="append", default=[], metavar="LABEL=BUILD",
                        help="another build's cmdmute, timed by turns with the rest (may be repeated)")
    parser.add_argument("--no-setup", action="store_true", help="skip timing setup")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    others = [(label, os.path.abspath(folder)) for label, folder in (item.split("=", 1) for item in args.compare)]

    rng = random.Random(20261220)
    work = tempfile.mkdtemp(prefix="cmdmute-bench-", dir=args.dir)
    try:
        print("Ratios (x floor, x dd, x sed): the median of the ratios of runs made one after the other.")
        print(f"{'size':>8}  {'tool':<18} {'MiB/s':>7} {'x floor':>8} {'x dd':>6} {'x sed':>6} {'user ns/line':>12} "
              f"{'peak RSS':>10} {'reads/MiB':>10} {'writes/MiB':>10}")
        peak = {}
        for mib in (int(s) for s in args.sizes.split(",")):
            rounds = args.rounds or (15 if mib <= 8 else 7 if mib <= 128 else 5)
            tools, calls, lines = bench_size(args.build, work, mib, rounds, rng, not args.no_syscalls, others)
            floor, dd, sed = (by_name(tools, name) for name in ("durable floor", "dd bs=4096", "sed -i"))
            for tool in tools:
                t = statistics.median(tool.times)
                reads, writes = calls.get(tool.name, (0, 0))
                per = (lambda n: f"{n / mib:10.0f}") if tool.name in calls else (lambda n: f"{'-':>10}")
                ratios = f"{by_turns(tool, floor):8.2f} {by_turns(tool, dd):6.2f} {by_turns(tool, sed):6.2f}"
                print(f"{str(mib) + ' MiB':>8}  {tool.name:<18} {mib / t:7.0f} {ratios} "
                      f"{statistics.median(tool.user) / lines * 1e9:12.1f} {tool.rss:7d} KiB {per(reads)} {per(writes)}")
            peak[mib] = by_name(tools, "cmdmute").rss
        sizes = sorted(peak)
        if len(sizes) > 1: print(f"cmdmute peak RSS: {peak[sizes[0]]} KiB at {sizes[0]} MiB, {peak[sizes[-1]]} KiB at {sizes[-1]} MiB "
              f"(difference {peak[sizes[-1]] - peak[sizes[0]]} KiB)")
        runs = args.small_runs or (200 if max(sizes) > 1 else 20)
        small, flushes, calls = bench_small(args.build, work, runs, rng, others, not args.no_syscalls)
        floor, sed = by_name(small, "durable floor"), by_name(small, "sed -i")
        print(f"4 KiB command file, whole processes, median of {runs} alternating runs:")
        for tool in small:
            t = statistics.median(tool.times)
            told = f"  flushes {flushes[tool.name]}" if tool.name in flushes else ""
            print(f"{'4 KiB':>8}  {tool.name:<18} {t * 1000:7.2f} ms  x floor {by_turns(tool, floor):5.2f}  "
                  f"x sed {by_turns(tool, sed):5.2f}  user {statistics.median(tool.user) * 1000:5.2f} ms  "
                  f"peak RSS {tool.rss} KiB{told}")
        for name, (total, kinds) in calls.items():
            print(f"{'4 KiB':>8}  {name:<18} {total} calls after the loader's: " +
                  ", ".join(f"{kind} {count}" for kind, count in kinds.items()))
        for name, (ms, ratio) in bench_start(args.build, runs, others).items():
            print(f"{'start':>8}  {name:<18} {ms * 1000:7.3f} ms  x floor's start {ratio:5.2f}")
        if args.no_setup:
            return
        times = bench_setup(args.build, 200 if max(sizes) > 1 else 20)
        print(f"setup starting /bin/true as COMSPEC: {times['setup']:.2f} ms; /bin/true started directly: "
              f"{times['direct']:.2f} ms (x{times['setup'] / times['direct']:.2f}); a bare launcher: "
              f"{times['floor']:.2f} ms (x{times['floor'] / times['direct']:.2f})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
