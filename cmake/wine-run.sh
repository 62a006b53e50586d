#!/usr/bin/env bash
# Runs a Windows program under wine with a prefix and a server of its own:
#   wine-run.sh STATE_DIR PROGRAM.exe [ARGUMENT...]
# STATE_DIR holds the prefix and the server's socket. The first run starts
# the server (it stays until `wineserver -k` under the same WINEPREFIX and
# TMPDIR, which tools/windows-test.sh does) and wine's background services,
# with standard input and output on /dev/null: services that inherit a
# pipe keep every later reader of that pipe waiting.
set -euo pipefail
mkdir -p "$1/tmp" "$1/prefix"
state=$(cd "$1" && pwd)
shift
export WINEPREFIX="$state/prefix" TMPDIR="$state/tmp" WINEDEBUG=-all
# wineserver -p exits 0 only when it has started the server. flock -o: the
# server must not inherit the lock, or parallel runs wait on it for good.
# A new prefix gets no debugger for crashes, as a Windows machine without
# one: a crash then ends at once with its exception code, where winedbg
# would spend seconds on a backtrace.
flock -o "$TMPDIR/start.lock" sh -c '
  if wineserver -p; then wine wineboot; fi
  if [ ! -f "$WINEPREFIX/.no-crash-debugger" ]; then
    wine reg add "HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug" /v Debugger /d "" /f &&
      touch "$WINEPREFIX/.no-crash-debugger"
  fi
  true' </dev/null >/dev/null 2>&1
exec wine "$@"
