#!/usr/bin/env bash
# The desktop program `varko` as a screen reader meets it: a private X display and session
# bus with the accessibility bus on (the other desktop tests run with NO_AT_BRIDGE=1),
# varko against varko-devservice with a seeded board, and the checks of reader.py run
# from the AT-SPI side.
#
#   run.sh CASE VARKO DEVSERVICE [ARTIFACTS]
#
# CASE is one of reader.py's cases (tree, actions, fresh, announce), or "orca": Orca
# itself, driven by a short key script, with what it speaks read back from its debug log
# (orca.sh). VT_TRACE=1 traces the case.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../shell/desktop_session.sh"
source "$here/../support/devservice.sh"
export VT_APP_ID=dev.varko.Varko

if [[ ${1:-} != --inside ]]; then
  if (($# < 3)); then
    echo "usage: run.sh CASE VARKO DEVSERVICE [ARTIFACTS]" >&2
    exit 2
  fi
  for need in /usr/libexec/at-spi-bus-launcher /usr/lib/python3/dist-packages/gi; do
    [[ -e $need ]] || { echo "run.sh: $need is missing (scripts/setup --tests installs it)" >&2; exit 77; }
  done
  case_name=$1
  export VT_PROGRAM=$2 VT_DEVSERVICE=$3
  export VT_ARTIFACTS=${4:-$here/../../artifacts/a11y}
  mkdir -p "$VT_ARTIFACTS"
  VT_WORK=$(mktemp -d /tmp/varko-a11y.XXXXXX)
  # The checks import each other; nothing of theirs is written into the source tree.
  export VT_WORK VT_ACCESSIBILITY=1 PYTHONDONTWRITEBYTECODE=1
  trap 'rm -rf "$VT_WORK"' EXIT
  status=0
  in_private_session "$VT_WORK" "$(display_for "a11y-$case_name")" bus bash "$0" --inside "$case_name" || status=$?
  # The Orca case keeps what Orca said, for the reader of a failed or a passed run.
  [[ -f $VT_WORK/spoken.txt ]] && cp "$VT_WORK/spoken.txt" "$VT_ARTIFACTS/orca-spoken.txt"
  exit "$status"
fi

# ---- inside the session -----------------------------------------------------------------
case_name=$2
if [[ -n ${VT_TRACE:-} ]]; then
  PS4='+ $(date +%T.%N | cut -c1-12) '
  set -x
fi
pids=()
helpers=()
key=k-a11y
trap cleanup EXIT

# The accessibility bus, as a desktop session starts it; a private one, since the session
# bus is.
start_accessibility_bus() {
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$VT_WORK/at-spi.log" 2>&1 &
  helpers+=("$!")
  a11y_bus_up() { busctl --user call org.a11y.Bus /org/a11y/bus org.a11y.Bus GetAddress >/dev/null 2>&1; }
  wait_until 10 "the accessibility bus did not start" a11y_bus_up
}

now() { date -u +%Y-%m-%dT%H:%M:%SZ -d "${1:-now}"; }

agent_claim() {
  jq -nc --arg s "$1" --arg st "$2" --arg r "$3" --arg t "$4" --arg hb "$5" \
    '{resource: ("agents/" + $s), reason: ($st + " · " + $r + " — " + $t), session_id: $s,
      heartbeat_at: $hb, created_at: $hb}'
}
file_claim() {
  jq -nc --arg f "$1" --arg s "$2" --arg hb "$(now)" --arg c "$(now '-5 min')" \
    '{resource: $f, reason: "editing [~/src/shop@laptop]", session_id: $s, heartbeat_at: $hb, created_at: $c}'
}

# The board the cases start from: one agent waiting for an approval, one working, files
# held in two repositories.
seed_board() {
  local claims
  claims=$(jq -sc . <<<"$(agent_claim cart-fix "waiting for you" shop "Approve: go test ./..." "$(now '-1 min')")
$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")
$(file_claim shop/cart.go cart-fix)
$(file_claim shop/checkout/pay.go cart-fix)
$(file_claim handbook/intro.md docs)")
  curl -sf -X PUT -H 'Content-Type: application/json' --data-binary "$claims" "$service/_dev/claims" >/dev/null ||
    fail "could not seed the board"
}

start_devservice "$VT_DEVSERVICE" "$VT_WORK/service.log" --port 0 --key "$key" || fail "the dev service did not start"
helpers+=("$devservice_pid")
start_accessibility_bus
start_dunst
start_watcher
seed_board

VARKO_API_KEY=$key VARKO_API_URL=$service "$VT_PROGRAM" >"$VT_WORK/out.0.log" 2>"$VT_WORK/err.0.log" &
pids+=("$!")
window=$(wait_visible)
# No window manager gives the window the keyboard: the test does, as a click would.
xdotool windowfocus --sync "$window"
export VT_SERVICE=$service VT_KEY=$key VT_WINDOW=$window

if [[ $case_name == orca ]]; then
  bash "$here/orca.sh"
else
  /usr/bin/python3 "$here/reader.py" "$case_name" || fail "reader.py $case_name failed"
fi
note "passed"
