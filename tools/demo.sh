#!/usr/bin/env bash
# Builds both programs and runs each on its sample: cmdmute on a copy of the
# sample command file, showing it before and after (^M is the CR of each
# CR LF, ^Z the end mark), and setup on a copy of the sample kit, saying
# what each exit status means.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/default"
echo "building cmdmute and setup in build/default (preset default)"
(cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default -j "$(nproc)" --target cmdmute setup >/dev/null)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/samples/startup.cmd" "$work/"
cp -r "$root/samples/kit" "$work/kit"
cd "$work"

echo
echo "--- startup.cmd before"
cat -v startup.cmd
echo
status=0
"$build/cmdmute/cmdmute" startup.cmd || status=$?
case $status in
  0) meaning="rewritten in place" ;;
  1) meaning="the file could not be replaced; the new text is in tmp.cmd" ;;
  24) meaning="tmp.cmd could not be created here" ;;
  255) meaning="the file could not be read, or reading, writing or a step of the replace failed" ;;
  *) meaning="see the table in README.md" ;;
esac
echo "--- cmdmute startup.cmd: exit status $status ($meaning)"
echo "--- startup.cmd after (> marks the lines that changed)"
cat -v "$root/samples/startup.cmd" | tr -d '\n' | sed 's/\^M/&\n/g' >before.txt
cat -v startup.cmd | tr -d '\n' | sed 's/\^M/&\n/g' >after.txt
paste -d '\n' before.txt after.txt | paste -d '\t' - - | while IFS=$'\t' read -r old new; do
  [ -z "$new" ] && continue
  if [ "$old" = "$new" ]; then echo "  $new"; else echo "> $new"; fi
done
rm -f before.txt after.txt
echo
cat <<'EOF'
    The start lines marked > got "REM " in front. Left alone: the line that
    already holds REM, "  KELVA START /REMOTE" (its /REMOTE holds "REM", so
    it counts as a comment already), and "Zandor Start" (mixed case is no
    start command). The end mark ^Z is gone.
EOF
if [ -e tmp.cmd ]; then echo "    tmp.cmd is left in the folder."; else echo "    No tmp.cmd is left."; fi

echo
echo "--- setup in the sample kit (COMSPEC unset: CMD.EXE is found in the current directory)"
cd "$work/kit"
status=0
env -u COMSPEC PATH=/usr/bin:/bin "$build/setup/setup" || status=$?
echo "--- setup: exit status $status"
case $status in
  3)
    echo "    This is the sample install's own result code, passed on: it ends with 3"
    echo "    on purpose, to show the code coming back. A real kit's install ends"
    echo "    with 0 when it succeeds."
    ;;
  99) echo "    The command processor was killed, or looking it up failed." ;;
  255) echo "    No command processor was found, or it could not be started." ;;
  *) echo "    The result code of the kit's install, passed on." ;;
esac
"$root/tools/windows-demo.sh"
