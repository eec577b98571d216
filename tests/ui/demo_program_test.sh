#!/usr/bin/env bash
# The demo program's command line as the desktop or a shell gives it: --help
# and a refused argument answer on the terminal and never open the window.
# Usage: demo_program_test.sh PROGRAM
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Should a run open its window after all, it opens it off screen, with
# settings of its own, and the time limit below ends it as a failure.
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run EXPECTED_STATUS ARGS...: output in $work/out and $work/err.
run() {
  local expected=$1
  shift
  timeout 20 "$program" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$expected" ] || {
    fail "$* exited $status, not $expected"
    cat "$work/err"
  }
}

# expect FILE TEXT: FILE holds exactly TEXT.
expect() {
  diff <(printf '%s' "$2") "$work/$1" >/dev/null || {
    fail "unexpected standard $1:"
    cat "$work/$1"
  }
}

usage="Usage: tarvik-zoriv-voredir-demo [--replay FILE [--replay-speed X]]
       tarvik-zoriv-voredir-demo --help

The operator's window on a virtual device, slowed down so that the
progress can be watched, or on a device recorded by tzv-flash --record.

  --replay FILE      the device answers as recorded in FILE
  --replay-speed X   the recorded delays, X times as fast (default 1)
  --help             show this text and open no window
"

run 0 --help
expect out "$usage"
expect err ""

# Asked with other valid options, the same.
run 0 --replay run.jsonl --help
expect out "$usage"

# A refused argument: what is wrong, then the usage, on standard error.
refused=(
  "--bogus|unknown option --bogus (the demo takes --replay FILE [--replay-speed X])"
  "--simulate|unknown option --simulate (the demo takes --replay FILE [--replay-speed X])"
  "--replay|--replay needs a value"
  "--replay-speed 2|--replay-speed needs --replay FILE"
)
for entry in "${refused[@]}"; do
  read -r -a args <<<"${entry%%|*}"
  run 2 "${args[@]}"
  expect out ""
  expect err "tarvik-zoriv-voredir-demo: ${entry#*|}
$usage"
done

# The same with --help among them: the refusal wins.
run 2 --help --bogus
expect out ""

# A usage that cannot be written is no success.
if [ -w /dev/full ]; then
  timeout 20 "$program" --help >/dev/full 2>/dev/null
  status=$?
  [ "$status" -eq 1 ] || fail "--help into /dev/full exited $status, not 1"
fi

[ "$failures" -eq 0 ] || exit 1
echo "demo command line: all passed"
