#!/usr/bin/env bash
# Builds both programs and runs everything that checks them: the fuzzers for
# a bounded time, one smoke run of the benchmarks (figures not judged), and
# every test twice, in a plain build and in one under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
jobs=$(nproc)
echo "== fuzzers"
"$root/tools/fuzz.sh"
echo "== benchmark smoke run (figures not judged)"
"$root/tools/bench.sh" --smoke
for variant in plain sanitize; do
  build="$root/build/$variant"
  sanitize=OFF
  [ "$variant" = sanitize ] && sanitize=ON
  echo "== $variant build"
  cmake -S "$root" -B "$build" -DKIT_SANITIZE=$sanitize >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
done
"$root/tools/windows-test.sh"
