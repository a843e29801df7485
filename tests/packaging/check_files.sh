# Sourced by the packaging tests: checks a tree against installed_files.txt.
# check_tree PREFIX_FOLDER ID: every listed file is there with its mode and kind, and nothing
# else is; prints one line per difference and returns 1 when there was one.
check_tree() {
  local prefix="$1" id="$2" table failed=0 path mode kind actual
  table="$(dirname "${BASH_SOURCE[0]}")/installed_files.txt"
  local expected actual_list
  expected="$(grep -v '^#' "$table" | awk 'NF {print $1}' | sed "s/@ID@/$id/g" | sort)"
  actual_list="$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)"
  if [ "$expected" != "$actual_list" ]; then
    echo "files differ from the table (< expected, > installed):"
    diff <(echo "$expected") <(echo "$actual_list") || true
    failed=1
  fi
  while read -r path mode kind; do
    [ -z "$path" ] || [ "${path:0:1}" = "#" ] && continue
    path="$prefix/${path//@ID@/$id}"
    [ -f "$path" ] && [ ! -L "$path" ] || { echo "not a regular file: $path"; failed=1; continue; }
    actual="$(stat -c %a "$path")"
    [ "$actual" = "$mode" ] || { echo "mode $actual, expected $mode: $path"; failed=1; }
    file -b "$path" | grep -Eq "^$kind" || { echo "kind $(file -b "$path"), expected $kind: $path"; failed=1; }
  done < "$table"
  return $failed
}
