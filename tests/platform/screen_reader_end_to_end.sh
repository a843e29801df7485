#!/usr/bin/env bash
# Runs screen_reader_end_to_end.py on PROGRAM on a private session bus (where the accessibility
# bus starts on demand) and a virtual X server of its own. Exits 77 (skipped) where a tool is
# missing; the whole run is bounded, so a bus that never answers fails instead of hanging.
# Usage: screen_reader_end_to_end.sh PROGRAM
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
for tool in dbus-run-session xvfb-run xdotool timeout; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
# The system's Python has the reader's bindings; another one on the PATH may not.
python=""
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c "import pyatspi" 2> /dev/null; then python="$candidate"; break; fi
done
[ -n "$python" ] || { echo "SKIPPED: no python3 with pyatspi (python3-pyatspi)"; exit 77; }

exec timeout -k 5 60 dbus-run-session -- xvfb-run -a -s "-screen 0 640x480x24" \
  "$python" "$here/screen_reader_end_to_end.py" "$1"
