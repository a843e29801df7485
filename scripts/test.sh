#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, an AddressSanitizer and
# UndefinedBehaviorSanitizer build, the ZIP writer's threaded tests under ThreadSanitizer, and a
# bounded run of the deflate fuzzer.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/setup.sh"

for variant in build build-asan; do
  flags=()
  select=()
  # The end-to-end tests (labelled e2e) spend their time in outside programs — the screen reader,
  # the packaging tools, the system's loader on real libraries — that the sanitizers do not see
  # into; the normal build runs them, the sanitizer build runs everything else.
  [ "$variant" = build-asan ] && flags=(-DKIVANO_SANITIZE=ON) && select=(-LE e2e)
  echo "== $variant"
  cmake -S "$root" -B "$root/$variant" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" > /dev/null
  cmake --build "$root/$variant" -j"$jobs"
  (cd "$root/$variant" && ctest -j"$jobs" --output-on-failure --timeout 300 "${select[@]}")
done

echo "== build-tsan (threaded ZIP writer tests)"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIVANO_GUI=OFF -DKIVANO_THREAD_SANITIZE=ON > /dev/null
cmake --build "$root/build-tsan" -j"$jobs" --target kivano_zip_tests kivano-zip
# Without address randomisation where that may be turned off: this compiler's ThreadSanitizer
# cannot map its shadow memory on kernels that randomise with more bits.
norandom=()
setarch "$(uname -m)" -R true 2> /dev/null && norandom=(setarch "$(uname -m)" -R)
(cd "$root/build-tsan" && "${norandom[@]}" ctest -j"$jobs" --output-on-failure --timeout 600 \
  -R 'ParallelArchive|KivanoZip|WithTwoThreads')

echo "== deflate fuzzer"
"$root/scripts/fuzz_zip.sh"
