#!/bin/busybox sh
# /init of the test guest's initramfs: mounts the host's root (9p, read-only)
# under a tmpfs overlay, the results share and the kernel's modules, then
# switches into it and runs the session script the host named.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /boot-modules); do insmod /modules/$m.ko; done

# The 9p devices come up asynchronously.
tags=""
for i in $(seq 100); do
  tags=$(cat /sys/bus/virtio/drivers/9pnet_virtio/*/mount_tag 2>/dev/null | tr '\0' ' ')
  case "$tags" in *hostroot*results*|*results*hostroot*) break ;; esac
  sleep 0.05
done
opts=trans=virtio,version=9p2000.L,msize=512000
mkdir -p /lower /rw /newroot
mount -t 9p -o $opts,ro,cache=loose hostroot /lower || { echo "guest: no host root ($tags)"; poweroff -f; }
mount -t tmpfs -o mode=755 tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /newroot
mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
mount -t devtmpfs dev /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /newroot/dev/shm
mount -t tmpfs -o mode=755 tmpfs /newroot/run
mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp
mkdir -p /newroot/tzv-results
mount -t 9p -o $opts results /newroot/tzv-results
. /newroot/tzv-results/env
mkdir -p /newroot/lib/modules/$TZV_KERNEL_VERSION
mount --bind /newroot$TZV_KERNEL_MODULES /newroot/lib/modules/$TZV_KERNEL_VERSION
exec switch_root /newroot /bin/bash "$TZV_SESSION"
