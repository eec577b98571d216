#!/usr/bin/env bash
# The station window's program as a service manager or a shell ends it: on a
# virtual shift it keeps its window open at the shift's end, and SIGTERM
# closes it as a close does; SIGTERM mid-write records the boards being
# written as interrupted. A refused command line never opens the window.
# Usage: station_program_test.sh PROGRAM SAMPLE
set -uo pipefail
program=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# count FILE STATUS: the attempts of FILE with STATUS.
count() {
  local n
  n=$(grep -c "\"status\":\"$2\"" "$1" 2>/dev/null)
  echo "${n:-0}"
}

# wait_for TEST...: until the command succeeds, at most 60 s; false after that.
wait_for() {
  local tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || return 1
    sleep 0.1
  done
}

# ends STATUS PID: PID ends within 20 s of SIGTERM, with STATUS.
ends() {
  local expected=$1 pid=$2
  kill -TERM "$pid"
  local tries=0
  while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -ge 200 ]; then
      fail "still running 20 s after SIGTERM"
      kill -KILL "$pid"
      break
    fi
    sleep 0.1
  done
  wait "$pid"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "ended with $status after SIGTERM, not $expected"
}

# A whole virtual shift: 8 boards passed; the window is still open after it.
log=$work/shift.jsonl
"$program" --simulate --sim-shift 8 --sim-ports 4 --app "$sample" --log "$log" \
  >"$work/out" 2>"$work/err" &
pid=$!
has_passed() { [ "$(count "$log" success)" -ge "$1" ]; }
wait_for has_passed 8 || fail "the shift did not pass 8 boards: $(cat "$log" 2>/dev/null)"
kill -0 "$pid" 2>/dev/null || fail "the window closed by itself at the shift's end"
ends 0 "$pid"
[ "$(count "$log" success)" -eq 8 ] || fail "$(count "$log" success) boards passed, not 8"
[ "$(grep -c '"status"' "$log")" -eq 8 ] || fail "attempts other than the 8 passed: $(cat "$log")"

# SIGTERM while a board is written: the first board goes silent mid-write and
# is given up only after --timeout, so it is still being written once the
# others passed. It is recorded as interrupted, exit 1.
log=$work/stopped.jsonl
"$program" --simulate --sim-shift 4 --sim-ports 4 --sim-faulty 1 --sim-silent-after 3 \
  --timeout 60 --app "$sample" --log "$log" >"$work/out" 2>"$work/err" &
pid=$!
wait_for has_passed 3 || fail "the boards did not pass: $(cat "$work/err")"
ends 1 "$pid"
[ "$(count "$log" interrupted)" -eq 1 ] || fail "not one board interrupted: $(cat "$log")"
grep '"status":"interrupted"' "$log" | grep -q '"serial":"SIM-S00001"' ||
  fail "the silent board is not the one interrupted: $(cat "$log")"

# takes_term PID: PID holds SIGTERM back or has its handler in place: from
# then on a SIGTERM is the program's to take.
takes_term() {
  local masks
  masks=$(awk '$1 == "SigBlk:" || $1 == "SigCgt:" {print $2}' "/proc/$1/status" 2>/dev/null)
  for mask in $masks; do (((0x$mask >> 14) & 1)) && return 0; done
  return 1
}

# No arguments: the window opens stopped, for a profile, until it is closed;
# a SIGTERM as early as the program's start ends it as a close does.
"$program" >"$work/out" 2>"$work/err" &
pid=$!
wait_for takes_term "$pid" || fail "SIGTERM is never taken"
ends 0 "$pid"
[ ! -s "$work/out" ] || fail "without arguments it printed: $(cat "$work/out")"

# A refused command line: the reason on standard error, exit 2, no window.
timeout 20 "$program" --app "$sample" --list >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 2 ] || fail "--list exited $status, not 2"
grep -q '^tarvik-zoriv-voredir-station: ' "$work/err" || fail "no reason given: $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "station program: passed"
exit $((failures > 0))
