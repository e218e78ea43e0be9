#!/usr/bin/env bash
# Desktop tests of the program `varko` against varko-devservice: a real window, status-bar
# item and notifications on a private X display.
#
#   desktop.sh CASE VARKO DEVSERVICE XCLOSE NOTIFY_PROBE [ARTIFACTS]
#
# Each case runs under xvfb-run + dbus-run-session (the shell tests' minimal bus config)
# with dunst as the notification server and status-notifier-watcher as the status-bar
# host; no_bus, no_watcher and no_notifications leave out the bus, the watcher or dunst.
# NOTIFY_PROBE is a preload library that notes libnotify's init and uninit in
# $VARKO_NOTIFY_PROBE. Screenshots go to ARTIFACTS (default: artifacts/desktop-app).
# Only what a user or the desktop can see is checked: windows, the bus, dunst, exit codes,
# the log on stderr and the requests the dev service received.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../shell/desktop_session.sh"
source "$here/../support/devservice.sh"
export VT_APP_ID=dev.varko.Varko

if [[ ${1:-} != --inside ]]; then
  if (($# < 5)); then
    echo "usage: desktop.sh CASE VARKO DEVSERVICE XCLOSE NOTIFY_PROBE [ARTIFACTS]" >&2
    exit 2
  fi
  case_name=$1
  export VT_PROGRAM=$2 VT_DEVSERVICE=$3 VT_XCLOSE=$4 VT_PROBE=$5
  export VT_ARTIFACTS=${6:-$here/../../artifacts/desktop-app}
  mkdir -p "$VT_ARTIFACTS"
  VT_WORK=$(mktemp -d /tmp/varko-app-desktop.XXXXXX)
  export VT_WORK
  trap 'rm -rf "$VT_WORK"' EXIT
  in_private_session "$VT_WORK" "$(display_for "app-$case_name")" "$(bus_for "$case_name")" \
    bash "$0" --inside "$case_name"
  exit $?
fi

# ---- inside the test session ------------------------------------------------------------
case_name=$2
# VT_TRACE=1 traces the case with times, to find where a slow run waits.
if [[ -n ${VT_TRACE:-} ]]; then
  PS4='+ $(date +%T.%N | cut -c1-12) '
  set -x
fi
pids=()
helpers=()
service=
key=k-desktop

trap cleanup EXIT

# ---- the dev service --------------------------------------------------------------------

start_service() {
  start_devservice "$VT_DEVSERVICE" "$VT_WORK/service.log" --port 0 --key "$key" ||
    fail "the dev service did not start"
  helpers+=("$devservice_pid")
}

# control METHOD PATH [JSON]: the dev service's control API.
control() {
  curl -sf -X "$1" -H 'Content-Type: application/json' ${3:+--data-binary "$3"} "$service/_dev$2" ||
    fail "control $1 $2 failed"
}

# A claim describing an agent: agent_claim SESSION STATE REPO TASK HEARTBEAT
agent_claim() {
  jq -nc --arg s "$1" --arg st "$2" --arg r "$3" --arg t "$4" --arg hb "$5" \
    '{resource: ("agents/" + $s), reason: ($st + " · " + $r + " — " + $t), session_id: $s,
      heartbeat_at: $hb, created_at: $hb}'
}

put_claims() { control PUT /claims "$(jq -sc . <<<"$*")" >/dev/null; }

# How many requests the service received whose target starts with PREFIX.
requests_to() {
  control GET /requests | jq --arg p "$1" '[.requests[] | select(.target | startswith($p))] | length'
}

wait_requests() {
  local prefix=$1 want=$2 seconds=${3:-30} i
  for ((i = 0; i < seconds * 10; i++)); do
    (($(requests_to "$prefix") >= want)) && return 0
    sleep 0.1
  done
  fail "fewer than $want requests to $prefix after ${seconds}s"
}

# ---- the program ------------------------------------------------------------------------

# Starts varko against the service; its stdout and stderr go to out.N.log and err.N.log.
launch() {
  local n=${#pids[@]}
  VARKO_API_KEY=$key VARKO_API_URL=$service VARKO_NOTIFY_PROBE=$VT_WORK/probe.$n.log \
    LD_PRELOAD=$VT_PROBE "$VT_PROGRAM" >"$VT_WORK/out.$n.log" 2>"$VT_WORK/err.$n.log" &
  last_pid=$!
  pids+=("$last_pid")
}

# view_picture WINDOW FILE: the heading of the page's view (below the window's top-left).
view_picture() {
  local x y
  read -r x y _ <<<"$(geometry "$1")"
  import -window root -crop "600x60+$((x + 220))+$((y + 20))" +repage "$2"
}

# same_picture A B: the two pictures have the same pixels (their files differ anyway: a
# picture carries the time it was taken).
same_picture() { [[ $(compare -metric AE "$1" "$2" null: 2>&1 || true) == 0 ]]; }

# settled FILE CAPTURE...: runs CAPTURE FILE until two pictures in a row agree (the page
# has finished drawing).
settled() {
  local file=$1 previous=$VT_WORK/settled-previous.png
  shift
  "$@" "$previous"
  picture_again() {
    "$@" "$file"
    same_picture "$previous" "$file" && return 0
    cp "$file" "$previous"
    return 1
  }
  wait_until 15 "the page kept changing" picture_again "$@"
}

view_settled() { settled "$2" view_picture "$1"; }

# Distinct colours inside the window's area of a screenshot: a drawn page has many, an
# empty or failed one only a few.
colours_in() {
  local file=$1 x y w h
  read -r x y w h <<<"$2"
  convert "$file" -crop "${w}x${h}+${x}+${y}" +repage -format '%k' info:
}

# Nothing on stderr but the expected warnings (given as messages).
expect_warnings() {
  local err=$1 got want
  shift
  # Sorted: the pieces that warn start on different threads, in no fixed order.
  got=$(warnings "$err" | sed -E 's/^[0-9/]+ [0-9:]+ [A-Z]+ //; s/ err=.*//' | sort)
  want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
  [[ $got == "$want" ]] || fail "warnings: got [$got], want [$want]"
  if grep -v -E '^[0-9/]+ [0-9:]+ (WARN|ERROR) ' "$err" | grep .; then
    fail "stray lines on stderr"
  fi
}

# ---- dunst and the status-bar host ------------------------------------------------------

wait_displayed() {
  local want=$1 i
  for ((i = 0; i < 150; i++)); do
    [[ $(dunstctl count displayed) == "$want" ]] && return 0
    sleep 0.1
  done
  fail "$(dunstctl count displayed) notifications shown, want $want"
}

# Every notification dunst has shown, oldest first: [{summary, body, app}].
notification_history() {
  dunstctl close-all
  wait_until 5 "dunst did not close its notifications" no_notifications_shown
  dunstctl history |
    jq -c '[.data[0][] | {id: .id.data, summary: .summary.data, body: .body.data, app: .appname.data}]
           | sort_by(.id) | map(del(.id))'
}

# wait_item TITLE LABEL: until the item shows both.
wait_item() {
  local i title label
  for ((i = 0; i < 150; i++)); do
    title=$(item_property Title)
    label=$(item_property XAyatanaLabel)
    [[ $title == "$1" && $label == "$2" ]] && return 0
    sleep 0.1
  done
  fail "status-bar item shows title \"$title\" and label \"$label\", want \"$1\" and \"$2\""
}

# ---- fixtures ---------------------------------------------------------------------------

now() { date -u +%Y-%m-%dT%H:%M:%SZ -d "${1:-now}"; }

small_board() {
  put_claims \
    "$(agent_claim cart-fix "waiting for you" shop "Approve: go test ./..." "$(now '-1 min')")" \
    "$(agent_claim docs "working" handbook "rewrite the intro" "$(now '-2 min')")" \
    '{"resource":"shop/cart.go","reason":"editing [~/src/shop@laptop]","session_id":"cart-fix","heartbeat_at":"'"$(now)"'","created_at":"'"$(now '-5 min')"'"}'
}

# ---- cases ------------------------------------------------------------------------------

# The window appears titled "Varko", centred at 920x660 with the 64x64 icon, and shows the
# page, whose bridge calls reach the service.
case_window() {
  start_service
  start_dunst
  start_watcher
  small_board
  launch
  local id x y w h
  id=$(wait_visible)
  read -r x y w h <<<"$(geometry "$id")"
  [[ "$w $h" == "920 660" ]] || fail "window size ${w}x$h, want 920x660"
  [[ "$x $y" == "180 70" ]] || fail "window at $x,$y, want 180,70 (centred on 1280x800)"
  local icon
  icon=$(xprop -id "$id" _NET_WM_ICON)
  [[ $icon == *"Icon (64 x 64)"* ]] || fail "the window has no 64x64 icon: ${icon:0:200}"
  # The page asks for the conflicts report as soon as it runs; only its bridge calls do.
  wait_requests /coordination/events 1
  wait_requests /coordination/active 1
  # A drawn page has many colours, an empty or failed one only a few.
  local colours
  board_drawn() {
    import -window root "$VT_ARTIFACTS/window.png"
    colours=$(colours_in "$VT_ARTIFACTS/window.png" "$x $y $w $h")
    ((colours > 50))
  }
  wait_until 15 "the window shows only a few colours: the page is not drawn" board_drawn
  note "screenshot $VT_ARTIFACTS/window.png"
  note "$colours colours in the window"
  expect_warnings "$VT_WORK/err.0.log"
}

# Closing hides the window and the program lives; "Open board" (menu and application
# action) shows it again at the same size and place, without reloading the page.
case_close_and_reopen() {
  start_service
  start_dunst
  start_watcher
  small_board
  launch
  local pid=$last_pid id before x y
  id=$(wait_visible)
  wait_requests /coordination/events 1
  before=$(geometry "$id")
  # Leave the page on its Files view (the third tab), to see it kept when shown again.
  read -r x y _ <<<"$before"
  view_settled "$id" "$VT_WORK/view-first.png"
  xdotool mousemove $((x + 60)) $((y + 154)) click 1
  view_changed() {
    view_picture "$id" "$VT_WORK/view-before.png"
    ! same_picture "$VT_WORK/view-first.png" "$VT_WORK/view-before.png"
  }
  wait_until 10 "clicking the Files tab did not change the view" view_changed
  view_settled "$id" "$VT_WORK/view-before.png"
  close_board "$id"
  expect_alive_after_close "$pid"

  item_address
  menu_click "Open board"
  id=$(wait_visible)
  [[ $(geometry "$id") == "$before" ]] || fail "reopened at $(geometry "$id"), was $before"

  close_board "$id"
  gapplication action "$VT_APP_ID" open-board
  id=$(wait_visible)
  [[ $(geometry "$id") == "$before" ]] || fail "reopened at $(geometry "$id"), was $before"
  view_settled "$id" "$VT_WORK/view-after.png"
  local differ
  differ=$(compare -metric AE "$VT_WORK/view-before.png" "$VT_WORK/view-after.png" null: 2>&1 || true)
  screenshot reopened
  [[ $differ == 0 ]] || fail "the page changed while hidden ($differ pixels differ): loaded again?"
  expect_warnings "$VT_WORK/err.0.log"
}

# A second launch ends with 0 and brings the first instance's window back.
case_second_launch() {
  start_service
  start_dunst
  start_watcher
  launch
  local pid=$last_pid id
  id=$(wait_visible)
  wait_requests /coordination/settings 1
  close_board "$id"
  # A start at login while the program runs leaves it as it is: the board stays closed.
  VARKO_API_KEY=$key VARKO_API_URL=$service "$VT_PROGRAM" --hidden >"$VT_WORK/hidden.out.log" \
    2>"$VT_WORK/hidden.err.log" || fail "a hidden second launch exited with $?"
  sleep 1
  [[ -z $(visible_board) ]] || fail "a hidden second launch showed the board"
  local t0 t1 status=0
  t0=$(date +%s%N)
  VARKO_API_KEY=$key VARKO_API_URL=$service "$VT_PROGRAM" >"$VT_WORK/second.out.log" \
    2>"$VT_WORK/second.err.log" || status=$?
  t1=$(date +%s%N)
  # The time is a figure for bench/desktop; the bound here only catches a hang.
  note "second launch took $(((t1 - t0) / 1000000)) ms"
  [[ $status == 0 ]] || fail "second launch exited with $status"
  (((t1 - t0) / 1000000 < 10000)) || fail "second launch hung"
  wait_visible >/dev/null
  [[ $(xdotool search --onlyvisible --name '^Varko$' | wc -l) == 1 ]] || fail "more than one board window shows"
  [[ ! -s $VT_WORK/second.err.log ]] || fail "the second launch wrote: $(cat "$VT_WORK/second.err.log")"
  kill -0 "$pid" 2>/dev/null || fail "the first instance ended"
}

# Agents that start waiting produce one notification each, in the snapshot's order, with
# the title and body of their kind; the default action shows the board.
case_notifications() {
  start_service
  start_dunst
  start_watcher
  put_claims "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")"
  launch
  local id
  id=$(wait_visible)
  wait_requests /coordination/active 1
  item_address
  wait_title '^Varko: 1 working, 0 waiting for you$'
  [[ $(dunstctl count displayed) == 0 ]] || fail "a notification before anyone waited"

  put_claims \
    "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim cart-fix "waiting for you" shop "fix the cart" "$(now '-1 min')")"
  wait_displayed 1
  screenshot notification

  # Two more start waiting in one refresh: the later heartbeat comes first on the board.
  put_claims \
    "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim cart-fix "waiting for you" shop "fix the cart" "$(now '-1 min')")" \
    "$(agent_claim deploy "waiting for you" infra "Approve: make deploy" "$(now)")" \
    "$(agent_claim notes "waiting for you" "" "" "$(now '-3 min')")"
  wait_displayed 3
  screenshot notifications

  close_board "$id"
  dunstctl action 0
  wait_visible >/dev/null

  local history want
  history=$(notification_history)
  note "history: $history"
  want=$(jq -nc '[
    {summary: "cart-fix is waiting for you", body: "shop — fix the cart", app: "Varko"},
    {summary: "deploy asks to run", body: "infra\nmake deploy\nApprove on your phone or in its terminal.", app: "Varko"},
    {summary: "notes is waiting for you", body: "", app: "Varko"}]')
  [[ $history == "$want" ]] || fail "history $history, want $want"
  expect_warnings "$VT_WORK/err.0.log"
}

# The item's label and tooltip (its title on the bus) follow the board; its menu shows
# the accelerator.
case_status_item() {
  start_service
  start_dunst
  start_watcher
  put_claims \
    "$(agent_claim a "waiting for you" shop "one" "$(now '-1 min')")" \
    "$(agent_claim b "waiting for you" shop "two" "$(now '-2 min')")" \
    "$(agent_claim c "waiting for you" shop "three" "$(now '-3 min')")" \
    "$(agent_claim d working shop "four" "$(now '-4 min')")"
  launch
  wait_visible >/dev/null
  item_address
  wait_item "Varko: 1 working, 3 waiting for you" 3
  # This host draws no labels, so the icon carries the count; its description the counts.
  [[ $(item_property IconName) == dev.varko.Varko.status-waiting-3 ]] || fail "icon $(item_property IconName)"
  [[ $(item_property IconAccessibleDesc) == "Varko: 1 working, 3 waiting for you" ]] ||
    fail "icon description $(item_property IconAccessibleDesc)"

  # The last waiting agent stops waiting: the label goes at the next refresh.
  put_claims \
    "$(agent_claim a working shop "one" "$(now '-1 min')")" \
    "$(agent_claim b idle shop "two" "$(now '-2 min')")" \
    "$(agent_claim c Working shop "three" "$(now '-3 min')")" \
    "$(agent_claim d working shop "four" "$(now '-4 min')")"
  wait_item "Varko: 2 working, 0 waiting for you" ""
  [[ $(item_property IconName) == dev.varko.Varko.status ]] || fail "icon $(item_property IconName)"

  local layout
  layout=$(menu_layout)
  jq -e '[.. | objects | select(.label?.data? == "Quit Varko") | .shortcut.data] | .[0] == [["Control","q"]]' \
    <<<"$layout" >/dev/null || fail "Quit Varko does not show Control+Q: $layout"
  [[ $(menu_entries) == $'Pause notifications\nStart at login\n---\nOpen board\n---\nQuit Varko' ]] ||
    fail "menu entries: $layout"
  expect_warnings "$VT_WORK/err.0.log"
}

# Quitting through the application action, and through the menu, ends the program with 0
# after the notifier has shut its service down.
case_quit() {
  start_service
  start_dunst
  start_watcher
  launch
  wait_visible >/dev/null
  wait_requests /coordination/active 1
  gapplication action "$VT_APP_ID" quit
  expect_exit "$last_pid" 15
  grep -qx 'notify_init Varko' "$VT_WORK/probe.0.log" || fail "libnotify was never started"
  grep -qx 'notify_uninit' "$VT_WORK/probe.0.log" || fail "the notifier did not shut its service down"
  expect_warnings "$VT_WORK/err.0.log"

  launch
  wait_visible >/dev/null
  item_address
  menu_click "Quit Varko"
  expect_exit "$last_pid" 15
  grep -qx 'notify_uninit' "$VT_WORK/probe.1.log" || fail "the notifier did not shut its service down"
}

# A quit while a page call waits on a slow service (SIGTERM, then the quit action) ends the
# program with 0 after a short wait, long before the service answers, as varko-web does.
case_quit_during_slow_call() {
  start_service
  start_dunst
  start_watcher
  control PUT /faults '{"path": "/coordination/events", "delay_ms": 60000}' >/dev/null
  local n before
  for n in 0 1; do
    before=$(requests_to /coordination/events)
    launch
    wait_visible >/dev/null
    # The page asks for the conflicts report at once; that call now hangs.
    wait_requests /coordination/events $((before + 1))
    if ((n == 0)); then kill -TERM "$last_pid"; else gapplication action "$VT_APP_ID" quit; fi
    expect_exit "$last_pid" 15
    grep -qF 'WARN quit err="page calls still under way were abandoned"' "$VT_WORK/err.$n.log" ||
      fail "no word of the abandoned call: $(cat "$VT_WORK/err.$n.log")"
  done
}

# No display: the application cannot run; "run" at error level and exit status 1.
case_no_display() {
  start_service
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY VARKO_API_KEY=$key VARKO_API_URL=$service "$VT_PROGRAM" \
    >"$VT_WORK/out.log" 2>"$VT_WORK/err.log" || status=$?
  [[ $status == 1 ]] || fail "exit status $status, want 1"
  local lines
  lines=$(warnings "$VT_WORK/err.log")
  [[ $(wc -l <<<"$lines") == 1 && $lines =~ ^[0-9/]+\ [0-9:]+\ ERROR\ run\ err= ]] || fail "log: $lines"
  note "$lines"
}

# Without a session bus: the shell's warning and the notifier's, a working window, and a
# second launch handed over through the lock.
case_no_bus() {
  start_service
  small_board
  launch
  wait_visible >/dev/null
  wait_requests /coordination/events 1
  expect_warnings "$VT_WORK/err.0.log" "session bus unavailable" "resume from sleep not watched: no system bus" \
    "notifications unavailable"
  screenshot no_bus
  close_board "$(visible_board)"
  local status=0
  VARKO_API_KEY=$key VARKO_API_URL=$service "$VT_PROGRAM" >"$VT_WORK/second.out.log" \
    2>"$VT_WORK/second.err.log" || status=$?
  [[ $status == 0 ]] || fail "second launch without a bus exited with $status"
  wait_visible >/dev/null
  [[ $(xdotool search --onlyvisible --name '^Varko$' | wc -l) == 1 ]] || fail "not exactly one board window"
}

# Without a status-bar host: one warning, a working window, notifications still shown.
case_no_watcher() {
  start_service
  start_dunst
  launch
  wait_visible >/dev/null
  wait_requests /coordination/active 1
  wait_requests /coordination/events 1
  put_claims "$(agent_claim cart-fix "waiting for you" shop "fix the cart" "$(now)")"
  wait_displayed 1
  expect_warnings "$VT_WORK/err.0.log" "status-bar item hidden"
  screenshot no_watcher
}

# Without a notification server: one warning, a working window, and nothing more logged
# when agents start waiting.
case_no_notifications() {
  start_service
  start_watcher
  launch
  wait_visible >/dev/null
  wait_requests /coordination/active 1
  wait_requests /coordination/events 1
  put_claims "$(agent_claim cart-fix "waiting for you" shop "fix the cart" "$(now)")"
  item_address
  wait_item "Varko: 0 working, 1 waiting for you" 1
  expect_warnings "$VT_WORK/err.0.log" "notifications unavailable"
  screenshot no_notifications
}

# After the machine wakes (logind's PrepareForSleep(false)), the board is fresh at once
# although the old stream lives on silently and the board changed unannounced, and a new
# stream connection is opened.
case_resume() {
  [[ -n ${VT_LOGIND_PID:-} ]] || fail "no stand-in logind in this session"
  start_service
  start_dunst
  start_watcher
  small_board
  launch
  wait_visible >/dev/null
  item_address
  wait_item "Varko: 1 working, 1 waiting for you" 1
  control PUT /stream/silent '{"silent": true}' >/dev/null
  put_claims \
    "$(agent_claim cart-fix "waiting for you" shop "Approve: go test ./..." "$(now '-1 min')")" \
    "$(agent_claim docs "waiting for you" handbook "may I push?" "$(now)")"
  local streams start i
  streams=$(requests_to /coordination/stream)
  sleep 0.5 # a window to see a change that should not come; no condition to wait for
  [[ $(item_property XAyatanaLabel) == 1 ]] || fail "the board changed before the wake: the case proves nothing"
  start=$(date +%s%N)
  kill -USR1 "$VT_LOGIND_PID"
  # The bound is generous for a loaded machine; bench/run reports the typical figure.
  wait_item "Varko: 0 working, 2 waiting for you" 2
  local ms=$((($(date +%s%N) - start) / 1000000))
  note "fresh ${ms} ms after the wake"
  ((ms <= 5000)) || fail "the board was fresh only ${ms} ms after the wake"
  wait_requests /coordination/stream $((streams + 1)) 10
  grep -q ' INFO fresh start why=resume$' "$VT_WORK/err.0.log" || fail "the wake was not logged"
  grep -v ' INFO fresh start ' "$VT_WORK/err.0.log" >"$VT_WORK/err.rest.log" || true
  expect_warnings "$VT_WORK/err.rest.log"
}

# wait_icon NAME [SECONDS]: until the item's icon has this name.
wait_icon() {
  local i icon seconds=${2:-15}
  for ((i = 0; i < seconds * 10; i++)); do
    icon=$(item_property IconName)
    [[ $icon == "$1" ]] && return 0
    sleep 0.1
  done
  fail "status-bar icon \"$icon\", want \"$1\""
}

# The service goes away under a running program: within 70 s the tooltip says since when
# it can't be reached and the icon turns offline, while the label keeps the last count;
# back again, the next refresh clears both.
case_offline() {
  start_service
  start_dunst
  start_watcher
  local port=${service##*:} stopped
  put_claims \
    "$(agent_claim a "waiting for you" shop "one" "$(now '-1 min')")" \
    "$(agent_claim b working shop "two" "$(now '-2 min')")"
  launch
  wait_visible >/dev/null
  item_address
  wait_item "Varko: 1 working, 1 waiting for you" 1
  wait_icon dev.varko.Varko.status-waiting-1
  kill "$devservice_pid"
  wait "$devservice_pid" 2>/dev/null || true
  stopped=$(date +%s)
  wait_title "^Varko: 1 working, 1 waiting for you · can't reach Varko since [0-9]{2}:[0-9]{2}$" 70
  wait_icon dev.varko.Varko.status-offline 5
  note "offline shown $(($(date +%s) - stopped)) s after the service stopped"
  [[ $(item_property XAyatanaLabel) == 1 ]] || fail "the label dropped the last count: $(item_property XAyatanaLabel)"
  [[ $(item_property IconAccessibleDesc) == "$(item_property Title)" ]] || fail "the description is not the tooltip"

  start_devservice "$VT_DEVSERVICE" "$VT_WORK/service.2.log" --port "$port" --key "$key" ||
    fail "the dev service did not start again"
  helpers+=("$devservice_pid")
  put_claims \
    "$(agent_claim a "waiting for you" shop "one" "$(now '-1 min')")" \
    "$(agent_claim b working shop "two" "$(now '-2 min')")"
  wait_title '^Varko: 1 working, 1 waiting for you$' 70
  wait_icon dev.varko.Varko.status-waiting-1 5
  expect_warnings "$VT_WORK/err.0.log"
}

# Started without a key: the signed-out icon and suffix, kept across refreshes.
case_signed_out() {
  start_service
  start_dunst
  start_watcher
  VARKO_API_URL=$service "$VT_PROGRAM" >"$VT_WORK/out.0.log" 2>"$VT_WORK/err.0.log" &
  pids+=("$!")
  wait_visible >/dev/null
  item_address
  wait_item "Varko: 0 working, 0 waiting for you · signed out" ""
  wait_icon dev.varko.Varko.status-signed-out
  sleep 31  # past the next refresh
  wait_item "Varko: 0 working, 0 waiting for you · signed out" ""
  wait_icon dev.varko.Varko.status-signed-out 1
  expect_warnings "$VT_WORK/err.0.log"
}

# Start at login from the menu: on writes a valid entry that starts Varko hidden, off
# removes it; a launch with the entry's argument keeps the window hidden and shows the
# item; any other argument is refused before anything starts.
case_start_at_login() {
  start_service
  start_dunst
  start_watcher
  local entry=$XDG_CONFIG_HOME/autostart/dev.varko.Varko.desktop status=0
  VARKO_API_KEY=$key VARKO_API_URL=$service "$VT_PROGRAM" --bogus >"$VT_WORK/bogus.out.log" \
    2>"$VT_WORK/bogus.err.log" || status=$?
  [[ $status == 2 && $(cat "$VT_WORK/bogus.err.log") == *"--bogus"* ]] ||
    fail "an unknown argument gave $status: $(cat "$VT_WORK/bogus.err.log")"

  VARKO_API_KEY=$key VARKO_API_URL=$service "$VT_PROGRAM" --hidden >"$VT_WORK/out.0.log" 2>"$VT_WORK/err.0.log" &
  pids+=("$!")
  item_address
  wait_title '^Varko: 0 working, 0 waiting for you$'
  sleep 2
  [[ -z $(visible_board) ]] || fail "a start with --hidden showed the window"

  checked() {
    menu_layout | jq -r '[.. | arrays | select(length == 3 and (.[1] | type) == "object"
      and .[1].label.data? == "Start at login") | .[1]["toggle-state"].data] | .[0]'
  }
  [[ $(checked) == 0 ]] || fail "start at login shows on before any entry: $(checked)"
  menu_click "Start at login"
  wait_until 5 "no autostart entry written" test -f "$entry"
  wait_until 5 "the menu does not show start at login on" eval '[[ $(checked) == 1 ]]'
  desktop-file-validate "$entry" || fail "the entry does not validate"
  grep -qx "Exec=$VT_PROGRAM --hidden" "$entry" || fail "entry's Exec: $(grep Exec "$entry")"

  menu_click "Start at login"
  wait_until 5 "the autostart entry stayed" eval '[[ ! -e $entry ]]'
  wait_until 5 "the menu does not show start at login off" eval '[[ $(checked) == 0 ]]'

  # A folder that can't be made: one warning, and the entry shows off again.
  rm -rf "$XDG_CONFIG_HOME/autostart"
  echo "not a folder" >"$XDG_CONFIG_HOME/autostart"
  menu_click "Start at login"
  wait_until 5 "no warning for the failed write" eval '[[ -n $(warnings "$VT_WORK/err.0.log") ]]'
  sleep 1
  [[ $(checked) == 0 ]] || fail "the entry stayed on after a failed write"
  [[ $(cat "$XDG_CONFIG_HOME/autostart") == "not a folder" ]] || fail "the file in the folder's place changed"
  [[ -z $(visible_board) ]] || fail "the window showed"
  expect_warnings "$VT_WORK/err.0.log" "start at login"
}

