#!/bin/bash
# Fetches Debian's kernel for the test guest into CACHE/kernel, once: the
# package that linux-image-amd64 depends on, downloaded with apt-get (not
# installed), and from it the kernel image and only the modules the guest
# loads. Later runs find it there and download nothing.
#   guest_kernel.sh CACHE
set -euo pipefail
cache=$1
kernel=$cache/kernel
[ -f "$kernel/ready" ] && exit 0

# To boot (virtio, 9p, overlay) and for the device (USB, gadget, HID).
modules="virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs fscache
  9pnet 9pnet_virtio 9p overlay usb-common usbcore udc-core configfs libcomposite usb_f_hid
  dummy_hcd hid usbhid hid-generic"

package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1)
if [ -z "$package" ]; then
  sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)
  $sudo apt-get update -qq
  package=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1)
fi
[ -n "$package" ] || { echo "guest_kernel.sh: apt knows no linux-image-amd64" >&2; exit 1; }

work=$(mktemp -d "$cache/kernel-fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt's sandbox user must be able to write where the package lands.
chmod 755 "$work"
echo "Fetching the guest's kernel: $package" >&2
(cd "$work" && apt-get download -q "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
deb=$(ls "$work"/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "guest_kernel.sh: apt-get download $package failed" >&2; exit 1; }

patterns=(--wildcards './boot/vmlinuz-*')
for m in $modules; do patterns+=("*/$m.ko" "*/$m.ko.xz"); done
mkdir -p "$work/x"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/x" "${patterns[@]}" 2>/dev/null || true
version=$(ls "$work/x/lib/modules" | head -1)
[ -n "$version" ] && ls "$work/x/boot/vmlinuz-$version" >/dev/null

rm -rf "$kernel"
mkdir -p "$kernel/lib/modules"
mv "$work/x/boot/vmlinuz-$version" "$kernel/vmlinuz"
mv "$work/x/lib/modules/$version" "$kernel/lib/modules/"
busybox depmod -b "$kernel" "$version"
echo "$version" > "$kernel/version"
echo "$package" > "$kernel/ready"
