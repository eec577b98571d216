#!/bin/bash
# Prepares, once, the Wine prefix the guest's Wine cases use:
# BUILD_DIR/hardware/wineprefix, with Wine's SDL bus off so that its hidraw
# bus shows the guest's /dev/hidraw nodes to Windows programs. Made on the
# host, where Wine starts in seconds rather than minutes. Does nothing where
# Wine is missing; the Wine cases then say so.
#   prepare_wine_prefix.sh BUILD_DIR
set -euo pipefail
prefix=$(realpath "$1")/hardware/wineprefix
export PATH=/usr/lib/wine:$PATH WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
command -v wine64 >/dev/null || exit 0
[ -f "$prefix/.tzv-ready" ] && exit 0
rm -rf "$prefix"
mkdir -p "$prefix"
wine64 wineboot -i >/dev/null 2>&1
wine64 reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f >/dev/null
wineserver -w
touch "$prefix/.tzv-ready"