# ---- waiting agents in the menu, opening the board on one, quiet ---------------------------

# The item's top-level menu entries, one a line; "---" for a separator.
menu_entries() {
  menu_layout | jq -r '.data[1][2][] | .data[1] | if .type?.data? == "separator" then "---" else .label.data end'
}

# wait_menu LINE...: until the menu lists exactly these entries.
wait_menu() {
  local want got i
  want=$(printf '%s\n' "$@")
  for ((i = 0; i < 150; i++)); do
    got=$(menu_entries)
    [[ $got == "$want" ]] && return 0
    sleep 0.1
  done
  fail "menu entries [$got], want [$want]"
}

# wait_title PATTERN [SECONDS]: until the item's title (its tooltip) matches the extended
# regular expression.
wait_title() {
  local i title seconds=${2:-15}
  for ((i = 0; i < seconds * 10; i++)); do
    title=$(item_property Title)
    [[ $title =~ $1 ]] && return 0
    sleep 0.1
  done
  fail "status-bar item title \"$title\" does not match \"$1\""
}

# The board shows an agent's card open when the page polls that agent's activity.
activity_of() { echo "/coordination/activity?limit=200&session=$1"; }

settings_file() { echo "$XDG_CONFIG_HOME/varko/settings.json"; }

write_settings() {
  mkdir -p "$(dirname "$(settings_file)")"
  printf '%s' "$1" >"$(settings_file)"
}

