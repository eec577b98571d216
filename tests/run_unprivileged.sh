#!/usr/bin/env bash
# Runs again, as the unprivileged user `nobody`, the tests that skipped in a
# test run as root (file permissions do not bind root). Skips cleanly where
# the machine does not allow it: not root, no setpriv, no such user, or a
# build folder that user cannot reach.
# Usage: tests/run_unprivileged.sh BUILD CTEST_OUTPUT_FILE
set -u
build=$1
ctest_output=$2

if [ "$(id -u)" -ne 0 ]; then
  echo "unprivileged run: not root, every test ran unprivileged already"
  exit 0
fi
if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
  echo "unprivileged run: skipped (no setpriv or no user nobody)"
  exit 0
fi
group=$(id -gn nobody)
as_nobody=(setpriv --reuid=nobody --regid="$group" --clear-groups --inh-caps=-all --)

mapfile -t names < <(sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*/\1/p' "$ctest_output" | sort -u)
if [ ${#names[@]} -eq 0 ]; then
  echo "unprivileged run: no test skipped as root"
  exit 0
fi

failed=()
ran=0
for name in "${names[@]}"; do
  pattern="^$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$"
  details=$(ctest --test-dir "$build" -N -V -R "$pattern")
  command_line=$(printf '%s\n' "$details" | sed -n 's/^[0-9]*: Test command: //p' | head -1)
  directory=$(printf '%s\n' "$details" | sed -n 's/^[0-9]*: Working Directory: //p' | head -1)
  [ -n "$command_line" ] || continue
  eval "set -- $command_line"
  if ! "${as_nobody[@]}" test -x "$1"; then
    echo "unprivileged run: skipped ($1 is out of reach of nobody)"
    exit 0
  fi
  output=$(cd "${directory:-$build}" && env HOME=/tmp TMPDIR=/tmp "${as_nobody[@]}" "$@" 2>&1)
  status=$?
  if [ $status -ne 0 ]; then
    printf '%s\n' "$output"
    echo "unprivileged run: $name FAILED as nobody"
    failed+=("$name")
  elif printf '%s\n' "$output" | grep -q '\[  SKIPPED \]'; then
    echo "unprivileged run: $name skipped as nobody too"
  else
    echo "unprivileged run: $name passed as nobody"
    ran=$((ran + 1))
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "unprivileged run: ${#failed[@]} failed: ${failed[*]}"
  exit 1
fi
echo "unprivileged run: $ran passed"
