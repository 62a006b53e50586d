#!/usr/bin/env bash
# Runs a test program under qemu-user, for ctest (CMAKE_CROSSCOMPILING_EMULATOR):
#   qemu-run.sh QEMU LIBRARY_ROOT PROGRAM [ARGUMENT...]
# KIT_QEMU_USER names the emulator to the test program, so that a test
# whose check qemu-user cannot show skips itself, with its reason.
set -euo pipefail
qemu=$1 root=$2
shift 2
export KIT_QEMU_USER=$qemu
exec "$qemu" -L "$root" "$@"
