#!/usr/bin/env bash
# Runs again, as the unprivileged user `nobody`, the tests labelled
# privileged-skip: those that skip as root (file permissions do not bind
# root). Skips cleanly where the machine does not allow it: not root, no
# setpriv, no such user, or a build folder that user cannot reach.
# Usage: tests/run_unprivileged.sh BUILD
set -u
build=$1

if [ "$(id -u)" -ne 0 ]; then
  echo "unprivileged run: not root, every test ran unprivileged already"
  exit 0
fi
if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
  echo "unprivileged run: skipped (no setpriv or no user nobody)"
  exit 0
fi
command -v jq >/dev/null || { echo "unprivileged run: needs jq (make test-deps)" >&2; exit 2; }
group=$(id -gn nobody)
as_nobody=(setpriv --reuid=nobody --regid="$group" --clear-groups --inh-caps=-all --)

# The labelled tests as CTest holds them: name, command and folder.
listing=$(ctest --test-dir "$build" -L privileged-skip --show-only=json-v1) || exit 2
count=$(jq '.tests | length' <<<"$listing")
if [ "$count" -eq 0 ]; then
  echo "unprivileged run: no test in $build carries the label privileged-skip"
  exit 1
fi

failed=()
ran=0
for ((i = 0; i < count; i++)); do
  name=$(jq -r ".tests[$i].name" <<<"$listing")
  command_line=$(jq -r ".tests[$i].command | @sh" <<<"$listing")
  directory=$(jq -r ".tests[$i].properties[]? | select(.name == \"WORKING_DIRECTORY\") | .value" \
    <<<"$listing")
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
