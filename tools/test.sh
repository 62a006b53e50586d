#!/usr/bin/env bash
# Builds both programs and runs everything that checks them, stage by stage:
# the fuzzers for a bounded time, every test in a g++ build of the default
# type, in Release builds with g++ and with clang, and under AddressSanitizer
# and UndefinedBehaviorSanitizer, the other build types with both compilers
# (built only), the Windows build cross-compiled with mingw-w64 and tested
# under wine, the Linux builds for aarch64 and s390x (tests under qemu-user)
# and i686 (tests on this host), the Debian package linted, installed, used
# and removed again (as root only), the manual pages' lint, and one smoke
# run of the benchmarks (figures not judged). Every build is a preset of
# CMakePresets.json, so warnings are errors in each. CI runs exactly this.
#   tools/test.sh [--all-arches]
# --all-arches (or KIT_ALL_ARCHES=1) adds Debian's other release
# architectures, each a build with its tests under qemu-user: armel, armhf,
# mipsel, mips64el, ppc64el and riscv64.
#
# Each stage prints one line as it starts and one as it ends, with its time;
# its output goes to build/logs/NAME.log, of which the end is shown only if
# it fails. Stages run side by side, one for every three of JOBS cores
# (default: all of them), and the run ends with a summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
all_arches=${KIT_ALL_ARCHES:-0}
for arg in "$@"; do
  case $arg in
    --all-arches) all_arches=1 ;;
    *) echo "usage: tools/test.sh [--all-arches]" >&2; exit 2 ;;
  esac
done
extra_arches=(armel armhf mipsel mips64el ppc64el riscv64)
deps=(benchmark fuzzer clang manpages deb windows linux-cross acl fuse-images python3 strace perl sed)
[ "$all_arches" = 1 ] && deps+=(linux-cross-all)
"$root/tools/install-deps.sh" "${deps[@]}"

jobs=${JOBS:-$(nproc)}
slots=$((jobs / 3 > 0 ? jobs / 3 : 1))
build_jobs=$((jobs / slots))
logs="$root/build/logs"
rm -rf "$logs"
mkdir -p "$logs"

say() { { flock 9 && printf '%s\n' "$@"; } 9>"$logs/.print"; }

seconds_text() {
  local s=$1
  if [ "$s" -lt 60 ]; then echo "$s s"; else printf '%d min %02d s\n' $((s / 60)) $((s % 60)); fi
}

# Runs one stage in the current shell; see stage.
run_stage() {
  local name=$1 what=$2
  shift 2
  local log="$logs/$name.log" start=$SECONDS status=0
  export STAGE_LOG="$log" STAGE_NOTE="$logs/$name.note"
  : >"$STAGE_NOTE"
  say "== $name: $what"
  set +e
  (set -e; "$@") </dev/null >"$log" 2>&1
  status=$?
  set -e
  local took
  took=$(seconds_text $((SECONDS - start)))
  case $status in
    0) echo "ok $took" >"$logs/$name.result" ;;
    77) echo "skipped $took" >"$logs/$name.result" ;;
    *) echo "FAILED $took" >"$logs/$name.result" ;;
  esac
  if [ "$status" -eq 0 ] || [ "$status" -eq 77 ]; then
    local word=ok
    [ "$status" -eq 77 ] && word=skipped
    if [ -s "$STAGE_NOTE" ]; then
      say "== $name: $word ($took)" "$(cat "$STAGE_NOTE")"
    else
      say "== $name: $word ($took)"
    fi
  else
    say "== $name: FAILED with status $status ($took); the end of build/logs/$name.log:" \
      "$(tail -n 40 "$log")" "== (end of $name)"
  fi
}

# stage NAME WHAT COMMAND...: runs COMMAND as one stage, beside the others
# while there are free slots. COMMAND may leave a few lines for the end of
# the stage in $STAGE_NOTE, and ends with 77 to say it was skipped (why, in
# $STAGE_NOTE).
names=()
pids=()
set -m  # each stage in a process group of its own, so that it can be stopped whole
trap 'for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null; done; exit 130' INT TERM
stage() {
  names+=("$1")
  while :; do
    local alive=0 p
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=$((alive + 1)); done
    [ "$alive" -lt "$slots" ] && break
    wait -n || true
  done
  run_stage "$@" &
  pids+=($!)
}

# noted PATTERN COMMAND...: runs COMMAND and keeps the lines of the stage's
# log that match PATTERN (an extended regular expression) for its end.
noted() {
  local pattern=$1
  shift
  "$@"
  grep -E -- "$pattern" "$STAGE_LOG" >>"$STAGE_NOTE" || true
}

