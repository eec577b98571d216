#!/usr/bin/env bash
# Checks the Debian package built in BUILD_DIR: its file list and control
# fields, lintian, the maintainer scripts where udev does not run, and the
# unpacked programs (tzv-flash on the virtual device, the demo window's start
# with its installed sample). Needs no display.
set -euo pipefail

build_dir=${1:?usage: check_package.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
deb=$(ls -t "$build_dir"/tarvik-zoriv-voredir_*.deb | head -n 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

echo "package check: $deb"

# The files, exactly; owned by root, programs executable, the rest not.
dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ {print $1, $2, $6}' | sort -k3 > "$work/files"
diff -u "$here/expected-files.txt" "$work/files" || fail "file list differs"

# What a stock system needs.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in 'fonts-liberation' 'libqt6widgets6' 'libudev1' 'libsystemd0' 'libstdc\+\+6'; do
  grep -Eq "(^|[ ,|])${needed}( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

# The licence: MIT (Debian's name for it is Expat), in the machine-readable
# form, with the project's copyright line.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tarvik-zoriv-voredir/copyright > "$work/copyright"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$work/copyright" || fail "copyright is not in the machine-readable format"
grep -qx 'Copyright: 2026 The Tarvik Zoriv Voredir authors' "$work/copyright" ||
  fail "copyright names other holders"
grep -qx 'License: Expat' "$work/copyright" || fail "copyright names no MIT (Expat) licence"
if grep -qi 'all rights reserved' "$work/copyright"; then fail "copyright still reserves all rights"; fi

# No lintian error (warnings are shown).
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

# The maintainer scripts succeed where udev and systemd do not run, even
# with an udevadm and a systemctl that fail.
dpkg-deb -e "$deb" "$work/control"
mkdir -p "$work/stub"
for tool in udevadm systemctl; do
  printf '#!/bin/sh\necho "$@" >> "%s/%s.calls"\nexit 1\n' "$work" "$tool" > "$work/stub/$tool"
  chmod +x "$work/stub/$tool"
done
for step in "postinst configure" "postrm remove" "postrm purge"; do
  set -- $step
  PATH="$work/stub:$PATH" sh "$work/control/$1" "$2" || fail "$step failed"
done
if [ ! -S /run/udev/control ] && [ -e "$work/udevadm.calls" ]; then
  fail "udevadm called where udev does not run"
fi
if [ ! -d /run/systemd/system ] && [ -e "$work/systemctl.calls" ]; then
  fail "systemctl called where systemd does not run"
fi

# The unpacked programs.
dpkg-deb -x "$deb" "$work/root"
usr="$work/root/usr"
sample="$usr/share/tarvik-zoriv-voredir/demo-app.bin"
"$usr/bin/tzv-flash" --version >/dev/null || fail "tzv-flash --version"
"$usr/bin/tzv-flash" --simulate --app "$sample" > "$work/flash.out" || fail "tzv-flash --simulate"
grep -qx 'Update Success.' "$work/flash.out" || fail "no success line: $(cat "$work/flash.out")"
# The station's unit, as systemd reads it, with the program beside it.
status=0
"$here/check_unit.sh" "$usr/lib/systemd/system/tzv-station@.service" "$usr/bin/tzv-flash" \
  "$usr/share/doc/tarvik-zoriv-voredir/station-example.conf" "$sample" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || fail "the station's unit"
for page in "$usr"/share/man/man1/*.1.gz; do
  (cd "$usr/share/man" && MANROFFSEQ='' man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) |
    grep . && fail "man page warnings in $page"
done

# The demo starts on the offscreen platform and takes the installed sample as
# its image; it is still running when it is told to end.
mkdir -p "$work/config"
status=0
XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
  timeout -s TERM 5 "$usr/bin/tarvik-zoriv-voredir-demo" >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "the demo ended by itself (status $status)"
grep -qF "$sample" "$work/config/Corvane/Tarvik Zoriv Voredir V2 Demo.reg" ||
  fail "the demo did not take its installed sample"

echo "package check: passed"
