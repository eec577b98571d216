#!/bin/bash
# The station's systemd unit under a real systemd, run inside the test guest
# that boots it (see service_guest.sh): the Debian package installed,
# tzv-station@line1 started and stopped with systemctl as on a station, its
# boards made by tzv-gadget-device on dummy_hcd (controller 0's board is on
# port 1-1). Ends with "N passed, N failed".
#   service_cases.sh BUILD_DIR [CASE...]     (every case when none is named)
set -uo pipefail
build=$(realpath "$1")
shift
gadget=$build/src/sim/gadget/tzv-gadget-device
unit=tzv-station@line1.service
conf=/etc/tzv-flash/station-line1.conf
log=/var/log/tzv-flash/station-line1.jsonl
example=/usr/share/doc/tarvik-zoriv-voredir/station-example.conf
attempt_id=6672ad32ae9847caa55f128cc280aa52
# Where the station's user reads it: the unit gives the station a /tmp of its own.
image=/srv/tzv-service/app.bin
work=$(mktemp -d /tmp/tzv-service.XXXXXX)
passed=0
failed=0
declare -A gadget_pids=()
source "$(dirname "$(realpath "$0")")/guest_helpers.sh"

fail() {
  echo "    $*"
  return 1
}

# --- the guest, once ----------------------------------------------------------

setup() {
  local start=$(date +%s%N)
  dpkg -i "$TZV_DEB" >"$work/dpkg.out" 2>&1 || fail "dpkg -i: $(tail -5 "$work/dpkg.out")" || return 1
  echo "package installed in $(( ($(date +%s%N) - start) / 1000000 )) ms"
  modprobe -a configfs libcomposite usb_f_hid usbhid hid-generic && modprobe dummy_hcd num=3 ||
    fail "the gadget modules did not load" || return 1
  mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config || return 1
  udevadm settle -t 20
  mkdir -p "${image%/*}"
  head -c 3000 /dev/urandom >"$image"
  # What a board must receive: the image padded with 0xFF to 256 bytes.
  cp "$image" "$image.padded"
  head -c 72 /dev/zero | tr '\0' '\377' >>"$image.padded"
  chmod 644 "$image" "$image.padded"
  # Users who read the journal as the docs say: members of adm, of systemd-journal.
  id tzvadm >/dev/null 2>&1 || useradd -M -N -g users -G adm tzvadm
  id tzvjournal >/dev/null 2>&1 || useradd -M -N -g users -G systemd-journal tzvjournal
}

# --- helpers ------------------------------------------------------------------


# How many updates the board NAME was asked to start (CmdStart reports).
starts_of() {
  grep -c ' in 0031' "$work/$1.trace" 2>/dev/null
}
expect_starts() {
  [ "$(starts_of "$1")" = "$2" ] || fail "the board $1 was started $(starts_of "$1") times, not $2"
}
# No report reached the board NAME after its last plug.
expect_untouched_since_plug() {
  awk '/ plug /{n=0} / in /{n++} END{exit n>0}' "$work/$1.trace" ||
    fail "the board $1 received reports after it was plugged in"
}
expect_written() {
  cmp -s "$work/$1.saved" "$image.padded" ||
    fail "the board $1 holds $(stat -c %s "$work/$1.saved" 2>/dev/null) bytes, not the padded image"
}

# wait_until SECONDS WHAT COMMAND...: until COMMAND succeeds, or fails naming WHAT.
wait_until() {
  local seconds=$1 what=$2
  local end=$(( $(date +%s) + seconds ))
  shift 2
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || fail "no $what within $seconds s: $(unit_facts)" || return 1
    sleep 0.2
  done
}

prop() {
  systemctl show -p "$1" --value "$unit"
}
# What systemd says of the unit, for a failure's message.
unit_facts() {
  systemctl show -p ActiveState,SubState,Result,ExecMainCode,ExecMainStatus,NRestarts "$unit" |
    tr '\n' ' '
}
# In one look, so that no change falls between the two.
state_is() {
  [ "$(systemctl show -p ActiveState,SubState --value "$unit" | paste -sd/)" = "$1" ]
}
# expect_unit NAME=VALUE...: the unit's properties, as systemctl show gives them.
expect_unit() {
  local want got
  for want in "$@"; do
    got=$(prop "${want%%=*}")
    [ "${want%%=*}=$got" = "$want" ] || fail "$unit has ${want%%=*}=$got, not ${want#*=} ($(unit_facts))" ||
      return 1
  done
}

