#!/usr/bin/env bash
# Starts the run script's VNC mode on the built program and checks that everything it starts
# listens on the loopback only, and that it all ends with the script.
# Usage: headless_vnc_test.sh RUN_SCRIPT PROGRAM. Exits 77 (skipped) where a tool is missing.
set -euo pipefail

run_script="$1" program="$2"
for tool in Xvfb x11vnc ss setsid pgrep; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done

log="$(mktemp)"
session=""
finish() {
  if [ -n "$session" ]; then kill -KILL -- "-$session" 2> /dev/null || true; fi
  rm -f "$log"
}
trap finish EXIT
fail() { echo "FAILED: $*"; echo "--- run script output:"; cat "$log"; exit 1; }

# A session of its own, so every process the script starts can be found (and ended) by it.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM KIVANO_HEADLESS=vnc KIVANO_PROGRAM="$program" \
  setsid "$run_script" > "$log" 2>&1 &
session=$!

port=""
for _ in $(seq 200); do
  port="$(sed -n 's/.*VNC viewer on localhost:\([0-9]*\).*/\1/p' "$log")"
  [ -n "$port" ] && break
  kill -0 "$session" 2> /dev/null || fail "the run script ended before the VNC server was up"
  sleep 0.05
done
[ -n "$port" ] || fail "no VNC port was announced"

# The program must be up too, so that whatever it might open is seen.
for _ in $(seq 200); do
  pgrep -s "$session" -f "$(basename "$program")" > /dev/null && break
  sleep 0.05
done
pgrep -s "$session" -f "$(basename "$program")" > /dev/null || fail "the program did not start"
sleep 1

pids=" $(pgrep -s "$session" | tr '\n' ' ') "
found_vnc=0
checked=0
while read -r _ _ _ _ local _ process; do
  owned=0
  for pid in $(grep -o 'pid=[0-9]*' <<< "$process" | cut -d= -f2); do
    [[ "$pids" == *" $pid "* ]] && owned=1
  done
  [ "$owned" = 1 ] || continue
  checked=$((checked + 1))
  address="${local%:*}"
  case "$address" in
    127.*|"[::1]"|"[::ffff:127."*) ;;
    *) fail "a process of the run script listens beyond the loopback: $local $process" ;;
  esac
  [ "${local##*:}" = "$port" ] && found_vnc=1
  echo "loopback only: $local $process"
done < <(ss -H -ltunp)
[ "$found_vnc" = 1 ] || fail "the announced port $port is not among the script's listeners ($checked seen)"

# Ending the script ends the program, the VNC server and the X server.
kill -TERM "$session"
for _ in $(seq 100); do
  pgrep -s "$session" | grep -vx "$session" > /dev/null || break
  sleep 0.05
done
left="$(pgrep -a -s "$session" | grep -v "^$session " || true)"
[ -z "$left" ] || fail "still running after the script ended: $left"
wait "$session" 2> /dev/null || true
session=""
echo "PASSED: $checked listener(s), all on the loopback; all ended with the script"
