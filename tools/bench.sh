#!/usr/bin/env bash
# Builds the benchmarks, prints the table of cmdmute against the durable
# floors, a plain block copy, sed -i and perl -pi, then a 4 KiB command file
# as whole processes (and setup against a direct start). bench/README.md
# says what each figure is.
#   tools/bench.sh            inputs of 1, 64 and 512 MiB (about ten minutes)
#   tools/bench.sh --smoke    1 MiB, one round: only that everything runs
# Further options go to bench/run.py (see bench/run.py --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" python3 strace perl sed
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIT_BENCHMARKS=ON -DKIT_TESTS=OFF >/dev/null
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6  # the machine is shared
cmake --build "$build" -j "$jobs" >/dev/null
if [ "${1:-}" = --smoke ]; then
  shift
  python3 "$root/bench/run.py" --build "$build" --sizes 1 --rounds 1 "$@"
else
  python3 "$root/bench/run.py" --build "$build" "$@"
fi
