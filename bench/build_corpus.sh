#!/usr/bin/env bash
# Builds the benchmark corpus: Windows PE files from Debian's MinGW-w64 runtime packages, ELF
# programs and libraries of this machine, some plain text, and for the packer stand-in a few
# hundred programs and a few hundred shared libraries of this machine. Usage: build_corpus.sh [DIR]
# (default bench/corpus beside this script). Needs apt-get download and dpkg-deb.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/corpus}"
mkdir -p "$out/pe" "$out/elf" "$out/text" "$out/programs" "$out/libraries"
work="$(mktemp -d)"
chmod 755 "$work"  # apt-get hands the download to its own unprivileged user
trap 'rm -rf "$work"' EXIT

# Windows PE images (DLLs of the MinGW-w64 GCC runtime, 32- and 64-bit).
if [ -z "$(ls -A "$out/pe")" ]; then
  (cd "$work" && apt-get download -q gcc-mingw-w64-x86-64-posix-runtime \
      gcc-mingw-w64-i686-posix-runtime >/dev/null)
  for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/x"; done
  for name in libgfortran-5.dll libgomp-1.dll libquadmath-0.dll libgnarl-12.dll \
              libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libobjc-4.dll; do
    find "$work/x" -name "$name" | while read -r dll; do
      arch="$(echo "$dll" | sed -E 's#.*/gcc/([^-/]+)-.*#\1#')"
      cp "$dll" "$out/pe/$arch-$name"
    done
  done
fi

# ELF files of this machine: the largest programs and libraries below 4 MB each, 20 MB in all.
if [ -z "$(ls -A "$out/elf")" ]; then
  total=0
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size -4096k -printf '%s %p\n' \
    | sort -rn | while read -r size path; do
      [ "$total" -ge 20000000 ] && break
      head -c 4 "$path" | grep -q 'ELF' || continue
      cp "$path" "$out/elf/$(basename "$path")"
      total=$((total + size))
    done
fi

# Text: the licence and copyright texts that Debian installs, about 3 MB in one file.
if [ -z "$(ls -A "$out/text")" ]; then
  find /usr/share/common-licenses /usr/share/doc -type f \( -name 'copyright' -o -path '*common-licenses*' \) \
    -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 3000000 > "$out/text/licences.txt" || true
fi

# Programs for the packer: the first 300 ELF files by name of /usr/bin and /usr/sbin below 1 MiB,
# neither setuid nor setgid (the packer refuses those).
if [ -z "$(ls -A "$out/programs")" ]; then
  count=0
  find /usr/bin /usr/sbin -maxdepth 1 -type f -size -1024k ! -perm /6000 | sort | while read -r path; do
    [ "$count" -ge 300 ] && break
    head -c 4 "$path" | grep -q 'ELF' || continue
    [ -e "$out/programs/$(basename "$path")" ] && continue
    cp "$path" "$out/programs/$(basename "$path")"
    count=$((count + 1))
  done
fi

# Shared libraries for the packer: the first 300 ELF files by name of /usr/lib/x86_64-linux-gnu
# named *.so* below 4 MiB (links left out: each library once).
if [ -z "$(ls -A "$out/libraries")" ]; then
  count=0
  find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size -4096k | sort | while read -r path; do
    [ "$count" -ge 300 ] && break
    head -c 4 "$path" | grep -q 'ELF' || continue
    cp "$path" "$out/libraries/$(basename "$path")"
    count=$((count + 1))
  done
fi

du -sh "$out"/pe "$out"/elf "$out"/text "$out"/programs "$out"/libraries
