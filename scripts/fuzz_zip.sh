#!/usr/bin/env bash
# Builds the deflate encoder's libFuzzer target with clang in its own build folder and runs it for
# a bounded number of inputs (default 3000, pass another count as $1), and never longer than 45
# seconds. Inputs up to 70000 bytes, so the window slides; seeds are text, a program and a run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVANO_FUZZ_BUILD:-$root/build-fuzz}"
runs="${1:-3000}"

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKIVANO_GUI=OFF -DKIVANO_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build/configure.log"
cmake --build "$build" -j2 --target kivano_deflate_fuzzer > "$build/build.log" || {
  cat "$build/build.log"
  exit 1
}

seeds="$(mktemp -d)"
trap 'rm -rf "$seeds"' EXIT
{ printf '\0'; head -c 60000 "$root/zip/deflate/matcher.cpp"; } > "$seeds/text"
{ printf '\4'; head -c 69000 "$build/tests/zip/fuzz/kivano_deflate_fuzzer"; } > "$seeds/program"
{ printf '\1'; head -c 3000 /dev/zero; } > "$seeds/run"

"$build/tests/zip/fuzz/kivano_deflate_fuzzer" -runs="$runs" -max_len=70000 -max_total_time=45 -timeout=30 \
  -print_final_stats=1 "$seeds"
