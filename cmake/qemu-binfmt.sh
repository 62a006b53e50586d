#!/usr/bin/env bash
# Lets the kernel run programs of another processor through qemu-user, as
# the tests of a qemu build need (they start the programs they test):
#   cmake/qemu-binfmt.sh ARCH...     (aarch64, s390x, arm, mipsel, mips64el, ppc64le, riscv64; as root)
# Registers the handlers of Debian's qemu-user-binfmt where they are not
# registered yet, mounting binfmt_misc first where it is not mounted. The
# handlers are the whole machine's and stay until it restarts (or
# `echo -1 >/proc/sys/fs/binfmt_misc/qemu-ARCH`).
set -euo pipefail
misc=/proc/sys/fs/binfmt_misc
[ -e "$misc/register" ] || mount -t binfmt_misc binfmt_misc "$misc"
for arch in "$@"; do
  conf=/usr/lib/binfmt.d/qemu-$arch.conf
  [ -f "$conf" ] || { echo "qemu-binfmt.sh: no $conf (package qemu-user-binfmt)" >&2; exit 1; }
  if [ ! -e "$misc/qemu-$arch" ]; then
    grep -v '^#' "$conf" >"$misc/register"
  fi
  grep -qx enabled "$misc/qemu-$arch" || { echo "qemu-binfmt.sh: qemu-$arch is registered but disabled" >&2; exit 1; }
  echo "qemu-$arch: $(grep '^interpreter' "$misc/qemu-$arch")"
done
