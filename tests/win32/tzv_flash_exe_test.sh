#!/usr/bin/env bash
# tzv-flash.exe as a script runs it: exit statuses, output lines, the saved
# image, the wait for a device, and Ctrl+C in the middle of an update.
# Usage: tzv_flash_exe_test.sh EMULATOR PROGRAM SAMPLE_IMAGE
set -uo pipefail
emulator=$1
program=$2
sample=$3
work=$(mktemp -d)
mkdir -p "$work/locale"
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run EXPECTED_STATUS ARGS...: output in $work/out and $work/err, \r removed.
run() {
  local expected=$1
  shift
  "$emulator" "$program" "$@" >"$work/out.raw" 2>"$work/err.raw"
  local status=$?
  tr -d '\r' <"$work/out.raw" >"$work/out"
  tr -d '\r' <"$work/err.raw" >"$work/err"
  [ "$status" -eq "$expected" ] || fail "$* exited $status, not $expected"
}

expect_out() {
  diff <(printf '%s\n' "$@") "$work/out" >/dev/null || {
    fail "unexpected output:"
    cat "$work/out"
  }
}

run 0 --simulate --app "$sample"
expect_out "BootLoader Version: TZV BL 1.02" "Updating, don't remove power." "Update Success."
grep -q $'\r\n' "$work/out.raw" || fail "lines do not end as Windows text lines"

run 0 --simulate --loader "$sample"
tail -n 1 "$work/out" | grep -qx "Update Success." || fail "loader update did not succeed"

run 1 --simulate --app "$sample" --sim-reject data:2
tail -n 1 "$work/out" | grep -qx "Error: Updating abort!!!" || fail "rejection not reported"

run 2 --simulate --app "$work/missing.bin"
expect_out "Error: Can't open application file!!!" \
  "Error: Can't open $work/missing.bin: No such file or directory!!!" \
  "Error: Updating abort!!!"

run 2 --app
run 0 --help
grep -q -- "--simulate" "$work/out" || fail "--help names no --simulate"

run 0 --simulate --app "$sample" --sim-save "$work/saved.bin"
size=$(stat -c %s "$sample")
padded=$(( (size + 255) / 256 * 256 ))
[ "$(stat -c %s "$work/saved.bin")" -eq "$padded" ] || fail "saved image is not padded to whole blocks"
cmp -n "$size" "$sample" "$work/saved.bin" >/dev/null || fail "saved image differs from the sample"

# Image names of the ANSI code page. The harness gives Wine the C locale,
# for which it takes code page 1252: the names reach the program as the ANSI
# bytes 0x92, 0x96 and 0xE9, which it opens as fopen would, and --json gives
# them back as UTF-8.
# check_ansi_name NAME: NAME (UTF-8 on this side) written and reported.
check_ansi_name() {
  local name=$1
  cp "$sample" "$work/$name"
  rm -f "$work/saved-name.bin"
  run 0 --simulate --app "$work/$name" --json --sim-save "$work/saved-name.bin"
  grep -q '"event":"result".*"status":"success"' "$work/out" || fail "$name: not written"
  grep -qF "\"image\":\"$work/$name\"" "$work/out" ||
    fail "$name: JSON names the image otherwise: $(tail -n 1 "$work/out")"
  cmp -s -n "$size" "$sample" "$work/saved-name.bin" || fail "$name: the device got other bytes"
}
for name in "Bob’s.bin" "v1–2.bin" "café.bin"; do check_ansi_name "$name"; done
# A --sim-save file of such a name is looked at, not changed, while no board
# is written.
printf keep >"$work/Bob’s.sav"
run 3 --simulate --serial NONE --app "$sample" --sim-save "$work/Bob’s.sav"
[ "$(cat "$work/Bob’s.sav")" = keep ] || fail "--sim-save emptied Bob’s.sav although no board was written"
# A second code page where a locale can be made for it: Simplified Chinese
# (936, two bytes a character), the language of the window's resources.
if command -v localedef >/dev/null && localedef -i zh_CN -f UTF-8 "$work/locale/zh_CN.UTF-8" \
  >/dev/null 2>&1; then
  LOCPATH="$work/locale" LANG=zh_CN.UTF-8 check_ansi_name "固件 v1–2.bin"
else
  echo "NOT RUN: code page 936 (no zh_CN locale can be made here)"
fi

# No such device under Wine: its own HID interfaces are not taken for it.
run 3 --list
start=$(date +%s)
run 3 --app "$sample"
expect_out "Error: Can't open communication port!!!"
# One start of the program: a second here, ten or more under an emulator.
one_start=$(( $(date +%s) - start ))
# The first program in a Wine session to ask for device notices starts
# Wine's plug-and-play service (some ten seconds when this test runs alone):
# that start is Wine's, not the wait's, and is not measured.
run 3 --app "$sample" --wait 1
start=$(date +%s)
run 3 --app "$sample" --wait 1
grep -q "Waiting for the device" "$work/err" || fail "--wait says nothing about waiting"
[ $(( $(date +%s) - start )) -lt $(( one_start + 10 )) ] ||
  fail "--wait 1 took too long ($(( $(date +%s) - start )) s; one start without it: $one_start s)"

# Ctrl+C (Wine turns SIGINT into the console's Ctrl+C) aborts the update
# cleanly: the abort line comes last and the status is 1.
"$emulator" "$program" --simulate --app "$sample" --sim-silent-after 2 --timeout 60 \
  >"$work/out.raw" 2>"$work/err.raw" &
