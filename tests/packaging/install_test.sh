#!/usr/bin/env bash
# The install tree: `cmake --install` into a fresh prefix gives exactly the listed files, whose
# desktop entry, AppStream file and manual pages pass their checkers, and whose three commands
# answer --version and --help. Then the installed program's first start with a fresh data folder
# makes the user's device and, driven by its keys as a user drives it, packs a sample from there
# that still runs; a second start keeps what the user changed. Nothing is ever written into the
# prefix. Runs under an X server of its own (xvfb-run, see CMakeLists.txt).
# Usage: install_test.sh BUILD_DIR VERSION DESKTOP_ID
set -euo pipefail
build="$1" version="$2" id="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/check_files.sh"
for tool in desktop-file-validate appstreamcli man file xdotool; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing (scripts/setup.sh installs it)"; exit 77; }
done
work="$(mktemp -d)"
program_pid=""
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
check_tree "$prefix" "$id" || fail "the install tree"

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx "Exec=kivano" "$prefix/share/applications/$id.desktop" || fail "Exec names the command"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" > "$work/as.log" ||
  { cat "$work/as.log"; fail "appstreamcli validate"; }
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null)"
  [ -z "$warnings" ] || fail "man warns about $page: $warnings"
done

for command in kivano kivano-zip kivano-restore; do
  out="$("$prefix/bin/$command" --version 2> "$work/err")" || fail "$command --version: exit $?"
  [ "$out" = "$command $version" ] || fail "$command --version said: $out"
  [ ! -s "$work/err" ] || fail "$command --version wrote to stderr"
  "$prefix/bin/$command" --help > "$work/help" 2> "$work/err" || fail "$command --help: exit $?"
  grep -q "^usage: $command" "$work/help" || fail "$command --help: $(head -1 "$work/help")"
  [ ! -s "$work/err" ] || fail "$command --help wrote to stderr"
done

# The first start: a fresh home and data folder, on the X server.
touch "$work/stamp"
sleep 0.01
export HOME="$work/home" XDG_DATA_HOME="$work/data"
unset KIVANO_ROOT QT_QPA_PLATFORM KIVANO_SCREEN
mkdir -p "$HOME"
device="$XDG_DATA_HOME/kivano"
sample="$device/Storage/Samples/ls.exe"
"$prefix/bin/kivano" 2> "$work/kivano.err" &
program_pid=$!
xdotool search --sync --name '^Kivano$' > /dev/null
sleep 0.5
key() { xdotool key "$1"; sleep 0.3; }
# 文件 → 添加文件; in the chooser \Storage (third), Samples (under ".."), ls.exe (fourth file).
key F1; key Down; key Return; sleep 0.6
key Down; key Down; key F1; key Down; key F1
for _ in 1 2 3 4; do key Down; done
key F1
# 菜单 → 选项 → 备份文件 off (the last item, above the first), then 菜单 → 开始.
key F2; key Down; key Return; key Up; key Return
[ -f "$device/Program Files/Kivano/installed.txt" ] || fail "the first start made no device"
before="$(stat -c %s "$sample")"
key F2; key Return
for _ in $(seq 100); do [ "$(stat -c %s "$sample")" -lt "$before" ] && break; sleep 0.1; done
after="$(stat -c %s "$sample")"
[ "$after" -lt "$before" ] || { cat "$work/kivano.err"; fail "ls.exe was not packed: $before -> $after bytes"; }
kill "$program_pid"
wait "$program_pid" 2> /dev/null || true
program_pid=""

[ "$(stat -c %a "$device")" = 700 ] || fail "the device folder is not private"
for folder in "My Documents" "Program Files/Kivano" Storage/Samples Temp Windows; do
  [ -d "$device/$folder" ] || fail "no folder $folder on the new device"
done
cmp "$prefix/libexec/kivano/upx.exe" "$device/Program Files/Kivano/upx.exe" || fail "the packer"
cmp "$prefix/libexec/kivano/tgetfile.dll" "$device/Windows/tgetfile.dll" || fail "the chooser kit"
cmp /usr/bin/cat "$device/Storage/Samples/cat.exe" || fail "the sample cat.exe"
"$sample" -d / > /dev/null || fail "the packed ls.exe does not run"
[ -z "$(find "$prefix" -newer "$work/stamp")" ] || fail "the program wrote into its prefix"

# A second start keeps the user's files: the packed sample, a file of the user's, a deleted
# sample; it puts back a deleted stand-in, which tells that it has looked.
echo "my own" > "$device/Storage/mine.exe"
rm "$device/Storage/Samples/cat.exe" "$device/Windows/tgetfile.dll"
QT_QPA_PLATFORM=offscreen "$prefix/bin/kivano" 2> "$work/kivano.err" &
program_pid=$!
for _ in $(seq 200); do [ -e "$device/Windows/tgetfile.dll" ] && break; sleep 0.05; done
sleep 0.3
kill "$program_pid"
wait "$program_pid" 2> /dev/null || true
program_pid=""
cmp "$prefix/libexec/kivano/tgetfile.dll" "$device/Windows/tgetfile.dll" || fail "the chooser kit"
[ "$(stat -c %s "$sample")" = "$after" ] || fail "the packed sample was replaced"
[ "$(cat "$device/Storage/mine.exe")" = "my own" ] || fail "the user's file changed"
[ ! -e "$device/Storage/Samples/cat.exe" ] || fail "a deleted sample came back"
[ -z "$(find "$prefix" -newer "$work/stamp")" ] || fail "the program wrote into its prefix"
echo "install tree, first and second start: fine"