# The journal from the mark on: each case reads only its own entries.
mark_journal() {
  cursor=$(journalctl -n 1 -o json --no-pager | jq -r .__CURSOR)
}
since_mark() {
  journalctl --after-cursor="$cursor" --no-pager "$@"
}
# The station said TEXT (standard output or error, in the journal).
station_said() {
  since_mark -u "$unit" -o cat | grep -qF -- "$1"
}
# The journal's attempt entries of this case, as JSON lines.
attempts_in_journal() {
  since_mark -u "$unit" MESSAGE_ID="$attempt_id" -o json
}
# attempt_in_journal SERIAL STATUS: among them.
attempt_in_journal() {
  attempts_in_journal | jq -e --arg serial "$1" --arg status "$2" \
    'select(.TZV_SERIAL == $serial and .TZV_STATUS == $status)' >/dev/null
}

log_lines() {
  [ -f "$log" ] || { echo 0; return; }
  wc -l <"$log"
}
log_has() {
  [ "$(log_lines)" -ge "$1" ]
}
# expect_log LINE...: the log file holds exactly these, "SERIAL PORT STATUS ATTEMPT".
expect_log() {
  local got
  got=$(jq -r '[.serial, .port, .status, (.attempt | tostring)] | join(" ")' "$log" 2>&1)
  [ "$got" = "$(printf '%s\n' "$@")" ] ||
    fail "$log holds:$(printf '\n      %s' "$got")$(printf '\n    not:')$(printf '\n      %s' "$@")"
}

# The example conf filled in as its comments say: the image, its sha256 and
# the line's ports.
fill_conf() {
  local key
  for key in KIND IMAGE SHA256 PORTS; do
    grep -q "^$key=" "$example" || fail "$example has no $key=" || return 1
  done
  install -d /etc/tzv-flash
  sed -e "s|^IMAGE=.*|IMAGE=$image|" -e "s|^SHA256=.*|SHA256=$(sha256sum "$image" | cut -d' ' -f1)|" \
    -e 's|^PORTS=.*|PORTS=1-1,2-1|' "$example" >"$conf"
}

# Starts the unit; back once the station has read its image and looked at
# what is plugged in.
start_station() {
  mark_journal
  systemctl start "$unit" || fail "systemctl start $unit: $(unit_facts)" || return 1
  wait_until 30 "start line from the station" station_said 'tzv-flash: station: application' || return 1
  sleep 1
}

# --- cases --------------------------------------------------------------------

