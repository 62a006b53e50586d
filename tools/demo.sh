#!/usr/bin/env bash
# Builds cmdmute and runs it on a copy of the sample command file, showing
# the file before and after (^M is the CR of each CR LF, ^Z the end mark).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/plain"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target cmdmute >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/samples/startup.cmd" "$work/"
cd "$work"
echo "--- startup.cmd before"
cat -v startup.cmd; echo
status=0
"$build/cmdmute/cmdmute" startup.cmd || status=$?
echo "--- cmdmute startup.cmd: exit status $status"
echo "--- startup.cmd after"
cat -v startup.cmd; echo
