#!/bin/bash
# The cases on the real USB HID stack, run inside the test guest (see
# run_guest.sh): tzv-flash, the Linux link suites, the udev rule, the Qt
# window, and under Wine tzv-flash.exe and the Win32 window, against a device
# made by tzv-gadget-device on dummy_hcd. Ends with "N passed, N failed".
#   hardware_cases.sh BUILD_DIR [CASE...]     (every case when none is named)
set -uo pipefail
build=$(realpath "$1")
shift
flash=$build/src/cli/tzv-flash
gadget=$build/src/sim/gadget/tzv-gadget-device
work=$(mktemp -d /tmp/tzv-hw.XXXXXX)
chmod 755 "$work"
passed=0
failed=0
declare -A gadget_pids=()
source "$(dirname "$(realpath "$0")")/guest_helpers.sh"

# --- helpers --------------------------------------------------------------

# An image of SIZE bytes, and NAME.padded: what the device must receive.
make_image() {
  local name=$1 size=$2
  head -c "$size" /dev/urandom > "$work/$name"
  cp "$work/$name" "$work/$name.padded"
  local pad=$(( (256 - size % 256) % 256 ))
  head -c "$pad" /dev/zero | tr '\0' '\377' >> "$work/$name.padded"
  chmod 644 "$work/$name" "$work/$name.padded"
}


# run_flash NAME ARGS...: runs tzv-flash, keeps its status in $status, its
# output in $work/NAME.out and .errout, and how long it took in $elapsed (ms).
run_flash() {
  local name=$1
  shift
  local start=$(date +%s%N)
  "$flash" "$@" >"$work/$name.out" 2>"$work/$name.errout"
  status=$?
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
}

fail() {
  echo "    $*"
  return 1
}
expect_status() {
  [ "$status" = "$1" ] || fail "exit status $status, not $1 ($2)"
}
expect_out() {  # expect_out NAME TEXT: the run's standard output has the line part TEXT
  grep -qF -- "$2" "$work/$1.out" || fail "no '$2' in the output of $1"
}
expect_err() {
  grep -qF -- "$2" "$work/$1.errout" || fail "no '$2' in the error output of $1"
}
expect_same() {  # expect_same RECEIVED EXPECTED
  cmp -s "$1" "$2" || fail "$(basename "$1") ($(stat -c %s "$1" 2>/dev/null) bytes) differs from $(basename "$2") ($(stat -c %s "$2") bytes)"
}
# No report reached the gadget after its last plug.
expect_untouched_since_plug() {
  awk '/ plug /{n=0} / in /{n++} END{exit n>0}' "$work/$1.trace" ||
    fail "the device $1 received reports after it was plugged in again"
}

# Stops one gadget: the host sees its board unplugged.
stop_gadget() {
  kill -TERM "${gadget_pids[$1]}" 2>/dev/null
  wait "${gadget_pids[$1]}" 2>/dev/null
  unset "gadget_pids[$1]"
  udevadm settle -t 10
}

# How many updates the gadget NAME was asked to start (CmdStart reports).
starts_of() {
  grep -c ' in 0031' "$work/$1.trace" 2>/dev/null
}

# start_station NAME ARGS...: tzv-flash --station in the background, with
# --json on $work/NAME.out, its log file $work/NAME.log and standard error
# in $work/NAME.errout; back once it has looked at what is plugged in.
station_pid=""
start_station() {
  local name=$1
  shift
  "$flash" --station --json --log "$work/$name.log" "$@" >"$work/$name.out" \
    2>"$work/$name.errout" &
  station_pid=$!
  local end=$(( $(date +%s) + 20 ))
  while [ "$(date +%s)" -lt "$end" ]; do
    grep -q '^tzv-flash: station: ' "$work/$name.errout" && { sleep 0.5; return 0; }
    kill -0 "$station_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the station did not start: $(cat "$work/$name.errout")"
}

# Ends the station with SIGTERM; its exit status in $status.
end_station() {
  kill -TERM "$station_pid" 2>/dev/null
  wait_station_end
}

# Waits for the station to end by itself (--count); 60 s at most, then
# SIGKILL. Its exit status in $status.
wait_station_end() {
  local end=$(( $(date +%s) + 60 ))
  while kill -0 "$station_pid" 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do sleep 0.1; done
  if kill -0 "$station_pid" 2>/dev/null; then
    kill -KILL "$station_pid"
    wait "$station_pid" 2>/dev/null
    status=killed
    station_pid=""
    fail "the station did not end within 60 s"
    return 1
  fi
  wait "$station_pid"
  status=$?
  station_pid=""
}

# log_lines NAME: how many lines the station NAME's log holds.
log_lines() {
  [ -f "$work/$1.log" ] || { echo 0; return; }
  wc -l <"$work/$1.log"
}

# wait_log_lines NAME N: until the log holds N lines; 60 s at most.
wait_log_lines() {
  local end=$(( $(date +%s) + 60 ))
  while [ "$(log_lines "$1")" -lt "$2" ] && [ "$(date +%s)" -lt "$end" ]; do
    kill -0 "$station_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$(log_lines "$1")" -ge "$2" ] ||
    fail "the station's log holds $(log_lines "$1") lines, not $2: $(tail -5 "$work/$1.errout")"
}

# expect_log NAME LINE...: the log holds exactly these attempts, in this
# order, each LINE "SERIAL PORT STATUS ATTEMPT"; every line one whole JSON
# object with the fields of a record.
expect_log() {
  local name=$1
  shift
  local got
  got=$(jq -r '[.serial, .port, .status, (.attempt | tostring)] | join(" ")' "$work/$name.log" 2>&1) ||
    fail "the log is not JSON lines: $got" || return 1
  [ "$got" = "$(printf '%s\n' "$@")" ] ||
    fail "the log holds:$(printf '\n      %s' "$got")$(printf '\n    not:')$(printf '\n      %s' "$@")" ||
    return 1
  if jq -e 'select(.format != "tzv-station-log" or (.time | type) != "string")' "$work/$name.log" \
    >/dev/null; then
    fail "a log line without its format or time: $(head -1 "$work/$name.log")"
    return 1
  fi
}

# expect_log_image NAME IMAGE: every line of the log names IMAGE's sha256.
expect_log_image() {
  local sha
  sha=$(sha256sum "$work/$2" | cut -d' ' -f1)
  if jq -e --arg sha "$sha" 'select(.sha256 != $sha)' "$work/$1.log" >/dev/null; then
    fail "a log line names another image than $2 ($sha): $(head -1 "$work/$1.log")"
    return 1
  fi
}