# systemd reads the unit as it is installed; the station runs as a user made
# for it, in plugdev, with no capabilities, and owns the logs' folder.
case_runs_as_a_dynamic_user_in_plugdev() {
  fill_conf || return 1
  local out
  out=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify $unit: $out" || return 1
  [ -z "$out" ] || fail "systemd-analyze verify $unit: $out" || return 1
  start_station || return 1
  local pid uids gids groups
  pid=$(prop MainPID)
  read -ra uids < <(awk '/^Uid:/ { print $2, $3, $4, $5 }' "/proc/$pid/status")
  read -ra gids < <(awk '/^Gid:/ { print $2, $3, $4, $5 }' "/proc/$pid/status")
  groups=" $(awk '/^Groups:/ { $1 = ""; print }' "/proc/$pid/status") "
  # systemd's range for dynamic users.
  [ "${#uids[@]}" = 4 ] && [ "${uids[0]}" -ge 61184 ] && [ "${uids[0]}" -le 65519 ] ||
    fail "the station runs as uid ${uids[*]}, not a dynamic user's" || return 1
  [ "${uids[*]}" = "${uids[0]} ${uids[0]} ${uids[0]} ${uids[0]}" ] &&
    [ "${gids[*]}" = "${uids[0]} ${uids[0]} ${uids[0]} ${uids[0]}" ] ||
    fail "real, effective, saved and file ids differ: uid ${uids[*]}, gid ${gids[*]}" || return 1
  [ "$(id -u tzv-station)" = "${uids[0]}" ] || fail "tzv-station is $(id -u tzv-station), the station ${uids[0]}" ||
    return 1
  [[ "$groups" == *" $(getent group plugdev | cut -d: -f3) "* ]] ||
    fail "the station's groups are$groups: no plugdev" || return 1
  grep -q '^CapEff:[[:space:]]*0*$' "/proc/$pid/status" && grep -q '^CapBnd:[[:space:]]*0*$' "/proc/$pid/status" &&
    grep -q '^NoNewPrivs:[[:space:]]*1$' "/proc/$pid/status" ||
    fail "the station has privileges: $(grep -E '^(CapEff|CapBnd|NoNewPrivs)' "/proc/$pid/status" | tr '\n' ' ')" ||
    return 1
  [ "$(readlink /var/log/tzv-flash)" = private/tzv-flash ] &&
    [ "$(stat -c %u /var/log/private/tzv-flash)" = "${uids[0]}" ] ||
    fail "the logs' folder: $(ls -ld /var/log/tzv-flash /var/log/private/tzv-flash 2>&1 | tr '\n' ' ')"
}

# A board plugged in is written once; its attempt is in the log file and in
# the journal with its fields; the docs' counts give it, the file's as root,
# the journal's to members of adm and systemd-journal.
case_board_written_kept_in_log_and_journal() {
  fill_conf && start_station || return 1
  start_gadget a --udc 0 --serial TZV-SVC-A && wait_listed TZV-SVC-A || return 1
  wait_until 60 "record in $log" log_has 1 || return 1
  expect_written a && expect_starts a 1 && expect_log "TZV-SVC-A 1-1 success 1" || return 1
  local sha uid
  sha=$(sha256sum "$image" | cut -d' ' -f1)
  uid=$(awk '/^Uid:/ { print $2 }' "/proc/$(prop MainPID)/status")
  jq -e --arg sha "$sha" 'select(.sha256 == $sha and .kind == "app" and .image == "app.bin" and .bytes == 3000)' \
    "$log" >/dev/null || fail "the log line: $(cat "$log")" || return 1
  wait_until 20 "attempt in the journal" attempt_in_journal TZV-SVC-A success || return 1
  local entries
  entries=$(attempts_in_journal)
  [ "$(wc -l <<<"$entries")" = 1 ] || fail "the journal holds $(wc -l <<<"$entries") attempts, not 1" || return 1
  jq -e --arg sha "$sha" --arg unit "$unit" --arg uid "$uid" 'select(
      .TZV_SERIAL == "TZV-SVC-A" and .TZV_PORT == "1-1" and .TZV_STATUS == "success" and
      .TZV_ATTEMPT == "1" and .TZV_KIND == "app" and .TZV_IMAGE == "app.bin" and
      .TZV_BYTES == "3000" and .TZV_SHA256 == $sha and .TZV_LOG_VERSION == "1" and
      (.TZV_TIME | test("^20[0-9-]+T[0-9:.]+Z$")) and (.TZV_SECONDS | test("^[0-9]+\\.[0-9]{3}$")) and
      .PRIORITY == "6" and .SYSLOG_IDENTIFIER == "tzv-flash" and ._SYSTEMD_UNIT == $unit and
      ._UID == $uid and (.MESSAGE | startswith("1-1 TZV-SVC-A success in ")))' <<<"$entries" >/dev/null ||
    fail "the journal's entry: $entries" || return 1

  # The docs' commands, as they are written (sudo: here root already).
  local counts
  counts=$(jq -R -r 'fromjson? | .status' /var/log/tzv-flash/station-line1.jsonl | sort | uniq -c)
  [ "$(echo $counts)" = "1 success" ] || fail "the file's count: $counts" || return 1
  local reader mine theirs
  mine=$(journalctl MESSAGE_ID=$attempt_id -o json | jq -r .TZV_STATUS | sort | uniq -c)
  for reader in tzvadm tzvjournal; do
    theirs=$(setpriv --reuid=$reader --regid=users --init-groups \
      journalctl MESSAGE_ID=$attempt_id -o json 2>&1 | jq -r .TZV_STATUS | sort | uniq -c)
    [ -n "$mine" ] && [ "$theirs" = "$mine" ] ||
      fail "the journal's count for $reader: '$theirs', for root: '$mine'" || return 1
    setpriv --reuid=$reader --regid=users --init-groups journalctl -u tzv-station@line1 --no-pager \
      >"$work/$reader.journal" 2>&1
    grep -qF '1-1 TZV-SVC-A success in ' "$work/$reader.journal" ||
      fail "journalctl -u tzv-station@line1 for $reader: $(tail -3 "$work/$reader.journal")" || return 1
  done
}

