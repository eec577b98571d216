#!/bin/bash
# Records the runs of fixture_runs.h on the real USB HID stack, in the test
# guest: tzv-flash --record against tzv-gadget-device on dummy_hcd, the
# virtual device's faults given to the gadget (--sim-reject becomes --reject,
# --sim-devices 2 two gadgets on the two controllers). Run on the host:
#   TZV_KEEP_RESULTS=DIR tests/hardware/run_guest.sh BUILD tests/replay/record_on_hardware.sh BUILD
# and the recordings land in DIR; copy them to tests/replay/recordings.
set -uo pipefail
build=$(realpath "$1")
out=${TZV_RESULTS:?run this in the test guest (tests/hardware/run_guest.sh)}
flash=$build/src/cli/tzv-flash
gadget=$build/src/sim/gadget/tzv-gadget-device
maker=$build/tests/replay/make_recordings
source "$(dirname "$(realpath "$0")")/../hardware/guest_helpers.sh"
work=$(mktemp -d /tmp/tzv-rec.XXXXXX)
chmod 755 "$work"
failed=0
# A file, not a process substitution: the guest has no /dev/fd.
"$maker" --list >"$work/runs" || exit 1

while read -r name bytes options; do
  read -ra words <<<"$options"
  image=$work/$name.bin
  "$maker" --image "$bytes" "$image"
  chmod 644 "$image"
  gadget_options=()
  flash_options=()
  devices=1
  i=0
  while [ "$i" -lt "${#words[@]}" ]; do
    word=${words[$i]}
    case $word in
      --sim-devices) devices=${words[$((i + 1))]}; i=$((i + 2)) ;;
      --sim-noise) gadget_options+=(--noise); i=$((i + 1)) ;;
      --sim-*) gadget_options+=("--${word#--sim-}" "${words[$((i + 1))]}"); i=$((i + 2)) ;;
      IMAGE) flash_options+=("$image"); i=$((i + 1)) ;;
      *) flash_options+=("$word"); i=$((i + 1)) ;;
    esac
  done
  # The device that tzv-flash waits for comes a second after it starts.
  waits=0
  [[ " ${flash_options[*]} " == *" --wait "* ]] && waits=1
  [ "$waits" -eq 1 ] && gadget_options+=(--plug-after 1000)
  pids=()
  for d in $(seq 1 "$devices"); do
    "$gadget" --name "rec$d" --udc $((d - 1)) --serial "TZV-HW-$d" "${gadget_options[@]}" \
      2>"$work/$name.gadget$d.err" &
    pids+=($!)
  done
  if [ "$waits" -eq 0 ]; then
    for d in $(seq 1 "$devices"); do wait_listed "TZV-HW-$d" || failed=$((failed + 1)); done
  fi
  "$flash" "${flash_options[@]}" --record "$out/$name.jsonl" >"$work/$name.out" 2>&1
  status=$?
  echo "== $name: exit $status"
  sed 's/^/   /' "$work/$name.out"
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  udevadm settle -t 10
done <"$work/runs"
exit "$failed"