pid=$!
for _ in $(seq 100); do grep -q "Updating" "$work/out.raw" 2>/dev/null && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
status=$?
tr -d '\r' <"$work/out.raw" >"$work/out"
[ "$status" -eq 1 ] || fail "interrupted update exited $status, not 1"
tail -n 1 "$work/out" | grep -qx "Error: Updating abort!!!" || fail "interrupt not reported as abort"
grep -q "interrupted" "$work/err.raw" || fail "interrupt not named on standard error"

# Ctrl+C while standard output is a pipe nobody empties (a stalled "| more"):
# the run still ends with status 1, its output writer let go.
mkfifo "$work/stalled"
exec 3<>"$work/stalled"
head -c 65536 /dev/zero >&3  # the pipe's buffer, full
# The recording, written by a thread of its own, shows when the update is on.
"$emulator" "$program" --simulate --app "$sample" --sim-silent-after 2 --timeout 60 \
  --record "$work/stalled.jsonl" >"$work/stalled" 2>/dev/null &
pid=$!
for _ in $(seq 600); do grep -q '"event":"out"' "$work/stalled.jsonl" 2>/dev/null && break; sleep 0.1; done
kill -INT "$pid"
for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$pid" 2>/dev/null; then
  fail "an interrupt with standard output stalled did not end the run within 30 s"
  kill -KILL "$pid"
fi
wait "$pid"
status=$?
exec 3>&-
[ "$status" -eq 1 ] || fail "interrupted run with stalled output exited $status, not 1"

# A recorded run replays to the same lines and status; another image departs.
run 1 --simulate --app "$sample" --sim-unplug-after 3 --record "$work/unplug.jsonl"
cp "$work/out" "$work/recorded.out"
grep -q '"event":"removed"' "$work/unplug.jsonl" || fail "the recording holds no removal"
run 1 --simulate --replay "$work/unplug.jsonl" --app "$sample"
diff "$work/recorded.out" "$work/out" >/dev/null || fail "the replay's lines differ from the recorded run's"
run 2 --simulate --replay "$work/unplug.jsonl" --loader "$sample"
grep -q "line 1: the recorded run was --app, this one is --loader" "$work/err" ||
  fail "a recording of another kind of run is not refused"
# A header that names no kind of run lets another follow it up to where they differ.
sed 's/,"mode":"app"//' "$work/unplug.jsonl" >"$work/any-run.jsonl"
run 1 --simulate --replay "$work/any-run.jsonl" --loader "$sample" --json
grep -q '"status":"replay-diverged","exit":1' "$work/out" || fail "a departure is no replay-diverged"
grep -q "expected a report (CmdStart" "$work/err" || fail "a departure does not say what was expected"
printf '{"format":"tzv-recording","version":1}\n{"event":' >"$work/cut.jsonl"
run 2 --simulate --replay "$work/cut.jsonl" --app "$sample"
grep -q "cut.jsonl line 2: " "$work/err" || fail "a cut recording is not refused by its line"

# Ports: --list shows them, --port chooses by them (the virtual boards' own,
# as Wine shows real boards none).
run 0 --simulate --sim-devices 3 --list
grep -q "serial SIM0002  port sim-2$" "$work/out" || fail "--list shows no port: $(cat "$work/out")"
run 0 --simulate --sim-devices 3 --port sim-2 --app "$sample" --json
[ "$(grep -c '"event":"result"' "$work/out")" -eq 1 ] &&
  grep '"event":"result"' "$work/out" | grep -F '"serial":"SIM0002"' | grep -qF '"port":"sim-2"' ||
  fail "--port sim-2 did not write SIM0002 alone: $(grep result "$work/out")"
run 3 --simulate --sim-devices 3 --port sim-9 --app "$sample"

# A station on a virtual shift: three boards, one after another on one port,
# each written once and kept in the log file, one line per attempt.
rm -f "$work/station.jsonl"
run 0 --station --simulate --sim-shift 3 --app "$sample" --log "$work/station.jsonl"
tr -d '\r' <"$work/station.jsonl" >"$work/station.lines" 2>/dev/null
[ "$(wc -l <"$work/station.lines")" -eq 3 ] ||
  fail "the station's log holds $(wc -l <"$work/station.lines") lines, not 3: $(cat "$work/station.lines")"
for serial in SIM-S00001 SIM-S00002 SIM-S00003; do
  [ "$(grep -cF "\"serial\":\"$serial\"" "$work/station.lines")" -eq 1 ] &&
    grep -F "\"serial\":\"$serial\"" "$work/station.lines" | grep -F '"port":"sim-1"' |
    grep -F '"status":"success"' | grep -qF '"attempt":1' ||
    fail "no one line of $serial passed on sim-1 as attempt 1 in the log: $(cat "$work/station.lines")"
done
grep -c "Update Success." "$work/out" | grep -qx 3 || fail "the station's output does not show 3 boards passed"
# Again, appended to the same file, with --json: each result names its port.
run 0 --station --simulate --sim-shift 3 --sim-ports 3 --app "$sample" --log "$work/station.jsonl" --json
[ "$(tr -d '\r' <"$work/station.jsonl" | wc -l)" -eq 6 ] || fail "a second shift did not append its 3 lines"
[ "$(grep '"event":"result"' "$work/out" | grep -c '"port":"sim-[123]"')" -eq 3 ] ||
  fail "the --json results do not name their ports: $(grep result "$work/out")"
grep '"event":"station"' "$work/out" | grep -F '"passed":3,"failed":0' | grep -qF '"exit":0' ||
  fail "no station summary of 3 passed: $(tail -n 1 "$work/out")"

[ "$failures" -eq 0 ] && echo "all tzv-flash.exe checks passed"
exit $((failures > 0))
