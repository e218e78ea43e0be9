#!/usr/bin/env bash
# The desktop matrix: varko inside the status bars people use, headless, checked from the
# shell's own side.
#
#   desktops.sh SHELL VARKO DEVSERVICE DATA_DIR [ARTIFACTS]
#
# SHELL is gnome-wayland, gnome-x11 (GNOME Shell 43 --headless with the AppIndicator
# extension; x11 runs varko on its Xwayland), xfce (xfce4-panel, xfwm4 and xfce4-notifyd
# on Xvfb), sway (sway headless, waybar's tray and varko-status as a waybar module, mako)
# or i3 (i3 on Xvfb: i3bar's XEmbed tray, varko-status in i3blocks, dunst). Each run checks:
#   - the item is in the bar with the themed status icon (not the app icon) and, where the
#     bar shows labels, the waiting count;
#   - with 1, 12 and 2 agents waiting the icon the shell was given follows the count
#     (GNOME, which draws the label: the glyph, and the label follows);
#   - a waiting agent's notification reaches the shell's notification server with its
#     title, body, app icon, desktop entry and default action;
#   - "Open board", a second launch and the notification's action each bring the board
#     window forward and give it focus while another window covers it; where the platform
#     refuses (GNOME 43 on Wayland for a notification: its server hands out no activation
#     token), GNOME's "“Varko” is ready" notification appears instead;
#   - GNOME ties the board window to the desktop file, and on X11 no request carries a
#     timestamp of 0; Xfce's, sway's and i3's bars have the shade asked for;
#   - in sway and i3, varko-status's module shows the waiting count in the bar.
# i3bar has no StatusNotifierItem host: Ayatana AppIndicator falls back to an XEmbed tray
# icon there, whose menu opens with a click. varko-status is $VARKO_STATUS_BIN.
# Screenshots of the bar, light and dark, with 2 waiting, go to ARTIFACTS (default
# artifacts/desktops).
# DESKTOPS_RAISE=0 leaves out the raising checks.
# Exit 77 (skipped) when the shell's programs are not installed (scripts/setup --tests).
# Everything waits for a condition (a window, a bus name, a focus change), never a fixed
# time.
set -uo pipefail

shell=${1:?usage: desktops.sh SHELL VARKO DEVSERVICE DATA_DIR [ARTIFACTS]}
varko=$(realpath "${2:?}") devservice=$(realpath "${3:?}") data=$(realpath "${4:?}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/devservice.sh"
out=${5:-$here/../../artifacts/desktops}
mkdir -p "$out" && out=$(realpath "$out")

need() { for p in "$@"; do command -v "$p" >/dev/null || { echo "skipped: $p is not installed"; exit 77; }; done; }
case $shell in
  gnome-wayland | gnome-x11) need gnome-shell gjs Xwayland gdbus ;;
  xfce) need xfce4-panel xfwm4 Xvfb xdotool import gjs ;;
  sway) need sway waybar mako makoctl grim swaymsg gjs ;;
  i3) need i3 i3bar i3blocks Xvfb xdotool xwininfo import dunst gjs ;;
  *) echo "unknown shell $shell" >&2; exit 2 ;;
esac
[[ $(id -u) == 0 ]] || { echo "skipped: the recipes run as root (sway as nobody)"; exit 77; }

W=$(mktemp -d /tmp/varko-desktops.XXXXXX)
chmod 755 "$W"
mkdir -p "$W/home" "$W/run" "$W/svc"
chmod 700 "$W/run"
pids=()
t_start=$(date +%s%N)

