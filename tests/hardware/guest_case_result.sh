#!/bin/bash
# One guest case as a CTest test: what guest_cases_boot.sh's boot kept of it,
# its output and its result. Exits 77 (skipped) when that boot did not run it
# (TZV_GUEST_CASES named others).
#   guest_case_result.sh RESULTS CASE
set -u
[ $# -eq 2 ] || { echo "usage: guest_case_result.sh RESULTS CASE" >&2; exit 2; }
results=$1 name=$2
if [ ! -f "$results/cases/$name.result" ]; then
  echo "$name: not run in the guest's last boot (TZV_GUEST_CASES='${TZV_GUEST_CASES:-}')"
  exit 77
fi
cat "$results/cases/$name.log"
result=$(cat "$results/cases/$name.result")
echo "$result $name"
[ "${result%% *}" = ok ]
