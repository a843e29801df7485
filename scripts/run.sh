#!/usr/bin/env bash
# Sets up, builds and starts Kivano on its emulated device (build/device/).
# Without a display it starts on a virtual X server when xvfb-run is there and
# KIVANO_HEADLESS=xvfb is set; otherwise the program says how to view it (Qt's VNC platform).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j"$(nproc)" --target kivano kivano_upx kivano_tgetfile

program="$root/build/device/Program Files/Kivano/Kivano.exe"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ] && [ "${KIVANO_HEADLESS:-}" = "xvfb" ]; then
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
