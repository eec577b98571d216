#!/bin/bash
# The test guest wherever the checkout is: a copy of the guest's scripts as a
# source tree under /tmp and a build folder under /dev/shm (both covered by
# the guest's own mounts there), in paths with spaces, a quote and a comma.
# The guest must run the command in that tree, see both folders, keep the
# host's copies as they were and return the command's status; and with its
# session script missing, end at once with the reason and a failing status,
# not a kernel panic or a hang. Two boots of the guest, under a minute.
# Ends with "N passed, N failed".
#   guest_paths_test.sh BUILD_DIR    (its hardware/kernel is fetched if missing)
set -uo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
"$here/guest_kernel.sh" "$build/hardware" || exit 1

base=$(mktemp -d "/tmp/tzv guest's, paths.XXXXXX")
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=$base
guest_build=$(mktemp -d "$shm/tzv build, folder.XXXXXX")
trap 'rm -rf "$base" "$guest_build"' EXIT
source_tree="$base/source tree"
mkdir -p "$source_tree/tests" "$source_tree/res" "$guest_build/hardware"
cp -a "$here" "$source_tree/tests/"
cp "$here/../../res/69-tarvik-zoriv-voredir.rules" "$source_tree/res/"
cp -a "$build/hardware/kernel" "$guest_build/hardware/"
echo source >"$source_tree/marker"
echo build >"$guest_build/marker"
echo host >"$base/host-only"

passed=0
failed=0
fail() {
  echo "    $*"
  return 1
}
# boot NAME COMMAND...: the guest from the copy; its output in $base/NAME.log,
# run_guest.sh's status in $status.
boot() {
  local name=$1
  shift
  TZV_GUEST_TIMEOUT=300 TZV_KEEP_RESULTS="$base/results, $name" \
    "$source_tree/tests/hardware/run_guest.sh" "$guest_build" "$@" >"$base/$name.log" 2>&1
  status=$?
}
# The guest's output but the kernel's own lines, a panic's first line kept.
log_tail() {
  { grep -E -v '^\[ *[0-9.]+\] ' "$base/$1.log" | tail -15; grep -m1 -F 'Kernel panic' "$base/$1.log"; } |
    sed 's/^/      /'
}

# Run in the guest: $1 the source tree, $2 the build folder, $3 the folder
# above the source tree, which the guest's /tmp covers.
# shellcheck disable=SC2016 # expanded in the guest
check_in_guest='
[ "$PWD" = "$1" ] || { echo "CHECK: in $PWD, not in $1"; exit 1; }
[ "$TZV_SOURCE" = "$1" ] && [ "$TZV_BUILD" = "$2" ] ||
  { echo "CHECK: TZV_SOURCE=$TZV_SOURCE TZV_BUILD=$TZV_BUILD"; exit 1; }
[ "$(cat "$1/marker")" = source ] && [ "$(cat "$2/marker")" = build ] ||
  { echo "CHECK: the marks in the two folders are not readable"; exit 1; }
echo guest >"$1/written" && echo guest >"$2/written" || { echo "CHECK: the folders are read-only"; exit 1; }
[ ! -e "$3/host-only" ] || { echo "CHECK: a file of the host under /tmp shows in the guest"; exit 1; }
exit 3'

case_sees_the_checkout_where_it_is() {
  boot sees bash -c "$check_in_guest" check "$source_tree" "$guest_build" "$base"
  [ "$status" = 3 ] || fail "run_guest.sh ended with $status, not the command's 3:" || {
    log_tail sees
    return 1
  }
  [ ! -e "$source_tree/written" ] && [ ! -e "$guest_build/written" ] ||
    fail "the guest's writes reached the host's folders"
}

case_missing_session_script_ends_the_guest() {
  mv "$source_tree/tests/hardware/guest_session.sh" "$base/guest_session.sh"
  boot missing true
  mv "$base/guest_session.sh" "$source_tree/tests/hardware/guest_session.sh"
  { [ "$status" != 0 ] && [ "$status" != 124 ]; } ||
    fail "run_guest.sh ended with $status, not a failure of its own" || return 1
  grep -qF "the guest gave up: no session script $source_tree/tests/hardware/guest_session.sh" \
    "$base/missing.log" || fail "no reason given:" || {
    log_tail missing
    return 1
  }
  ! grep -q 'Kernel panic' "$base/missing.log" || fail "the guest's kernel panicked"
}

for name in sees_the_checkout_where_it_is missing_session_script_ends_the_guest; do
  start=$(date +%s%N)
  if "case_$name"; then
    result=ok
    passed=$((passed + 1))
  else
    result=FAILED
    failed=$((failed + 1))
  fi
  printf '%-7s %s (%d ms)\n' "$result" "$name" $((($(date +%s%N) - start) / 1000000))
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
