#!/usr/bin/env bash
# Every case declared to skip as root (tzv_add_test's PRIVILEGED_SKIP) is a
# test of this build with the label privileged-skip: a case renamed in its
# source but not in its CMakeLists.txt would otherwise drop out of the
# unprivileged re-run unseen.
# Usage: privileged_skip_labels_test.sh CTEST BUILD CASE...
set -u
ctest=$1
build=$2
shift 2

labelled=$("$ctest" --test-dir "$build" -N -L privileged-skip | sed -n 's/^ *Test *#[0-9]*: //p')
missing=0
for case in "$@"; do
  if ! grep -qxF "$case" <<<"$labelled"; then
    echo "no test $case labelled privileged-skip in $build"
    missing=1
  fi
done
exit $missing
