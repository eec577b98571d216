#!/bin/bash
# In the test guest (make bench runs it through tests/hardware/run_guest.sh):
# tzv-flash's time per chunk against a bare write-then-read loop on the same
# /dev/hidraw node with the same device program, taken in turns, the best of
# each. Prints "kernel round trip ratio tool/bare hidraw: X".
#   kernel_round_trip.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=$(realpath "$1")
rounds=${2:-5}
chunks=2048  # a 64 KiB image
work=$(mktemp -d)
head -c $((chunks * 32)) /dev/urandom > "$work/image.bin"
"$build/src/sim/gadget/tzv-gadget-device" --serial TZV-BENCH &
gadget=$!
trap 'kill -TERM $gadget; wait $gadget; rm -rf "$work"' EXIT
source "$(dirname "$(realpath "$0")")/../tests/hardware/guest_helpers.sh"
wait_listed TZV-BENCH >&2 || exit 1
node=$(node_of TZV-BENCH)

best_tool="" best_bare=""
min() { awk -v a="$1" -v b="$2" 'BEGIN{print (a == "" || b < a) ? b : a}'; }
for _ in $(seq "$rounds"); do
  # The update's own seconds, from its JSON result: the process start is not
  # the round trip's.
  tool=$("$build/src/cli/tzv-flash" --app "$work/image.bin" --device "$node" --json 2>/dev/null |
    sed -n 's/^{"event":"result".*"seconds":\([0-9.]*\).*/\1/p')
  [ -n "$tool" ] || { echo "kernel_round_trip.sh: tzv-flash gave no result" >&2; exit 1; }
  bare=$("$build/bench/hidraw_round_trip" "$node" "$chunks")
  best_tool=$(min "$best_tool" "$tool")
  best_bare=$(min "$best_bare" "$bare")
done
awk -v t="$best_tool" -v b="$best_bare" -v n="$chunks" -v r="$rounds" 'BEGIN{
  printf "kernel round trip ratio tool/bare hidraw: %.2f (tool %.3f ms, bare %.3f ms per chunk; best of %d turns, %d chunks each; goal <= 1.25)\n",
    t / b, 1000 * t / n, 1000 * b / n, r, n }'
