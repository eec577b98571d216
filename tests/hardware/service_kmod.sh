#!/bin/bash
# What systemd in the test guest needs to load modules (udev and
# modprobe@.service run kmod's own modprobe, which reads depmod's binary
# indexes): Debian's kmod package, downloaded with apt-get (not installed),
# unpacked into CACHE/service/kmod, and the guest's modules with kmod's
# indexes in CACHE/service/modules. Made again only for another kernel.
#   service_kmod.sh CACHE
set -euo pipefail
cache=$(realpath "$1")
out=$cache/service
[ -f "$out/ready" ] && [ "$out/ready" -nt "$cache/kernel/ready" ] && exit 0
version=$(cat "$cache/kernel/version")

work=$(mktemp -d "$cache/kmod-fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt's sandbox user must be able to write where the package lands.
chmod 755 "$work"
fetch() {
  (cd "$work" && apt-get download -q kmod 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
  ls "$work"/kmod_*.deb 2>/dev/null | head -1
}
deb=$(fetch)
if [ -z "$deb" ]; then
  sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)
  $sudo apt-get update -qq
  deb=$(fetch)
fi
[ -n "$deb" ] || { echo "service_kmod.sh: apt-get download kmod failed" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/modules/lib/modules"
dpkg-deb -x "$deb" "$out/kmod"
cp -a "$cache/kernel/lib/modules/$version" "$out/modules/lib/modules/"
# kmod is one program that acts by the name it is called by.
ln -s "$out/kmod/bin/kmod" "$work/depmod"
# Without the kernel's own modules.order and modules.builtin it says so, harmlessly.
"$work/depmod" -b "$out/modules" "$version" 2>&1 | { grep -v 'could not open modules\.' >&2 || true; }
[ -f "$out/modules/lib/modules/$version/modules.dep.bin" ] ||
  { echo "service_kmod.sh: depmod made no modules.dep.bin" >&2; exit 1; }
touch "$out/ready"
