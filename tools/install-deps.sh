#!/usr/bin/env bash
# Installs what the build and the tests need, where it is missing (Debian).
#   tools/install-deps.sh [EXTRA...]
# Always: cmake, g++, make, GoogleTest. Extras: benchmark (Google Benchmark),
# fuzzer (clang with its libFuzzer runtime), clang, manpages (mandoc, man),
# acl (setfacl, for the test that an ACL is kept), fuse-images (ntfs-3g,
# dosfstools and fusefat, for the whole runs on NTFS and FAT images),
# deb (dpkg-dev for cpack's dependency list, lintian), linux-cross (Debian's
# cross compilers for aarch64, s390x and i686, qemu-user with its
# binfmt_misc handlers, GoogleTest's sources, all without recommends),
# linux-cross-all (the same for Debian's other release architectures:
# armel, armhf, mipsel, mips64el, ppc64el and riscv64),
# windows (mingw-w64 for x86_64 and i686, wine with its 32-bit side
# wine32:i386, and GoogleTest's sources; the cross tools without
# recommends), or any command,
# by the package of the same name. As root it runs apt-get, otherwise sudo apt-get; without
# either it prints the apt-get line to run and fails.
set -euo pipefail
need=()
lean=()  # installed without recommends
add_i386=0
want() { for p in "$@"; do [[ " ${need[*]} " == *" $p "* ]] || need+=("$p"); done; }
want_lean() { for p in "$@"; do [[ " ${lean[*]} " == *" $p "* ]] || lean+=("$p"); done; }
command -v cmake >/dev/null || want cmake
command -v g++ >/dev/null || want g++
command -v make >/dev/null || want make
[ -f /usr/include/gtest/gtest.h ] || want libgtest-dev
for extra in "$@"; do
  case "$extra" in
    benchmark) [ -f /usr/include/benchmark/benchmark.h ] || want libbenchmark-dev ;;
    fuzzer)
      command -v clang++ >/dev/null || want clang
      if ! command -v clang++ >/dev/null || [ ! -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
        want libclang-rt-dev
      fi
      ;;
    clang) command -v clang++ >/dev/null || want clang ;;
    manpages)
      command -v mandoc >/dev/null || want mandoc
      command -v man >/dev/null || want man-db
      ;;
    deb)
      command -v dpkg-shlibdeps >/dev/null || want dpkg-dev
      command -v lintian >/dev/null || want_lean lintian
      ;;
    acl) command -v setfacl >/dev/null || want acl ;;
    fuse-images)
      command -v ntfs-3g >/dev/null && command -v mkfs.ntfs >/dev/null || want ntfs-3g
      command -v mkfs.vfat >/dev/null || want dosfstools
      command -v fusefat >/dev/null || want fusefat
      ;;
    linux-cross)
      [ -f /usr/src/googletest/CMakeLists.txt ] || want googletest
      for triple in aarch64-linux-gnu s390x-linux-gnu i686-linux-gnu; do
        command -v "$triple-g++" >/dev/null || want_lean "g++-$triple"
      done
      command -v qemu-aarch64 >/dev/null && command -v qemu-s390x >/dev/null || want_lean qemu-user
      [ -x /usr/libexec/qemu-binfmt/aarch64-binfmt-P ] || want_lean qemu-user-binfmt
      ;;
    linux-cross-all)
      [ -f /usr/src/googletest/CMakeLists.txt ] || want googletest
      for triple in arm-linux-gnueabi arm-linux-gnueabihf mipsel-linux-gnu mips64el-linux-gnuabi64 \
        powerpc64le-linux-gnu riscv64-linux-gnu; do
        command -v "$triple-g++" >/dev/null || want_lean "g++-$triple"
      done
      for qemu in arm mipsel mips64el ppc64le riscv64; do
        command -v "qemu-$qemu" >/dev/null || want_lean qemu-user
      done
      [ -x /usr/libexec/qemu-binfmt/riscv64-binfmt-P ] || want_lean qemu-user-binfmt
      ;;
    windows)
      [ -f /usr/src/googletest/CMakeLists.txt ] || want googletest
      command -v x86_64-w64-mingw32-g++-posix >/dev/null || want_lean g++-mingw-w64-x86-64
      command -v wine >/dev/null || want_lean wine wine64
      # The x86 build: its compilers, and wine's 32-bit side, which comes
      # from the i386 architecture.
      command -v i686-w64-mingw32-g++-posix >/dev/null || want_lean g++-mingw-w64-i686-posix
      if ! dpkg-query -W -f='${Status}\n' wine32:i386 2>/dev/null | grep -q ' installed$'; then
        want_lean wine32:i386
        dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1
      fi
      ;;
    *) command -v "$extra" >/dev/null || want "$extra" ;;
  esac
done
[ ${#need[@]} -eq 0 ] && [ ${#lean[@]} -eq 0 ] && exit 0

lines=()
[ ${#need[@]} -eq 0 ] || lines+=("apt-get install -y ${need[*]}")
[ ${#lean[@]} -eq 0 ] || lines+=("apt-get install -y --no-install-recommends ${lean[*]}")
line=$(printf '%s && ' "${lines[@]}")
line=${line% && }
[ "$add_i386" -eq 0 ] || line="dpkg --add-architecture i386 && apt-get update && $line"
all=("${need[@]}" "${lean[@]}")
missing="${all[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "tools/install-deps.sh: missing $missing; as root, run: $line" >&2
  exit 1
fi
echo "installing: $missing" >&2
if [ "$add_i386" -eq 1 ] && ! "${sudo[@]}" dpkg --add-architecture i386; then
  echo "tools/install-deps.sh: could not add the i386 architecture; as root, run: $line" >&2
  exit 1
fi
if ! "${sudo[@]}" apt-get update -qq ||
  { [ ${#need[@]} -gt 0 ] &&
    ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null; } ||
  { [ ${#lean[@]} -gt 0 ] &&
    ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${lean[@]}" >/dev/null; }; then
  echo "tools/install-deps.sh: could not install $missing; as root, run: apt-get update && $line" >&2
  exit 1
fi