note() { echo "[$shell] $*"; }
fail() {
  echo "FAIL [$shell]: $*" >&2
  for f in "$W"/*.log; do [[ -e $f ]] && { echo "--- $(basename "$f")" >&2; tail -n 25 "$f" >&2; }; done
  exit 1
}
cleanup() {
  local p
  [[ -f $W/run/status.pids ]] && xargs -r kill <"$W/run/status.pids" 2>/dev/null
  for ((p = ${#pids[@]} - 1; p >= 0; p--)); do kill "${pids[p]}" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  [[ -f $W/bus.pid ]] && kill "$(cat "$W/bus.pid")" 2>/dev/null
  [[ -f $W/sysbus.pid ]] && kill "$(cat "$W/sysbus.pid")" 2>/dev/null
  rm -rf "$W"
}
trap cleanup EXIT

# until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
until_ok() {
  local tries=$(($1 * 10)) i
  shift
  for ((i = 0; i < tries; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# As the session's user: root, or nobody for sway, which refuses root. A program started in
# the background is started as "${user[@]}" PROGRAM &, not through as_user: $! must be the
# program itself (setpriv execs it), so that stopping it stops the program rather than a
# subshell around it.
user=()
[[ $shell == sway ]] && user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
as_user() { "${user[@]}" "$@"; }

export HOME=$W/home XDG_RUNTIME_DIR=$W/run XDG_CONFIG_HOME=$W/home/.config XDG_CACHE_HOME=$W/home/.cache
export XDG_DATA_HOME=$W/home/.local/share NO_AT_BRIDGE=1 GSETTINGS_BACKEND=keyfile
unset DISPLAY WAYLAND_DISPLAY GDK_BACKEND DBUS_SESSION_BUS_ADDRESS VARKO_API_KEY VARKO_API_URL XDG_CURRENT_DESKTOP
# The app's desktop entry and icons, as an install puts them (GIO hides an entry whose Exec
# is not on the PATH, and GNOME then cannot tie notifications to the app).
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cp -r "$data/icons" "$XDG_DATA_HOME/"
sed "s|^Exec=.*|Exec=$varko|" "$data/dev.varko.Varko.desktop" >"$XDG_DATA_HOME/applications/dev.varko.Varko.desktop"

bus_conf() {
  printf '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>%s</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>%s
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n' "$@"
}
start_session_bus() {
  bus_conf session "<servicedir>$W/svc</servicedir>" >"$W/session.conf"
  as_user dbus-daemon --config-file="$W/session.conf" --fork --print-address=3 --print-pid=4 3>"$W/bus" 4>"$W/bus.pid"
  DBUS_SESSION_BUS_ADDRESS=$(cat "$W/bus")
  export DBUS_SESSION_BUS_ADDRESS
}
on_bus() { as_user busctl --user status "$1"; }

# ---- the shells -------------------------------------------------------------------------

start_gnome() {
  local ext=$XDG_DATA_HOME/gnome-shell/extensions/unsafe@probe
  mkdir -p "$ext" "$XDG_CONFIG_HOME/glib-2.0/settings"
  # Unsafe mode lets Eval and Screenshot answer the test.
  echo '{"uuid":"unsafe@probe","name":"unsafe","description":"test","shell-version":["43"]}' >"$ext/metadata.json"
  printf 'function init() {}\nfunction enable() { global.context.unsafe_mode = true; }\nfunction disable() {}\n' >"$ext/extension.js"
  printf "[org/gnome/shell]\nenabled-extensions=['ubuntu-appindicators@ubuntu.com', 'unsafe@probe']\ndisable-user-extensions=false\nwelcome-dialog-last-shown-version='99'\n[org/gnome/desktop/interface]\ncolor-scheme='%s'\n" \
    "${scheme:-default}" >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
  for f in /usr/share/dbus-1/services/org.gnome.Shell.*.service; do ln -sf "$f" "$W/svc/"; done
  # The shell wants logind's system bus where /run/systemd/seats exists.
  bus_conf system "" >"$W/system.conf"
  dbus-daemon --config-file="$W/system.conf" --fork --print-address=3 --print-pid=4 3>"$W/sysbus" 4>"$W/sysbus.pid"
  DBUS_SYSTEM_BUS_ADDRESS=$(cat "$W/sysbus")
  export DBUS_SYSTEM_BUS_ADDRESS
  start_session_bus
  export XDG_CURRENT_DESKTOP=GNOME
  gnome-shell --headless --virtual-monitor 1280x800 --wayland-display "wayland-vt$$" >"$W/shell.log" 2>&1 &
  pids+=($!)
  until_ok 30 gnome_ready || fail "GNOME Shell did not start"
  E 'imports.ui.main.overview.hide()' >/dev/null
  if [[ $shell == gnome-x11 ]]; then
    local n
    n=$(sed -n 's/.*Using public X11 display :\([0-9]*\).*/\1/p' "$W/shell.log")
    XAUTHORITY=$(ls "$W"/run/.mutter-Xwaylandauth.* 2>/dev/null | head -1)
    export GDK_BACKEND=x11 DISPLAY=:$n XAUTHORITY
  else
    export GDK_BACKEND=wayland WAYLAND_DISPLAY=wayland-vt$$
  fi
}
E() { gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1"; }
# ev JS: the value of a JS expression, as the text Eval returns it, without gdbus's escapes
# (JSON's quotes come back as \\").
ev() { E "$1" | sed -E "s/^\(true, '(.*)'\)$/\1/" | tr -d '\\'; }
# evs JS: a string's value, without the quotes Eval puts around it.
evs() { ev "$1" | sed -E 's/^"(.*)"$/\1/'; }
# start_xvfb FIRST LAST: an X server on the first free display number in FIRST..LAST, as
# DISPLAY. -noreset: by default the server resets when its last client leaves and drops
# whoever connected meanwhile; the readiness check leaving just as the shell's programs
# connected made them fail to open the display.
start_xvfb() {
  local dpy
  for dpy in $(seq "$1" "$2"); do [[ -e /tmp/.X11-unix/X$dpy || -e /tmp/.X$dpy-lock ]] || break; done
  Xvfb ":$dpy" -screen 0 1280x800x24 -nolisten tcp -noreset >"$W/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=:$dpy GDK_BACKEND=x11
  until_ok 10 xdpyinfo || fail "Xvfb did not start"
}
gnome_ready() { E 'global.context.unsafe_mode && !imports.ui.main.layoutManager._startingUp' | grep -q "'true'"; }

start_xfce() {
  local x=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
  mkdir -p "$x"
  # One top panel that holds only a spacer and the status tray, dark or light: nothing else
  # (no task list with the app's icon, no clock) draws into the bar.
  cat >"$x/xfce4-panel.xml" <<P
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array"><value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="dark-mode" type="bool" value="$([[ ${scheme:-} == prefer-dark ]] && echo true || echo false)"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">$(
        if [[ ${scheme:-} == prefer-dark ]]; then echo '<value type="double" value="0.13"/><value type="double" value="0.13"/><value type="double" value="0.13"/>'
        else echo '<value type="double" value="0.96"/><value type="double" value="0.96"/><value type="double" value="0.95"/>'; fi
      )<value type="double" value="1"/></property>
      <property name="plugin-ids" type="array">
        <value type="int" value="2"/><value type="int" value="3"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist"/>
    <property name="plugin-2" type="string" value="separator"><property name="expand" type="bool" value="true"/></property>
    <property name="plugin-3" type="string" value="systray"/>
    <property name="plugin-4" type="string" value="clock"/>
  </property>
</channel>
P
  ln -sf /usr/share/dbus-1/services/org.xfce.Xfconf.service "$W/svc/"
  start_xvfb 300 399
  export XDG_CURRENT_DESKTOP=XFCE
  start_session_bus
  xfwm4 >"$W/xfwm4.log" 2>&1 &
  pids+=($!)
  /usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd >"$W/notifyd.log" 2>&1 &
  pids+=($!)
  xfce4-panel >"$W/panel.log" 2>&1 &
  pids+=($!)
  until_ok 30 on_bus org.kde.StatusNotifierWatcher || fail "the panel's status tray did not start"
  until_ok 30 on_bus org.freedesktop.Notifications || fail "xfce4-notifyd did not start"
}

start_sway() {
  local bg='#222222' fg='#eeeeee'
  [[ ${scheme:-} == prefer-dark ]] || { bg='#f6f5f4'; fg='#222222'; }
  cat >"$W/config" <<C
output HEADLESS-1 resolution 1280x800 bg #335577 solid_color
workspace_layout tabbed
focus_on_window_activation focus
exec mako
exec waybar -c $W/waybar.json -s $W/waybar.css
C
  # varko-status's module as data/bars/waybar.jsonc has it, beside the tray.
  write_status_module
  jq -n --arg exec "$W/varko-status.sh" --slurpfile bar <(echo '{'; sed '/^ *\/\//d' "$data/bars/waybar.jsonc"; echo '}') \
    '{position: "top", height: 28, "modules-left": ["sway/workspaces", "sway/window"],
      "modules-right": ["custom/varko", "tray", "clock"], tray: {"icon-size": 18, spacing: 8}}
     + ($bar[0] | .["custom/varko"].exec = $exec)' >"$W/waybar.json" || fail "can't read data/bars/waybar.jsonc"
  { echo "window#waybar { background: $bg; color: $fg; } #tray, #clock { padding: 0 8px; }"; cat "$data/bars/waybar.css"; } >"$W/waybar.css"
  chown -R 65534:65534 "$W/home" "$W/run"
  export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 XDG_CURRENT_DESKTOP=sway
  start_session_bus
  "${user[@]}" sway -c "$W/config" >"$W/sway.log" 2>&1 &
  pids+=($!)
  until_ok 30 on_bus org.kde.StatusNotifierWatcher || fail "waybar's tray did not start"
  until_ok 30 on_bus org.freedesktop.Notifications || fail "mako did not start"
  WAYLAND_DISPLAY=$(cd "$W/run" && ls wayland-? | head -1)
  export WAYLAND_DISPLAY GDK_BACKEND=wayland
}
SW() { as_user swaymsg -s "$(ls "$W"/run/sway-ipc.*.sock | head -1)" "$@"; }