# SIGKILL of the station: systemd starts it again, and the board still
# plugged in is named present at the start, not written again.
case_killed_station_restarted_board_named_present() {
  fill_conf && start_station || return 1
  start_gadget k --udc 0 --serial TZV-SVC-K && wait_listed TZV-SVC-K || return 1
  wait_until 60 "record in $log" log_has 1 || return 1
  local first sent
  first=$(prop MainPID)
  sent=$(grep -c ' in ' "$work/k.trace")
  systemctl kill --kill-who=main --signal=SIGKILL "$unit"
  restarted() {
    local pid
    pid=$(prop MainPID)
    [ "$(prop NRestarts)" = 1 ] && state_is active/running && [ "$pid" != 0 ] && [ "$pid" != "$first" ]
  }
  wait_until 60 "restart after SIGKILL" restarted || return 1
  wait_until 30 "present-at-start line for TZV-SVC-K" station_said 'TZV-SVC-K: present at start' || return 1
  # A look or two more of the restarted station's.
  sleep 2
  [ "$(grep -c ' in ' "$work/k.trace")" = "$sent" ] || fail "the restarted station wrote to the board" ||
    return 1
  expect_starts k 1 && expect_written k && expect_log "TZV-SVC-K 1-1 success 1" && expect_unit NRestarts=1
}

# systemctl stop while a board is being written: the station aborts it and
# keeps it as interrupted, and ends by itself (exit 1, which the unit takes
# for success) before systemd would kill it. A stopped unit that nothing
# refers to is unloaded at once, its exit status with it: what systemd made
# of the end is read from the journal.
case_stop_mid_write_kept_as_interrupted() {
  fill_conf && start_station || return 1
  # Slow replies: 12 chunks, 200 ms each.
  start_gadget t --udc 0 --serial TZV-SVC-T --delay 200 && wait_listed TZV-SVC-T || return 1
  wait_until 30 "write to the board" grep -q ' in 0035' "$work/t.trace" || return 1
  systemctl stop "$unit"
  state_is inactive/dead && expect_log "TZV-SVC-T 1-1 interrupted 1" || return 1
  since_mark -u "$unit" -o cat >"$work/stop.journal"
  grep -qF 'tzv-flash: station: passed 0, failed 0, interrupted 1' "$work/stop.journal" &&
    grep -qF "$unit: Deactivated successfully." "$work/stop.journal" &&
    ! grep -E 'Failed with result|Killing process|timed out|Scheduled restart' "$work/stop.journal" ||
    fail "the stop was not clean: $(tail -6 "$work/stop.journal")" || return 1
  wait_until 20 "interrupted attempt in the journal" attempt_in_journal TZV-SVC-T interrupted || return 1
  local sent
  sent=$(grep -c ' in ' "$work/t.trace")
  sleep 1
  [ "$(grep -c ' in ' "$work/t.trace")" = "$sent" ] || fail "the board got reports after the stop"
}

