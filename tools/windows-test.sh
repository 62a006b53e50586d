#!/usr/bin/env bash
# Cross-builds both programs for Windows with mingw-w64, for x64
# (preset windows-x64, in build/windows-x64) and for x86 (windows-x86),
# runs each build's tests under wine, with a wine prefix and server of that
# build folder's own (cmake/wine-run.sh starts the server on the first run),
# and packs and checks each build's zip. The servers are stopped at the end,
# also when something fails.
#   tools/windows-test.sh [x64|x86]...   (default: both, one after the other)
#   KIT_JOBS   parallel build and test jobs (default: all cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" windows
jobs=${KIT_JOBS:-$(nproc)}
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(x64 x86)
builds=()
stop_servers() {
  local build
  for build in "${builds[@]}"; do
    if [ -d "$build/wine/prefix" ]; then
      WINEPREFIX="$build/wine/prefix" TMPDIR="$build/wine/tmp" wineserver -k 2>/dev/null || true
    fi
  done
}
trap stop_servers EXIT
for arch in "${arches[@]}"; do
  case $arch in
    x64 | x86) preset=windows-$arch build="$root/build/windows-$arch" ;;
    *) echo "tools/windows-test.sh: no such Windows architecture: $arch (x64 or x86)" >&2; exit 2 ;;
  esac
  builds+=("$build")
  echo "== windows $arch build (preset $preset, tests under wine)"
  (cd "$root" && cmake --preset "$preset" >/dev/null)
  (cd "$root" && cmake --build --preset "$preset" -j "$jobs")
  if ! (cd "$root" && ctest --preset "$preset" -j "$jobs"); then
    # Under load wine now and then fails to start a program at all (a test
    # that ends at once with no output of its own): the failed tests run
    # once more, one at a time, and must pass then. A race test is never
    # run again, since a change it lost is a fault of ours, not wine's.
    failed="$build/Testing/Temporary/LastTestsFailed.log"
    if [ ! -s "$failed" ] || grep -q ':RaceTest\.' "$failed"; then exit 1; fi
    echo "== windows $arch: run once more under wine: $(cut -d: -f2 "$failed" | paste -sd ' ')"
    (cd "$root" && ctest --preset "$preset" --rerun-failed -j 1)
  fi
  # The zip holds both programs, the readme and the licence at its top.
  rm -f "$build"/cmdkit-*-windows-*.zip
  (cd "$root" && cpack --preset "$preset" >/dev/null)
  zip=$(echo "$build"/cmdkit-*-windows-"$arch".zip)
  listed=$(cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | LC_ALL=C sort | paste -sd ' ')
  if [ "$listed" != "LICENSE.txt README.txt cmdmute.exe setup.exe" ]; then
    echo "${zip##*/} holds: $listed"
    exit 1
  fi
  echo "windows $arch: ${zip##*/}: $listed"
done
