# Shell functions for scripts in the test guest (source it).

# The hidraw node of the USB device with serial S, from sysfs (cheaper than
# a tzv-flash under TCG); empty while there is none.
node_of() {
  local h usb
  for h in /sys/class/hidraw/hidraw*; do
    [ -e "$h" ] || continue
    usb=$(dirname "$(dirname "$(readlink -f "$h/device")")")
    if [ "$(cat "$usb/serial" 2>/dev/null)" = "$1" ]; then
      echo "/dev/$(basename "$h")"
      return
    fi
  done
}

# Until the device with serial S has its node, udev done with it; 20 s at most.
wait_listed() {
  local node="" end=$(( $(date +%s) + 20 ))
  while [ "$(date +%s)" -lt "$end" ]; do
    node=$(node_of "$1")
    if [ -n "$node" ] && [ -e "$node" ]; then
      udevadm settle -t 10
      return 0
    fi
    sleep 0.1
  done
  echo "    no hidraw node for the device with serial '$1'"
  return 1
}


# The USB port (the USB device's name in sysfs, "1-1") of the device with
# serial S; empty while there is none.
port_of() {
  local h usb
  for h in /sys/class/hidraw/hidraw*; do
    [ -e "$h" ] || continue
    usb=$(dirname "$(dirname "$(readlink -f "$h/device")")")
    if [ "$(cat "$usb/serial" 2>/dev/null)" = "$1" ]; then
      basename "$usb"
      return
    fi
  done
}

# Starts a gadget board: start_gadget NAME [tzv-gadget-device options], with
# the program in $gadget; its trace is $work/NAME.trace, what it received
# $work/NAME.saved, its standard error $work/NAME.err. Its pid goes into the
# associative array gadget_pids, which the sourcing script declares.
start_gadget() {
  local name=$1
  shift
  "$gadget" --name "$name" --trace "$work/$name.trace" --save "$work/$name.saved" "$@" \
    2>"$work/$name.err" &
  gadget_pids[$name]=$!
}

# Ends every gadget started, and waits for udev to be done with their nodes.
stop_gadgets() {
  local name
  for name in "${!gadget_pids[@]}"; do
    kill -TERM "${gadget_pids[$name]}" 2>/dev/null
    wait "${gadget_pids[$name]}" 2>/dev/null
  done
  gadget_pids=()
  udevadm settle -t 10
}

