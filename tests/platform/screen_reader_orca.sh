#!/usr/bin/env bash
# Runs screen_reader_orca.py on PROGRAM on a private session bus and a virtual X server of its own,
# where it starts a window manager, a speech server and the screen reader Orca. Exits 77 (skipped)
# where one of them is not installed; the whole run is bounded.
# Usage: screen_reader_orca.sh PROGRAM TGETFILE UPX
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
for tool in dbus-run-session xvfb-run xdotool timeout orca speech-dispatcher openbox; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
# Orca runs on the system's Python, with its own modules and the reader's bindings.
/usr/bin/python3 -c "import orca, pyatspi" 2> /dev/null \
  || { echo "SKIPPED: the system's python3 lacks orca or pyatspi"; exit 77; }

exec timeout -k 5 150 dbus-run-session -- xvfb-run -a -s "-screen 0 640x480x24" \
  /usr/bin/python3 "$here/screen_reader_orca.py" "$@"