# The presets' builds and tests run this many jobs each (a test preset's
# own count of jobs goes before CTEST_PARALLEL_LEVEL, so ctest is given it
# where it runs on its own).
export CMAKE_BUILD_PARALLEL_LEVEL=$build_jobs CTEST_PARALLEL_LEVEL=$build_jobs

# workflow PRESET: the preset's workflow (configure, build, tests) in
# build/PRESET. ctest's closing lines are kept, so that they show for every
# build.
workflow() {
  noted '^[0-9]+% tests passed|^Total Test time' cmake --workflow --preset "$1"
}

# build_only PRESET...: these builds build, tests included; the tests
# themselves run in the builds above.
build_only() {
  local preset
  for preset in "$@"; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    echo "$preset: built" >>"$STAGE_NOTE"
  done
}

# The Windows programs, cross-built for one architecture (x64 or x86), their
# tests under wine, and the zip.
windows_build_and_test() {
  KIT_JOBS=$build_jobs noted '^[0-9]+% tests passed|^Total Test time|^windows .*\.zip' "$root/tools/windows-test.sh" "$1"
}

# A Linux build for another processor with Debian's cross compiler (the
# preset of that name), every test: under qemu-user, which needs the
# kernel's handler for the programs the tests start (registered here, as
# root), or straight on this host for i686.
cross_build_and_test() {
  local preset=$1 dir="$root/build/$1" toolchain qemu
  cmake --preset "$preset"
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  qemu=$(sed -n 's/^set(KIT_CROSS_QEMU qemu-\(.*\))$/\1/p' "$toolchain")
  if [ -n "$qemu" ] && [ ! -e "/proc/sys/fs/binfmt_misc/qemu-$qemu" ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "the tests start $preset programs, which needs the binfmt_misc handler: as root, cmake/qemu-binfmt.sh $qemu" >"$STAGE_NOTE"
      return 77
    fi
    "$root/cmake/qemu-binfmt.sh" "$qemu"
  fi
  cmake --build --preset "$preset"
  readelf -h "$dir/cmdmute/cmdmute" | grep -E '^ *(Class|Data|Machine):'
  if [ -n "$qemu" ]; then echo "tests run under qemu-$qemu"; else echo "tests run on this host"; fi
  grep -E '^CMAKE_BUILD_TYPE' "$dir/CMakeCache.txt" || true
  ctest --preset "$preset" -j "$build_jobs"
  # One line for the summary: the tests, the block scans chosen at
  # configure, the skips; each skip's reason goes to the log.
  local passed lanes skipped
  passed=$(grep -E '^[0-9]+% tests passed' "$STAGE_LOG" | tail -n 1)
  lanes=$(sed -n 's/^-- cmdmute block scans: //p' "$STAGE_LOG" | tail -n 1)
  skipped=$(grep -c '(Skipped)$' "$STAGE_LOG" || true)
  echo "$passed; $lanes block scans; $skipped skipped" >>"$STAGE_NOTE"
  grep -E '^Total Test time' "$STAGE_LOG" >>"$STAGE_NOTE" || true
  if [ "$skipped" -ne 0 ]; then
    echo "skipped, with their reasons (GTEST_SKIP in each test):"
    awk '/^\[ RUN      \] / { name = $4 } skip { print "  " name ": " $0; skip = 0 } /: Skipped$/ { skip = 1 }' \
      "$dir/Testing/Temporary/LastTest.log"
    echo "skipped, with their reasons: build/logs/${STAGE_LOG##*/}" >>"$STAGE_NOTE"
  fi
}

bench_smoke() {
  echo "figures not judged; all of it in build/logs/bench-smoke.log" >>"$STAGE_NOTE"
  # The preset's cache comes first, so that the script's build, which keeps
  # it, makes warnings errors too.
  cmake --preset bench
  noted '^ +(size|[0-9]+ MiB) |^setup starting' "$root/tools/bench.sh" --smoke
}

# Every manual page lints clean with mandoc and with groff, carries the
# project's version, and renders through man.
check_manpages() {
  local version page out
  version=$(sed -nE 's/^ *VERSION ([0-9.]+)$/\1/p' "$root/CMakeLists.txt")
  for page in "$root"/man/*.1; do
    out=$({ mandoc -Tlint -Wstyle "$page" && groff -man -ww -z "$page"; } 2>&1 || echo "(lint failed)")
    if [ -n "$out" ]; then
      echo "$out"
      return 1
    fi
    grep -q "^\.TH .* \"cmdkit $version\"" "$page" || { echo "${page##*/}: .TH does not say cmdkit $version"; return 1; }
    MANWIDTH=80 man -l -P cat "$page" >"$logs/${page##*/}.txt"
    grep -q '^EXIT STATUS' "$logs/${page##*/}.txt"
    echo "${page##*/}: lint clean; rendered in build/logs/${page##*/}.txt ($(wc -l <"$logs/${page##*/}.txt") lines)" >>"$STAGE_NOTE"
  done
}

# expect WHAT COMMAND...: COMMAND must succeed, else the stage fails saying WHAT.
expect() {
  local what=$1
  shift
  "$@" || { echo "expected: $what"; return 1; }
}

# dpkg ARG...: dpkg, waiting up to two minutes while another package tool
# holds dpkg's lock.
dpkg_waiting() {
  local _ out
  for _ in $(seq 24); do
    if out=$(dpkg "$@" 2>&1); then
      echo "$out"
      return 0
    fi
    echo "$out"
    case $out in *lock*) sleep 5 ;; *) return 1 ;; esac
  done
  return 1
}

