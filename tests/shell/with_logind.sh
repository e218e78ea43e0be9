#!/usr/bin/env bash
# with_logind.sh COMMAND...: inside a test's session bus, runs COMMAND with that bus as the
# system bus too and, when $VT_FAKE_LOGIND names the stand-in, logind on it (its pid in
# $VT_LOGIND_PID), as a desktop session has.
set -euo pipefail
export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
if [[ -n ${VT_FAKE_LOGIND:-} ]]; then
  ready=$(mktemp)
  "$VT_FAKE_LOGIND" >"$ready" &
  export VT_LOGIND_PID=$!
  for ((i = 0; i < 100; i++)); do
    grep -q ready "$ready" && break
    sleep 0.05
  done
  rm -f "$ready"
fi
exec "$@"
