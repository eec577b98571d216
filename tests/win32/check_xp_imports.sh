#!/usr/bin/env bash
# A 32-bit program imports only functions that Windows XP SP3 has: each of
# its imports must stand in the committed list, and every entry there must
# name a Windows no later than XP. Without this the loader of XP refuses the
# program before it starts, whatever its header says. The list stays true the
# other way too: an entry that none of the programs imports fails the check,
# so give it every program that the list is for.
# Usage: check_xp_imports.sh OBJDUMP ALLOWED_LIST PROGRAM...
set -euo pipefail
objdump=$1
allowed_list=$2
shift 2

status=0
declare -A used=()
# The versions a listed function may need (Windows XP and earlier).
accepted='^(Windows (3\.1|95|98|NT 3\.1|NT 3\.5|NT 4\.0|2000|XP|XP SP[123])|msvcrt 7\.0 \(Windows XP\))$'
declare -A allowed=()
# A third column, a note on the documentation, is not read.
while IFS=$'\t' read -r entry version _; do
  [[ -z "$entry" || "$entry" == \#* ]] && continue
  if ! [[ "$version" =~ $accepted ]]; then
    echo "$allowed_list: $entry needs \"$version\", later than Windows XP"
    status=1
  fi
  allowed[${entry,,}]=1
done <"$allowed_list"

for program in "$@"; do
  # dll!function for each import by name, the DLL in lower case.
  imports=$("$objdump" -p "$program" | awk '
    /DLL Name:/ { dll = tolower($3); next }
    dll != "" && /^[[:space:]]*$/ { dll = ""; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print dll "!" $3 }')
  [ -n "$imports" ] || { echo "$program: no import table found"; status=1; continue; }
  count=0
  while read -r import; do
    count=$((count + 1))
    if [ -z "${allowed[${import,,}]:-}" ]; then
      echo "$program imports $import, which is not in $allowed_list"
      status=1
    fi
    used[${import,,}]=1
  done <<<"$imports"
  echo "$program: $count imports checked"
done
for entry in "${!allowed[@]}"; do
  if [ -z "${used[$entry]:-}" ]; then
    echo "$allowed_list: $entry, which no program imports"
    status=1
  fi
done
exit $status
