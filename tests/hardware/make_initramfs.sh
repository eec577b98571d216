#!/bin/bash
# Builds CACHE/initramfs.cpio.gz for the test guest from busybox-static, the
# modules the guest needs to reach the host's root, and guest_init.sh. Built
# again only when one of those changed.
#   make_initramfs.sh CACHE
set -euo pipefail
cache=$1
here=$(dirname "$(realpath "$0")")
version=$(cat "$cache/kernel/version")
moddir=$cache/kernel/lib/modules/$version
out=$cache/initramfs.cpio.gz
boot_modules="virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs
  fscache 9pnet 9pnet_virtio 9p overlay"
busybox=/bin/busybox
[ -x "$busybox" ] || busybox=$(command -v busybox)
if [ -f "$out" ] && [ "$out" -nt "$here/guest_init.sh" ] && [ "$out" -nt "$here/make_initramfs.sh" ] &&
  [ "$out" -nt "$cache/kernel/ready" ]; then
  exit 0
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,modules}
file -L "$busybox" | grep -q 'statically linked' ||
  { echo "make_initramfs.sh: $busybox is not static (install busybox-static)" >&2; exit 1; }
cp "$busybox" "$root/bin/busybox"
install -m 755 "$here/guest_init.sh" "$root/init"
for m in $boot_modules; do
  path=$(find "$moddir" -name "$m.ko" | head -1)
  [ -n "$path" ] || { echo "make_initramfs.sh: no module $m" >&2; exit 1; }
  cp "$path" "$root/modules/"
  echo "$m" >> "$root/boot-modules"
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$out.tmp"
mv "$out.tmp" "$out"
