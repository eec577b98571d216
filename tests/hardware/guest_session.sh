#!/bin/bash
# Runs in the test guest as its first process, in the host's root: sets up the
# device side (dummy_hcd with three controllers, configfs, HID), udev with the
# package's rule, runs the host's command and powers off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 TZV_RESULTS=/tzv-results TZV_IN_GUEST=1
set -a  # TZV_SOURCE, TZV_BUILD and the rest, for the command too
source /tzv-results/env
set +a
source /tzv-results/command
hostname tzv-guest 2>/dev/null || true

setup() {
  # What udev makes on a booted system and scripts' <(...) needs.
  [ -e /dev/fd ] || ln -s /proc/self/fd /dev/fd
  busybox modprobe -a configfs libcomposite usb_f_hid usbhid hid-generic || return 1
  # A board per controller: three at once for the station.
  busybox modprobe dummy_hcd num=3 || return 1
  mount -t configfs none /sys/kernel/config || return 1
  # The rule as the package installs it.
  install -m 644 "$TZV_SOURCE/res/69-tarvik-zoriv-voredir.rules" /etc/udev/rules.d/
  /lib/systemd/systemd-udevd --daemon || return 1
  udevadm trigger --action=add >/dev/null 2>&1
  udevadm settle -t 20
}

# Why the command did not run, on the console and for the host to print.
give_up() {
  echo "guest: $*" >&2
  echo "$*" > /tzv-results/failure
}

if ! setup; then
  give_up "setting up the device side failed"
elif ! cd "$TZV_SOURCE"; then
  give_up "no source tree at $TZV_SOURCE"
else
  "${TZV_COMMAND[@]}"
  echo $? > /tzv-results/status
fi
sync
echo o > /proc/sysrq-trigger
# Waits with a builtin: the power-off takes the host's files away, and the
# first process must not end (a panic) before it is done.
read -r -t 30 _ </dev/console || true