# No notification shown for a while (the refreshes that could bring one have happened).
expect_none_displayed() {
  sleep "${1:-2}"
  [[ $(dunstctl count displayed) == 0 ]] || fail "a notification was shown: $(dunstctl history)"
}

# The menu lists waiting agents newest wait first above its commands; choosing one brings
# the hidden board forward on that agent's card.
case_menu_opens_agent() {
  start_service
  start_dunst
  start_watcher
  put_claims \
    "$(agent_claim cart-fix "waiting for you" shop "Approve: go test ./..." "$(now '-1 min')")" \
    "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim deploy "waiting for you" infra "ship the release" "$(now)")"
  launch
  local id
  id=$(wait_visible)
  item_address
  # Both started waiting in one refresh: the board's order (latest heartbeat first).
  wait_menu "deploy — ship the release" "cart-fix — go test ./..." --- "Pause notifications" "Start at login" --- "Open board" --- "Quit Varko"
  put_claims \
    "$(agent_claim cart-fix "waiting for you" shop "Approve: go test ./..." "$(now '-1 min')")" \
    "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim deploy "waiting for you" infra "ship the release" "$(now)")" \
    "$(agent_claim notes "waiting for you" handbook "" "$(now '-5 min')")"
  wait_menu "notes" "deploy — ship the release" "cart-fix — go test ./..." --- "Pause notifications" \
    "Start at login" --- "Open board" --- "Quit Varko"

  close_board "$id"
  menu_click "cart-fix — go test ./..."
  wait_visible >/dev/null
  wait_requests "$(activity_of cart-fix)" 1
  (($(requests_to "$(activity_of deploy)") == 0)) || fail "another agent's card was opened"
  screenshot menu_opened_agent
  expect_warnings "$VT_WORK/err.0.log"
}