# expect_results NAME LINE...: the --json result events, as expect_log's lines.
expect_results() {
  local name=$1
  shift
  local got
  got=$(grep '"event":"result"' "$work/$name.out" |
    jq -r '[.serial, .port, .status, (.attempt | tostring)] | join(" ")' 2>&1)
  [ "$got" = "$(printf '%s\n' "$@")" ] ||
    fail "the --json results are:$(printf '\n      %s' "$got")$(printf '\n    not:')$(printf '\n      %s' "$@")"
}

# expect_summary NAME PASSED FAILED EXIT: the --json station summary.
expect_summary() {
  local got
  got=$(grep '"event":"station"' "$work/$1.out" | jq -r '"\(.passed) \(.failed) \(.exit)"')
  [ "$got" = "$2 $3 $4" ] || fail "the station summary is '$got', not '$2 $3 $4' (passed failed exit)"
}

# expect_ports_in_json NAME: every --json line about a board names its port.
expect_ports_in_json() {
  local without
  without=$(jq -c 'select(has("serial") and (has("port") | not))' "$work/$1.out" 2>&1 | head -3)
  [ -z "$without" ] || fail "--json lines without a port: $without"
}

# expect_starts GADGET N: the gadget was asked to start an update N times.
expect_starts() {
  [ "$(starts_of "$1")" = "$2" ] || fail "the board $1 was started $(starts_of "$1") times, not $2"
}

# --- cases ----------------------------------------------------------------

case_list_with_serial() {
  start_gadget dev --serial TZV-HW-0001 && wait_listed TZV-HW-0001 || return 1
  run_flash list --list
  expect_status 0 "--list" && expect_out list "8865:8856" && expect_out list "TZV-HW-0001" &&
    grep -q '^/dev/hidraw' "$work/list.out" || fail "no /dev/hidraw path in: $(cat "$work/list.out")"
}

case_info() {
  start_gadget dev --serial TZV-HW-0002 --version-text "HW BL 3.14" && wait_listed TZV-HW-0002 || return 1
  run_flash info --info
  expect_status 0 "--info" && expect_out info "HW BL 3.14"
}

case_app_receives_padded_image() {
  make_image app.bin 3000
  start_gadget dev --serial TZV-HW-0003 && wait_listed TZV-HW-0003 || return 1
  run_flash app --app "$work/app.bin"
  expect_status 0 "--app" && expect_out app "Update Success." &&
    expect_same "$work/dev.saved" "$work/app.bin.padded"
}

case_loader_receives_padded_image() {
  make_image loader.bin 5001
  start_gadget dev --serial TZV-HW-0004 && wait_listed TZV-HW-0004 || return 1
  run_flash loader --loader "$work/loader.bin"
  expect_status 0 "--loader" && expect_out loader "Bios Version: TZV BL 1.02" &&
    expect_out loader "Update Success." && expect_same "$work/dev.saved" "$work/loader.bin.padded"
}

case_reject() {
  make_image app.bin 3000
  start_gadget dev --reject data:3 && wait_listed TZV-GADGET-1 || return 1
  run_flash reject --app "$work/app.bin" --json
  expect_status 1 "rejected" && expect_out reject '"status":"rejected"'
}

# Malformed reports ahead of every reply, through the real framing: a report
# the descriptor cannot number arrives with a wrong code, a short one short.
case_noise_is_dropped() {
  make_image app.bin 3000
  start_gadget dev --noise && wait_listed TZV-GADGET-1 || return 1
  run_flash noise --app "$work/app.bin"
  expect_status 0 "--app with noise" && expect_same "$work/dev.saved" "$work/app.bin.padded"
}

case_silent_with_timeout() {
  make_image app.bin 3000
  start_gadget dev --silent-after 2 && wait_listed TZV-GADGET-1 || return 1
  run_flash silent --app "$work/app.bin" --timeout 1
  expect_status 1 "silent" && expect_out silent "Error: Device not responding!!!" &&
    { [ "$elapsed" -lt 6000 ] || fail "a 1 s timeout took $elapsed ms"; }
}

case_unplug_named_at_once() {
  make_image app.bin 3000
  start_gadget dev --unplug-after 3 && wait_listed TZV-GADGET-1 || return 1
  run_flash unplug --app "$work/app.bin" --timeout 30
  expect_status 1 "unplugged" && expect_out unplug "Error: Device removed!!!" &&
    expect_out unplug "Error: Updating abort!!!" &&
    { [ "$elapsed" -lt 10000 ] || fail "the removal took $elapsed ms to be named (timeout 30 s)"; }
}

case_unplug_and_return_then_success() {
  make_image app.bin 3000
  start_gadget dev --unplug-after 3 --return-after 1500 && wait_listed TZV-GADGET-1 || return 1
  run_flash first --app "$work/app.bin"
  expect_status 1 "unplugged" && expect_out first "Error: Device removed!!!" || return 1
  run_flash again --app "$work/app.bin" --wait 30
  expect_status 0 "after the return" && expect_out again "Update Success." &&
    expect_same "$work/dev.saved" "$work/app.bin.padded"
}

case_wait_for_a_device_plugged_later() {
  make_image app.bin 3000
  start_gadget dev --plug-after 2000
  run_flash wait --app "$work/app.bin" --wait 30
  expect_status 0 "--wait" && expect_err wait "Waiting for the device to be plugged in" &&
    expect_same "$work/dev.saved" "$work/app.bin.padded"
}

case_two_boards_on_two_controllers() {
  make_image app.bin 3000
  start_gadget a --udc 0 --serial TZV-HW-A
  start_gadget b --udc 1 --serial TZV-HW-B
  wait_listed TZV-HW-A && wait_listed TZV-HW-B || return 1
  run_flash list2 --list
  expect_status 0 "--list" && expect_out list2 TZV-HW-A && expect_out list2 TZV-HW-B || return 1
  run_flash nochoice --app "$work/app.bin"
  expect_status 4 "two boards, no choice" && expect_err nochoice "2 devices match" || return 1
  [ ! -s "$work/a.saved" ] && [ ! -s "$work/b.saved" ] || fail "a board was written without a choice" || return 1
  run_flash serial --app "$work/app.bin" --serial TZV-HW-B
  expect_status 0 "--serial" && expect_same "$work/b.saved" "$work/app.bin.padded" || return 1
  [ ! -s "$work/a.saved" ] || fail "--serial TZV-HW-B wrote TZV-HW-A too" || return 1
  make_image all.bin 4000
  run_flash all --app "$work/all.bin" --all
  expect_status 0 "--all" && expect_same "$work/a.saved" "$work/all.bin.padded" &&
    expect_same "$work/b.saved" "$work/all.bin.padded"
}