# varko-status as a bar runs it: waits for the service's address (the bar starts before
# the service), then runs with the arguments given, its lines also noted in status.log
# and its process id in status.pids (a bar that ends leaves it to be stopped).
write_status_module() {
  [[ -x ${VARKO_STATUS_BIN:-} ]] || fail "VARKO_STATUS_BIN does not name varko-status"
  cat >"$W/varko-status.sh" <<S
#!/bin/bash
while [ ! -s "$W/service" ]; do sleep 0.2; done
echo \$\$ >>"$W/run/status.pids"
VARKO_API_KEY=$key VARKO_API_URL=\$(cat "$W/service") exec "$(realpath "$VARKO_STATUS_BIN")" "\$@" > >(tee -a "$W/run/status.log")
S
  chmod 755 "$W/varko-status.sh"
}

start_i3() {
  local bg='#222222' fg='#eeeeee'
  [[ ${scheme:-} == prefer-dark ]] || { bg='#f6f5f4'; fg='#222222'; }
  write_status_module
  # The module as data/bars/i3blocks.conf has it, run through the wrapper above.
  sed "s|^command=varko-status|command=$W/varko-status.sh|" "$data/bars/i3blocks.conf" >"$W/i3blocks.conf"
  cat >"$W/i3config" <<C
# i3 config file (v4)
font pango:DejaVu Sans 10
focus_on_window_activation focus
bar {
  position top
  workspace_buttons no
  status_command i3blocks -c $W/i3blocks.conf
  colors {
    background $bg
    statusline $fg
  }
}
C
  start_xvfb 400 499
  export XDG_CURRENT_DESKTOP=i3
  start_session_bus
  # Notifications stay until acted on, as the desktop tests have them.
  dunst -config "$here/../shell/dunstrc" >"$W/dunst.log" 2>&1 &
  pids+=($!)
  i3 -c "$W/i3config" >"$W/i3.log" 2>&1 &
  pids+=($!)
  until_ok 30 xdotool search --class i3bar || fail "i3bar did not start"
  until_ok 30 on_bus org.freedesktop.Notifications || fail "dunst did not start"
}
# The XEmbed tray icon Ayatana falls back to: the window i3bar holds, named by its tooltip.
i3_tray_icon() { xwininfo -root -tree | grep -A3 '"i3bar for output' | grep -m1 '(\"dev_varko_Varko\"'; }

