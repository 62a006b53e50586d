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
# The program's processor, from its PE header: 014c x86, 8664 x64.
machine=
if [ -f "$1" ]; then
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j $((pe + 4)) -N2 "$1" | tr -d ' ')
fi
# A 64-bit prefix made before wine's 32-bit side was installed has no
# 32-bit half (no syswow64), and x86 programs cannot start in it: it is
# made anew (once: without wine32 it would come back the same).
export KIT_WINE_MACHINE=$machine
# wineserver -p exits 0 only when it has started the server. flock -o: the
# server must not inherit the lock, or parallel runs wait on it for good.
# A new prefix gets no debugger for crashes, as a Windows machine without
# one: a crash then ends at once with its exception code, where winedbg
# would spend seconds on a backtrace.
flock -o "$TMPDIR/start.lock" sh -c '
  if [ "$KIT_WINE_MACHINE" = 014c ] && [ -f "$WINEPREFIX/system.reg" ] &&
    [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ] && [ ! -f "$TMPDIR/prefix-made-anew" ]; then
    wineserver -k || true
    rm -rf "$WINEPREFIX" && mkdir "$WINEPREFIX" && touch "$TMPDIR/prefix-made-anew"
  fi
  if wineserver -p; then wine wineboot; fi
  # Both views of the registry: with wine32 installed, reg itself runs on
  # the 32-bit side and would write the 32-bit view alone.
  if [ ! -f "$WINEPREFIX/.no-crash-debugger-64-32" ]; then
    key="HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug"
    wine reg add "$key" /v Debugger /d "" /f /reg:64 &&
      { [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ] || wine reg add "$key" /v Debugger /d "" /f /reg:32; } &&
      touch "$WINEPREFIX/.no-crash-debugger-64-32"
  fi
  true' </dev/null >/dev/null 2>&1
# With wine32 installed, wine goes through its 32-bit loader first, which
# costs a tenth of a second a start; x64 programs go to the 64-bit one.
if [ "$machine" = 8664 ] && [ -x /usr/lib/wine/wine64 ]; then
  exec /usr/lib/wine/wine64 "$@"
fi
exec wine "$@"