case_second_program_is_told_busy() {
  make_image app.bin 3000
  start_gadget dev --delay 30 && wait_listed TZV-GADGET-1 || return 1
  "$flash" --app "$work/app.bin" >"$work/first.out" 2>&1 &
  local first=$!
  for _ in $(seq 100); do grep -q ' in 0035' "$work/dev.trace" && break; sleep 0.05; done
  run_flash second --app "$work/app.bin"
  wait $first
  local first_status=$?
  expect_status 4 "second program" && expect_out second "in use by another program" &&
    { [ $first_status = 0 ] || fail "the first program ended with $first_status: $(cat "$work/first.out")"; } &&
    expect_same "$work/dev.saved" "$work/app.bin.padded"
}

case_version_0201_is_not_taken() {
  make_image app.bin 3000
  start_gadget dev --bcd 0201 --serial TZV-HW-0201 && wait_listed TZV-HW-0201 || return 1
  run_flash list0201 --list
  expect_status 3 "--list of a 0x0201 device" || return 1
  run_flash app0201 --app "$work/app.bin"
  expect_status 3 "--app with only a 0x0201 device" && expect_untouched_since_plug dev
}

case_foreign_device_at_the_same_node_is_never_written() {
  make_image app.bin 3000
  start_gadget dev --unplug-after 3 --return-after 1000 --return-vendor 1234 &&
    wait_listed TZV-GADGET-1 || return 1
  local node
  node=$(node_of TZV-GADGET-1)
  run_flash before --app "$work/app.bin" --device "$node"
  expect_status 1 "unplugged" || return 1
  for _ in $(seq 100); do [ "$(grep -c ' plug ' "$work/dev.trace")" = 2 ] && break; sleep 0.1; done
  # Plugged in on the gadget's side; the host's node follows.
  wait_listed TZV-GADGET-1 || return 1
  [ "$(node_of TZV-GADGET-1)" = "$node" ] ||
    fail "the foreign device came back at $(node_of TZV-GADGET-1), not $node" || return 1
  run_flash foreign --app "$work/app.bin" --device "$node" --wait 2
  expect_status 3 "a foreign device at $node" && expect_out foreign "Error: Can't open communication port!!!" &&
    expect_out foreign "1234:8856 version 0200" && expect_untouched_since_plug dev
}

case_link_suites_with_real_nodes() {
  start_gadget dev --serial TZV-HW-LINK && wait_listed TZV-HW-LINK || return 1
  local suite
  for suite in link_linux_tests link_linux_threaded_tests; do
    "$build/tests/link/linux/$suite" --gtest_brief=1 >"$work/$suite.out" 2>&1 ||
      fail "$suite: $(tail -20 "$work/$suite.out")" || return 1
  done
}

case_udev_rule_grants_plugdev() {
  make_image app.bin 3000
  start_gadget dev --serial TZV-HW-RULE && wait_listed TZV-HW-RULE || return 1
  local node
  node=$(node_of TZV-HW-RULE)
  [ "$(stat -c '%G %a' "$node")" = "plugdev 660" ] ||
    fail "$node is $(stat -c '%U:%G %a' "$node"), not group plugdev mode 660" || return 1
  udevadm info "$node" | grep -q 'TAGS=.*:uaccess:' || fail "$node has no uaccess tag" || return 1
  id tzvop >/dev/null 2>&1 || useradd -M -N -g users -G plugdev tzvop
  # A copy the other users can reach, whatever the build folder's parents allow.
  install -m 755 "$flash" "$work/tzv-flash"
  status=0
  setpriv --reuid=tzvop --regid=users --init-groups "$work/tzv-flash" --app "$work/app.bin" \
    >"$work/member.out" 2>"$work/member.errout" || status=$?
  expect_status 0 "a plugdev member" && expect_same "$work/dev.saved" "$work/app.bin.padded" || return 1
  status=0
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$work/tzv-flash" --app "$work/app.bin" \
    >"$work/outsider.out" 2>"$work/outsider.errout" || status=$?
  expect_status 3 "a user outside plugdev" &&
    expect_out outsider "Error: Can't open communication port!!!" &&
    expect_out outsider "Permission denied"
}

case_window_update_removal_and_return() {
  [ -x "$build/tests/hardware/hardware_window_test" ] || fail "no hardware_window_test (a build without the window)" || return 1
  start_gadget dev --unplug-after 3 --return-after 1500 && wait_listed TZV-GADGET-1 || return 1
  TZV_HARDWARE_SAVED=$work/dev.saved QT_QPA_PLATFORM=offscreen \
    "$build/tests/hardware/hardware_window_test" >"$work/window.out" 2>&1 ||
    fail "$(grep -E 'FAIL|Loc:|Totals' "$work/window.out")"
}

# A device that stops taking reports: usbhid holds each write up to 5 s,
# whatever --timeout says; an interrupt during it ends the run once it returns.
case_writes_held_by_the_kernel() {
  make_image big.bin 30000
  start_gadget dev --stall-after 12 && wait_listed TZV-GADGET-1 || return 1
  run_flash held --app "$work/big.bin" --timeout 30
  expect_status 1 "writes held" && expect_out held "Error: Can't write to device!!!" &&
    { [ "$elapsed" -lt 12000 ] || fail "a held write took $elapsed ms to fail (the kernel's bound is 5 s)"; } || return 1
  stop_gadgets
  start_gadget dev --stall-after 12 && wait_listed TZV-GADGET-1 || return 1
  "$flash" --app "$work/big.bin" --timeout 30 >"$work/interrupted.out" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do grep -q ' stall' "$work/dev.trace" && break; sleep 0.05; done
  sleep 0.5
  local start=$(date +%s%N)
  kill -INT $pid
  wait $pid
  status=$?
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  expect_status 1 "interrupted" && expect_out interrupted "Error: Updating abort!!!" &&
    { [ "$elapsed" -lt 8000 ] || fail "the interrupt took $elapsed ms to end the run"; }
}

# --- the station on the real stack ------------------------------------------
# Boards plugged and unplugged on dummy_hcd's controllers as an operator
# would: each board is one tzv-gadget-device, its serial its own; a board on
# controller N is on port "N+1-1" (each controller is a bus of its own).