# ---- per shell: focus, the other window, screenshots ------------------------------------

focused_title() {
  case $shell in
    gnome-*) evs 'global.display.focus_window ? global.display.focus_window.get_title() : ""' ;;
    xfce) xdotool getactivewindow getwindowname 2>/dev/null ;;
    sway) SW -t get_tree | jq -r '.. | objects | select(.focused? == true) | .name' ;;
    i3) xdotool getactivewindow getwindowname 2>/dev/null ;;
  esac
}
focused_is() { [[ $(focused_title) == "$1" ]]; }

# A plain GTK window titled "Cover", focused over the board.
cover_board() {
  "${user[@]}" gjs -c 'imports.gi.versions.Gtk = "3.0"; const Gtk = imports.gi.Gtk; Gtk.init(null);
    const w = new Gtk.Window({title: "Cover", default_width: 1000, default_height: 700});
    w.connect("destroy", () => Gtk.main_quit()); w.show_all(); w.present(); Gtk.main();' >"$W/cover.log" 2>&1 &
  pids+=($!)
  until_ok 20 focused_is Cover || fail "the covering window did not take focus (focus: $(focused_title))"
}

# shoot NAME [screen]: a picture of the bar (its height in each shell), or of the whole screen.
shoot() {
  local file=$out/$1.png screen=
  [[ ${2:-} == screen ]] && screen=800
  case $shell in
    gnome-*)
      gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
        --method org.gnome.Shell.Screenshot.ScreenshotArea 0 0 1280 "${screen:-48}" false "$file" >/dev/null ;;
    xfce) import -window root -crop "1280x${screen:-30}+0+0" +repage "$file" ;;
    sway) as_user grim -g "0,0 1280x${screen:-32}" "$W/run/shot.png" && cp "$W/run/shot.png" "$file" ;;
    i3) import -window root -crop "1280x${screen:-23}+0+0" +repage "$file" ;;
  esac
  [[ -s $file ]] || fail "no screenshot $file"
  note "screenshot $file"
}

# check_bar_shade light|dark: the bar's background (its top left pixel) has that shade where
# the test sets it (GNOME's bar is dark in both).
check_bar_shade() {
  [[ $shell == xfce || $shell == sway || $shell == i3 ]] || return 0
  local l
  l=$(convert "$out/$shell-bar-$1.png" -format '%[fx:round(100*p{4,4}.luminance)]' info:)
  case $1 in
    light) ((l > 70)) || fail "the light bar is dark (luminance $l%, see $out/$shell-bar-$1.png)" ;;
    dark) ((l < 30)) || fail "the dark bar is light (luminance $l%, see $out/$shell-bar-$1.png)" ;;
  esac
}

# How many pixels of the bar (a screenshot) have the badge's colour.
badge_pixels() {
  convert "$1" -fill white -fuzz 6% +opaque '#5f5ddc' -fill black -opaque '#5f5ddc' -negate -format '%[fx:round(mean*w*h)]' info:
}

# ---- the service and the program ---------------------------------------------------------

key=k-desktops
start_service() {
  start_devservice "$devservice" "$W/service.log" --port 0 --key "$key" || fail "the dev service did not start"
  pids+=("$devservice_pid")
  echo "$service" >"$W/service"  # for varko-status's module
}
stop_status_modules() {
  [[ -f $W/run/status.pids ]] && xargs -r kill <"$W/run/status.pids" 2>/dev/null
  rm -f "$W/run/status.pids" "$W/service" "$W/run/status.log"
}
now() { date -u +%Y-%m-%dT%H:%M:%SZ -d "${1:-now}"; }
claim() {
  jq -nc --arg s "$1" --arg st "$2" --arg r "$3" --arg t "$4" --arg hb "$(now "$5")" \
    '{resource: ("agents/" + $s), reason: ($st + " · " + $r + " — " + $t), session_id: $s, heartbeat_at: $hb, created_at: $hb}'
}
put_claims() {
  curl -sf -X PUT -H 'Content-Type: application/json' --data-binary "$(jq -sc . <<<"$*")" "$service/_dev/claims" >/dev/null ||
    fail "can't set the board"
}

