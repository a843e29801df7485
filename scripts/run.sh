#!/usr/bin/env bash
# Sets up, builds and starts Kivano on its emulated device (build/device/).
# Without a display: KIVANO_HEADLESS=vnc starts it on a virtual X server shown by a VNC server
# that listens on 127.0.0.1 only (reach it from elsewhere through an ssh tunnel);
# KIVANO_HEADLESS=xvfb starts it on a virtual X server nobody sees. KIVANO_PROGRAM names an
# already-built Kivano.exe to start instead of setting up and building (the tests use it).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
program="${KIVANO_PROGRAM:-}"
if [ -z "$program" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  cmake --build "$root/build" -j"$(nproc)" --target kivano kivano_upx kivano_tgetfile
  program="$root/build/device/Program Files/Kivano/Kivano.exe"
fi

if [ "${KIVANO_HEADLESS:-}" = "vnc" ]; then
  for tool in Xvfb x11vnc; do
    command -v "$tool" > /dev/null || { echo "run.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  done
  work="$(mktemp -d)"
  x_pid="" vnc_pid="" program_pid=""
  # The X server and the VNC server live only as long as the program does.
  cleanup() {
    for pid in $program_pid $vnc_pid $x_pid; do kill "$pid" 2> /dev/null || true; done
    for pid in $program_pid $vnc_pid $x_pid; do wait "$pid" 2> /dev/null || true; done
    rm -rf "$work"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP

  # -displayfd lets the X server pick a free display itself; no TCP, only its local socket.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 400x400x24 3> "$work/display" 2> "$work/xvfb.log" &
  x_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  display=":$(tr -dc 0-9 < "$work/display")"
  [ "$display" != ":" ] || { echo "run.sh: the virtual X server did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }

  # -localhost binds the VNC port to the loopback only: no password is asked, so nobody on the
  # network may reach it. -autoport takes the first free port from 5900 on.
  # The output file exists before the server starts: the shell creates it only in the child,
  # and reading a file not there yet would end this script (set -e).
  : > "$work/vnc.out"
  x11vnc -localhost -nopw -forever -shared -quiet -display "$display" -autoport 5900 \
    >> "$work/vnc.out" 2> "$work/vnc.log" &
  vnc_pid=$!
  port=""
  for _ in $(seq 200); do
    port="$(sed -n 's/^PORT=\([0-9]*\)$/\1/p' "$work/vnc.out")"
    [ -n "$port" ] && break
    kill -0 "$vnc_pid" 2> /dev/null || break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "run.sh: the VNC server did not start:" >&2; cat "$work/vnc.log" >&2; exit 1; }
  echo "Kivano: open a VNC viewer on localhost:$port (it listens on 127.0.0.1 only)."
  echo "        From another machine, tunnel it: ssh -L $port:localhost:$port $(id -un)@$(hostname),"
  echo "        then a viewer there on localhost:$port."

  DISPLAY="$display" QT_QPA_PLATFORM=xcb "$program" "$@" &
  program_pid=$!
  status=0
  wait "$program_pid" || status=$?
  program_pid=""
  exit "$status"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ] && [ "${KIVANO_HEADLESS:-}" = "xvfb" ]; then
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
