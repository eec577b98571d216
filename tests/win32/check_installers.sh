#!/usr/bin/env bash
# The Windows installers as an operator meets them, under Wine: each .msi
# installs silently into Program Files\Corvane\Tarvik Zoriv Voredir (the
# 32-bit one into the 32-bit Program Files), its tzv-flash.exe runs from there,
# its Start-menu shortcuts point at the window and the demo; the uninstall
# leaves no file, folder or shortcut behind and keeps the operator's settings.
# The .zip of each build holds exactly its dist folder.
# Usage: check_installers.sh WIN32_BUILD WIN64_BUILD
set -uo pipefail
USER=${USER:-$(id -un)}
win32_build=$(realpath "$1")
win64_build=$(realpath "$2")
wine_dir=/usr/lib/wine
version=2.0.1.1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export WINEPREFIX="$win64_build/installer-prefix"
export WINEARCH=win64
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml="
wine64="$wine_dir/wine64"
trap '"$wine_dir/wineserver" -k 2>/dev/null || true' EXIT
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
"$wine_dir/wineserver" -p
"$wine64" wineboot -i >/dev/null 2>&1

drive_c="$WINEPREFIX/drive_c"
# The Start-menu folder: the common one for a per-machine install on Windows;
# Wine's msiexec puts it into the installing user's Start menu.
menu_folders=("$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvik Zoriv Voredir"
  "$drive_c/users/$USER/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tarvik Zoriv Voredir")
settings_key='HKCU\Software\Corvane\Tarvik Zoriv Voredir V2'
files=("Tarvik Zoriv Voredir.exe" "Tarvik Zoriv Voredir Demo.exe" tzv-flash.exe demo-app.bin
  README.txt LICENSE.txt)

# The operator's settings, which no install or uninstall may touch.
"$wine64" reg add "$settings_key" /v ImagePath /t REG_SZ /d 'C:\images\app.bin' /f >/dev/null 2>&1

# check ARCH BUILD PROGRAM_FILES_FOLDER RUNS(yes/no)
check() {
  local arch=$1 build=$2 program_files=$3 runs=$4
  local msi="$build/tarvik-zoriv-voredir-$version-$arch.msi"
  local zip="$build/tarvik-zoriv-voredir-$version-$arch.zip"
  local folder="$drive_c/$program_files/Corvane/Tarvik Zoriv Voredir"
  echo "== $msi"
  [ -f "$msi" ] || { fail "$msi is missing"; return; }

  # The .zip: the dist folder's files, byte for byte.
  local unpacked
  unpacked=$(mktemp -d)
  unzip -q "$zip" -d "$unpacked" || fail "$zip does not unpack"
  diff -r "$build/dist/bin" "$unpacked" >/dev/null || fail "$zip differs from the dist folder"
  rm -rf "$unpacked"

  "$wine64" msiexec /i "$(winepath_of "$msi")" /qn
  local status=$?
  [ "$status" -eq 0 ] || fail "$arch: msiexec /i exited $status"
  for file in "${files[@]}"; do
    cmp -s "$build/dist/bin/$file" "$folder/$file" || fail "$arch: $file not installed as built"
  done
  if [ "$runs" = yes ]; then
    local shown
    shown=$("$wine64" "C:\\$program_files\\Corvane\\Tarvik Zoriv Voredir\\tzv-flash.exe" --version |
      tr -d '\r')
    grep -q "$version" <<<"$shown" || fail "$arch: installed tzv-flash.exe --version said: $shown"
  else
    echo "NOT RUN: the installed 32-bit tzv-flash.exe (this kernel runs no 32-bit programs)"
  fi
  local menu=${menu_folders[0]}
  [ -d "$menu" ] || menu=${menu_folders[1]}
  for name in "Tarvik Zoriv Voredir" "Tarvik Zoriv Voredir Demo" "Licence"; do
    [ -f "$menu/$name.lnk" ] || { fail "$arch: no Start-menu shortcut $name"; continue; }
  done
  grep -aq "Tarvik Zoriv Voredir.exe" "$menu/Tarvik Zoriv Voredir.lnk" 2>/dev/null ||
    fail "$arch: the window's shortcut does not point at the window"
  grep -aq "Tarvik Zoriv Voredir Demo.exe" "$menu/Tarvik Zoriv Voredir Demo.lnk" 2>/dev/null ||
    fail "$arch: the demo's shortcut does not point at the demo"

  "$wine64" msiexec /x "$(winepath_of "$msi")" /qn
  status=$?
  [ "$status" -eq 0 ] || fail "$arch: msiexec /x exited $status"
  [ ! -e "$folder" ] || fail "$arch: left behind: $(ls -A "$folder" | tr '\n' ' ')"
  [ ! -e "$drive_c/$program_files/Corvane" ] || fail "$arch: left the Corvane folder behind"
  for menu in "${menu_folders[@]}"; do
    [ ! -e "$menu" ] || fail "$arch: left the Start-menu folder behind"
  done
  "$wine64" reg query 'HKLM\Software\Corvane\Tarvik Zoriv Voredir\Installer' >/dev/null 2>&1 &&
    fail "$arch: left its registry key behind"
  "$wine64" reg query "$settings_key" /v ImagePath 2>/dev/null | grep -q 'app.bin' ||
    fail "$arch: the operator's settings in HKCU are gone"
}

winepath_of() { echo "Z:${1//\//\\}"; }

if "$wine_dir/wine" --version >/dev/null 2>&1; then runs32=yes; else runs32=no; fi
check x64 "$win64_build" "Program Files" yes
check x86 "$win32_build" "Program Files (x86)" "$runs32"

if [ "$failures" -eq 0 ]; then echo "installers: all checks passed"; fi
exit $((failures > 0))
