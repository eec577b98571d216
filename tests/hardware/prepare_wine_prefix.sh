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
# The 32-bit half (syswow64) is filled by 32-bit Wine, which wineboot runs; on
# a kernel without 32-bit support it stays empty. The guest's kernel has it,
# so the 32-bit builtins are put there as wineboot would copy them.
fill_syswow64() {
  local syswow64=$prefix/drive_c/windows/syswow64 builtins=/usr/lib/i386-linux-gnu/wine/i386-windows
  [ -d "$syswow64" ] && [ -d "$builtins" ] && [ -z "$(ls -A "$syswow64")" ] || return 0
  cp -a "$builtins/." "$syswow64/"
}
# The 32-bit side-by-side assemblies (common controls 6, which the window's
# manifest asks for, and the rest), beside the 64-bit ones wineboot made.
fill_winsxs_x86() {
  local winsxs=$prefix/drive_c/windows/winsxs builtins=/usr/lib/i386-linux-gnu/wine/i386-windows
  local assembly name file
  [ -d "$builtins" ] || return 0
  for assembly in "$winsxs"/amd64_*; do
    [ -d "$assembly" ] || continue
    name=x86_${assembly##*/amd64_}
    [ -d "$winsxs/$name" ] && continue
    mkdir -p "$winsxs/$name.tmp"
    for file in "$assembly"/*; do cp "$builtins/${file##*/}" "$winsxs/$name.tmp/"; done
    sed 's/processorArchitecture="amd64"/processorArchitecture="x86"/' \
      "$winsxs/manifests/${assembly##*/}.manifest" >"$winsxs/manifests/$name.manifest"
    mv "$winsxs/$name.tmp" "$winsxs/$name"
  done
}
# For the guest, which runs Wine under TCG: windows are made with Wine's null
# graphics driver (the guest has no X server; the window test reads its
# window through messages alone), and services get 5 minutes to start, not
# 10 s: the plug-and-play service that device notices go through takes
# longer than that to come up there, and a service late by that bound is
# given up for the whole session.
slow_machine_settings() {
  grep -q '^"Graphics"="null"' "$prefix/user.reg" 2>/dev/null &&
    grep -q '^"ServicesPipeTimeout"="300000"' "$prefix/system.reg" 2>/dev/null && return 0
  wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
  wine64 reg add 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_SZ \
    /d 300000 /f >/dev/null
  wineserver -w
}
if [ -f "$prefix/.tzv-ready" ]; then
  fill_syswow64
  fill_winsxs_x86
  slow_machine_settings
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$prefix"
wine64 wineboot -i >/dev/null 2>&1
wine64 reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f >/dev/null
wineserver -w
slow_machine_settings
fill_syswow64
fill_winsxs_x86
touch "$prefix/.tzv-ready"
