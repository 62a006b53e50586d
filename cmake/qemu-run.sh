#!/usr/bin/env bash
# Runs a test program under qemu-user, for ctest (CMAKE_CROSSCOMPILING_EMULATOR):
#   qemu-run.sh QEMU LIBRARY_ROOT PROGRAM [ARGUMENT...]
# A test named in qemu-skips.txt beside this file is not run: it is
# reported skipped with its reason, in GoogleTest's words, which ctest reads.
set -euo pipefail
qemu=$1 root=$2
shift 2
for arg in "$@"; do
  case $arg in
    --gtest_filter=*)
      name=${arg#--gtest_filter=}
      reason=$(awk -v name="$name" '$1 == name { $1 = ""; sub(/^ +/, ""); print; exit }' \
        "$(dirname "$0")/qemu-skips.txt")
      if [ -n "$reason" ]; then
        echo "[  SKIPPED ] $name: $reason"
        exit 0
      fi
      ;;
  esac
done
exec "$qemu" -L "$root" "$@"
