#!/usr/bin/env bash
# tzv-flash --station at the file size limit (ulimit -f, here 1 KiB): a log
# that reaches it is named on standard error as a record that could not be
# kept, with the system's reason; a standard output that reaches it ends
# nothing. Never a death by SIGXFSZ.
# Usage: file_size_limit_test.sh TZV_FLASH IMAGE
set -uo pipefail

flash=$(realpath "${1:?usage: file_size_limit_test.sh TZV_FLASH IMAGE}")
image=$(realpath "${2:?usage: file_size_limit_test.sh TZV_FLASH IMAGE}")
fail() { echo "file size limit test: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Runs the station on a shift of 20 virtual boards at the limit; what it
# printed on standard error is in err.txt. Returns its status.
station() {
  bash -c 'ulimit -f 1 && exec "$@"' station "$flash" --station --simulate --sim-shift 20 \
    --app "$image" "$@" 2>err.txt
}

# Not ended by a signal, failed, and said why on standard error.
expect_told() {
  local status=$1 what=$2 text=$3
  [ "$status" -lt 128 ] || fail "$what: killed by signal $((status - 128))"
  [ "$status" -ne 0 ] || fail "$what: ended as if all was kept"
  grep -qF -- "$text" err.txt || fail "$what: no \"$text\" on standard error: $(cat err.txt)"
}

# A log already at the limit: its first record gets no byte.
head -c 1023 /dev/zero | tr '\0' 'x' >full.jsonl
echo >>full.jsonl
station --log full.jsonl >/dev/null
expect_told $? "a log at the limit" "cannot write to full.jsonl: it could not be written: File too large"
[ "$(stat -c %s full.jsonl)" -eq 1024 ] || fail "a log at the limit grew past it"

# A log that reaches the limit part way through a line.
station --log cut.jsonl >/dev/null
expect_told $? "a log cut at the limit" "File too large (the file size limit, ulimit -f, is 1024 bytes)"
grep -qF "cannot write to cut.jsonl: only " err.txt || fail "no short write told: $(cat err.txt)"
whole=$(grep -c '^{"format":"tzv-station-log".*}$' cut.jsonl)
[ "$whole" -ge 1 ] || fail "no whole line before the limit: $(cat cut.jsonl)"

# Standard output to a file that reaches the limit, with and without a log
# elsewhere: the shift goes on to its end.
station >out.txt
status=$?
[ "$status" -lt 128 ] || fail "standard output at the limit: killed by signal $((status - 128))"
[ "$(stat -c %s out.txt)" -eq 1024 ] || fail "standard output did not reach the limit"

echo "file size limit test: passed"
