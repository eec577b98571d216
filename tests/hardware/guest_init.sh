#!/bin/busybox sh
# /init of the test guest's initramfs: mounts the host's root (9p, read-only)
# under a tmpfs overlay, the results share and the kernel's modules, then
# switches into it and runs the session script the host named.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

# Ends the guest with the reason on the console and, once the results share
# is there, in it for the host to print. /init must never simply end: that
# is a kernel panic, and the host would learn nothing.
results_mounted=""
give_up() {
  echo "guest: $*" >&2
  [ -n "$results_mounted" ] && echo "$*" >/newroot/tzv-results/failure
  sync
  poweroff -f
  exit 1
}

for m in $(cat /boot-modules); do insmod /modules/$m.ko; done

# The 9p devices come up asynchronously.
tags=""
for i in $(seq 100); do
  tags=$(cat /sys/bus/virtio/drivers/9pnet_virtio/*/mount_tag 2>/dev/null | tr '\0' ' ')
  case "$tags" in *hostroot*results*|*results*hostroot*) break ;; esac
  sleep 0.05
done
opts=trans=virtio,version=9p2000.L,msize=512000
mkdir -p /lower /rw /newroot /host
mount -t 9p -o $opts,ro,cache=loose hostroot /lower || give_up "no host root ($tags)"
mount -t tmpfs -o mode=755 tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /newroot
# The whole overlay once more, before the guest's own /tmp, /run and /dev/shm
# cover parts of it: where the source tree or the build folder lives there.
mount --bind /newroot /host
mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
mount -t devtmpfs dev /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /newroot/dev/shm
mount -t tmpfs -o mode=755 tmpfs /newroot/run
mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp
mkdir -p /newroot/tzv-results
mount -t 9p -o $opts results /newroot/tzv-results || give_up "no results share ($tags)"
results_mounted=yes
# A missing file to "." would end this shell at once, hence the test first.
[ -r /newroot/tzv-results/env ] || give_up "no settings from the host (tzv-results/env)"
. /newroot/tzv-results/env

# The source tree and the build folder at their host paths, whichever of the
# guest's own mounts would hide them; a folder the guest sees already stays
# as it is. Through the overlay, so writes there stay in the guest.
for dir in "$TZV_SOURCE" "$TZV_BUILD"; do
  [ -d "/host$dir" ] || give_up "no folder $dir on the host"
  [ "$(stat -c %d:%i "/host$dir")" = "$(stat -c %d:%i "/newroot$dir" 2>/dev/null)" ] && continue
  mkdir -p "/newroot$dir" && mount --bind "/host$dir" "/newroot$dir" ||
    give_up "cannot show $dir in the guest"
done
mkdir -p "/newroot/lib/modules/$TZV_KERNEL_VERSION"
mount --bind "/host$TZV_KERNEL_MODULES" "/newroot/lib/modules/$TZV_KERNEL_VERSION" ||
  give_up "no kernel modules at $TZV_KERNEL_MODULES"
[ -f "/newroot$TZV_SESSION" ] || give_up "no session script $TZV_SESSION"
exec switch_root /newroot /bin/bash "$TZV_SESSION"
