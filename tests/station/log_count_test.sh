#!/usr/bin/env bash
# The counts of docs/station-log.md from a log file, as the document spells
# them: each command of its file block is run on a shift written through
# the station's log file, and gives what that shift holds.
# Usage: log_count_test.sh ATTEMPT_LOG_PROBE DOC
set -euo pipefail

probe=$(realpath "${1:?usage: log_count_test.sh ATTEMPT_LOG_PROBE DOC}")
doc=$(realpath "${2:?usage: log_count_test.sh ATTEMPT_LOG_PROBE DOC}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/doc_commands.sh"
fail() { echo "log count test: $*" >&2; exit 1; }
command -v jq >/dev/null || { echo "log count test skipped: no jq"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
log=station-line1.jsonl
day=2026-12-17T
# A board before the shift, five attempts in it (a board pulled and plugged
# back, one without a serial), and one just after it.
"$probe" $log ${day}05:59:59.999Z 1-3.1 A1 success 1
"$probe" $log ${day}06:00:00.000Z 1-3.1 A2 success 1
"$probe" $log ${day}06:10:00.000Z 1-3.2 A3 removed 1 'the device was removed'
"$probe" $log ${day}06:11:00.000Z 1-3.2 A3 success 2
"$probe" $log ${day}07:00:00.000Z 1-3.3 '' not-responding 1 'the device stopped answering'
"$probe" $log ${day}13:59:59.999Z 1-3.4 A5 rejected 1 'the device refused the image'
"$probe" $log ${day}14:00:00.000Z 1-3.1 A6 success 1

tab=$'\t'
expected=(
  "1 not-responding|1 rejected|1 removed|4 success"
  "4"
  "1 not-responding|1 rejected|1 removed|2 success"
  '{"not-responding":1,"rejected":1,"success":4}'
  "50"
  "${day}06:10:00.000Z${tab}1-3.2${tab}A3${tab}removed${tab}the device was removed|${day}07:00:00.000Z${tab}1-3.3${tab}${tab}not-responding${tab}the device stopped answering|${day}13:59:59.999Z${tab}1-3.4${tab}A5${tab}rejected${tab}the device refused the image"
  "1 not-responding|1 rejected|1 removed|4 success"
)
mapfile -t commands < <(doc_commands "$doc" "From the file")
[ "${#commands[@]}" -eq "${#expected[@]}" ] ||
  fail "${#commands[@]} commands in $doc, the test knows ${#expected[@]}"
for i in "${!commands[@]}"; do
  # The last reads whole lines only: it gets a line cut short as well.
  if [ "$i" -eq $((${#commands[@]} - 1)) ]; then
    printf '{"format":"tzv-station-log","version":1,"ti\n' >> $log
  fi
  got=$(bash -c "set -o pipefail; ${commands[$i]}" | sed 's/^ *//; s/  */ /' | paste -sd '|') ||
    fail "failed: ${commands[$i]}"
  [ "$got" = "${expected[$i]}" ] || fail "${commands[$i]}
gave:     $got
expected: ${expected[$i]}"
done
echo "log count test: ${#commands[@]} commands passed"
