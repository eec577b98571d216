#!/usr/bin/env bash
# The station's template unit as systemd reads it: `systemd-analyze verify`
# of an instance (every directive known and well-formed, the program there)
# and its hardening (`systemd-analyze security`, exposure at most 3.0 of
# 10), in a root of its own that holds the system's units, the unit and
# tzv-flash. With the example conf and the image it names, its ExecStart=
# as systemd would run it for that conf, on virtual boards: tzv-flash takes
# the options and the image's sha256 (no exit 2). Exit 77 (skipped) without systemd-analyze.
# Usage: check_unit.sh UNIT_FILE TZV_FLASH [EXAMPLE_CONF IMAGE]
set -euo pipefail

usage="usage: check_unit.sh UNIT_FILE TZV_FLASH [EXAMPLE_CONF IMAGE]"
unit=${1:?$usage}
program=${2:?$usage}
conf=${3:-}
image=${4:-}
fail() { echo "unit check: $*" >&2; exit 1; }
command -v systemd-analyze >/dev/null || { echo "unit check skipped: no systemd-analyze"; exit 77; }
[ -d /lib/systemd/system ] || { echo "unit check skipped: no /lib/systemd/system"; exit 77; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/lib/systemd" "$root/usr/bin" "$root/etc/tzv-flash"
# The targets and units an instance is ordered with.
cp -a /lib/systemd/system "$root/usr/lib/systemd/"
cp "$unit" "$root/usr/lib/systemd/system/"
cp "$program" "$root/usr/bin/tzv-flash"
instance="$(basename "$unit" .service)line1.service"

# verify warns on stderr and still exits 0 for an unknown key or a value it
# cannot parse: any word from it fails the check.
out=$(systemd-analyze verify --root="$root" --man=no "$instance" 2>&1) ||
  fail "systemd-analyze verify failed: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"

security=$(systemd-analyze security --offline=true --threshold=30 --root="$root" "$instance" 2>&1) ||
  fail "exposure above 3.0: $(tail -n 1 <<<"$security")"

if [ -n "$conf" ]; then
  # The conf's values (one NAME=value a line, as EnvironmentFile= reads it),
  # the image where this check has it.
  declare -A value=()
  while IFS='=' read -r name text; do
    [[ "$name" =~ ^[A-Z0-9_]+$ ]] && value[$name]=$text
  done < "$conf"
  value[IMAGE]=$image
  # Each word of ExecStart=; a ${NAME} that is a whole word or part of one
  # stays one argument, as systemd keeps it.
  read -ra words <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
  args=()
  for word in "${words[@]}"; do
    for name in "${!value[@]}"; do word=${word//\$\{$name\}/${value[$name]}}; done
    word=${word//%i/line1}
    [[ "$word" == /var/log/tzv-flash/* ]] && word="$root/${word##*/}"
    [ "$word" = /usr/bin/tzv-flash ] && word=$program
    args+=("$word")
  done
  [[ "${args[*]}" != *'${'* ]] || fail "ExecStart= uses a name the example conf lacks: ${args[*]}"
  # On virtual boards (--simulate), so that no machine's HID services or
  # boards decide it; stopped after 3 s if it runs on.
  status=0
  timeout -s TERM 3 "${args[@]}" --simulate >"$root/station.out" 2>&1 || status=$?
  [ "$status" -ne 2 ] || fail "tzv-flash refused the example conf: $(cat "$root/station.out")"
  echo "unit check: the example conf's station ran (status $status)"
fi
echo "unit check: $instance verified; $(tail -n 1 <<<"$security" | sed "s/^→ //; s/ [^ ]*$//")"