# The example conf as shipped, put in place as the docs' first line does and
# not filled in: the station refuses it at once, naming each value to set,
# the unit is failed and not restarted, and the board plugged in is left alone.
case_example_conf_refused_not_restarted() {
  install -Dm644 "$example" "$conf"
  start_gadget r --udc 0 --serial TZV-SVC-R && wait_listed TZV-SVC-R || return 1
  mark_journal
  systemctl start --no-block "$unit"
  # A restart to come would show as activating/auto-restart, never as failed.
  wait_until 30 "failed state" state_is failed/failed || return 1
  expect_unit Result=exit-code ExecMainCode=1 ExecMainStatus=2 NRestarts=0 || return 1
  local line
  for line in "--app is empty: set IMAGE in the station's conf file" \
    "--expect-sha256 is empty: set SHA256 in the station's conf file" \
    "--port is empty: set PORTS in the station's conf file"; do
    wait_until 10 "'$line' in the journal" station_said "$line" || return 1
  done
  expect_untouched_since_plug r
}

# The log's disk full: the board's record cannot be kept, the station ends
# with exit 5, and the unit is failed and not restarted (a full disk does
# not mend itself).
full_disk=""
case_full_log_disk_fails_with_5() {
  fill_conf || return 1
  # The folder the unit's dynamic user writes (/var/log/tzv-flash links to it).
  local dir=/var/log/private/tzv-flash
  install -d -m 700 /var/log/private && install -d "$dir" || return 1
  mount -t tmpfs -o size=16k,mode=755 tzv-full-disk "$dir" || fail "no tmpfs on $dir" || return 1
  full_disk=$dir
  dd if=/dev/zero of="$dir/filler" bs=1k 2>/dev/null
  [ "$(df --output=avail "$dir" | tail -1 | tr -d ' ')" = 0 ] || fail "$dir is not full: $(df "$dir")" ||
    return 1
  start_station || return 1
  start_gadget f --udc 0 --serial TZV-SVC-F && wait_listed TZV-SVC-F || return 1
  wait_until 60 "failed state" state_is failed/failed || return 1
  expect_unit Result=exit-code ExecMainCode=1 ExecMainStatus=5 NRestarts=0 && expect_starts f 1
}

cases=(
  runs_as_a_dynamic_user_in_plugdev board_written_kept_in_log_and_journal
  killed_station_restarted_board_named_present stop_mid_write_kept_as_interrupted
  example_conf_refused_not_restarted full_log_disk_fails_with_5
)
[ $# -gt 0 ] && cases=("$@")

# After a case: the unit stopped and its failure forgotten, no board, no
# full disk, and no conf or log file of it left.
clean_up_case() {
  systemctl stop "$unit" 2>/dev/null
  systemctl reset-failed "$unit" 2>/dev/null
  stop_gadgets
  [ -n "$full_disk" ] && umount "$full_disk"
  full_disk=""
  rm -f "$conf" "$log" "$work"/*
}

# A case, with what the unit's journal said when it failed.
run_case() {
  if "case_$1"; then
    result=ok
  else
    result=FAILED
    for f in "$work"/*.err; do [ -s "$f" ] && echo "    $(basename "$f"): $(tail -3 "$f")"; done
    journalctl -u "$unit" --after-cursor="$cursor" --no-pager -o short-monotonic 2>/dev/null | tail -8 |
      sed 's/^/    journal: /'
  fi
  clean_up_case
}

setup || { echo "0 passed, ${#cases[@]} failed (the guest could not be set up)"; exit 1; }
# Each case's result and output, also as files: CTest's test of the case
# (tests/hardware/CMakeLists.txt) reports them from $TZV_RESULTS/cases.
case_logs=${TZV_RESULTS:+$TZV_RESULTS/cases}
case_logs=${case_logs:-$(mktemp -d /tmp/tzv-service-cases.XXXXXX)}
mkdir -p "$case_logs"
for name in "${cases[@]}"; do
  start=$(date +%s%N)
  run_case "$name" >"$case_logs/$name.log" 2>&1
  cat "$case_logs/$name.log"
  echo "$result" >"$case_logs/$name.result"
  if [ "$result" = ok ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  printf '%-7s %s (%d ms)\n' "$result" "$name" $(( ($(date +%s%N) - start) / 1000000 ))
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
