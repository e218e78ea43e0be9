#!/usr/bin/env bash
# varko-web after the machine wakes: logind's PrepareForSleep(false) on a private bus makes
# it refresh at once and open a fresh change stream, although its old stream is alive but
# silent (as a connection that died in sleep looks) and the board changed meanwhile.
#
#   resume_web.sh VARKO_WEB DEVSERVICE FAKE_LOGIND [--measure]
#
# --measure prints the time from the signal to the fresh board (for bench/run) instead of
# only checking its upper bound.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/devservice.sh"

if [[ ${1:-} != --inside ]]; then
  (($# >= 3)) || { echo "usage: resume_web.sh VARKO_WEB DEVSERVICE FAKE_LOGIND [--measure]" >&2; exit 2; }
  export RW_WEB=$1 RW_SERVICE=$2 RW_LOGIND=$3 RW_MEASURE=${4:-}
  RW_WORK=$(mktemp -d /tmp/varko-resume.XXXXXX)
  export RW_WORK
  trap 'rm -rf "$RW_WORK"' EXIT
  # The test's bus stands in for the system bus too.
  HOME=$RW_WORK dbus-run-session --config-file="$here/../shell/session-bus.conf" -- \
    bash "$0" --inside 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi

export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
unset VARKO_API_KEY VARKO_API_URL
key=k-resume
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$RW_WORK"/*.log; do echo "--- $(basename "$f")" >&2; tail -n 20 "$f" >&2; done
  exit 1
}
# wait_for SECONDS COMMAND...: until COMMAND succeeds.
wait_for() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 20; i++)); do "$@" && return 0; sleep 0.05; done
  return 1
}

"$RW_LOGIND" >"$RW_WORK/logind.log" 2>&1 &
pids+=("$!")
logind=$!
wait_for 10 grep -q ready "$RW_WORK/logind.log" || fail "the stand-in logind did not start"

start_devservice "$RW_SERVICE" "$RW_WORK/service.log" --port 0 --key "$key" || fail "the dev service did not start"
pids+=("$devservice_pid")
control() { curl -sf -X "$1" -H 'Content-Type: application/json' --data-binary "${3:-{\}}" "$service/_dev$2"; }
claims() {
  local s now
  now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  for s in "$@"; do
    printf '{"resource":"agents/%s","reason":"working · shop — step","session_id":"%s","heartbeat_at":"%s","created_at":"%s"}\n' \
      "$s" "$s" "$now" "$now"
  done | jq -sc .
}
streams_opened() {
  control GET /requests | jq '[.requests[] | select(.path == "/coordination/stream")] | length'
}
control PUT /claims "$(claims before)" >/dev/null

VARKO_API_KEY=$key VARKO_API_URL=$service "$RW_WEB" >"$RW_WORK/web.out.log" 2>"$RW_WORK/web.err.log" &
pids+=("$!")
web_url() { sed -n 's/^varko-web: //p' "$RW_WORK/web.out.log"; }
web_started() { [[ -n $(web_url) ]]; }
wait_for 10 web_started || fail "varko-web did not start"
url=$(web_url)
base=${url%%/#*}
token=${url#*#token=}
board_has() {
  curl -sf -X POST -H "X-Varko-Token: $token" -H 'Content-Type: application/json' \
    --data-binary '{"name":"main.Board.Agents","args":[]}' "$base/bridge/call" | grep -q "\"$1\""
}
wait_for 10 board_has before || fail "the first board did not arrive"
stream_open() { [[ $(control GET /stream | jq .open) == 1 ]]; }
wait_for 10 stream_open || fail "no change stream opened"
grep -q 'resume from sleep not watched' "$RW_WORK/web.err.log" && fail "the stand-in logind was not found"

# The connection lives on but says nothing, and the board changes unannounced.
control PUT /stream/silent '{"silent":true}' >/dev/null
control PUT /claims "$(claims after)" >/dev/null
opened=$(streams_opened)
sleep 0.5
board_has after && fail "the board changed before the wake, so this test proves nothing"

start=$(date +%s%N)
kill -USR1 "$logind"
# Generous for a loaded machine; bench/run reports the typical figure.
wait_for 10 board_has after || fail "the board was not refreshed after the wake"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
((elapsed_ms <= 5000)) || fail "the board was fresh only ${elapsed_ms} ms after the wake"
stream_reopened() { (($(streams_opened) > opened)); }
wait_for 10 stream_reopened || fail "no fresh stream connection after the wake"
if [[ -n $RW_MEASURE ]]; then
  echo "resume_to_fresh_board_ms $elapsed_ms"
else
  echo "fresh board ${elapsed_ms} ms after the wake; a new stream opened"
fi
