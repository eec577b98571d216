#!/usr/bin/env bash
# The counts of docs/station-log.md from a log file, as the document spells
# them: each command of its file block is run on a shift written through
# the station's log file, and gives what that shift holds, a line cut short
# in it; and the station's own figures of a shift are what the document's
# command reads from the log that shift wrote.
# Usage: log_count_test.sh ATTEMPT_LOG_PROBE DOC TZV_FLASH IMAGE
set -euo pipefail

usage="usage: log_count_test.sh ATTEMPT_LOG_PROBE DOC TZV_FLASH IMAGE"
probe=$(realpath "${1:?$usage}")
doc=$(realpath "${2:?$usage}")
flash=$(realpath "${3:?$usage}")
image=$(realpath "${4:?$usage}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/doc_commands.sh"
fail() { echo "log count test: $*" >&2; exit 1; }
command -v jq >/dev/null || { echo "log count test skipped: no jq"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
log=station-line1.jsonl
day=2026-12-17T
# A board before the shift, six attempts in it (a board pulled and plugged
# back, one without a serial, one the station's end cut short), one just
# after it, a line a full disk cut short and a shift's start among them.
"$probe" $log ${day}05:59:59.999Z 1-3.1 A1 success 1
# A station window's line at the start of its shift: no attempt.
printf '{"format":"tzv-station-log","version":1,"time":"%s","host":"h","event":"shift-start","user":"u","profile":null,"profile_sha256":null,"kind":"app","image":"a.bin","bytes":1,"sha256":"00","ports":[]}\n' "${day}06:00:00.000Z" >> $log
"$probe" $log ${day}06:00:00.000Z 1-3.1 A2 success 1
"$probe" $log ${day}06:10:00.000Z 1-3.2 A3 removed 1 'the device was removed'
printf '{"format":"tzv-station-log","version":1,"status":"success","ti\n' >> $log
"$probe" $log ${day}06:11:00.000Z 1-3.2 A3 success 2
"$probe" $log ${day}07:00:00.000Z 1-3.3 '' not-responding 1 'the device stopped answering'
"$probe" $log ${day}08:00:00.000Z 1-3.5 A7 interrupted 1
"$probe" $log ${day}13:59:59.999Z 1-3.4 A5 rejected 1 'the device refused the image'
"$probe" $log ${day}14:00:00.000Z 1-3.1 A6 success 1

tab=$'\t'
expected=(
  "1 interrupted|1 not-responding|1 rejected|1 removed|4 success"
  "4"
  "1 interrupted|1 not-responding|1 rejected|1 removed|2 success"
  '{"interrupted":1,"not-responding":1,"rejected":1,"success":4}'
  '{"boards":7,"attempts":8,"passed":4,"failed":2,"interrupted":1,"yield":66.7,"first_pass_yield":50}'
  "${day}06:10:00.000Z${tab}1-3.2${tab}A3${tab}removed${tab}the device was removed|${day}07:00:00.000Z${tab}1-3.3${tab}${tab}not-responding${tab}the device stopped answering|${day}08:00:00.000Z${tab}1-3.5${tab}A7${tab}interrupted${tab}|${day}13:59:59.999Z${tab}1-3.4${tab}A5${tab}rejected${tab}the device refused the image"
)
mapfile -t commands < <(doc_commands "$doc" "From the file")
[ "${#commands[@]}" -eq "${#expected[@]}" ] ||
  fail "${#commands[@]} commands in $doc, the test knows ${#expected[@]}"
for i in "${!commands[@]}"; do
  got=$(bash -c "set -o pipefail; ${commands[$i]}" | sed 's/^ *//; s/  */ /' | paste -sd '|') ||
    fail "failed: ${commands[$i]}"
  [ "$got" = "${expected[$i]}" ] || fail "${commands[$i]}
gave:     $got
expected: ${expected[$i]}"
done

# A shift of the station's own: a board refused, one pulled mid-write and
# plugged back. Its summary and the document's figures of its log agree.
rm $log
summary=$("$flash" --station --simulate --sim-shift 5 --sim-ports 2 --sim-faulty 2 \
  --sim-unplug-after 3 --app "$image" --log $log --json 2>/dev/null | tail -n 1) || true
"$flash" --station --simulate --sim-shift 2 --sim-faulty 1 --sim-reject data:2 --app "$image" \
  --log other.jsonl --json 2>/dev/null > other.out || true
figures='{boards, attempts, passed, failed, interrupted, yield, first_pass_yield}'
for run in "$log:$summary" "other.jsonl:$(tail -n 1 other.out)"; do
  file=${run%%:*}
  from_station=$(jq -c "$figures" <<< "${run#*:}")
  from_doc=$(sed "s/station-line1.jsonl/$file/" <<< "${commands[4]}" | bash | jq -c "$figures")
  [ "$from_station" = "$from_doc" ] ||
    fail "the station counted $from_station, the document's command $from_doc in $file"
done
grep -q '"first_pass_yield":80' <<< "$summary" || fail "a shift of 5, one failed first: $summary"
echo "log count test: ${#commands[@]} commands passed, the station's figures agree"
