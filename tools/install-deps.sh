#!/usr/bin/env bash
# Installs what the build and the tests need, where it is missing (Debian).
set -euo pipefail
need=()
lean=()  # installed without recommends
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
for extra in "$@"; do
  case "$extra" in
    benchmark) [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev) ;;
    fuzzer)
      command -v clang++ >/dev/null || need+=(clang)
      command -v clang++ >/dev/null && [ -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ] ||
        need+=(libclang-rt-dev)
      ;;
    windows)
      [ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
      command -v x86_64-w64-mingw32-g++-posix >/dev/null || lean+=(g++-mingw-w64-x86-64)
      command -v wine >/dev/null || lean+=(wine wine64)
      ;;
    *) command -v "$extra" >/dev/null || need+=("$extra") ;;
  esac
done
[ ${#need[@]} -eq 0 ] && [ ${#lean[@]} -eq 0 ] && exit 0
echo "installing: ${need[*]} ${lean[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
[ ${#need[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
[ ${#lean[@]} -eq 0 ] ||
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${lean[@]}" >/dev/null