# Three boards one after another on one port: each written once, as it
# arrives, and left alone while it stays plugged in.
case_station_boards_one_after_another() {
  make_image app.bin 3000
  start_station st --app "$work/app.bin" || return 1
  local board
  for board in a b c; do
    start_gadget "$board" --udc 0 --serial "TZV-ST-${board^^}" && wait_listed "TZV-ST-${board^^}" ||
      return 1
    [ "$(port_of "TZV-ST-${board^^}")" = 1-1 ] || fail "board $board is on port $(port_of "TZV-ST-${board^^}"), not 1-1" ||
      return 1
    case $board in a) wait_log_lines st 1 ;; b) wait_log_lines st 2 ;; c) wait_log_lines st 3 ;; esac || return 1
    # A look or two more of the station's while the board stays plugged in.
    sleep 3
    [ "$board" = c ] || stop_gadget "$board"
  done
  end_station
  expect_status 0 "SIGTERM after three boards that passed" &&
    expect_log st "TZV-ST-A 1-1 success 1" "TZV-ST-B 1-1 success 1" "TZV-ST-C 1-1 success 1" &&
    expect_log_image st app.bin &&
    expect_results st "TZV-ST-A 1-1 success 1" "TZV-ST-B 1-1 success 1" "TZV-ST-C 1-1 success 1" &&
    expect_summary st 3 0 0 && expect_ports_in_json st || return 1
  for board in a b c; do
    expect_same "$work/$board.saved" "$work/app.bin.padded" && expect_starts "$board" 1 || return 1
  done
}

# Three boards plugged in together on three ports: written at the same time,
# each with its own update; --count 3 ends the station.
case_station_boards_at_once() {
  make_image app.bin 3000
  start_station st --app "$work/app.bin" --count 3 || return 1
  # Slow replies (12 chunks, 100 ms each) so that the updates overlap.
  local board udc=0
  for board in a b c; do
    start_gadget "$board" --udc "$udc" --serial "TZV-ST-${board^^}" --delay 100
    udc=$((udc + 1))
  done
  wait_listed TZV-ST-A && wait_listed TZV-ST-B && wait_listed TZV-ST-C && wait_log_lines st 1 || return 1
  # When the first board has passed, the others are being written too.
  for board in a b c; do
    grep -q ' in 0035' "$work/$board.trace" ||
      fail "board $board was not written before another one had passed" || return 1
  done
  wait_station_end || return 1
  expect_status 0 "--count 3" || return 1
  for board in a b c; do
    expect_same "$work/$board.saved" "$work/app.bin.padded" && expect_starts "$board" 1 || return 1
  done
  # The order of the lines is the order in which the boards ended.
  local lines
  lines=$(jq -r '[.serial, .port, .status, (.attempt | tostring)] | join(" ")' "$work/st.log" | sort)
  [ "$lines" = "$(printf '%s\n' "TZV-ST-A 1-1 success 1" "TZV-ST-B 2-1 success 1" "TZV-ST-C 3-1 success 1")" ] ||
    fail "the log holds: $lines" || return 1
  [ "$(grep -c '"event":"result"' "$work/st.out")" = 3 ] && expect_summary st 3 0 0 &&
    expect_ports_in_json st
}

# SIGTERM while a board is being written: its update is aborted, its attempt
# kept as interrupted, the exit status 1; and the board gets nothing more.
case_station_ended_mid_write() {
  make_image app.bin 3000
  start_station st --app "$work/app.bin" || return 1
  start_gadget a --udc 0 --serial TZV-ST-T --delay 200 && wait_listed TZV-ST-T || return 1
  local end=$(( $(date +%s) + 30 ))
  until grep -q ' in 0035' "$work/a.trace" 2>/dev/null || [ "$(date +%s)" -ge "$end" ]; do sleep 0.05; done
  grep -q ' in 0035' "$work/a.trace" || fail "the board was not written" || return 1
  end_station
  expect_status 1 "SIGTERM mid-write" && expect_log st "TZV-ST-T 1-1 interrupted 1" &&
    expect_results st "TZV-ST-T 1-1 interrupted 1" || return 1
  local sent
  sent=$(grep -c ' in ' "$work/a.trace")
  sleep 1
  [ "$(grep -c ' in ' "$work/a.trace")" = "$sent" ] || fail "the board got reports after the station ended"
}

# A board pulled out in the middle of its update and plugged back 1.5 s
# later: its first attempt is named removed, its second passes; the count is
# of one board, passed.
case_station_pulled_mid_write_and_plugged_back() {
  make_image app.bin 3000
  start_station st --app "$work/app.bin" || return 1
  start_gadget a --udc 0 --serial TZV-ST-R --unplug-after 3 --return-after 1500 &&
    wait_listed TZV-ST-R && wait_log_lines st 2 || return 1
  sleep 3
  end_station
  expect_status 0 "the board's last attempt passed" &&
    expect_log st "TZV-ST-R 1-1 removed 1" "TZV-ST-R 1-1 success 2" &&
    expect_results st "TZV-ST-R 1-1 removed 1" "TZV-ST-R 1-1 success 2" &&
    expect_summary st 1 0 0 &&
    expect_same "$work/a.saved" "$work/app.bin.padded" && expect_starts a 2
}

