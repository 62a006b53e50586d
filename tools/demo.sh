#!/usr/bin/env bash
# Builds both programs and runs each on its sample: cmdmute on a copy of the
# sample command file, showing it before and after (^M is the CR of each
# CR LF, ^Z the end mark), and setup on a copy of the sample kit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/plain"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target cmdmute setup >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/samples/startup.cmd" "$work/"
cp -r "$root/samples/kit" "$work/kit"
cd "$work"
echo "--- startup.cmd before"
cat -v startup.cmd; echo
status=0
"$build/cmdmute/cmdmute" startup.cmd || status=$?
echo "--- cmdmute startup.cmd: exit status $status"
echo "--- startup.cmd after"
cat -v startup.cmd; echo

echo
echo "--- setup in the sample kit (COMSPEC unset: CMD.EXE is found in the current directory)"
cd "$work/kit"
status=0
env -u COMSPEC PATH=/usr/bin:/bin "$build/setup/setup" || status=$?
echo "--- setup: exit status $status"
"$root/tools/windows-demo.sh"