# lintian on the package: no error and no warning (pedantic and
# informational tags are shown, and noted); the programs load the C library
# and its loader only. lintian needs no privilege, so it runs as nobody
# where there is one, on a copy that nobody may read.
lint_deb() {
  local deb=$1 work out status=0 program needed
  work=$(mktemp -d)
  chmod 755 "$work"
  cp "$deb" "$work/package.deb"
  chmod 644 "$work/package.deb"
  local as=()
  [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  out=$(cd "$work" && "${as[@]}" env HOME="$work" lintian --display-info --pedantic --fail-on error,warning package.deb 2>&1) ||
    status=$?
  echo "lintian: ${out:-no tags}"
  if [ "$status" -ne 0 ] || grep -qE '^[EW]: ' <<<"$out"; then
    rm -rf "$work"
    echo "expected: lintian reports no error and no warning"
    return 1
  fi
  echo "lintian: $( [ -n "$out" ] && echo "$(grep -c . <<<"$out") tag(s), no error or warning" || echo "clean, pedantic and informational tags included")" >>"$STAGE_NOTE"
  dpkg-deb -x "$work/package.deb" "$work/root"
  for program in cmdmute setup; do
    needed=$(readelf -d "$work/root/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
    echo "$program needs: $needed"
    expect "$program loads the C library and its loader only" grep -qxE '(ld-linux[^ ]* |libc\.so\.6 )+' <<<"$needed"
  done
  echo "both programs load libc.so.6 (and its loader) only" >>"$STAGE_NOTE"
  rm -rf "$work"
}

# The Debian package: built with cpack, installed with dpkg, both programs
# run from PATH on copies of the samples, the manual page read back, the
# package removed, and nothing of it left.
check_deb() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "installing a package needs root; run tools/test.sh as root for this stage" >"$STAGE_NOTE"
    return 77
  fi
  local dir="$root/build/deb" mark="$root/build/deb/installed-by-test"
  # Built with the flags that Debian builds its own packages with, hardening
  # included (read at the folder's first configure).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  rm -f "$dir"/cmdkit_*.deb
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake --workflow --preset deb
  local deb
  deb=$(echo "$dir"/cmdkit_*.deb)
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
  lint_deb "$deb"
  # One check of the package at a time on this machine: other test runs
  # (of other clones) wait here.
  exec 8>/run/lock/cmdkit-package-check
  echo "waiting for the package check lock"
  flock 8
  # A package left by a run of this stage that was stopped halfway is ours
  # to remove; any other installed cmdkit is the user's own.
  if dpkg-query -W -f='${Status}\n' cmdkit 2>/dev/null | grep -q ' installed$'; then
    if [ ! -e "$mark" ]; then
      echo "a cmdkit package is installed already; this stage would replace and remove it: dpkg -r cmdkit first"
      return 1
    fi
    dpkg_waiting -r cmdkit
  fi
  local files
  files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$')
  touch "$mark"
  trap 'dpkg -r cmdkit >/dev/null 2>&1 || true; rm -f "$mark"' EXIT
  dpkg_waiting -i "$deb"
  dpkg -L cmdkit

  local work status=0
  work=$(mktemp -d)
  cp "$root/samples/startup.cmd" "$work/startup.cmd"
  cp "$root/samples/startup.cmd" "$work/expected.cmd"
  cp -r "$root/samples/kit" "$work/kit"
  expect "cmdmute and setup come from the package" \
    test "$(command -v cmdmute) $(command -v setup)" = "/usr/bin/cmdmute /usr/bin/setup"
  (cd "$work" && cmdmute startup.cmd)
  (cd "$work" && "$dir/cmdmute/cmdmute" expected.cmd)
  expect "the installed cmdmute rewrites the sample as the built one does" cmp "$work/startup.cmd" "$work/expected.cmd"
  expect "the sample's start lines are commented out" grep -q '^REM call kelva start /q' "$work/startup.cmd"
  expect "no tmp.cmd is left" test ! -e "$work/tmp.cmd"
  (cd "$work/kit" && env -u COMSPEC setup >"$work/setup.out") || status=$?
  cat "$work/setup.out"
  expect "setup ends with the sample kit's result code 3" test "$status" -eq 3
  expect "setup ran the sample kit's install" grep -q '^install: started by' "$work/setup.out"
  expect "man finds cmdmute(1)" test "$(man -w cmdmute)" = /usr/share/man/man1/cmdmute.1.gz
  expect "man finds setup(1)" test "$(man -w 1 setup)" = /usr/share/man/man1/setup.1.gz
  man -P cat cmdmute >"$work/man.txt"
  cat "$work/man.txt"
  expect "man cmdmute shows the page" grep -q '^EXIT STATUS' "$work/man.txt"
  rm -rf "$work"

  dpkg_waiting -r cmdkit
  trap - EXIT
  rm -f "$mark"
  local f left=0
  if dpkg-query -W -f='${Status}\n' cmdkit 2>/dev/null | grep -q ' installed$'; then
    echo "cmdkit is still installed"
    left=1
  fi
  for f in $files /usr/share/doc/cmdkit /var/lib/dpkg/info/cmdkit.list /var/lib/dpkg/info/cmdkit.md5sums; do
    if [ -e "$f" ]; then
      echo "left behind: $f"
      left=1
    fi
  done
  if man -w cmdmute >/dev/null 2>&1; then
    echo "man still finds cmdmute"
    left=1
  fi
  expect "nothing of the package is left" test "$left" -eq 0
  echo "${deb##*/}: installed, both programs run from PATH on the samples, man cmdmute read, removed without a trace" >>"$STAGE_NOTE"
}

started=$SECONDS
say "tools/test.sh: $slots stage(s) at a time, $build_jobs build jobs each; logs in build/logs"
stage fuzzers "libFuzzer with ASan and UBSan, ${FUZZ_SECONDS:-60} s each" noted '^fuzz_' "$root/tools/fuzz.sh"
stage sanitize "preset sanitize (g++ with ASan and UBSan): build and tests" workflow sanitize
stage clang-release "preset clang-release: build and tests" workflow clang-release
stage gcc-release "preset release (g++): build and tests" workflow release
stage gcc "preset default (g++, RelWithDebInfo): build and tests" workflow default
stage gcc-types "presets debug and minsizerel (g++): build" build_only debug minsizerel
stage clang-types "presets clang-debug, clang-minsizerel and clang-default: build" \
  build_only clang-debug clang-minsizerel clang-default
stage windows "preset windows-x64: mingw-w64 build, tests under wine, zip" windows_build_and_test x64
stage windows-x86 "preset windows-x86: mingw-w64 build, tests under wine's 32-bit side, zip" windows_build_and_test x86
stage cross-aarch64 "preset aarch64: cross build (NEON), tests under qemu-user" cross_build_and_test aarch64
stage cross-s390x "preset s390x: cross build (big-endian), tests under qemu-user" cross_build_and_test s390x
stage cross-i686 "preset i686: cross build (32-bit), tests on this host" cross_build_and_test i686
if [ "$all_arches" = 1 ]; then
  for arch in "${extra_arches[@]}"; do
    stage "cross-$arch" "preset $arch: cross build, tests under qemu-user" cross_build_and_test "$arch"
  done
fi
stage deb "Debian package: cpack, lintian, dpkg -i, use, dpkg -r" check_deb
stage manpages "manual pages: mandoc and groff lint, man -l" check_manpages
stage bench-smoke "benchmark smoke run" bench_smoke
wait

failed=0
say "" "== summary ($(seconds_text $((SECONDS - started))) in all)"
for name in "${names[@]}"; do
  result="FAILED (no result)"
  [ -f "$logs/$name.result" ] && result=$(cat "$logs/$name.result")
  note=$(head -n 1 "$logs/$name.note" 2>/dev/null || true)
  case $result in ok* | skipped*) ;; *) failed=$((failed + 1)) note="see build/logs/$name.log" ;; esac
  printf '%-8s %-14s %-10s %s\n' "${result%% *}" "$name" "${result#* }" "$note" | sed 's/ *$//'
done
if [ "$failed" -gt 0 ]; then
  echo "$failed stage(s) failed; their logs are in build/logs"
  exit 1
fi
