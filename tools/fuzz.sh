#!/usr/bin/env bash
# Builds the fuzzers with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (preset fuzz, so warnings are errors) and runs
# them side by side, each for FUZZ_SECONDS (default 60), starting from the
# checked-in seed corpus.
# Fails on any crash, leak or mismatch; the input that caused it is kept
# in build/fuzz.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" fuzzer
build="$root/build/fuzz"
(cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$(nproc)" >/dev/null)
seconds=${FUZZ_SECONDS:-60}
names=(line_reader line_writer rewrite)
echo "fuzzing ${names[*]} side by side, $seconds s each"
pids=()
for name in "${names[@]}"; do
  mkdir -p "$build/corpus-$name"
  "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -artifact_prefix="$build/$name-" \
    "$build/corpus-$name" "$root/tests/fuzz/corpus/$name" >"$build/fuzz_$name.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!names[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz_${names[$i]}: $(grep -E '^Done [0-9]+ runs' "$build/fuzz_${names[$i]}.log" || echo "done")"
  else
    failed=1
    echo "fuzz_${names[$i]} FAILED:"
    tail -n 30 "$build/fuzz_${names[$i]}.log"
  fi
done
exit $failed