# Clicking a waiting agent's notification (its default action) opens the board on it.
case_notification_opens_agent() {
  start_service
  start_dunst
  start_watcher
  put_claims "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")"
  launch
  local id
  id=$(wait_visible)
  wait_requests /coordination/active 1
  put_claims \
    "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim cart-fix "waiting for you" shop "fix the cart" "$(now)")"
  wait_displayed 1
  close_board "$id"
  dunstctl action 0
  wait_visible >/dev/null
  sleep 2
  screenshot notification_opened_agent  # before the check, so a failure leaves the picture
  wait_requests "$(activity_of cart-fix)" 1
  (($(requests_to "$(activity_of docs)") == 0)) || fail "another agent's card was opened"
  expect_warnings "$VT_WORK/err.0.log"
}

# The page's processes that the program started (WebKit's page and network processes), from
# /proc.
page_processes() { cat /proc/"$1"/task/*/children 2>/dev/null | wc -w; }
no_page_processes() { [[ $(page_processes "$1") == 0 ]]; }
some_page_processes() { (($(page_processes "$1") > 0)); }

# The view's heading with its counts line.
counts_picture() {
  local x y
  read -r x y _ <<<"$(geometry "$1")"
  import -window root -crop "600x140+$((x + 220))+$((y + 20))" +repage "$2"
}

# Hidden longer than the rest delay, the page's processes end; shown again, the page comes
# back on the card it had open with the board that changed meanwhile, and a notification
# chosen while it rests opens its own agent.
case_rest() {
  start_service
  start_dunst
  start_watcher
  small_board
  export VARKO_REST_SECONDS=3
  launch
  local pid=$last_pid id before
  id=$(wait_visible)
  wait_requests /coordination/events 1
  item_address
  wait_menu "cart-fix — go test ./..." --- "Pause notifications" "Start at login" --- "Open board" --- "Quit Varko"
  menu_click "cart-fix — go test ./..."
  wait_requests "$(activity_of cart-fix)" 1
  settled "$VT_WORK/counts-before.png" counts_picture "$id"
  (($(page_processes "$pid") > 0)) || fail "no page process while shown"

  close_board "$id"
  wait_until 20 "the page's processes still run 20 s after the window hid" no_page_processes "$pid"
  screenshot resting_hidden
  put_claims \
    "$(agent_claim cart-fix "waiting for you" shop "Approve: go test ./..." "$(now '-1 min')")" \
    "$(agent_claim docs "working" handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim release "waiting for you" shop "Approve: make release" "$(now)")"
  wait_menu "release — make release" "cart-fix — go test ./..." --- "Pause notifications" "Start at login" --- \
    "Open board" --- "Quit Varko"
  no_page_processes "$pid" || fail "a new board woke the resting page"
  before=$(requests_to "$(activity_of cart-fix)")
  # The menu about to show starts the resting page, hidden, for the entry the user picks.
  menu_opening
  wait_until 10 "opening the menu did not start the resting page" some_page_processes "$pid"
  [[ -z $(visible_board) ]] || fail "opening the menu showed the board"
  menu_click "Open board"
  id=$(wait_visible)
  # The card it had open polls its feeds again, and the latest board is drawn.
  wait_requests "$(activity_of cart-fix)" $((before + 1))
  settled "$VT_WORK/counts-after.png" counts_picture "$id"
  screenshot rest_shown
  ! same_picture "$VT_WORK/counts-before.png" "$VT_WORK/counts-after.png" ||
    fail "the board that changed while the page rested is not drawn"

  close_board "$id"
  wait_until 20 "the page's processes still run 20 s after the window hid" no_page_processes "$pid"
  dunstctl close-all
  put_claims \
    "$(agent_claim docs "working" handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim hotfix "waiting for you" infra "fix the gateway" "$(now)")"
  wait_displayed 1
  dunstctl action 0
  wait_visible >/dev/null
  wait_requests "$(activity_of hotfix)" 1
  screenshot rest_notification_opened_agent

  # A menu opened and left without a choice: the page started for it rests again.
  close_board "$(wait_visible)"
  wait_until 20 "the page's processes still run 20 s after the window hid" no_page_processes "$pid"
  menu_opening
  wait_until 10 "opening the menu did not start the resting page" some_page_processes "$pid"
  wait_until 20 "the page started for the menu did not rest again" no_page_processes "$pid"
  expect_warnings "$VT_WORK/err.0.log"
}

# A pause read at start keeps newly waiting agents quiet while the board and the item go
# on; it ends on time, agents still waiting are not announced then, later ones are. A
# pause chosen in the menu is kept in the settings file and ends with "Resume".
case_pause() {
  local end end_epoch to_midnight
  # A pause that ends after midnight is said as "until tomorrow HH:MM": start this one,
  # which ends in 20 seconds, on the far side of midnight.
  to_midnight=$(($(date -d 'tomorrow 00:00' +%s) - $(date +%s)))
  ((to_midnight > 60)) || sleep $((to_midnight + 1))
  end_epoch=$(($(date +%s) + 20))
  end=$(date -d "@$end_epoch" +%Y-%m-%dT%H:%M:%S%:z)
  write_settings "{\"pausedUntil\": \"$end\"}"
  start_service
  start_dunst
  start_watcher
  put_claims "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")"
  launch
  wait_visible >/dev/null
  item_address
  local until
  until=$(date -d "@$end_epoch" +%H:%M)
  wait_title "^Varko: 1 working, 0 waiting for you · notifications paused until $until\$"
  wait_menu "Notifications paused until $until" "Resume notifications" "Start at login" --- "Open board" --- "Quit Varko"

  put_claims \
    "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim cart-fix "waiting for you" shop "fix the cart" "$(now)")"
  wait_item "Varko: 1 working, 1 waiting for you · notifications paused until $until" "1 · paused"
  expect_none_displayed 2

  # The end: the item says so by itself, not before the time.
  wait_title '^Varko: 1 working, 1 waiting for you$' 30
  (($(date +%s) >= end_epoch)) || fail "the pause ended before $end"
  note "pause ended $(($(date +%s) - end_epoch)) s after its end"
  put_claims \
    "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim cart-fix "waiting for you" shop "fix the cart" "$(now)")"
  expect_none_displayed 2
  put_claims \
    "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim cart-fix "waiting for you" shop "fix the cart" "$(now)")" \
    "$(agent_claim deploy "waiting for you" infra "ship it" "$(now)")"
  wait_displayed 1
  dunstctl close-all

  # Paused from the menu, until resumed: kept in the file, quiet, then resumed.
  menu_click "Until resumed"
  wait_title 'notifications paused until resumed$'
  [[ $(jq -r .pausedUntil "$(settings_file)") == resumed ]] || fail "settings file: $(cat "$(settings_file)")"
  put_claims \
    "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim notes "waiting for you" handbook "" "$(now)")"
  wait_item "Varko: 1 working, 1 waiting for you · notifications paused until resumed" "1 · paused"
  expect_none_displayed 2
  menu_click "Resume notifications"
  wait_title '^Varko: 1 working, 1 waiting for you$'
  [[ $(jq -c .mutedRepos "$(settings_file)") == '[]' && $(jq -r '.pausedUntil // "none"' "$(settings_file)") == none ]] ||
    fail "settings file after resuming: $(cat "$(settings_file)")"
  local history
  history=$(notification_history | jq -c 'map(.summary)')
  [[ $history == '["deploy is waiting for you"]' ]] || fail "notifications shown: $history"
  expect_warnings "$VT_WORK/err.0.log"
}

# Agents in a muted repository are not announced; others are.
case_muted_repo() {
  write_settings '{"mutedRepos": ["shop"]}'
  start_service
  start_dunst
  start_watcher
  launch
  wait_visible >/dev/null
  wait_requests /coordination/active 1
  put_claims \
    "$(agent_claim cart-fix "waiting for you" shop "fix the cart" "$(now '-1 min')")" \
    "$(agent_claim deploy "waiting for you" infra "ship it" "$(now)")"
  wait_displayed 1
  sleep 2 # a window to see a notification that should not come
  [[ $(dunstctl count displayed) == 1 ]] || fail "$(dunstctl count displayed) notifications shown, want 1"
  local history
  history=$(notification_history | jq -c 'map(.summary)')
  [[ $history == '["deploy is waiting for you"]' ]] || fail "notifications shown: $history"
  item_address
  wait_item "Varko: 0 working, 2 waiting for you" 2
  expect_warnings "$VT_WORK/err.0.log"
}

# A broken settings file: defaults and one warning, the file untouched until the user
# changes a setting, which writes it whole.
case_broken_settings() {
  write_settings '{"pausedUntil": "resumed", "mutedRepos": ["shop"'
  cp "$(settings_file)" "$VT_WORK/broken.json"
  start_service
  start_dunst
  start_watcher
  launch
  wait_visible >/dev/null
  wait_requests /coordination/active 1
  put_claims "$(agent_claim cart-fix "waiting for you" shop "fix the cart" "$(now)")"
  # Defaults: neither paused nor muted.
  wait_displayed 1
  cmp -s "$(settings_file)" "$VT_WORK/broken.json" || fail "the broken file was changed"
  item_address
  menu_click "For 1 hour"
  # An hour from 23:00 on ends tomorrow, and the title says so.
  wait_title 'notifications paused until (tomorrow )?[0-9]{2}:[0-9]{2}$'
  jq -e '.pausedUntil | test("^[0-9]{4}-")' "$(settings_file)" >/dev/null || fail "settings file: $(cat "$(settings_file)")"
  [[ -z $(find "$(dirname "$(settings_file)")" -name 'settings.json.*') ]] || fail "a temporary file was left"
  expect_warnings "$VT_WORK/err.0.log" "settings malformed, using defaults"
}

# pictures THEME: the menu with waiting agents, and the board opened on one with the
# frame showing the pause, in the light or dark look, to the artefacts.
pictures() {
  local theme=$1
  if [[ $theme == dark ]]; then export GTK_THEME=Adwaita:dark; else export GTK_THEME=Adwaita; fi
  start_service
  start_dunst
  start_watcher
  put_claims \
    "$(agent_claim cart-fix "waiting for you" shop "Approve: go test ./..." "$(now '-1 min')")" \
    "$(agent_claim docs working handbook "rewrite the intro" "$(now '-2 min')")" \
    "$(agent_claim deploy "waiting for you" infra "ship the release once the checks are green on main" "$(now)")" \
    '{"resource":"shop/cart.go","reason":"editing [~/src/shop@laptop]","session_id":"cart-fix","heartbeat_at":"'"$(now)"'","created_at":"'"$(now '-5 min')"'"}'
  launch
  local id
  id=$(wait_visible)
  item_address
  # The long task is shortened to a readable width.
  wait_menu "deploy — ship the release once the checks are green on…" "cart-fix — go test ./..." --- \
    "Pause notifications" "Start at login" --- "Open board" --- "Quit Varko"
  menu_picture "menu-$theme" "Pause notifications"

  menu_click "Until tomorrow 08:00"
  wait_title 'notifications paused until tomorrow 08:00$'

  menu_click "cart-fix — go test ./..."
  wait_requests "$(activity_of cart-fix)" 1
  settled "$VT_ARTIFACTS/agent-$theme.png" window_picture "$(visible_board)"
  note "screenshot $VT_ARTIFACTS/agent-$theme.png"
  cp "$VT_ARTIFACTS/agent-$theme.png" "$VT_ARTIFACTS/paused-$theme.png"
  note "screenshot $VT_ARTIFACTS/paused-$theme.png"
}

# menu_picture NAME [SUBMENU]: the item's menu drawn as a host shows it.
menu_picture() {
  "$VT_MENU_PICTURE" "$item_service" "$(item_property Menu)" ${2:+"$2"} >"$VT_WORK/menu-picture.log" 2>&1 &
  local pid=$! i
  for ((i = 0; i < 50; i++)); do
    grep -q shown "$VT_WORK/menu-picture.log" && break
    sleep 0.1
  done
  import -window root -crop 800x400+0+0 +repage "$VT_ARTIFACTS/$1.png"
  note "screenshot $VT_ARTIFACTS/$1.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# window_picture WINDOW FILE
window_picture() {
  local x y w h
  read -r x y w h <<<"$(geometry "$1")"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}

case_pictures_light() { pictures light; }
case_pictures_dark() { pictures dark; }

declare -F "case_$case_name" >/dev/null || { echo "unknown case $case_name" >&2; exit 2; }
"case_$case_name"
note "passed"
