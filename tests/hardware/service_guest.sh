#!/bin/bash
# Boots the test guest with systemd as its first process and runs the
# station's unit cases there (service_cases.sh): the Debian package of
# BUILD_DIR installed in the guest, tzv-station@.service run by systemd as on
# a station, boards made by tzv-gadget-device on dummy_hcd. The guest is
# run_guest.sh's (Debian's kernel under TCG, its initramfs, the host's root
# under a tmpfs overlay); service_session.sh makes a booted system of it.
# Exits with the cases' status; 125 when the guest could not run them. Files
# written to $TZV_RESULTS in the guest land in TZV_KEEP_RESULTS, if set.
#   service_guest.sh BUILD_DIR [CASE...]     (every case when none is named)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: service_guest.sh BUILD_DIR [CASE...]" >&2; exit 2; }
build=$(realpath "$1")
shift
here=$(dirname "$(realpath "$0")")
source_dir=$(realpath "$here/../..")
cache=$build/hardware
mkdir -p "$cache"
"$here/guest_kernel.sh" "$cache"
"$here/make_initramfs.sh" "$cache"
"$here/service_kmod.sh" "$cache"
deb=$(ls -t "$build"/tarvik-zoriv-voredir_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "service_guest.sh: no package in $build (make package BUILD=$build)" >&2; exit 2; }

results=${TZV_KEEP_RESULTS:-}
if [ -n "$results" ]; then
  mkdir -p "$results"
  results=$(realpath "$results")
else
  results=$(mktemp -d)
  trap 'rm -rf "$results"' EXIT
fi
rm -f "$results/status" "$results/failure"
# Read by the initramfs's busybox sh and by bash, as run_guest.sh writes it.
quoted() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
version=$(cat "$cache/kernel/version")
{
  echo "TZV_KERNEL_VERSION=$(quoted "$version")"
  echo "TZV_KERNEL_MODULES=$(quoted "$cache/service/modules/lib/modules/$version")"
  echo "TZV_SESSION=$(quoted "$here/service_session.sh")"
  echo "TZV_SOURCE=$(quoted "$source_dir")"
  echo "TZV_BUILD=$(quoted "$build")"
  echo "TZV_KMOD=$(quoted "$cache/service/kmod")"
  echo "TZV_DEB=$(quoted "$deb")"
} > "$results/env"
{ printf 'TZV_COMMAND=(' && printf '%q ' "$here/service_cases.sh" "$build" "$@" && echo ')'; } \
  > "$results/command"

# As run_guest.sh, with systemd's target on the kernel's command line and its
# status lines off (the cases print their own).
status=0
timeout --foreground -k 10 "${TZV_GUEST_TIMEOUT:-900}" qemu-system-x86_64 \
  -accel tcg -cpu max,-smap -smp 2 -m 2048 -nographic -no-reboot -nodefaults -bios qboot.rom \
  -serial stdio -monitor none \
  -kernel "$cache/kernel/vmlinuz" -initrd "$cache/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3 systemd.unit=tzv-service-cases.target systemd.show_status=false" \
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
  -fsdev local,id=results,path="${results//,/,,}",security_model=none,multidevs=remap \
  -device virtio-9p-pci,fsdev=results,mount_tag=results </dev/null || status=$?
if [ "$status" -eq 124 ]; then
  echo "service_guest.sh: the guest did not end within ${TZV_GUEST_TIMEOUT:-900} s" >&2
  exit 124
fi
if [ ! -f "$results/status" ]; then
  reason=$(cat "$results/failure" 2>/dev/null || true)
  echo "service_guest.sh: the guest ended without the cases' status (qemu: $status)${reason:+: $reason}" >&2
  exit 125
fi
exit "$(cat "$results/status")"
