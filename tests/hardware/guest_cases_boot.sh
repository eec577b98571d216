#!/bin/bash
# CTest's fixture of the guest's cases: one boot of the test guest runs the
# cases (hardware_cases.sh under run_guest.sh, or service_cases.sh under
# service_guest.sh), each case's result and output landing in
# RESULTS/cases, where guest_case_result.sh reports them one CTest test per
# case. The boot costs 20 to 60 s, so it is made once for all of them.
# TZV_GUEST_CASES narrows the boot to the cases named (as `ctest -R` narrows
# the tests): the others then report that they did not run.
# Passes when the guest ran the cases, whatever their results; fails with the
# guest's reason when it could not.
#   guest_cases_boot.sh hardware|service BUILD_DIR RESULTS
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: guest_cases_boot.sh hardware|service BUILD_DIR RESULTS" >&2; exit 2; }
kind=$1 build=$2 results=$3
here=$(dirname "$(realpath "$0")")
read -r -a chosen <<<"${TZV_GUEST_CASES:-}"
rm -rf "$results/cases"
mkdir -p "$results"
export TZV_KEEP_RESULTS=$results
case $kind in
  hardware) "$here/run_guest.sh" "$build" "$here/hardware_cases.sh" "$build" "${chosen[@]}" ;;
  service) "$here/service_guest.sh" "$build" "${chosen[@]}" ;;
  *) echo "guest_cases_boot.sh: no such kind of cases: $kind" >&2; exit 2 ;;
esac
status=$?
# The cases' own status (1 when one failed) is theirs to report.
[ -f "$results/status" ] && [ -d "$results/cases" ] && exit 0
echo "guest_cases_boot.sh: the guest ran no case (status $status)" >&2
exit "$(( status == 0 ? 1 : status ))"
