#!/usr/bin/env bash
# Archives one corpus with kivano-zip and its peers in one sitting and prints, per tool, the
# median wall time, MB/s, archive size and peak memory, with the time ratio to kivano-zip.
# Every archive is checked with `unzip -t`. The tools run in an order that rotates each round,
# so a slow spell of a shared machine does not fall on one tool only.
#
# Usage: bench/compare.sh [ROUNDS]   (default 5)
#   KIVANO_ZIP      the kivano-zip to measure (default: build/kivano-zip of this checkout)
#   COMPARE_CORPUS  the corpus folder (default: a temporary one, built below and removed)
# The corpus is built from files of installed Debian packages: the 64 largest ELF programs and
# shared libraries below 1 MiB in /usr/bin and /usr/lib/x86_64-linux-gnu, and 3 MB of the
# licence and copyright texts in /usr/share.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
rounds="${1:-5}"
kivano_zip="${KIVANO_ZIP:-$here/../build/kivano-zip}"
for tool in "$kivano_zip" 7z unzip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 2; }
done
kivano_zip="$(cd "$(dirname "$kivano_zip")" && pwd)/$(basename "$kivano_zip")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
corpus="${COMPARE_CORPUS:-$work/corpus}"

if [ ! -d "$corpus" ]; then
  mkdir -p "$corpus/bin" "$corpus/text"
  count=0
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size -1024k -printf '%s %p\n' \
    | LC_ALL=C sort -k1,1rn -k2 | while read -r _ path; do
        [ "$count" -ge 64 ] && break
        [ "$(head -c 4 "$path" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
        name="$(basename "$path")"
        [ -e "$corpus/bin/$name" ] && continue
        cp "$path" "$corpus/bin/$name"
        count=$((count + 1))
      done
  find /usr/share/common-licenses /usr/share/doc -type f \
      \( -name copyright -o -path '*common-licenses*' \) -print0 \
    | sort -z | xargs -0 cat 2>/dev/null | head -c 3000000 > "$corpus/text/licences.txt" || true
fi

cd "$corpus"
mapfile -t files < <(find . -type f | sed 's#^\./##' | LC_ALL=C sort)
bytes="$(cat "${files[@]}" | wc -c)"
echo "corpus: ${#files[@]} files, $bytes bytes ($corpus); $rounds rounds; $(nproc) cores"

# kivano-zip gets -j only where it has the option.
if "$kivano_zip" --help 2>&1 | grep -q -- '-j'; then
  j1=(-j 1)
else
  j1=()
  echo "note: this kivano-zip has no -j; its two lines run the same command"
fi

names=("kivano-zip -j 1" "kivano-zip" "python zipfile -8" "7z -mx5" "7z -mx5 -mmt=1")
# Each tool is started by /usr/bin/time itself, so its peak memory is the tool's alone.
command_of() {  # index archive; sets cmd
  case "$1" in
    0) cmd=("$kivano_zip" "${j1[@]}" "$2" "${files[@]}") ;;
    1) cmd=("$kivano_zip" "$2" "${files[@]}") ;;
    2) cmd=(python3 -c "import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=8) as z:
    [z.write(p) for p in sys.argv[2:]]" "$2" "${files[@]}") ;;
    3) cmd=(7z a -bd -tzip -mx5 "$2" "${files[@]}") ;;
    4) cmd=(7z a -bd -tzip -mx5 -mmt=1 "$2" "${files[@]}") ;;
  esac
}

declare -A times memory sizes
for ((round = 0; round < rounds; round++)); do
  for ((k = 0; k < ${#names[@]}; k++)); do
    i=$(((k + round) % ${#names[@]}))
    archive="$work/out-$i.zip"
    rm -f "$archive"
    command_of "$i" "$archive"
    /usr/bin/time -f '%e %M' -o "$work/time" "${cmd[@]}" >/dev/null
    if ! unzip -tqq "$archive" >/dev/null; then
      echo "compare.sh: ${names[$i]} made an archive that unzip -t rejects" >&2
      exit 1
    fi
    read -r seconds kib < "$work/time"
    times[$i]+="$seconds "
    memory[$i]+="$kib "
    sizes[$i]="$(stat -c %s "$archive")"
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
base="$(echo "${times[1]}" | median)"
printf '\n%-20s %9s %8s %12s %10s %14s\n' tool "wall s" "MB/s" "archive" "peak MB" "× kivano-zip"
for ((i = 0; i < ${#names[@]}; i++)); do
  t="$(echo "${times[$i]}" | median)"
  m="$(echo "${memory[$i]}" | median)"
  awk -v n="${names[$i]}" -v t="$t" -v m="$m" -v s="${sizes[$i]}" -v b="$bytes" -v base="$base" \
    'BEGIN {printf "%-20s %9.2f %8.1f %12d %10.1f %13.2f×\n", n, t, b / t / 1e6, s, m / 1024, t / base}'
done
echo "(× kivano-zip: the tool's median wall time over kivano-zip's; above 1 means kivano-zip is faster)"
