# shellcheck shell=bash
# Sourced by the desktop tests and the desktop benchmark: a private X display and session
# bus, and helpers that look at windows, the status-bar item and processes the way a user
# or the desktop would.
#
# The helpers used inside a session expect the sourcing script to set case_name, VT_WORK
# (logs go there), VT_ARTIFACTS (screenshots), VT_APP_ID, and the arrays pids (programs
# under test) and helpers (servers around them).

desktop_session_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# in_private_session WORK DISPLAY_FROM BUS COMMAND...
# Runs COMMAND on a private X display (the first free one from DISPLAY_FROM on) with HOME
# and the XDG folders inside WORK (WORK/home may exist already), so nothing of the
# machine's user is read or written, and on a private session bus unless BUS is "no-bus".
# The session bus stands in for the system bus as well, with the stand-in logind of
# $VT_FAKE_LOGIND on it when that is set.
in_private_session() {
  local work=$1 from=$2 bus=$3
  shift 3
  mkdir -p -m 700 "$work/runtime" "$work/home"
  export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/config
  export XDG_CACHE_HOME=$work/home/cache XDG_DATA_HOME=$work/home/data
  export GDK_BACKEND=x11
  # Only the accessibility suites (VT_ACCESSIBILITY set) let the program reach a screen
  # reader's bus; the others run without it.
  if [[ -n ${VT_ACCESSIBILITY:-} ]]; then unset NO_AT_BRIDGE; else export NO_AT_BRIDGE=1; fi
  unset DBUS_SESSION_BUS_ADDRESS VARKO_API_KEY VARKO_API_URL
  # -noreset: a server that resets when its last client leaves drops whoever connects
  # meanwhile, so a helper that looks and leaves could make the next program fail.
  local xvfb=(xvfb-run -a -n "$from" -s "-screen 0 1280x800x24 -noreset")
  if [[ $bus == no-bus ]]; then
    "${xvfb[@]}" env DBUS_SESSION_BUS_ADDRESS=disabled: DBUS_SYSTEM_BUS_ADDRESS=disabled: "$@"
  else
    "${xvfb[@]}" dbus-run-session --config-file="$desktop_session_dir/session-bus.conf" -- \
      bash "$desktop_session_dir/with_logind.sh" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  fi
}

# The bus a case runs on: cases named no_bus* run without one.
bus_for() { if [[ $1 == no_bus* ]]; then echo no-bus; else echo bus; fi; }

# A display number to start from for a case, so cases run in parallel do not race for
# the same one.
display_for() { echo $((200 + $(cksum <<<"$1" | cut -d' ' -f1) % 700)); }

# ---- inside a session -------------------------------------------------------------------

cleanup() {
  local p
  for p in "${pids[@]}" "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}" "${helpers[@]}"; do wait "$p" 2>/dev/null || true; done
}

fail() {
  echo "FAIL [$case_name]: $*" >&2
  local f
  for f in "$VT_WORK"/*.log; do
    [[ -e $f ]] || continue
    echo "--- $(basename "$f")" >&2
    tail -n 30 "$f" >&2
  done
  exit 1
}

note() { echo "[$case_name] $*"; }

# wait_until SECONDS WHAT COMMAND...: until COMMAND succeeds, tried ten times a second; the
# case fails saying WHAT when SECONDS pass first. Waiting for a condition instead of a
# fixed time keeps a case quick on an idle machine and green on a loaded one.
wait_until() {
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what (after ${seconds}s)"
}

# The visible board window's X id, or nothing.
visible_board() { xdotool search --onlyvisible --name '^Varko$' 2>/dev/null | sed -n 1p || true; }

wait_visible() {
  local i id
  for ((i = 0; i < 150; i++)); do
    id=$(visible_board)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  fail "the board window did not show"
}

# close_board WINDOW: closes the board as its window's close button does, and waits until
# it is hidden.
close_board() {
  "$VT_XCLOSE" "$1"
  wait_hidden
}

wait_hidden() {
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -z $(visible_board) ]] && return 0
    sleep 0.1
  done
  fail "the board window did not hide"
}

# "X Y WIDTH HEIGHT" of a window.
geometry() {
  local X Y WIDTH HEIGHT WINDOW SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}

screenshot() {
  import -window root "$VT_ARTIFACTS/$1.png"
  note "screenshot $VT_ARTIFACTS/$1.png"
}

# expect_exit PID SECONDS: the process ends with status 0 within SECONDS.
expect_exit() {
  local pid=$1 seconds=$2 i status
  for ((i = 0; i < seconds * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      [[ $status == 0 ]] || fail "the program exited with status $status"
      return 0
    fi
    sleep 0.1
  done
  fail "the program did not exit within ${seconds}s"
}

# expect_alive_after_close PID: closing the window did not end the program. Once its
# status-bar item answers on the bus, its main loop has gone on past the close.
expect_alive_after_close() {
  item_address
  item_property Title >/dev/null 2>&1 && kill -0 "$1" 2>/dev/null || fail "closing the window ended the program"
}

# dunst shows and holds back no notification.
no_notifications_shown() { [[ $(dunstctl count displayed) == 0 && $(dunstctl count waiting) == 0 ]]; }

# The warning and error lines of a log.
warnings() { grep -E '^[0-9/]+ [0-9:]+ (WARN|ERROR) ' "$1" || true; }

start_dunst() {
  dunst -config "$desktop_session_dir/dunstrc" >"$VT_WORK/dunst.log" 2>&1 &
  helpers+=("$!")
  local i
  for ((i = 0; i < 50; i++)); do
    dunstctl is-paused >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "dunst did not start"
}

start_watcher() {
  status-notifier-watcher >"$VT_WORK/watcher.log" 2>&1 &
  helpers+=("$!")
  local i
  for ((i = 0; i < 50; i++)); do
    busctl --user status org.kde.StatusNotifierWatcher >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "status-notifier-watcher did not start"
}

# Sets item_service and item_path to the status-bar item's bus name and object path, once
# the watcher lists it.
item_address() {
  local i items
  for ((i = 0; i < 100; i++)); do
    items=$(busctl --user --json=short get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
      org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null | jq -r '.data[]' || true)
    if [[ -n $items ]]; then
      item_service=${items%%/*}
      item_path=/org/ayatana/NotificationItem/${VT_APP_ID//[^a-zA-Z0-9]/_}
      [[ $items == */* ]] && item_path=/${items#*/}
      return 0
    fi
    sleep 0.1
  done
  fail "no status-bar item registered with the watcher"
}

item_property() {
  busctl --user --json=short get-property "$item_service" "$item_path" org.kde.StatusNotifierItem "$1" |
    jq -r '.data'
}

menu_layout() {
  busctl --user --json=short call -- "$item_service" "$(item_property Menu)" com.canonical.dbusmenu \
    GetLayout iias 0 -1 0
}

# What a host calls before it shows the item's menu.
menu_opening() {
  busctl --user call "$item_service" "$(item_property Menu)" com.canonical.dbusmenu AboutToShow i 0 >/dev/null
}

# menu_click LABEL: clicks the status-bar menu entry with that label, as a host does.
menu_click() {
  local id
  id=$(menu_layout | jq -r --arg want "$1" \
    '[.. | arrays | select(length == 3 and (.[1] | type) == "object" and .[1].label.data? == $want) | .[0]] | .[0] // empty')
  [[ -n $id ]] || fail "no menu entry \"$1\""
  busctl --user call "$item_service" "$(item_property Menu)" com.canonical.dbusmenu Event isvu "$id" clicked s "" 0
}
