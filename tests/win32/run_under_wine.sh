#!/usr/bin/env bash
# Runs a Windows build's test suites under Wine: 64-bit Wine for the x86_64
# build, 32-bit Wine in a 32-bit prefix (a 32-bit Windows, as XP was) for the
# i686 build. A fresh prefix inside the build folder, one persistent
# wineserver for the whole run, and an X server of its own (Xvfb) for the
# window tests.
# Usage: run_under_wine.sh BUILD_DIR [ctest options...]
set -euo pipefail
build=$(realpath "$1")
shift
wine_dir=/usr/lib/wine

export WINEPREFIX="$build/wineprefix"
if grep -q '^CMAKE_TOOLCHAIN_FILE:.*i686' "$build/CMakeCache.txt"; then
  export WINEARCH=win32
  wine="$wine_dir/wine"
  if ! "$wine" --version >/dev/null 2>&1; then
    # The build then has no emulator (see cmake/mingw-w64-i686.cmake): only
    # its files are checked, and the log says so.
    echo "NOT RUN: the 32-bit suites under 32-bit Wine; this kernel runs no 32-bit programs" \
      "(IA-32 emulation is off: ia32_emulation=off or not built in). Checking the files only."
    exec ctest --test-dir "$build" --output-on-failure -L pe "$@"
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
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"

rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
"$wine_dir/wineserver" -p
"$wine" wineboot -i >/dev/null 2>&1
# The caption buttons' font.
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true

ctest --test-dir "$build" --output-on-failure "$@"
