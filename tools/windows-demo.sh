#!/usr/bin/env bash
# The Windows programs under wine: cmdmute.exe on a copy of the sample command
# file, before and after (^M is the CR of each CR LF, ^Z the end mark), and
# setup.exe in a copy of the sample kit, where it finds wine's own cmd.exe
# through ComSpec and runs install.cmd. Wine hands back only the low 8 bits
# of a Windows exit code as its status. The wine server is stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" windows
build="$root/build/windows-x64"
(cd "$root" && cmake --preset windows-x64 >/dev/null &&
  cmake --build --preset windows-x64 -j "${KIT_JOBS:-$(nproc)}" --target cmdmute setup >/dev/null)
work=$(mktemp -d)
finish() {
  WINEPREFIX="$build/wine/prefix" TMPDIR="$build/wine/tmp" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
wine_run() { "$root/cmake/wine-run.sh" "$build/wine" "$@"; }

cp "$root/samples/startup.cmd" "$work/"
mkdir "$work/kit"
cp "$root/samples/kit/install.cmd" "$work/kit/"  # the kit's CMD.EXE is a POSIX script: not taken along
cd "$work"
echo
echo "=== Windows (mingw-w64 build, under wine)"
echo "--- startup.cmd before"
cat -v startup.cmd; echo
status=0
wine_run "$build/cmdmute/cmdmute.exe" startup.cmd || status=$?
echo "--- cmdmute.exe startup.cmd: exit status $status"
echo "--- startup.cmd after"
cat -v startup.cmd; echo

echo
echo "--- setup.exe in the sample kit (wine's ComSpec names its cmd.exe)"
cd "$work/kit"
status=0
wine_run "$build/setup/setup.exe" || status=$?
echo "--- setup.exe: exit status $status"
