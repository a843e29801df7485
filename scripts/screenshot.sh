#!/usr/bin/env bash
# Draws the phone screen offscreen into docs/: the list, the left popup with its highlight, the
# options popup nested in the right one, the summary box, and a finished run. Builds what it
# needs first.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja > /dev/null
cmake --build "$root/build" -j"$(nproc)" --target kivano_screenshot
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$root/build/tools/screenshot/kivano_screenshot" "$root/docs"
# A finished run: 20 programs packed by the stand-in (takes about 40 seconds).
cmake --build "$root/build" -j"$(nproc)" --target run_walkthrough
QT_QPA_PLATFORM=offscreen "$root/build/tests/run/run_walkthrough" "$root/docs/run_finished.png" 2>/dev/null
