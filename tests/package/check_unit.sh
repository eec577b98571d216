#!/usr/bin/env bash
# The station's template unit as systemd reads it: `systemd-analyze verify`
# of an instance (every directive known and well-formed, the program there)
# and its hardening (`systemd-analyze security`, exposure at most 3.0 of
# 10), in a root of its own that holds the system's units, the unit and
# tzv-flash. With the example conf, its ExecStart= as systemd would run it,
# on virtual boards: as shipped (IMAGE, SHA256 and PORTS empty) tzv-flash
# refuses it (exit 2) naming each of them; filled in with IMAGE and its
# sha256, it takes the options and the image (no exit 2). Exit 77 (skipped)
# without systemd-analyze.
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

# run_exec_start NAME: runs ExecStart= as systemd would for the values in
# `value`, on virtual boards (--simulate), so that no machine's HID services
# or boards decide it; stopped after 3 s if it runs on. Its status in
# $status, its output in $root/NAME.out.
run_exec_start() {
  # Each word of ExecStart=; a ${NAME} that is a whole word or part of one
  # stays one argument, an empty one too, as systemd keeps it.
  local words word name args=()
  read -ra words <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
  for word in "${words[@]}"; do
    for name in "${!value[@]}"; do word=${word//\$\{$name\}/${value[$name]}}; done
    word=${word//%i/line1}
    [[ "$word" == /var/log/tzv-flash/* ]] && word="$root/${word##*/}"
    [ "$word" = /usr/bin/tzv-flash ] && word=$program
    args+=("$word")
  done
  [[ "${args[*]}" != *'${'* ]] || fail "ExecStart= uses a name the example conf lacks: ${args[*]}"
  status=0
  timeout -s TERM 3 "${args[@]}" --simulate >"$root/$1.out" 2>&1 || status=$?
}

if [ -n "$conf" ]; then
  # The conf's values (one NAME=value a line, as EnvironmentFile= reads it).
  declare -A value=()
  while IFS='=' read -r name text; do
    [[ "$name" =~ ^[A-Z0-9_]+$ ]] && value[$name]=$text
  done < "$conf"
  for name in KIND IMAGE SHA256 PORTS; do
    [ -n "${value[$name]+set}" ] || fail "the example conf has no $name="
  done
  # As shipped: nothing to write until it is filled in.
  [ -z "${value[IMAGE]}${value[SHA256]}${value[PORTS]}" ] ||
    fail "the example conf names an image, a sha256 or ports: it would write boards as it is"
  run_exec_start shipped
  [ "$status" -eq 2 ] || fail "tzv-flash took the example conf as shipped (status $status): $(cat "$root/shipped.out")"
  for name in IMAGE SHA256 PORTS; do
    grep -q "is empty: set $name in the station's conf file" "$root/shipped.out" ||
      fail "tzv-flash did not name $name as empty: $(cat "$root/shipped.out")"
  done
  # Filled in, with the image this check has and ports of no board here.
  value[IMAGE]=$image
  value[SHA256]=$(sha256sum "$image" | cut -d' ' -f1)
  value[PORTS]=1-3.1,1-3.2
  run_exec_start filled
  [ "$status" -ne 2 ] || fail "tzv-flash refused the example conf filled in: $(cat "$root/filled.out")"
  echo "unit check: the example conf refused as shipped; filled in, its station ran (status $status)"
fi
echo "unit check: $instance verified; $(tail -n 1 <<<"$security" | sed "s/^→ //; s/ [^ ]*$//")"