# launch LOG [VAR=VALUE...]: runs varko and waits for it to end.
launch() {
  local log=$1
  shift
  "${user[@]}" env VARKO_API_KEY=$key VARKO_API_URL="$service" "$@" "$varko" >"$W/$log.log" 2>&1
}
# The first instance, in the background.
launch_first() {
  "${user[@]}" env VARKO_API_KEY=$key VARKO_API_URL="$service" "$varko" >"$W/first.log" 2>&1 &
  pids+=($!)
  until_ok 30 board_visible || fail "the board window did not show"
}

board_visible() {
  case $shell in
    gnome-*) ev 'global.get_window_actors().some(a => a.meta_window.get_title() === "Varko" && a.visible)' | grep -qx true ;;
    xfce | i3) xdotool search --onlyvisible --name '^Varko$' ;;
    sway) SW -t get_tree | jq -e '[.. | objects | select(.name? == "Varko" and .visible? == true)] | length > 0' ;;
  esac
}

# Every Notify call on the bus, as the server received it.
watch_notify() {
  # As the session's user: sway's bus (nobody's) takes no other user.
  "${user[@]}" dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
    "type='signal',interface='org.freedesktop.Notifications'" >"$W/notify.log" 2>&1 &
  pids+=($!)
}

# ---- the checks --------------------------------------------------------------------------

check_item() {
  case $shell in
    gnome-*)
      local js='const M = imports.ui.main; const k = Object.keys(M.panel.statusArea).find(k => k.startsWith("appindicator-"));
        const f = a => [a.gicon ? a.gicon.to_string() : (a.text || "")].concat(...a.get_children().map(f)).filter(x => x);
        k ? JSON.stringify(f(M.panel.statusArea[k].container)) : ""'
      until_ok 30 eval '[[ $(ev "$js") == *status-symbolic.svg*\"1\"* ]]' ||
        fail "the bar's item shows $(ev "$js"), want the symbolic status icon and the label 1"
      local shown
      shown=$(ev "$js")
      note "item: $shown"
      [[ $shown == *'/hicolor/scalable/status/dev.varko.Varko.status-symbolic.svg"'* ]] || fail "not the themed icon: $shown"
      [[ $shown != *apps/dev.varko.Varko* ]] || fail "the app icon is in the bar: $shown"
      ;;
    xfce | sway | i3)
      # These bars show no label and get the badge, which they draw as it is: the item is
      # there when the bar's picture holds it (Xfce's test panel has no task list with the
      # app's icon). In i3 it is Ayatana's XEmbed fallback, named by the item's tooltip.
      if [[ $shell == i3 ]]; then
        until_ok 20 i3_tray_icon || fail "i3bar's tray holds no icon of varko"
        note "i3bar's tray: $(i3_tray_icon | sed 's/^ *//')"
      fi
      until_ok 20 eval 'shoot bar-probe && (($(badge_pixels "$out/bar-probe.png") > 40))' ||
        fail "the bar shows no status icon (see $out/bar-probe.png)"
      rm -f "$out/bar-probe.png"
      ;;
  esac
}

# In sway and i3 varko-status's module shows the waiting count (1) in the bar: its last
# line says so, and the bar holds the module's amber. The picture is ARTIFACTS/SHELL-status-SCHEME.png.
check_status_module() {
  [[ $shell == sway || $shell == i3 ]] || return 0
  local want='.text == "1" and .class[0] == "waiting"'
  [[ $shell == i3 ]] && want='.full_text == "1 waiting" and .color == "#fbbf24"'
  until_ok 30 eval 'tail -n 1 "$W/run/status.log" | jq -e "$want"' ||
    fail "varko-status's module does not show 1 waiting: $(tail -n 1 "$W/run/status.log" 2>/dev/null)"
  local picture=$shell-status-$1
  until_ok 20 eval 'shoot "$picture" && (($(amber_pixels "$out/$picture.png") > 20))' ||
    fail "the bar shows no waiting count (see $out/$picture.png)"
  note "varko-status: $(tail -n 1 "$W/run/status.log")"
}
amber_pixels() {
  convert "$1" -fill white -fuzz 12% +opaque '#fbbf24' -fill black -opaque '#fbbf24' -negate -format '%[fx:round(mean*w*h)]' info:
}

check_notification() {
  until_ok 30 grep -q 'cart-fix is waiting for you' "$W/notify.log" || fail "no notification reached the server"
  local call
  call=$(grep -A40 'member=Notify' "$W/notify.log" | head -60)
  for want in 'string "Varko"' 'string "dev.varko.Varko"' 'string "cart-fix is waiting for you"' \
    'string "shop — fix the cart"' 'string "default"' 'string "desktop-entry"'; do
    grep -qF "$want" <<<"$call" || fail "the Notify call lacks $want: $call"
  done
  case $shell in
    gnome-*)
      local js='JSON.stringify(imports.ui.main.messageTray.getSources().map(s => ({app: s.app ? s.app.get_id() : null,
        notes: s.notifications.map(n => [n.title, n.bannerBodyText])})))'
      until_ok 20 eval '[[ $(ev "$js") == *cart-fix* ]]' || fail "GNOME shows no notification: $(ev "$js")"
      note "notifications: $(ev "$js")"
      [[ $(ev "$js") == *'"app":"dev.varko.Varko.desktop"'* ]] || fail "GNOME did not tie it to the app: $(ev "$js")"
      ;;
    sway)
      local list
      until_ok 20 eval 'as_user makoctl list | grep -q cart-fix' || fail "mako shows no notification"
      list=$(as_user makoctl list)
      note "mako: $(jq -c '.data[0][] | {summary: .summary.data, body: .body.data, app: ."app-name".data, icon: ."app-icon".data, entry: ."desktop-entry".data?, actions: .actions.data}' <<<"$list" 2>/dev/null)"
      jq -e '.data[0][] | select(.summary.data == "cart-fix is waiting for you") | ."app-icon".data == "dev.varko.Varko"' \
        <<<"$list" >/dev/null || fail "mako's notification lacks the app icon: $list"
      ;;
  esac
}

