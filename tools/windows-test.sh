#!/usr/bin/env bash
# Cross-builds both programs for Windows with mingw-w64 (build/windows) and
# runs their tests under wine, with a wine prefix and server of that build
# folder's own (cmake/wine-run.sh starts the server on the first run). The
# server is stopped at the end, also when something fails.
#   KIT_JOBS   parallel build and test jobs (default: all cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" windows
jobs=${KIT_JOBS:-$(nproc)}
build="$root/build/windows"
stop_server() {
  if [ -d "$build/wine/prefix" ]; then
    WINEPREFIX="$build/wine/prefix" TMPDIR="$build/wine/tmp" wineserver -k 2>/dev/null || true
  fi
}
trap stop_server EXIT
echo "== windows build (mingw-w64, tests under wine)"
cmake -S "$root" -B "$build" --toolchain "$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
