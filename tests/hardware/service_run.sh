#!/bin/bash
# The service the guest's systemd boots for (service_session.sh): runs the
# host's command in the source tree and leaves its status for the host; the
# unit then powers the guest off.
export HOME=/root LANG=C.UTF-8 TZV_RESULTS=/tzv-results TZV_IN_GUEST=1
set -a  # TZV_SOURCE, TZV_BUILD, TZV_DEB and the rest, for the command too
source /tzv-results/env
set +a
source /tzv-results/command
if cd "$TZV_SOURCE"; then
  "${TZV_COMMAND[@]}"
  echo $? > /tzv-results/status
else
  echo "no source tree at $TZV_SOURCE" > /tzv-results/failure
fi
sync