# The item's IconName on the bus, which Xfce's tray and waybar read to draw it.
item_icon() {
  local items svc path
  items=$(as_user busctl --user --json=short get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | jq -r '.data[0]')
  svc=${items%%/*} path=/org/ayatana/NotificationItem/dev_varko_Varko
  [[ $items == */* ]] && path=/${items#*/}
  as_user busctl --user --json=short get-property "$svc" "$path" org.kde.StatusNotifierItem IconName | jq -r .data
}

# With 1, 12 and 2 agents waiting (the last two in a muted repository, so they post no
# notification), the icon the shell was given follows the count: GNOME's extension draws
# the label, so there the icon stays the glyph and the label says the number; Xfce's tray
# and waybar get the count in the icon, and their bar's picture changes with it.
check_counts() {
  local n previous=
  for n in 1 12 2; do
    show_waiting "$n"
    [[ $shell == gnome-* ]] && continue
    # The bar draws what it was given: its picture differs from the last count's.
    until_ok 10 eval 'shoot "$shell-count-$n" >/dev/null && { [[ -z $previous ]] ||
      [[ $(compare -metric AE "$previous" "$out/$shell-count-$n.png" null: 2>&1 || true) != 0 ]]; }' ||
      fail "the bar looks the same with $n waiting as before (see $out/$shell-count-$n.png)"
    previous=$out/$shell-count-$n.png
  done
  rm -f "$out/$shell"-count-*.png
}

# show_waiting N: puts N agents waiting (cart-fix, then muted ones) and waits for the
# item the shell shows to say so.
show_waiting() {
  local n=$1 i want shown
  local claims=("$(claim docs working handbook "rewrite the intro" '-2 min')"
    "$(claim cart-fix "waiting for you" shop "fix the cart" '-1 min')")
  for ((i = 1; i < n; i++)); do claims+=("$(claim "fleet-$i" "waiting for you" fleet "task $i" '-3 min')"); done
  put_claims "${claims[@]}"
  if [[ $shell == i3 ]]; then
    # i3bar hosts no StatusNotifierItem: the item is Ayatana's XEmbed fallback, and the
    # count shows in varko-status's block instead (check_status_module).
    note "$n waiting: i3bar has no status-notifier host; the count is varko-status's"
    return 0
  fi
  case $shell in
    gnome-*)
      local js='const M = imports.ui.main; const k = Object.keys(M.panel.statusArea).find(k => k.startsWith("appindicator-"));
        const f = a => [a.gicon ? a.gicon.to_string() : (a.text || "")].concat(...a.get_children().map(f)).filter(x => x);
        k ? JSON.stringify(f(M.panel.statusArea[k].container)) : ""'
      until_ok 40 eval '[[ $(ev "$js") == *\"$n\"* ]]' || fail "with $n waiting the bar's item shows $(ev "$js")"
      shown=$(ev "$js")
      [[ $shown == *'/status/dev.varko.Varko.status-symbolic.svg"'* ]] ||
        fail "GNOME draws the label, yet the icon is not the glyph: $shown"
      ;;
    *)
      want=dev.varko.Varko.status-waiting-$n
      ((n > 9)) && want=dev.varko.Varko.status-waiting-9plus
      until_ok 40 eval '[[ $(item_icon) == "$want" ]]' || fail "with $n waiting the item's icon is $(item_icon), want $want"
      shown="icon $(item_icon)"
      ;;
  esac
  note "$n waiting: $shown"
}

