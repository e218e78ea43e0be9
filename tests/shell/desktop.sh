#!/usr/bin/env bash
# Desktop tests of the window shell: a real window, status-bar item and notifications.
#
#   desktop.sh CASE PROGRAM APP_ID XCLOSE [ARTIFACTS]
#
# Runs one case against PROGRAM (varko-shell-demo, later the desktop program) on a private
# X display (Xvfb) and a private session bus with dunst as the notification server and
# status-notifier-watcher as the status-bar host. Cases named no_bus, no_watcher and
# no_notifications leave out the bus, the watcher or dunst. Screenshots go to ARTIFACTS
# (default: artifacts/desktop at the repository's root). Exit 0 when the case passes.
#
# PROGRAM must print "demo: <event>" lines on stdout (started, window shown, window hidden,
# second launch, posted N, notification response ID, page report JSON, ended).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/desktop_session.sh"

if [[ ${1:-} != --inside ]]; then
  if (($# < 4)); then
    echo "usage: desktop.sh CASE PROGRAM APP_ID XCLOSE [ARTIFACTS]" >&2
    exit 2
  fi
  case_name=$1
  export VT_PROGRAM=$2 VT_APP_ID=$3 VT_XCLOSE=$4
  export VT_ARTIFACTS=${5:-$here/../../artifacts/desktop}
  mkdir -p "$VT_ARTIFACTS"
  VT_WORK=$(mktemp -d /tmp/varko-desktop.XXXXXX)
  export VT_WORK
  trap 'rm -rf "$VT_WORK"' EXIT
  in_private_session "$VT_WORK" "$(display_for "$case_name")" "$(bus_for "$case_name")" \
    bash "$0" --inside "$case_name"
  exit $?
fi

# ---- inside the test session ------------------------------------------------------------
case_name=$2
pids=()
helpers=()

trap cleanup EXIT

# Starts the program; its stdout and stderr go to out.N.log and err.N.log. Sets $last_pid.
launch() {
  local n=${#pids[@]}
  "$VT_PROGRAM" >"$VT_WORK/out.$n.log" 2>"$VT_WORK/err.$n.log" &
  last_pid=$!
  pids+=("$last_pid")
}

# wait_for FILE REGEX [SECONDS]: until a line of FILE matches REGEX.
wait_for() {
  local file=$1 pattern=$2 seconds=${3:-30} i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -Eq -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line matching /$pattern/ in $(basename "$file") after ${seconds}s"
}

count_lines() { grep -Ec -- "$2" "$1" 2>/dev/null || true; }

# pixel FILE X Y -> "R,G,B"
pixel() {
  convert "$1" -format '%[fx:int(255*p{'"$2,$3"'}.r)],%[fx:int(255*p{'"$2,$3"'}.g)],%[fx:int(255*p{'"$2,$3"'}.b)]' info:
}

# The page's own checks of the bridge and the asset server, as reported back to the host.
expect_page_report() {
  wait_for "$1" '^demo: page report ' 30
  local report
  report=$(grep -m1 '^demo: page report ' "$1" | sed 's/^demo: page report //' | jq -c '.[0]')
  local -A want=(
    [echo]='ok'
    [fail]='RuntimeError: demo failure'
    [unknown]='ReferenceError: main.Demo.Nope is not a function'
    [overlap]='slow,["fast"]'
    [cancelled]='the call was cancelled'
    [root]='200 text/html; charset=utf-8'
    [script]='200 text/javascript; charset=utf-8'
    [missing]='404 text/plain; charset=utf-8'
    [encodedDots]='404 text/plain; charset=utf-8'
    [encodedSlash]='404 text/plain; charset=utf-8'
    [nul]='404 text/plain; charset=utf-8'
    [popup]='blocked'
    [ownFrame]='unanswered'
    [foreignFrame]='about:blank'
    [navigation]='stayed'
  )
  local key got
  for key in "${!want[@]}"; do
    got=$(jq -r --arg k "$key" '.[$k]' <<<"$report")
    [[ $got == "${want[$key]}" ]] || fail "page check $key: got \"$got\", want \"${want[$key]}\""
  done
  # The host heard that the page cancelled its call.
  wait_for "$1" '^demo: cancelled main.Demo.Slow' 5
  # Nothing a subframe sent reached the host.
  ! grep -q 'from a frame' "$1" || fail "a call from a subframe reached the host"
}

# ---- cases ------------------------------------------------------------------------------

# The window appears titled "Varko", centred at 920x660, and shows the page, whose bridge
# calls and asset fetches behave.
case_window() {
  start_dunst
  start_watcher
  launch
  local out=$VT_WORK/out.0.log
  local id
  id=$(wait_visible)
  read -r x y w h <<<"$(geometry "$id")"
  [[ "$w $h" == "920 660" ]] || fail "window size ${w}x$h, want 920x660"
  [[ "$x $y" == "180 70" ]] || fail "window at $x,$y, want 180,70 (centred on 1280x800)"
  # Read it whole: grep -q stopping early would fail the pipe under pipefail.
  local icon
  icon=$(xprop -id "$id" _NET_WM_ICON)
  [[ $icon == *"Icon (64 x 64)"* ]] || fail "the window has no 64x64 icon: ${icon:0:200}"
  expect_page_report "$out"
  wait_for "$out" '^demo: call main\.Demo\.Report' 5
  # The page has drawn once its panel shows its colour.
  panel_drawn() {
    import -window root "$VT_ARTIFACTS/window.png"
    [[ $(pixel "$VT_ARTIFACTS/window.png" 700 260) == "47,128,237" ]]
  }
  wait_until 10 "the page panel never showed 47,128,237 (page not drawn?)" panel_drawn
  note "screenshot $VT_ARTIFACTS/window.png"
  # The window's own background behind the page.
  [[ $(pixel "$VT_ARTIFACTS/window.png" 190 700) == "6,7,10" ]] || fail "window background is not #06070a"
  [[ -z $(warnings "$VT_WORK/err.0.log") ]] || fail "unexpected warnings: $(warnings "$VT_WORK/err.0.log")"
}

# Closing hides the window and the program keeps running; "Open board" in the status-bar
# menu and the open-board application action show it again, same size and place, same page.
case_close_and_reopen() {
  start_dunst
  start_watcher
  launch
  local pid=$last_pid out=$VT_WORK/out.0.log id before
  id=$(wait_visible)
  expect_page_report "$out"
  before=$(geometry "$id")
  close_board "$id"
  wait_for "$out" '^demo: window hidden' 5
  expect_alive_after_close "$pid"
  screenshot closed

  item_address
  menu_click "Open board"
  id=$(wait_visible)
  [[ $(geometry "$id") == "$before" ]] || fail "reopened at $(geometry "$id"), was $before"

  close_board "$id"
  gapplication action "$VT_APP_ID" open-board
  id=$(wait_visible)
  [[ $(geometry "$id") == "$before" ]] || fail "reopened at $(geometry "$id"), was $before"
  # The page was kept, not loaded again.
  [[ $(count_lines "$out" '^demo: page report ') == 1 ]] || fail "the page was reloaded"
  screenshot reopened
}

# A second launch ends with 0 promptly and brings the first instance's window back.
case_second_launch() {
  start_dunst
  start_watcher
  launch
  local out=$VT_WORK/out.0.log id
  id=$(wait_visible)
  close_board "$id"
  local t0 t1 status=0
  t0=$(date +%s%N)
  "$VT_PROGRAM" >"$VT_WORK/second.out.log" 2>"$VT_WORK/second.err.log" || status=$?
  t1=$(date +%s%N)
  local ms=$(((t1 - t0) / 1000000))
  note "second launch took ${ms} ms"
  [[ $status == 0 ]] || fail "second launch exited with $status"
  # Loading the program's libraries dominates this time and depends on the machine's load;
  # the bound only catches a hand-over that hangs. The figure is printed above.
  ((ms < 10000)) || fail "second launch took ${ms} ms"
  grep -q '^demo: started' "$VT_WORK/second.out.log" && fail "the second launch started its own application"
  wait_for "$out" '^demo: second launch' 5
  wait_visible >/dev/null
  [[ $(xdotool search --onlyvisible --name '^Varko$' | wc -l) == 1 ]] || fail "more than one board window shows"
}

# A notification appears with title and body (subtitle leading the body); posting the same
# id again replaces it; its default action reaches the response handler.
case_notification() {
  start_dunst
  start_watcher
  launch
  local out=$VT_WORK/out.0.log id
  id=$(wait_visible)
  wait_for "$out" '^demo: posted 1' 10
  wait_until 5 "dunst does not show the one notification" eval '[[ $(dunstctl count displayed) == 1 ]]'
  screenshot notification
  gapplication action "$VT_APP_ID" demo-notify
  wait_for "$out" '^demo: posted 2' 10
  # Posting returns once dunst has the notification; it is shown when dunst's queue is empty.
  wait_until 5 "dunst still holds notifications back" eval '[[ $(dunstctl count waiting) == 0 ]]'
  [[ $(dunstctl count displayed) == 1 ]] || fail "re-posting the same id did not replace it"

  close_board "$id"
  dunstctl action 0
  wait_for "$out" '^demo: notification response waiting-demo$' 5
  wait_visible >/dev/null

  dunstctl close-all
  wait_until 5 "dunst did not close its notifications" no_notifications_shown
  local history
  history=$(dunstctl history | jq -c '[.data[0][] | {summary: .summary.data, body: .body.data, app: .appname.data}]')
  note "history: $history"
  [[ $(jq 'length' <<<"$history") == 1 ]] || fail "history holds $(jq 'length' <<<"$history") notifications, want 1"
  [[ $(jq -r '.[0].summary' <<<"$history") == "demo is waiting for you" ]] || fail "wrong title"
  # The body begins with the subtitle, so the subtitle gets no line of its own.
  [[ $(jq -r '.[0].body' <<<"$history") == 'varko/demo — check <the> shell & post 2' ]] ||
    fail "wrong body: $(jq -r '.[0].body' <<<"$history")"
  [[ $(jq -r '.[0].app' <<<"$history") == "Varko" ]] || fail "wrong application name"
}

# The status-bar item: tooltip text as its title, the waiting count as its label, and the
# menu with its accelerator.
case_status_item() {
  start_dunst
  start_watcher
  launch
  wait_visible >/dev/null
  item_address
  # The demo counts 1, 2, 0, 1, ... waiting agents, one step a second.
  local i title label ok=
  for ((i = 0; i < 100; i++)); do
    title=$(item_property Title)
    label=$(item_property XAyatanaLabel)
    if [[ $title =~ ^Varko:\ 0\ working,\ ([12])\ waiting\ for\ you$ && $label == "${BASH_REMATCH[1]}" ]]; then
      ok=1
      break
    fi
    sleep 0.1
  done
  [[ -n $ok ]] || fail "title \"$title\" and label \"$label\" never showed a waiting count"
  # No desktop named: the badge that needs no recolouring, from the item's own theme.
  [[ $(item_property IconName) == dev.varko.Varko.status ]] || fail "icon $(item_property IconName)"
  [[ -f "$(item_property IconThemePath)/hicolor/scalable/status/dev.varko.Varko.status.svg" ]] ||
    fail "the icon file is missing"
  local layout
  layout=$(menu_layout)
  jq -e '[.. | objects | select(.label?.data? == "Quit Varko") | .shortcut.data] | .[0] == [["Control","q"]]' \
    <<<"$layout" >/dev/null || fail "Quit Varko does not show Control+Q: $layout"
  jq -e '[.. | objects | select(.type?.data? == "separator")] | length == 1' <<<"$layout" >/dev/null ||
    fail "the menu has no separator"
}

# Quit through the application action, the status-bar menu and Ctrl+Q in the window: each
# ends the program with 0.
case_quit() {
  start_dunst
  start_watcher
  launch
  wait_visible >/dev/null
  wait_for "$VT_WORK/out.0.log" '^demo: started'
  gapplication action "$VT_APP_ID" quit
  expect_exit "$last_pid" 10
  wait_for "$VT_WORK/out.0.log" '^demo: ended'

  launch
  wait_visible >/dev/null
  item_address
  menu_click "Quit Varko"
  expect_exit "$last_pid" 10

  launch
  local id
  id=$(wait_visible)
  wait_for "$VT_WORK/out.2.log" '^demo: page report '
  xdotool windowfocus --sync "$id" key ctrl+q
  expect_exit "$last_pid" 10
}

# When the page's web process dies, the window reloads the page instead of staying blank.
case_page_process_ends() {
  start_dunst
  start_watcher
  launch
  local pid=$last_pid out=$VT_WORK/out.0.log err=$VT_WORK/err.0.log child web=
  wait_visible >/dev/null
  expect_page_report "$out"
  # Each end soon after the last waits longer before the page is loaded again.
  local round delay
  for round in 1 2; do
    web=
    for child in $(pgrep -P "$pid"); do
      # The one killed before may linger unreaped; only a live one counts.
      [[ $(cat "/proc/$child/comm" 2>/dev/null) == WebKitWebProces* &&
        $(awk '{print $3}' "/proc/$child/stat" 2>/dev/null) != Z ]] && web=$child
    done
    [[ -n $web ]] || fail "no web process found under $pid"
    kill -KILL "$web"
    delay=$((round == 1 ? 1 : 2))
    wait_for "$err" "WARN page process ended.*reloading in $delay s" 10
    # The window says why the page is not there while it waits (seen in the picture).
    ((round == 2)) && screenshot page_process_ended
    for ((i = 0; i < 300; i++)); do
      [[ $(count_lines "$out" '^demo: page report ') == $((round + 1)) ]] && break
      sleep 0.1
    done
    [[ $(count_lines "$out" '^demo: page report ') == $((round + 1)) ]] || fail "the page did not come back"
  done
  kill -0 "$pid" 2>/dev/null || fail "the program ended with its page process"
  wait_visible >/dev/null
}

# Without a session bus: one warning from the shell (and the notifier's own), a working
# window, and single instance through the lock file.
case_no_bus() {
  launch
  local out=$VT_WORK/out.0.log err=$VT_WORK/err.0.log
  wait_visible >/dev/null
  expect_page_report "$out"
  local w
  w=$(warnings "$err")
  note "warnings: $w"
  [[ $(grep -c 'WARN session bus unavailable' <<<"$w") == 1 ]] || fail "want one 'session bus unavailable' warning"
  [[ $(grep -c 'WARN notifications unavailable' <<<"$w") == 1 ]] || fail "want one 'notifications unavailable' warning"
  [[ $(wc -l <<<"$w") == 2 ]] || fail "unexpected warnings: $w"
  grep -v -E '^[0-9/]+ [0-9:]+ WARN ' "$err" | grep . && fail "stray lines on stderr"
  screenshot no_bus
  local status=0
  "$VT_PROGRAM" >"$VT_WORK/second.out.log" 2>"$VT_WORK/second.err.log" || status=$?
  [[ $status == 0 ]] || fail "second launch without a bus exited with $status"
  wait_for "$out" '^demo: second launch' 5
}

# Without a status-bar host: one warning, a working window.
case_no_watcher() {
  start_dunst
  launch
  local out=$VT_WORK/out.0.log err=$VT_WORK/err.0.log
  wait_visible >/dev/null
  expect_page_report "$out"
  wait_for "$out" '^demo: posted 1' 10
  local w
  w=$(warnings "$err")
  [[ $(wc -l <<<"$w") == 1 && $w == *"WARN status-bar item hidden"* ]] || fail "warnings: $w"
  grep -v -E '^[0-9/]+ [0-9:]+ WARN ' "$err" | grep . && fail "stray lines on stderr"
  screenshot no_watcher
}

# Without a notification server: one warning, a working window.
case_no_notifications() {
  start_watcher
  launch
  local out=$VT_WORK/out.0.log err=$VT_WORK/err.0.log
  wait_visible >/dev/null
  expect_page_report "$out"
  local w
  w=$(warnings "$err")
  [[ $(wc -l <<<"$w") == 1 && $w == *"WARN notifications unavailable"* ]] || fail "warnings: $w"
  grep -v -E '^[0-9/]+ [0-9:]+ WARN ' "$err" | grep . && fail "stray lines on stderr"
  # Without a server a posting is dropped quietly (a server may appear later): the one
  # warning above is all that is said.
  screenshot no_notifications
}

declare -F "case_$case_name" >/dev/null || { echo "unknown case $case_name" >&2; exit 2; }
"case_$case_name"
note "passed"