# Two real boards, each with its own value and label: neither is written
# before its label is scanned (standard input, one line per scan, each for
# its port); each receives the image with its own value at the offset; the
# one pulled mid-write and plugged back gets its own value again.
case_station_values_and_labels_on_two_boards() {
  make_image app.bin 3000
  printf '\377\377\377\377' | dd of="$work/app.bin" bs=1 seek=1000 conv=notrunc status=none
  printf '%s\n' 0A0B0C01 0A0B0C02 0A0B0C03 >"$work/values.txt"
  mkfifo "$work/labels"
  "$flash" --station --json --log "$work/st.log" --labels required --patch-offset 1000 \
    --patch-values "$work/values.txt" --patch-expect FFFFFFFF --app "$work/app.bin" \
    <"$work/labels" >"$work/st.out" 2>"$work/st.errout" &
  station_pid=$!
  local labels
  exec {labels}>"$work/labels"
  local end=$(( $(date +%s) + 20 ))
  until grep -q '^tzv-flash: station: ' "$work/st.errout" || [ "$(date +%s)" -ge "$end" ]; do
    sleep 0.1
  done
  sleep 0.5
  start_gadget a --udc 0 --serial TZV-PV-A --unplug-after 3 --return-after 1500 &&
    start_gadget b --udc 1 --serial TZV-PV-B && wait_listed TZV-PV-A && wait_listed TZV-PV-B ||
    { exec {labels}>&-; return 1; }
  end=$(( $(date +%s) + 20 ))
  while [ "$(grep -c 'is here: scan its label' "$work/st.errout")" -lt 2 ] &&
    [ "$(date +%s)" -lt "$end" ]; do sleep 0.1; done
  sleep 1
  { [ "$(starts_of a)" = 0 ] && [ "$(starts_of b)" = 0 ] && [ "$(log_lines st)" = 0 ]; } ||
    fail "a board was written before its label: $(cat "$work/st.errout")" ||
    { exec {labels}>&-; return 1; }
  echo "@2-1 LBL-B" >&"$labels"
  wait_log_lines st 1 || { exec {labels}>&-; return 1; }
  echo "@1-1 LBL-A" >&"$labels"
  # Board A leaves by itself and comes back: it waits for its label again.
  end=$(( $(date +%s) + 30 ))
  while ! grep -q '"status":"removed"' "$work/st.log" 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do
    sleep 0.1
  done
  echo "@1-1 LBL-A" >&"$labels"
  wait_log_lines st 3 || { exec {labels}>&-; return 1; }
  end_station
  exec {labels}>&-
  expect_status 0 "each board's last attempt passed" || return 1
  local got
  got=$(jq -r '[.serial, .status, .patch, (.patch_offset | tostring), .label] | join(" ")' "$work/st.log")
  [ "$got" = "$(printf '%s\n' "TZV-PV-B success 0A0B0C01 1000 LBL-B" "TZV-PV-A removed 0A0B0C02 1000 LBL-A" \
    "TZV-PV-A success 0A0B0C02 1000 LBL-A")" ] || fail "the log holds:$(printf '\n      %s' "$got")" ||
    return 1
  [ "$(cat "$work/values.txt.used")" = "$(printf '%s\n' "1 TZV-PV-B 0A0B0C01" "2 TZV-PV-A 0A0B0C02")" ] ||
    fail "the marks are: $(cat "$work/values.txt.used")" || return 1
  local board value
  for board in a:0A0B0C02 b:0A0B0C01; do
    value=${board#*:}
    board=${board%%:*}
    cp "$work/app.bin.padded" "$work/$board.expected"
    printf '%b' "$(echo "$value" | sed 's/../\\x&/g')" |
      dd of="$work/$board.expected" bs=1 seek=1000 conv=notrunc status=none
    expect_same "$work/$board.saved" "$work/$board.expected" || return 1
    [ "$(jq -r --arg s "TZV-PV-${board^^}" 'select(.serial == $s and .status == "success") | .board_sha256' "$work/st.log")" = \
      "$(head -c 3000 "$work/$board.expected" | sha256sum | cut -d' ' -f1)" ] ||
      fail "board $board's board_sha256 is not of the bytes it got" || return 1
  done
}

# A board pulled out mid-write and another one (another serial) plugged into
# the same port at once: the first is kept as removed, the second written as
# itself, as its own first attempt; the first's failure stands (status 1).
case_station_board_swapped_on_its_port() {
  make_image app.bin 3000
  start_station st --app "$work/app.bin" || return 1
  start_gadget a --udc 0 --serial TZV-ST-OLD --delay 100 && wait_listed TZV-ST-OLD || return 1
  local end=$(( $(date +%s) + 30 ))
  until grep -q ' in 0035' "$work/a.trace" 2>/dev/null || [ "$(date +%s)" -ge "$end" ]; do sleep 0.05; done
  grep -q ' in 0035' "$work/a.trace" || fail "the first board was not written" || return 1
  stop_gadget a
  start_gadget b --udc 0 --serial TZV-ST-NEW && wait_listed TZV-ST-NEW && wait_log_lines st 2 || return 1
  sleep 3
  end_station
  expect_status 1 "the first board's attempt failed" &&
    expect_log st "TZV-ST-OLD 1-1 removed 1" "TZV-ST-NEW 1-1 success 1" &&
    expect_results st "TZV-ST-OLD 1-1 removed 1" "TZV-ST-NEW 1-1 success 1" &&
    expect_summary st 1 1 1 &&
    expect_same "$work/b.saved" "$work/app.bin.padded" && expect_starts a 1 && expect_starts b 1
}

# A board plugged in before the station starts is named, not written; one
# that arrives later is. Pulled out and plugged back, the first one is written.
case_station_board_present_at_start_is_named() {
  make_image app.bin 3000
  start_gadget p --udc 0 --serial TZV-ST-P && wait_listed TZV-ST-P || return 1
  start_station st --app "$work/app.bin" || return 1
  start_gadget q --udc 1 --serial TZV-ST-Q && wait_listed TZV-ST-Q && wait_log_lines st 1 || return 1
  sleep 3
  expect_untouched_since_plug p || return 1
  grep '"event":"present"' "$work/st.out" | jq -e 'select(.serial == "TZV-ST-P" and .port == "1-1")' \
    >/dev/null || fail "no present event for TZV-ST-P on 1-1: $(grep present "$work/st.out")" || return 1
  stop_gadget p
  start_gadget p2 --udc 0 --serial TZV-ST-P && wait_listed TZV-ST-P && wait_log_lines st 2 || return 1
  end_station
  expect_status 0 "two boards written" &&
    expect_log st "TZV-ST-Q 2-1 success 1" "TZV-ST-P 1-1 success 1" &&
    expect_same "$work/q.saved" "$work/app.bin.padded" && expect_same "$work/p2.saved" "$work/app.bin.padded"
}

# The station window on real boards, two at once, one of them pulled out
# mid-write and plugged back: the log holds the shift's start, then each
# attempt as tzv-flash --station keeps it; SIGTERM closes the window.
case_station_window_boards_at_once_one_pulled_back() {
  local window=$build/src/ui/qt/tarvik-zoriv-voredir-station
  [ -x "$window" ] || fail "no $window (a build without the window)" || return 1
  make_image app.bin 3000
  QT_QPA_PLATFORM=offscreen "$window" --app "$work/app.bin" --log "$work/sw.log" \
    >"$work/sw.out" 2>"$work/sw.errout" &
  station_pid=$!
  wait_log_lines sw 1 || return 1
  jq -e 'select(.event == "shift-start" and .kind == "app")' "$work/sw.log" >/dev/null ||
    fail "the log does not start with the shift: $(head -1 "$work/sw.log")" || return 1
  start_gadget a --udc 0 --serial TZV-SW-A --delay 50 &&
    start_gadget b --udc 1 --serial TZV-SW-B --unplug-after 3 --return-after 1500 &&
    wait_listed TZV-SW-A && wait_listed TZV-SW-B && wait_log_lines sw 4 || return 1
  end_station
  [ "$status" != killed ] || return 1
  local lines
  lines=$(jq -r 'select(.attempt) | [.serial, .port, .status, (.attempt | tostring)] | join(" ")' \
    "$work/sw.log" | sort)
  [ "$lines" = "$(printf '%s\n' "TZV-SW-A 1-1 success 1" "TZV-SW-B 2-1 removed 1" "TZV-SW-B 2-1 success 2")" ] ||
    fail "the log holds: $lines" || return 1
  expect_log_image sw app.bin && expect_same "$work/a.saved" "$work/app.bin.padded" &&
    expect_same "$work/b.saved" "$work/app.bin.padded" && expect_starts a 1 && expect_starts b 2
}

# --list names each board's port; --port chooses by it, for one update and
# for a station, which leaves the boards on other ports alone.
case_ports_listed_and_chosen() {
  make_image app.bin 3000
  start_gadget a --udc 0 --serial TZV-ST-A
  start_gadget b --udc 1 --serial TZV-ST-B
  wait_listed TZV-ST-A && wait_listed TZV-ST-B || return 1
  run_flash list --list
  expect_status 0 "--list" && grep -q 'serial TZV-ST-A.*port 1-1' "$work/list.out" &&
    grep -q 'serial TZV-ST-B.*port 2-1' "$work/list.out" ||
    fail "--list does not show the ports: $(cat "$work/list.out")" || return 1
  run_flash listjson --list --json --port 2-1
  [ "$(jq -r '"\(.serial) \(.port)"' "$work/listjson.out")" = "TZV-ST-B 2-1" ] ||
    fail "--list --json --port 2-1: $(cat "$work/listjson.out")" || return 1
  run_flash one --app "$work/app.bin" --port 2-1 --json
  expect_status 0 "--port 2-1" && expect_same "$work/b.saved" "$work/app.bin.padded" &&
    expect_untouched_since_plug a &&
    grep '"event":"result"' "$work/one.out" | jq -e 'select(.port == "2-1")' >/dev/null ||
    fail "the result names no port 2-1: $(grep result "$work/one.out")" || return 1
  run_flash none --app "$work/app.bin" --port 3-1
  expect_status 3 "--port on which there is no board" || return 1
  stop_gadgets
  start_station st --app "$work/app.bin" --port 1-1 || return 1
  start_gadget a2 --udc 0 --serial TZV-ST-A2
  start_gadget b2 --udc 1 --serial TZV-ST-B2
  wait_listed TZV-ST-A2 && wait_listed TZV-ST-B2 && wait_log_lines st 1 || return 1
  sleep 3
  end_station
  expect_status 0 "a station on 1-1" && expect_log st "TZV-ST-A2 1-1 success 1" &&
    expect_same "$work/a2.saved" "$work/app.bin.padded" && expect_untouched_since_plug b2
}

# A --port that no hub has is told; the real ports of dummy_hcd's root hubs
# are not, with a board on them or without. The sysfs layout the tool reads
# (each hub's ports under its interface) is checked as it stands too.
case_ports_no_hub_has_are_told() {
  make_image app.bin 3000
  start_gadget a --udc 0 --serial TZV-PT-A && wait_listed TZV-PT-A || return 1
  [ -d /sys/bus/usb/devices/usb1/1-0:1.0/usb1-port1 ] && [ -d /sys/bus/usb/devices/usb2/2-0:1.0/usb2-port1 ] ||
    fail "no root hub ports in sysfs: $(ls /sys/bus/usb/devices/usb1/1-0:1.0)" || return 1
  local told="on this machine (--list shows each board's port)"
  run_flash real --info --port 1-1
  expect_status 0 "--info --port 1-1" && ! grep -q 'no USB port' "$work/real.errout" ||
    fail "1-1 told as missing: $(cat "$work/real.errout")" || return 1
  run_flash empty --info --port 2-1
  expect_status 3 "--port 2-1, a port without a board" && ! grep -q 'no USB port' "$work/empty.errout" ||
    fail "2-1 told as missing: $(cat "$work/empty.errout")" || return 1
  run_flash madeup --info --port 1-2
  expect_status 3 "--port 1-2" && expect_err madeup "tzv-flash: no USB port '1-2' $told" || return 1
  # A board is no hub, and there is no bus 9; the board on a real port is written all the same.
  run_flash one --app "$work/app.bin" --port 1-1,1-1.1,9-1
  expect_status 0 "--port 1-1,1-1.1,9-1" && expect_same "$work/a.saved" "$work/app.bin.padded" &&
    expect_err one "tzv-flash: no USB ports '1-1.1', '9-1' $told" || return 1
  run_flash twice --app "$work/app.bin" --port 1-1,1-1
  expect_status 2 "a port named twice" && expect_err twice "--port names the port '1-1' twice"
}

# One Wine session for every Wine case: one wineserver, and a keeper (Wine's
# notepad, drawn by the prefix's null graphics driver) that holds the
# desktop. Under TCG a cold Wine takes tens of seconds to start its services
# and the desktop's explorer; a window made before explorer is up fails ("The
# explorer process failed to start"), and a process that registers for
# device notices before the plug-and-play service is up gets none. With the
# keeper they start once, and every later Wine program, tzv-flash.exe's
# notice window included, finds them running. Ended at exit.
wine_keeper=""
start_wine_session() {
  export PATH=/usr/lib/wine:$PATH WINEPREFIX=$build/hardware/wineprefix WINEDEBUG=${TZV_WINEDEBUG:--all} \
    WINEDLLOVERRIDES="mscoree,mshtml="
  [ -n "$wine_keeper" ] && kill -0 "$wine_keeper" 2>/dev/null && return 0
  wineserver -p 2>/dev/null
  local attempt end
  for attempt in 1 2 3; do
    wine64 notepad </dev/null >>/tmp/tzv-wine-keeper.log 2>&1 &
    wine_keeper=$!
    end=$(( $(date +%s) + 120 ))
    while [ "$(date +%s)" -lt "$end" ] && kill -0 "$wine_keeper" 2>/dev/null; do
      if pgrep -f 'system32.explorer\.exe' >/dev/null && pgrep -f 'system32.plugplay\.exe' >/dev/null; then
        return 0
      fi
      sleep 0.5
    done
    kill "$wine_keeper" 2>/dev/null
  done
  wine_keeper=""
  fail "Wine's desktop and services did not come up: $(tail -5 /tmp/tzv-wine-keeper.log)"
}
end_wine() {
  [ -n "$wine_keeper" ] && kill "$wine_keeper" 2>/dev/null
  [ -n "${WINEPREFIX:-}" ] && /usr/lib/wine/wineserver -k 2>/dev/null
  return 0
}
trap end_wine EXIT

# Where a Wine case cannot run, the reason; the session started otherwise.
#   wine_ready LOADER
wine_ready() {
  [ -f "$build/hardware/wineprefix/.tzv-ready" ] ||
    fail "no Wine prefix: tests/hardware/prepare_wine_prefix.sh $build" || return 1
  [ "$1" = wine64 ] || [ -n "$(ls -A "$build/hardware/wineprefix/drive_c/windows/syswow64")" ] ||
    fail "the Wine prefix has no 32-bit half (is wine32:i386 installed?)" || return 1
  start_wine_session
}

# A tzv-flash.exe of make windows under Wine, through Wine's hidraw bus on the
# kernel's device: --list with the serial, --app intact, unplug named.
#   wine_flash_checks LOADER BUILD_FOLDER   (wine64 build-win64, wine build-win32)
wine_flash_checks() {
  local loader=$1 folder=$2 exe="" candidate
  for candidate in "$TZV_SOURCE/$folder/dist/bin/tzv-flash.exe" "$TZV_SOURCE/$folder/src/cli/tzv-flash.exe"; do
    [ -f "$candidate" ] && { exe=$candidate; break; }
  done
  [ -n "$exe" ] || fail "no $folder/dist/bin/tzv-flash.exe: run make windows first" || return 1
  wine_ready "$loader" || return 1
  # A Windows program crashes when run from the 9p share: a copy in tmpfs.
  cp "$exe" "$work/tzv-flash.exe"
  (
    trap stop_gadgets EXIT
    make_image app.bin 3000
    start_gadget dev --serial TZV-HW-WINE && wait_listed TZV-HW-WINE || exit 1
    "$loader" "$work/tzv-flash.exe" --list >"$work/wlist.out" 2>&1
    status=$?
    expect_status 0 "tzv-flash.exe --list" && expect_out wlist 'TZV-HW-WINE' &&
      expect_out wlist '8865:8856' || exit 1
    "$loader" "$work/tzv-flash.exe" --app "Z:$work/app.bin" >"$work/wapp.out" 2>&1
    status=$?
    expect_status 0 "tzv-flash.exe --app" && expect_out wapp "Update Success." &&
      expect_same "$work/dev.saved" "$work/app.bin.padded" || exit 1
    stop_gadgets
    start_gadget dev --serial TZV-HW-WINE --unplug-after 3 && wait_listed TZV-HW-WINE || exit 1
    "$loader" "$work/tzv-flash.exe" --app "Z:$work/app.bin" --timeout 30 >"$work/wunplug.out" 2>&1
    status=$?
    expect_status 1 "tzv-flash.exe, unplugged" && expect_out wunplug "Error: Device removed!!!" &&
      expect_out wunplug "Error: Updating abort!!!"
  )
}

case_wine_tzv_flash_exe() {
  wine_flash_checks wine64 build-win64
}

# The 32-bit one, natively under the guest's kernel (the host's may lack
# IA32), in the same WoW64 prefix.
case_wine32_tzv_flash_exe() {
  wine_flash_checks wine build-win32
}

# tzv-flash.exe's station under Wine, through Wine's hidraw bus: a board
# present at the start named and not written, one plugged in later written
# once and kept in the log; --count 1 ends it. Wine shows no USB port (see
# docs/windows.md): --list's port is empty, the station knows the board by its
# interface path, and the log's port is empty.
# Wine's HID bus sees a board some time after the kernel does (its own udev
# monitor, under TCG): wine_listed LOADER EXE SERIAL waits until tzv-flash.exe
# --list shows it, 90 s at most.
wine_listed() {
  local loader=$1 exe=$2 serial=$3 end=$(( $(date +%s) + 90 ))
  until "$loader" "$exe" --list 2>/dev/null | tr -d '\r' | grep -qF "serial $serial"; do
    [ "$(date +%s)" -lt "$end" ] || fail "Wine's HID bus never showed $serial" || return 1
    sleep 1
  done
}

#   wine_station_checks LOADER BUILD_FOLDER
wine_station_checks() {
  local loader=$1 folder=$2 exe="" candidate
  for candidate in "$TZV_SOURCE/$folder/dist/bin/tzv-flash.exe" "$TZV_SOURCE/$folder/src/cli/tzv-flash.exe"; do
    [ -f "$candidate" ] && { exe=$candidate; break; }
  done
  [ -n "$exe" ] || fail "no $folder/dist/bin/tzv-flash.exe: run make windows first" || return 1
  wine_ready "$loader" || return 1
  cp "$exe" "$work/tzv-flash.exe"
  (
    trap stop_gadgets EXIT
    make_image app.bin 3000
    start_gadget p --udc 0 --serial TZV-WST-P && wait_listed TZV-WST-P &&
      wine_listed "$loader" "$work/tzv-flash.exe" TZV-WST-P || exit 1
    "$loader" "$work/tzv-flash.exe" --list --json >"$work/wstlist.out" 2>&1
    status=$?
    expect_status 0 "tzv-flash.exe --list --json" || exit 1
    [ "$(tr -d '\r' <"$work/wstlist.out" | jq -r 'select(.serial == "TZV-WST-P") | "[\(.port // "")]"')" = "[]" ] ||
      fail "Wine now shows a port: $(cat "$work/wstlist.out")" || exit 1
    "$loader" "$work/tzv-flash.exe" --station --count 1 --json --app "Z:$work/app.bin" \
      --log "Z:$work/wst.log" >"$work/wst.out" 2>"$work/wst.errout" &
    local pid=$! end=$(( $(date +%s) + 240 ))
    # Up once it has named the board present at the start.
    until grep -q '"event":"present"' "$work/wst.out" 2>/dev/null || [ "$(date +%s)" -ge "$end" ]; do
      kill -0 $pid 2>/dev/null || break
      sleep 0.5
    done
    grep '"event":"present"' "$work/wst.out" | grep -qF '"serial":"TZV-WST-P"' ||
      fail "tzv-flash.exe --station did not name the board present at the start: $(cat "$work/wst.out" "$work/wst.errout")" ||
      { kill $pid; exit 1; }
    start_gadget q --udc 1 --serial TZV-WST-Q && wait_listed TZV-WST-Q &&
      wine_listed "$loader" "$work/tzv-flash.exe" TZV-WST-Q || { kill $pid; exit 1; }
    end=$(( $(date +%s) + 240 ))
    while kill -0 $pid 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do sleep 0.5; done
    kill -0 $pid 2>/dev/null && {
      kill $pid
      # Whole, for TZV_KEEP_RESULTS.
      cp "$work/wst.out" "$work/wst.errout" "$work/wst.log" "$work/q.trace" "$work/p.trace" \
        "$TZV_RESULTS/" 2>/dev/null
      fail "tzv-flash.exe --station --count 1 did not end: $(tail -c 600 "$work/wst.out") $(tail -c 300 "$work/wst.errout")"
      exit 1
    }
    wait $pid
    status=$?
    expect_status 0 "tzv-flash.exe --station --count 1" &&
      expect_same "$work/q.saved" "$work/app.bin.padded" && expect_untouched_since_plug p || exit 1
    local lines
    lines=$(tr -d '\r' <"$work/wst.log" | jq -r '"\(.serial) [\(.port // "")] \(.status) \(.attempt)"')
    [ "$lines" = "TZV-WST-Q [] success 1" ] || fail "the log holds: $lines" || exit 1
    tr -d '\r' <"$work/wst.out" | grep '"event":"result"' | jq -e 'select(has("port"))' >/dev/null ||
      fail "the --json result has no port: $(grep result "$work/wst.out")"
  )
}

case_wine_station_exe() {
  wine_station_checks wine64 build-win64
}

case_wine32_station_exe() {
  wine_station_checks wine build-win32
}

# The Win32 window of make windows with the real Win32 backend, under Wine
# through Wine's hidraw bus (hardware_window_win32_test.cpp): an update
# through "Upgrade" that the gadget's unplug ends with the removal line, the
# device's removal and return seen through the window's own WM_DEVICECHANGE
# notices, which open it again, then a second update, received exactly. Wine
# draws nothing: the prefix's null graphics driver (prepare_wine_prefix.sh).
#   wine_window_checks LOADER BUILD_FOLDER
wine_window_checks() {
  local loader=$1 folder=$2
  local exe=$TZV_SOURCE/$folder/tests/hardware/hardware_window_win32_test.exe
  [ -f "$exe" ] || fail "no $folder/tests/hardware/hardware_window_win32_test.exe: run make windows first" ||
    return 1
  wine_ready "$loader" || return 1
  cp "$exe" "$work/window.exe"
  (
    trap stop_gadgets EXIT
    start_gadget dev --unplug-after 3 --return-after 1500 && wait_listed TZV-GADGET-1 || exit 1
    TZV_HARDWARE_SAVED="Z:$work/dev.saved" timeout -k 5 300 "$loader" "$work/window.exe" \
      >"$work/wwindow.out" 2>&1 || {
      cp "$work/wwindow.out" "$TZV_RESULTS/" 2>/dev/null  # whole, for TZV_KEEP_RESULTS
      fail "$(grep -E -A6 'Failure|FAILED|Skipped' "$work/wwindow.out" | head -40)"
    }
  )
}

case_wine_window_update_removal_and_return() {
  wine_window_checks wine64 build-win64
}

# The 32-bit window, under 32-bit Wine in the same prefix.
case_wine32_window_update_removal_and_return() {
  wine_window_checks wine build-win32
}

cases=(
  list_with_serial info app_receives_padded_image loader_receives_padded_image reject noise_is_dropped
  silent_with_timeout unplug_named_at_once unplug_and_return_then_success
  wait_for_a_device_plugged_later two_boards_on_two_controllers second_program_is_told_busy
  version_0201_is_not_taken foreign_device_at_the_same_node_is_never_written
  link_suites_with_real_nodes udev_rule_grants_plugdev window_update_removal_and_return
  writes_held_by_the_kernel station_boards_one_after_another station_boards_at_once
  station_pulled_mid_write_and_plugged_back station_board_swapped_on_its_port station_ended_mid_write
  station_board_present_at_start_is_named ports_listed_and_chosen ports_no_hub_has_are_told
  station_window_boards_at_once_one_pulled_back station_values_and_labels_on_two_boards
  wine_tzv_flash_exe wine32_tzv_flash_exe
  wine_station_exe wine32_station_exe
  wine_window_update_removal_and_return wine32_window_update_removal_and_return
)
[ $# -gt 0 ] && cases=("$@")

# After a case: no station, no gadget, no file of it is left.
clean_up_case() {
  if [ -n "$station_pid" ]; then
    kill -KILL "$station_pid" 2>/dev/null
    wait "$station_pid" 2>/dev/null
    station_pid=""
  fi
  stop_gadgets
  rm -f "$work"/*
}

# Wine's own HID bus follows the kernel's hot-plug through a udev monitor of
# its own, and under TCG it now and then misses a plug or an unplug that the
# kernel made (seen: a window that heard no removal notice at all, with the
# kernel's node gone). A Wine case that fails is run once more, its first
# failure shown; a second failure fails it.
tries_of() {
  case $1 in wine*) echo 2 ;; *) echo 1 ;; esac
}

# A case's tries, with their output.
run_case() {
  local name=$1 try
  result=FAILED
  for (( try = 1; try <= $(tries_of "$name"); try++ )); do
    if "case_$name"; then
      result=ok
      [ "$try" -gt 1 ] && result="ok (on a second try)"
      clean_up_case
      break
    fi
    for f in "$work"/*.err; do [ -s "$f" ] && echo "    $(basename "$f"): $(tail -3 "$f")"; done
    clean_up_case
    [ "$try" -lt "$(tries_of "$name")" ] && echo "    $name failed under Wine; once more"
  done
}

# Each case's result and output, also as files: CTest's test of the case
# (tests/hardware/CMakeLists.txt) reports them from $TZV_RESULTS/cases.
case_logs=${TZV_RESULTS:+$TZV_RESULTS/cases}
case_logs=${case_logs:-$(mktemp -d /tmp/tzv-hw-cases.XXXXXX)}
mkdir -p "$case_logs"
for name in "${cases[@]}"; do
  start=$(date +%s%N)
  run_case "$name" >"$case_logs/$name.log" 2>&1
  cat "$case_logs/$name.log"
  echo "$result" >"$case_logs/$name.result"
  if [ "${result%% *}" = ok ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  printf '%-7s %s (%d ms)\n' "$result" "$name" $(( ($(date +%s%N) - start) / 1000000 ))
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
