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
  # Line tables are all a failing test's backtrace needs, and cost far less to compile than full
  # debug information; under the sanitizers -O1 keeps their reports exact and compiles faster still.
  opt=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
  [ "$variant" = build-asan ] && flags=(-DKIVANO_SANITIZE=ON) && select=(-LE e2e) \
    && opt=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
  echo "== $variant (${SECONDS} s in)"
  cmake -S "$root" -B "$root/$variant" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${opt[@]}" "${flags[@]}" > /dev/null
  cmake --build "$root/$variant" -j"$jobs"
  (cd "$root/$variant" && ctest -j"$jobs" --output-on-failure --timeout 300 "${select[@]}")
done

echo "== build-tsan, the threaded ZIP writer tests (${SECONDS} s in)"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DKIVANO_GUI=OFF -DKIVANO_THREAD_SANITIZE=ON > /dev/null
cmake --build "$root/build-tsan" -j"$jobs" --target kivano_zip_tests kivano-zip
# Without address randomisation where that may be turned off: this compiler's ThreadSanitizer
# cannot map its shadow memory on kernels that randomise with more bits.
norandom=()
setarch "$(uname -m)" -R true 2> /dev/null && norandom=(setarch "$(uname -m)" -R)
(cd "$root/build-tsan" && "${norandom[@]}" ctest -j"$jobs" --output-on-failure --timeout 600 \
  -R 'ParallelArchive|KivanoZip|WithTwoThreads')

echo "== deflate fuzzer (${SECONDS} s in)"
"$root/scripts/fuzz_zip.sh"
echo "== every test passed in ${SECONDS} s"