open_board_from_menu() {
  case $shell in
    i3)
      # A click on the XEmbed icon opens its menu; GTK's menus take the keyboard: past the
      # two waiting agents, "Pause notifications" and "Start at login" to "Open board".
      # Where the icon is on the screen: xwininfo's last "+X+Y" (xdotool reads an embedded
      # window's position relative to the wrong parent).
      local X Y
      read -r X Y <<<"$(i3_tray_icon | sed -E 's/.*\+([0-9]+)\+([0-9]+) *$/\1 \2/')"
      local before
      before=$(xdotool search --onlyvisible --class dev.varko.Varko | wc -l)
      xdotool mousemove $((X + 9)) $((Y + 9)) click 1
      until_ok 10 eval '(($(xdotool search --onlyvisible --class dev.varko.Varko | wc -l) > before))' ||
        fail "a click on the tray icon opened no menu"
      xdotool key Down Down Down Down Down Return
      ;;
    gnome-*)
      # A click as the panel delivers it: with the event's time, from which the extension
      # makes an activation token (none for a time of 0, which is what
      # global.get_current_time() gives outside an event).
      E 'const M = imports.ui.main, Clutter = imports.gi.Clutter;
        const c = M.panel.statusArea[Object.keys(M.panel.statusArea).find(k => k.startsWith("appindicator-"))];
        c.menu.open(false);
        const item = c.menu._getMenuItems().find(i => i.label && i.label.text === "Open board");
        const e = Clutter.Event.new(Clutter.EventType.BUTTON_RELEASE); e.set_time(global.display.get_current_time_roundtrip());
        item.activate(e); "ok"' >/dev/null
      ;;
    *)
      # Waybar and the Xfce tray send the dbusmenu event with the click's time.
      local items svc path menu id time=0
      items=$(as_user busctl --user --json=short get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | jq -r '.data[0]')
      svc=${items%%/*} path=/org/ayatana/NotificationItem/dev_varko_Varko
      [[ $items == */* ]] && path=/${items#*/}
      menu=$(as_user busctl --user --json=short get-property "$svc" "$path" org.kde.StatusNotifierItem Menu | jq -r .data)
      id=$(as_user busctl --user --json=short call -- "$svc" "$menu" com.canonical.dbusmenu GetLayout iias 0 -1 0 |
        jq -r '[.. | arrays | select(length == 3 and (.[1] | type) == "object" and .[1].label.data? == "Open board") | .[0]] | .[0]')
      as_user busctl --user call "$svc" "$menu" com.canonical.dbusmenu Event isvu "$id" clicked s "" "$time"
      ;;
  esac
}

second_launch() {
  local token=
  case $shell in
    gnome-*)
      # What a launcher hands the new process: a token from the shell's launch context.
      token=$(evs 'const Gio = imports.gi.Gio; const ctx = global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1);
        ctx.get_startup_notify_id(Gio.AppInfo.create_from_commandline("varko", "dev.varko.Varko", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION), [])')
      ;;
  esac
  local status=0
  launch second ${token:+XDG_ACTIVATION_TOKEN=$token DESKTOP_STARTUP_ID=$token} || status=$?
  [[ $status == 0 ]] || fail "the second launch exited with $status"
}

notification_action() {
  case $shell in
    gnome-*) E 'imports.ui.main.messageTray.getSources().forEach(s => s.notifications.forEach(n => n.activate()))' >/dev/null ;;
    xfce)
      # xfce4-notifyd shows the notification as a window that closes after a few seconds, by
      # now long gone: a second agent that starts waiting brings a new one. Xfce 4.18's
      # notifyd (0.7) shows the default action as a button at the window's lower right; a
      # click elsewhere only dismisses the notification.
      put_claims "$(claim cart-fix "waiting for you" shop "fix the cart" '-1 min')" \
        "$(claim docs "waiting for you" handbook "rewrite the intro" '-1 min')"
      local win WIDTH HEIGHT
      until_ok 20 eval 'xdotool search --onlyvisible --class xfce4-notifyd' ||
        fail "xfce4-notifyd shows no notification window"
      win=$(xdotool search --onlyvisible --class xfce4-notifyd | tail -1)
      eval "$(xdotool getwindowgeometry --shell "$win" | grep -E '^(WIDTH|HEIGHT)=')"
      import -window "$win" "$out/xfce-notification.png" 2>/dev/null
      xdotool mousemove --window "$win" $((WIDTH - 30)) $((HEIGHT - 22)) click 1
      ;;
    sway) as_user makoctl invoke default ;;
    i3) dunstctl action 0 ;;
  esac
}

# "Open board" after the board was closed (which only hides it): the window is mapped
# anew and must come up in front.
open_closed_board() {
  case $shell in
    gnome-*) E 'global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === "Varko").delete(global.display.get_current_time_roundtrip())' >/dev/null ;;
    sway) SW '[title="^Varko$"] kill' >/dev/null ;;
    i3) xdotool search --onlyvisible --name '^Varko$' windowclose 2>/dev/null ;;
  esac
  until_ok 10 eval '! board_visible' || fail "the board did not close"
  until_ok 10 focused_is Cover || fail "the covering window did not get the focus back (focus: $(focused_title))"
  open_board_from_menu
}

