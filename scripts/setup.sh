#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need (only those missing).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  liblzma-dev xz-utils libzstd-dev zstd    # the packer stand-in's compressors; xz and zstd for its benchmark
  qt6-base-dev fonts-wqy-zenhei            # the program: Qt 6 Widgets and a CJK font
  libgtest-dev libbenchmark-dev zlib1g-dev # tests and benchmarks
  python3 unzip p7zip-full clang           # archive readers, the fuzzer
  xvfb xauth                               # a virtual display when there is none
  x11vnc iproute2 procps                   # viewing it on the loopback, and its test
  qt6-base-private-dev                     # the accessibility tests switch Qt's reader flag on
  at-spi2-core dbus python3-pyatspi xdotool # reading the real window as a screen reader does
  dpkg-dev file man-db groff               # the Debian package and the install tree's checks
  desktop-file-utils appstream lintian     # the desktop entry, AppStream file and package checkers
  sqlite3 openssl                          # programs whose libraries the packed-library tests pack
  orca speech-dispatcher openbox           # hearing it through a real screen reader on a desktop
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
