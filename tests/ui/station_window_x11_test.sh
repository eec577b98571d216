#!/usr/bin/env bash
# The station window as an operator meets it: on an X server (Xvfb) with a
# window manager (openbox), a virtual shift running, then closed from the
# keyboard (Alt+F4, driven with xdotool) while boards are being written.
# The window must fit a 1366x768 screen, end within seconds, and leave a log
# whose first line is the shift's and whose boards cut short are
# interrupted. A screenshot is left in OUT_DIR for a person to look at.
# Usage: station_window_x11_test.sh WINDOW IMAGE OUT_DIR
set -euo pipefail
usage="usage: station_window_x11_test.sh WINDOW IMAGE OUT_DIR"
window=$(realpath "${1:?$usage}")
image=$(realpath "${2:?$usage}")
out=$(realpath "${3:?$usage}")
fail() { echo "station window X11 test: $*" >&2; exit 1; }
for tool in Xvfb openbox xdotool xprop import jq; do
  command -v $tool >/dev/null || { echo "station window X11 test skipped: no $tool"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb gave no display"
export DISPLAY=:$(cat "$work/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
HOME=$work openbox >/dev/null 2>&1 &
pids+=($!)
# The window manager first, as on an operator's desktop: a window mapped
# before it took the screen may be left unmanaged and unshown.
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "openbox did not start"

log=$work/shift.jsonl
# Slow virtual boards: several are being written whenever the window closes.
XDG_CONFIG_HOME=$work "$window" --simulate --sim-shift 200 --sim-ports 8 --sim-delay 20 \
  --app "$image" --log "$log" >"$work/window.out" 2>&1 &
window_pid=$!
pids+=($window_pid)

# Looked for again and again: a search that meets a window as it is made or
# destroyed (Qt makes a few) fails with BadWindow.
id=""
for _ in $(seq 300); do
  id=$(xdotool search --onlyvisible --name "Tarvik Zoriv Voredir Station" 2>/dev/null | head -1) || true
  [ -n "$id" ] && break
  kill -0 $window_pid 2>/dev/null || fail "the window ended: $(cat "$work/window.out")"
  sleep 0.1
done
[ -n "$id" ] || fail "no station window within 30 s: $(cat "$work/window.out")"
# The shift's own line, then a first board.
for _ in $(seq 600); do
  [ -f "$log" ] && [ "$(wc -l <"$log")" -ge 2 ] && break
  kill -0 $window_pid 2>/dev/null || fail "the window ended: $(cat "$work/window.out")"
  sleep 0.1
done
[ "$(wc -l <"$log")" -ge 2 ] || fail "no board was written within 60 s"

eval "$(xdotool getwindowgeometry --shell "$id")"
[ "$WIDTH" -le 1366 ] && [ "$HEIGHT" -le 768 ] ||
  fail "the window is ${WIDTH}x${HEIGHT}: larger than a 1366x768 screen"
mkdir -p "$out"
import -window root "$out/station-window.png"

# Closed by the operator while boards are written.
xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
for _ in $(seq 200); do kill -0 $window_pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $window_pid 2>/dev/null; then fail "the window did not end within 20 s of its close"; fi
wait $window_pid || true

jq -e -s 'length >= 2' "$log" >/dev/null || fail "the log is not JSON lines: $(head -3 "$log")"
first=$(head -1 "$log" | jq -r .event)
[ "$first" = shift-start ] || fail "the log starts with '$first', not the shift's own line"
interrupted=$(jq -s '[.[] | select(.status == "interrupted")] | length' "$log")
[ "$interrupted" -ge 1 ] || fail "no board was recorded as interrupted: $(tail -3 "$log")"
passed=$(jq -s '[.[] | select(.status == "success")] | length' "$log")
others=$(jq -s '[.[] | select(.attempt and .status != "success" and .status != "interrupted")] | length' "$log")
[ "$others" -eq 0 ] || fail "boards failed on a virtual shift: $(jq -c 'select(.attempt and .status != "success")' "$log" | head -3)"
# Nothing is written after the window has gone.
lines=$(wc -l <"$log")
sleep 1
[ "$(wc -l <"$log")" -eq "$lines" ] || fail "the log grew after the window ended"
echo "station window X11 test: ${WIDTH}x${HEIGHT}, $passed passed, $interrupted interrupted at the close"
