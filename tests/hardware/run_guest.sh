#!/bin/bash
# Boots the test guest (Debian's kernel under QEMU's TCG, the host's root as a
# read-only layer under a tmpfs) and runs one command in it, as root, in this
# source tree, with dummy_hcd's three USB controllers, the gadget and HID
# modules loaded and udev running with the package's rule. The source tree
# and BUILD_DIR may be anywhere, /tmp included: the guest shows them at their
# paths. The command's exit status is this script's; 125 when the guest could
# not run it, with the reason. Files it writes to $TZV_RESULTS in the guest
# land in the directory named by TZV_KEEP_RESULTS on the host, if set.
#   run_guest.sh BUILD_DIR COMMAND [ARG...]
# e.g. run_guest.sh build bash -c 'build/src/cli/tzv-flash --list'
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: run_guest.sh BUILD_DIR COMMAND [ARG...]" >&2; exit 2; }
build=$(realpath "$1")
shift
here=$(dirname "$(realpath "$0")")
source_dir=$(realpath "$here/../..")
cache=$build/hardware
mkdir -p "$cache"
"$here/guest_kernel.sh" "$cache"
"$here/make_initramfs.sh" "$cache"

results=${TZV_KEEP_RESULTS:-}
if [ -n "$results" ]; then
  mkdir -p "$results"
  results=$(realpath "$results")
else
  results=$(mktemp -d)
  trap 'rm -rf "$results"' EXIT
fi
rm -f "$results/status" "$results/failure"
# Read by the initramfs's busybox sh and by bash: single quotes, which both
# take as they are, for paths with spaces or any other character.
quoted() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
version=$(cat "$cache/kernel/version")
{
  echo "TZV_KERNEL_VERSION=$(quoted "$version")"
  echo "TZV_KERNEL_MODULES=$(quoted "$cache/kernel/lib/modules/$version")"
  echo "TZV_SESSION=$(quoted "$here/guest_session.sh")"
  echo "TZV_SOURCE=$(quoted "$source_dir")"
  echo "TZV_BUILD=$(quoted "$build")"
} > "$results/env"
# Read by bash alone: the initramfs's shell knows no arrays.
{ printf 'TZV_COMMAND=(' && printf '%q ' "$@" && echo ')'; } > "$results/command"

# TCG: this machine's KVM cannot boot Debian's kernel. -smap off: Wine's
# start oopses the guest under QEMU 7.2's TCG with it.
status=0
timeout --foreground -k 10 "${TZV_GUEST_TIMEOUT:-900}" qemu-system-x86_64 \
  -accel tcg -cpu max,-smap -smp 2 -m 2048 -nographic -no-reboot -nodefaults -bios qboot.rom \
  -serial stdio -monitor none \
  -kernel "$cache/kernel/vmlinuz" -initrd "$cache/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3" \
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
  -fsdev local,id=results,path="${results//,/,,}",security_model=none,multidevs=remap \
  -device virtio-9p-pci,fsdev=results,mount_tag=results </dev/null || status=$?
if [ "$status" -eq 124 ]; then
  echo "run_guest.sh: the guest did not end within ${TZV_GUEST_TIMEOUT:-900} s" >&2
  exit 124
fi
if [ ! -f "$results/status" ] && [ -s "$results/failure" ]; then
  echo "run_guest.sh: the guest gave up: $(cat "$results/failure")" >&2
  exit 125
fi
if [ ! -f "$results/status" ]; then
  echo "run_guest.sh: the guest ended without the command's status (qemu: $status)" >&2
  exit 125
fi
exit "$(cat "$results/status")"
