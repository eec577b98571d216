#!/usr/bin/env bash
# The station's template unit as systemd reads it: `systemd-analyze verify`
# of an instance (every directive known and well-formed, the program there)
# and its hardening (`systemd-analyze security`, exposure at most 3.0 of
# 10), in a root of its own that holds the system's units, the unit and
# tzv-flash. Exit 77 (skipped) without systemd-analyze.
# Usage: check_unit.sh UNIT_FILE TZV_FLASH
set -euo pipefail

unit=${1:?usage: check_unit.sh UNIT_FILE TZV_FLASH}
program=${2:?usage: check_unit.sh UNIT_FILE TZV_FLASH}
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
echo "unit check: $instance verified; $(tail -n 1 <<<"$security" | sed "s/^→ //; s/ [^ ]*$//")"
