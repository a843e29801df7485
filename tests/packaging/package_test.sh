#!/usr/bin/env bash
# The Debian package: cpack makes it from the build; it holds exactly the listed files under
# /usr, owned by root, its programs stripped; its Depends come from the binaries' libraries; apt
# could install it here. With KIVANO_LINTIAN=1, lintian reports no error or warning too (it takes
# longer than everything else together, so it is asked for by hand).
# Usage: package_test.sh BUILD_DIR VERSION DESKTOP_ID
set -euo pipefail
build="$1" version="$2" id="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/check_files.sh"
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing (scripts/setup.sh installs it)"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/out/kivano_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$work/out")"

dpkg-deb -x "$deb" "$work/root"
check_tree "$work/root/usr" "$id" || fail "the package's files"
owners="$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)"
[ "$owners" = "root/root" ] || fail "owners: $owners"
for program in bin/kivano bin/kivano-zip bin/kivano-restore libexec/kivano/upx.exe libexec/kivano/tgetfile.dll; do
  file -b "$work/root/usr/$program" | grep -q ", stripped" || fail "$program is not stripped"
done

depends="$(dpkg-deb -f "$deb" Depends)"
for need in "libqt6widgets6 (>=" "libc6 (>=" "libstdc++6 (>=" "zlib1g (>=" qt6-qpa-plugins fonts-wqy-zenhei; do
  [[ "$depends" == *"$need"* ]] || fail "Depends lacks $need: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
# Nothing to run at install: no maintainer scripts.
dpkg-deb -e "$deb" "$work/control"
[ -z "$(ls "$work/control" | grep -v -e '^control$' -e '^md5sums$')" ] || fail "maintainer scripts: $(ls "$work/control")"

apt-get install --simulate --no-install-recommends "$deb" > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt could not install it"; }

if [ "${KIVANO_LINTIAN:-}" = 1 ]; then
  lintian --fail-on error,warning "$deb" > "$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian"; }
fi
echo "package: fine ($(stat -c %s "$deb") bytes; Depends: $depends)"
