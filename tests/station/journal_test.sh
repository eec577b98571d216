#!/usr/bin/env bash
# The journal sink against a real systemd-journald: one started here, in a
# mount namespace of its own (tmpfs on /run and /var/log/journal), so that
# neither the machine's journal nor its sockets are touched. Needs root, for
# the namespace. Exit 77 (skipped) where it cannot run.
# The counts of docs/station-log.md from the journal are run on it too.
# Usage: journal_test.sh JOURNAL_PROBE DOC
set -euo pipefail

probe=$(realpath "${1:?usage: journal_test.sh JOURNAL_PROBE DOC}")
doc=$(realpath "${2:?usage: journal_test.sh JOURNAL_PROBE DOC}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/doc_commands.sh"
journald=/lib/systemd/systemd-journald
message_id=6672ad32ae9847caa55f128cc280aa52
skip() { echo "journal test skipped: $*"; exit 77; }
fail() { echo "journal test: $*" >&2; exit 1; }

if [ -z "${TZV_JOURNAL_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root for a mount namespace with its own journald"
  [ -x "$journald" ] || skip "no $journald (package systemd)"
  command -v journalctl >/dev/null || skip "no journalctl"
  command -v jq >/dev/null || skip "no jq"
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace here"
  exec env TZV_JOURNAL_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

# In the namespace: an empty /run (no journal socket) and a journal of our own.
mount -t tmpfs tmpfs /run
[ -d /var/log/journal ] && mount -t tmpfs tmpfs /var/log/journal
work=$(mktemp -d)
journald_pid=
cleanup() {
  [ -n "$journald_pid" ] && kill "$journald_pid" 2>/dev/null && wait "$journald_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# No journal: the sink says so, for the station to warn.
if "$probe" 1-1 SIM0000 success 2> "$work/refused"; then fail "the sink took a record with no journal"; fi
grep -q 'the system journal cannot be reached' "$work/refused" ||
  fail "no reason given without a journal: $(cat "$work/refused")"

"$journald" > "$work/journald.out" 2>&1 &
journald_pid=$!
for _ in $(seq 100); do [ -S /run/systemd/journal/socket ] && break; sleep 0.05; done
[ -S /run/systemd/journal/socket ] || fail "journald did not start: $(cat "$work/journald.out")"

"$probe" 1-3.2 SIM0001 success || fail "the sink could not send to journald"
"$probe" 1-3.3 'SIM-%s%n' removed || fail "the sink could not send to journald"

# journald writes a moment later: look again until both are there.
entries() { journalctl --no-pager -o json "MESSAGE_ID=$message_id"; }
for _ in $(seq 100); do
  [ "$(entries | wc -l)" -ge 2 ] && break
  sleep 0.05
done
entries > "$work/entries.json"
[ "$(wc -l < "$work/entries.json")" -eq 2 ] || fail "not two entries: $(cat "$work/entries.json")"

expect() {  # expect FIELD JSON: the field of every entry, in order, as a JSON array
  local got
  got=$(jq -s -c "map(.$1)" "$work/entries.json")
  [ "$got" = "$2" ] || fail "$1: $got, expected $2"
}
sha=5b8a1f0c9d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f80
expect MESSAGE '["1-3.2 SIM0001 success in 2.1 s, attempt 2 (app demo-app.bin 5b8a1f0c)","1-3.3 SIM-%s%n removed in 2.1 s, attempt 2: the device was removed\nmid-write (app demo-app.bin 5b8a1f0c)"]'
expect MESSAGE_ID "[\"$message_id\",\"$message_id\"]"
expect PRIORITY '["6","4"]'
expect SYSLOG_IDENTIFIER '["tzv-flash","tzv-flash"]'
expect TZV_PORT '["1-3.2","1-3.3"]'
expect TZV_SERIAL '["SIM0001","SIM-%s%n"]'
expect TZV_STATUS '["success","removed"]'
expect TZV_REASON '[null,"the device was removed\nmid-write"]'
expect TZV_KIND '["app","app"]'
expect TZV_IMAGE '["demo-app.bin","demo-app.bin"]'
expect TZV_BYTES '["40960","40960"]'
expect TZV_SHA256 "[\"$sha\",\"$sha\"]"
expect TZV_SECONDS '["2.140","2.140"]'
expect TZV_ATTEMPT '["2","2"]'
expect TZV_LOADER_VERSION '["BL 1.04","BL 1.04"]'
expect TZV_LOG_VERSION '["1","1"]'
expect TZV_TIME '["2026-12-17T02:36:06.123Z","2026-12-17T02:36:06.123Z"]'

# The counts of docs/station-log.md, as it spells them, from this journal:
# each gives what matches its pattern (the shift of the document is long
# past: none of its entries).
patterns=(
  "1 removed|1 success"
  ""
  "*tzv-flash*: 1-3.3 SIM-%s%n removed in 2.1 s, attempt 2: the device was removed|*mid-write (app demo-app.bin 5b8a1f0c)"
  "1 $(hostname)"
)
mapfile -t commands < <(doc_commands "$doc" "From the journal")
[ "${#commands[@]}" -eq "${#patterns[@]}" ] ||
  fail "${#commands[@]} commands in $doc, the test knows ${#patterns[@]}"
for i in "${!commands[@]}"; do
  got=$(bash -c "set -o pipefail; ${commands[$i]}" 2>&1 | sed 's/^ *//; s/  */ /' |
    paste -sd '|') || fail "failed: ${commands[$i]}"
  # shellcheck disable=SC2053
  [[ "$got" == ${patterns[$i]} ]] || fail "${commands[$i]}
gave:     $got
expected: ${patterns[$i]}"
done

# journald gone, its socket left behind: refused, with the reason.
kill "$journald_pid" && wait "$journald_pid" 2>/dev/null || true
journald_pid=
[ -S /run/systemd/journal/socket ] || fail "journald took its socket away"
if "$probe" 1-1 SIM0000 success 2> "$work/refused"; then fail "the sink took a record with journald gone"; fi
grep -q 'the system journal cannot be reached: Connection refused' "$work/refused" ||
  fail "no reason given with journald gone: $(cat "$work/refused")"
echo "journal test: passed, with ${#commands[@]} commands of $doc"
