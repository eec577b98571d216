#!/usr/bin/env bash
# Runs a Windows build's test suites under Wine: 64-bit Wine for the x86_64
# build, 32-bit Wine for the i686 build. One persistent wineserver for the
# whole run, and an X server of its own (Xvfb) for the window tests.
#
# The i686 build runs where 32-bit programs can run:
# - on this machine, in a fresh 32-bit prefix (a 32-bit Windows, as XP was),
#   when its kernel runs 32-bit programs;
# - otherwise (a kernel without IA-32 emulation) in the test guest of
#   tests/hardware (one boot of Debian's kernel under QEMU), whose kernel
#   does, in the WoW64 prefix that tests/hardware/prepare_wine_prefix.sh
#   makes on this machine (a 32-bit prefix takes five minutes to make under
#   the guest's emulation). The kernel and that prefix are kept in the Linux
#   build folder TZV_GUEST_BUILD (default: build). The header and resource
#   checks (label pe) then run here, the suites in the guest.
# Usage: run_under_wine.sh BUILD_DIR [ctest options...]
set -euo pipefail
build=$(realpath "$1")
shift
here=$(dirname "$(realpath "$0")")
source_dir=$(realpath "$here/../..")
wine_dir=/usr/lib/wine

export WINEPREFIX="$build/wineprefix"
fresh_prefix=yes
if grep -q '^CMAKE_TOOLCHAIN_FILE:.*i686' "$build/CMakeCache.txt"; then
  wine="$wine_dir/wine"
  if [ ! -x "$wine" ]; then
    # The build then has no emulator (see cmake/mingw-w64-i686.cmake).
    echo "NOT RUN: the 32-bit suites; there is no 32-bit Wine (wine32:i386). Checking the files only."
    exec ctest --test-dir "$build" --output-on-failure -L pe "$@"
  fi
  if [ -n "${TZV_IN_GUEST:-}" ]; then
    # In the guest: the prepared WoW64 prefix, through the guest's
    # copy-on-write layer, so the host's copy stays as it was.
    export WINEPREFIX="$TZV_BUILD/hardware/wineprefix"
    fresh_prefix=no
    [ -f "$WINEPREFIX/.tzv-ready" ] && [ -n "$(ls -A "$WINEPREFIX/drive_c/windows/syswow64")" ] || {
      echo "run_under_wine.sh: no WoW64 prefix with its 32-bit half in $WINEPREFIX" >&2
      exit 1
    }
    # The prefix's null graphics driver serves the hardware cases; the window
    # tests here draw on Xvfb, as they do on this machine's own Wine.
    sed -i 's/^"Graphics"="null"/"Graphics"="x11"/' "$WINEPREFIX/user.reg"
  elif "$wine" --version >/dev/null 2>&1; then
    export WINEARCH=win32
  else
    echo "The 32-bit suites run in the test guest: this kernel runs no 32-bit programs" \
      "(IA-32 emulation is off). The files are checked here."
    status=0
    ctest --test-dir "$build" --output-on-failure -L pe "$@" || status=$?
    guest_build=${TZV_GUEST_BUILD:-$source_dir/build}
    mkdir -p "$guest_build"
    "$source_dir/tests/hardware/prepare_wine_prefix.sh" "$guest_build"
    start=$(date +%s)
    "$source_dir/tests/hardware/run_guest.sh" "$guest_build" "$here/run_under_wine.sh" "$build" \
      -LE pe "$@" || status=$?
    echo "The 32-bit suites in the test guest: $(( $(date +%s) - start )) s"
    exit "$status"
  fi
else
  export WINEARCH=win64
  wine="$wine_dir/wine64"
fi
# Western European names (code page 1252, what Wine takes for the C locale),
# or the language TZV_WINE_LOCALE names (zh_CN: code page 936), from a
# locale made here for the run.
unset LC_ALL
if [ -n "${TZV_WINE_LOCALE:-}" ]; then
  mkdir -p "$build/locale"
  localedef -i "$TZV_WINE_LOCALE" -f UTF-8 "$build/locale/$TZV_WINE_LOCALE.UTF-8"
  export LOCPATH="$build/locale" LANG="$TZV_WINE_LOCALE.UTF-8"
else
  export LANG=C.UTF-8
fi
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml="
export PATH="$wine_dir:$PATH"

xvfb_pid=""
cleanup() {
  "$wine_dir/wineserver" -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# An X server for the window; the display number it picks is written to fd 3.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
# Seconds on this machine, longer under the guest's emulation.
for _ in $(seq 600); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "run_under_wine.sh: Xvfb gave no display within 60 s" >&2; exit 1; }
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"

if [ "$fresh_prefix" = yes ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
fi
"$wine_dir/wineserver" -p
if [ "$fresh_prefix" = yes ]; then
  "$wine" wineboot -i >/dev/null 2>&1
  # The desktop, up before the suites and held until the end: a program that
  # finds none starts one, and two that start at once may wait on each other
  # for minutes; a desktop started for one program ends soon after it, so the
  # next pays for its start again.
  "$wine" explorer.exe /desktop >/dev/null 2>&1 &
  desktop_held=no
  for _ in $(seq 600); do
    xwininfo -root -tree 2>/dev/null | grep -q '"explorer.exe"' && { desktop_held=yes; break; }
    sleep 0.1
  done
  [ "$desktop_held" = yes ] || { echo "run_under_wine.sh: Wine's desktop did not come up" >&2; exit 1; }
else
  # Wine's first start in a prefix brings its services up (a minute or two
  # under the guest's emulation): once, before the suites. Then its desktop:
  # a program that finds no desktop starts one and gives it 10 s, which is
  # too short here, and Wine ends the desktop a second after the last program
  # on it. So it is started first and held by a Notepad (on Xvfb) until the
  # end of the run.
  start=$(date +%s)
  "$wine" cmd /c exit >/dev/null 2>&1 || true
  "$wine_dir/wine64" explorer.exe /desktop >/dev/null 2>&1 &
  desktop_held=no
  for _ in 1 2 3; do
    "$wine_dir/wine64" notepad.exe >/dev/null 2>&1 &
    notepad=$!
    for _ in $(seq 240); do
      xwininfo -root -tree 2>/dev/null | grep -q 'Notepad' && { desktop_held=yes; break 2; }
      kill -0 "$notepad" 2>/dev/null || break
      sleep 0.5
    done
  done
  [ "$desktop_held" = yes ] || { echo "run_under_wine.sh: Wine's desktop did not come up" >&2; exit 1; }
  echo "Wine and its desktop up in the guest in $(( $(date +%s) - start )) s"
fi
# The caption buttons' font.
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true

ctest --test-dir "$build" --output-on-failure "$@"
