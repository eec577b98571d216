#!/bin/bash
# The first process of the test guest that boots systemd (service_guest.sh),
# once the initramfs has switched into the overlay of the host's root: makes
# that root one that systemd boots as a machine's, then becomes systemd. The
# kernel's command line names the target written here, whose one service
# (service_run.sh) runs the host's command and powers the guest off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
source /tzv-results/env
units=/etc/systemd/system

# Why the guest stops, for the host to print; the first process never ends.
give_up() {
  echo "guest: $*" >&2
  echo "$*" > /tzv-results/failure
  sync
  echo o > /proc/sysrq-trigger
  read -r -t 30 _ </dev/console
}

# A container's marker: with it systemd takes itself for a container's
# manager and reads nothing from the kernel's command line.
rm -f /.dockerenv /run/.containerenv
# kmod's programs where udev and modprobe@.service look for them (the host
# has none); /bin, /sbin and /lib are links into /usr here.
tar -C "$TZV_KMOD" -c . | tar -C / -x --keep-directory-symlink ||
  give_up "kmod could not be put in the guest"

# The host's own services, timers and gettys: the boot would wait for what
# cannot run here. Masked, as links to /dev/null; a station the host has
# enabled is the cases' own unit, and stays.
for link in "$units"/*.wants/* /lib/systemd/system/*.timer; do
  [ -L "$link" ] || [ -e "$link" ] || continue
  [[ "$(basename "$link")" == tzv-station@* ]] && continue
  ln -sfn /dev/null "$units/$(basename "$link")"
done
for unit in getty@.service serial-getty@.service console-getty.service systemd-firstboot.service \
  systemd-timesyncd.service systemd-pstore.service; do
  ln -sfn /dev/null "$units/$unit"
done
# man-db's trigger rebuilds its index after each package: minutes under TCG.
rm -f /var/lib/man-db/auto-update

install -m 755 "$TZV_SOURCE/tests/hardware/service_run.sh" /usr/local/sbin/tzv-service-run ||
  give_up "no tests/hardware/service_run.sh in $TZV_SOURCE"
cat > "$units/tzv-service-cases.target" <<'UNIT'
[Unit]
Description=The station unit's cases
Requires=basic.target tzv-service-cases.service
After=basic.target tzv-service-cases.service
AllowIsolate=yes
UNIT
# Its output straight on the serial console, which the host shows.
cat > "$units/tzv-service-cases.service" <<'UNIT'
[Unit]
Description=The station unit's cases, then power-off
After=basic.target systemd-udevd.service systemd-udev-trigger.service systemd-journald.service
SuccessAction=poweroff-immediate
FailureAction=poweroff-immediate

[Service]
Type=oneshot
ExecStart=/usr/local/sbin/tzv-service-run
StandardOutput=tty
StandardError=inherit
TTYPath=/dev/ttyS0
TimeoutStartSec=infinity
UNIT

exec /lib/systemd/systemd
