#!/usr/bin/env bash
# A self-contained Windows program imports only the system's own DLLs: no
# C++ runtime, libgcc or winpthread DLL has to travel with it.
# Usage: check_imports.sh OBJDUMP PROGRAM
set -euo pipefail
objdump=$1
program=$2
imports=$("$objdump" -p "$program" | sed -n 's/^\s*DLL Name: //p')
echo "$program imports:" $imports
[ -n "$imports" ] || { echo "no import table found"; exit 1; }
system='^(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|msimg32|setupapi|hid|msvcrt|shell32|ole32|ws2_32|version|api-ms-win-.*)\.dll$'
status=0
for dll in $imports; do
  if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system"; then
    echo "not a system DLL: $dll"
    status=1
  fi
done
exit $status