# What each shell does for each way of asking: "raise" (the board comes forward with the
# focus), "ready", or "skip" where the test cannot ask. GNOME 43's notification server hands out no activation token, and
# mutter honours no token the app makes itself: the platform's answer is "“Varko” is
# ready", a notification that raises the board when clicked.
expected() {
  case $shell:$1 in
    gnome-wayland:notification_action) echo ready ;;
    # The test has no way to close a window here: this bare xfwm4 has no Alt+F4 and
    # xfce4-notifyd's windows lie over the title bar's close button.
    xfce:open_closed_board) echo skip ;;
    *) echo raise ;;
  esac
}
# GNOME's "is ready" notification names the app (so it is tied to the desktop file) and
# the window.
said_ready() {
  ev 'JSON.stringify(imports.ui.main.messageTray.getSources().flatMap(s => s.notifications.map(n => [n.title, n.bannerBodyText])))' |
    grep -q '\["Varko","“Varko” is ready"\]'
}
raise_by() {
  local how=$1 t0 zeros
  [[ $(expected "$how") != skip ]] || return 0
  cover_board_again
  zeros=$(zero_times)
  t0=$(date +%s%N)
  "$how"
  case $(expected "$how") in
    raise)
      until_ok 15 focused_is Varko || fail "$how did not bring the board forward (focus: $(focused_title))"
      note "$how raised and focused the board in $((($(date +%s%N) - t0) / 1000000)) ms" ;;
    ready)
      until_ok 15 said_ready || fail "$how: GNOME did not say the board is ready (focus: $(focused_title))"
      focused_is Cover || fail "$how: the focus moved to $(focused_title) without a token"
      note "$how: GNOME says the board is ready" ;;
  esac
  (($(zero_times) == zeros)) || fail "$how: $(grep 'timestamp of 0' "$W/shell.log" | tail -1)"
}
# X11 asks for the event's time: mutter names each client that sends 0 (the covering
# window, presented without one, among them).
zero_times() { if [[ $shell == gnome-* ]]; then grep -c 'timestamp of 0' "$W/shell.log"; else echo 0; fi; }
# GNOME ties the board window to the desktop file (on X11 by WM_CLASS).
check_window_app() {
  [[ $shell == gnome-* ]] || return 0
  local app
  app=$(evs 'const w = global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === "Varko");
    imports.gi.Shell.WindowTracker.get_default().get_window_app(w).get_id() + " " + w.get_wm_class()')
  [[ $app == "dev.varko.Varko.desktop dev.varko.Varko" ]] || fail "GNOME ties the board window to $app"
}
# The page is on screen, not only the window's background: in the light look the middle of
# the board is near-white, where an undrawn page leaves the window's dark colour.
board_drawn() {
  shoot "$shell-board" screen >/dev/null &&
    (($(convert "$out/$shell-board.png" -crop 300x200+490+300 +repage -format '%[fx:int(mean*100)]' info:) > 80))
}
cover_board_again() {
  case $shell in
    gnome-*) E 'global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === "Cover").activate(global.display.get_current_time_roundtrip())' >/dev/null ;;
    xfce | i3) xdotool search --name '^Cover$' windowactivate 2>/dev/null ;;
    sway) SW '[title="^Cover$"] focus' >/dev/null ;;
  esac
  until_ok 10 focused_is Cover || fail "could not focus the covering window"
}

# ---- the run -----------------------------------------------------------------------------

for scheme in prefer-dark default; do
  t0=$(date +%s%N)
  # A folder of its own: the last desktop's settings daemon (xfconfd, started by the bus)
  # may still be writing its settings back into the old one.
  export XDG_CONFIG_HOME=$W/home/.config-$scheme
  mkdir -p "$XDG_CONFIG_HOME"
  start_"${shell%%-*}"
  note "desktop ready after $((($(date +%s%N) - t0) / 1000000)) ms"
  start_service
  put_claims "$(claim docs working handbook "rewrite the intro" '-2 min')"
  # The counting agents' repository is muted: they count, and post no notification.
  mkdir -p "$XDG_CONFIG_HOME/varko"
  echo '{"mutedRepos": ["fleet"]}' >"$XDG_CONFIG_HOME/varko/settings.json"
  [[ $shell == sway ]] && chown -R 65534:65534 "$XDG_CONFIG_HOME"
  if [[ $scheme == prefer-dark ]]; then
    watch_notify
    launch_first
    put_claims "$(claim docs working handbook "rewrite the intro" '-2 min')" \
      "$(claim cart-fix "waiting for you" shop "fix the cart" '-1 min')"
    check_item
    check_status_module dark
    check_notification
    check_window_app
    check_counts  # leaves 2 waiting for the picture
    shoot "$shell-bar-dark"
    check_bar_shade dark
    if [[ ${DESKTOPS_RAISE:-1} == 1 ]]; then
      cover_board
      raise_by open_board_from_menu
      raise_by second_launch
      raise_by notification_action
      raise_by open_closed_board
    fi
  else
    launch_first
    put_claims "$(claim cart-fix "waiting for you" shop "fix the cart" '-1 min')"
    check_item
    check_status_module light
    show_waiting 2
    shoot "$shell-bar-light"
    check_bar_shade light
    until_ok 10 board_drawn || fail "the board window shows no page (see $out/$shell-board.png)"
  fi
  # Stop this desktop before the next one starts.
  stop_status_modules
  for ((p = ${#pids[@]} - 1; p >= 0; p--)); do kill "${pids[p]}" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
  [[ -f $W/bus.pid ]] && kill "$(cat "$W/bus.pid")" 2>/dev/null && rm -f "$W/bus.pid"
  [[ -f $W/sysbus.pid ]] && kill "$(cat "$W/sysbus.pid")" 2>/dev/null && rm -f "$W/sysbus.pid"
done
note "passed in $((($(date +%s%N) - t_start) / 1000000)) ms"
