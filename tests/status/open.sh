#!/usr/bin/env bash
# varko-status --open as a bar's click runs it, on a private X display and session bus:
# with the desktop program running it brings the board window forward; without it, it
# reuses a running varko-web, else starts one; with neither to be had it says so in one
# line. A stand-in xdg-open notes what a browser would have been given.
#
#   open.sh CASE VARKO_STATUS VARKO VARKO_WEB DEVSERVICE XCLOSE
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../shell/desktop_session.sh"
source "$here/../support/devservice.sh"
export VT_APP_ID=dev.varko.Varko

if [[ ${1:-} != --inside ]]; then
  if (($# < 6)); then
    echo "usage: open.sh CASE VARKO_STATUS VARKO VARKO_WEB DEVSERVICE XCLOSE" >&2
    exit 2
  fi
  case_name=$1
  export VT_STATUS=$2 VT_PROGRAM=$3 VT_WEB=$4 VT_DEVSERVICE=$5 VT_XCLOSE=$6
  VT_WORK=$(mktemp -d /tmp/varko-status-open.XXXXXX)
  export VT_WORK VT_ARTIFACTS=$VT_WORK
  trap 'rm -rf "$VT_WORK"' EXIT
  in_private_session "$VT_WORK" "$(display_for "status-$case_name")" bus bash "$0" --inside "$case_name"
  exit $?
fi

case_name=$2
pids=()
helpers=()
key=k-open
trap cleanup EXIT

start_devservice "$VT_DEVSERVICE" "$VT_WORK/service.log" --port 0 --key "$key" || fail "the dev service did not start"
helpers+=("$devservice_pid")
export VARKO_API_KEY=$key VARKO_API_URL=$service

# The stand-in browser opener: notes its argument, and the mode and text of the file.
bin=$VT_WORK/bin
mkdir -p "$bin"
cat >"$bin/xdg-open" <<SH
#!/bin/sh
f=\${1#file://}
{ printf '%s\n' "\$1"; stat -c %a "\$f"; cat "\$f"; } >"$VT_WORK/opened.tmp" && mv "$VT_WORK/opened.tmp" "$VT_WORK/opened"
SH
chmod +x "$bin/xdg-open"
web_file=$XDG_RUNTIME_DIR/varko/web.json

# run_open: varko-status --open with PATH set to "$1"; sets open_status and open_err.
run_open() {
  open_status=0
  PATH=$1 XDG_ACTIVATION_TOKEN=token-from-the-bar "$VT_STATUS" --open >"$VT_WORK/open.out.log" \
    2>"$VT_WORK/open.err.log" || open_status=$?
  open_err=$(cat "$VT_WORK/open.err.log")
  [[ ! -s $VT_WORK/open.out.log ]] || fail "--open wrote on stdout: $(cat "$VT_WORK/open.out.log")"
}

opened() { [[ -s $VT_WORK/opened ]]; }

# The address the opener's file leads to (its first link).
opened_address() { grep -o 'href="[^"]*"' "$VT_WORK/opened" | sed -n '1s/href="\(.*\)"/\1/p'; }

web_address() { jq -r .url "$web_file"; }

# With the desktop program running, the click raises its window: nothing else starts.
case_desktop() {
  "$VT_PROGRAM" >"$VT_WORK/varko.out.log" 2>"$VT_WORK/varko.err.log" &
  pids+=("$!")
  local id
  id=$(wait_visible)
  close_board "$id"
  run_open "$bin:/usr/bin:/bin"
  [[ $open_status == 0 && -z $open_err ]] || fail "--open: status $open_status, $open_err"
  wait_visible >/dev/null
  ! opened || fail "a browser was opened too"
  [[ ! -e $web_file ]] || fail "a varko-web was started too"
}

# Without it, a running varko-web's board opens in the browser, through a private file.
case_web() {
  "$VT_WEB" >"$VT_WORK/web.out.log" 2>"$VT_WORK/web.err.log" &
  local web=$!
  pids+=("$web")
  wait_until 20 "varko-web wrote no address file" test -s "$web_file"
  [[ $(stat -c %a "$web_file") == 600 ]] || fail "the address file's mode is $(stat -c %a "$web_file")"
  [[ $(jq .pid "$web_file") == "$web" ]] || fail "the address file names $(jq .pid "$web_file"), not $web"
  [[ $(web_address) == "$(sed -n 's/^varko-web: //p' "$VT_WORK/web.out.log")" ]] || fail "the address file's url differs"
  run_open "$bin:/usr/bin:/bin"
  [[ $open_status == 0 && -z $open_err ]] || fail "--open: status $open_status, $open_err"
  wait_until 10 "xdg-open was not run" opened
  [[ $(sed -n 2p "$VT_WORK/opened") == 600 ]] || fail "the file handed to the browser is readable by others"
  [[ $(opened_address) == "$(web_address)" ]] || fail "the browser was sent to $(opened_address)"
  [[ $(jq .pid "$web_file") == "$web" ]] || fail "another varko-web was started"
  # Its end removes the file, so a later click starts a fresh one.
  kill "$web"
  wait_until 10 "varko-web left its address file" test ! -e "$web_file"
}

# With neither, varko-web --open starts and stays, and the browser gets its board.
case_start() {
  ln -s "$VT_WEB" "$bin/varko-web"
  run_open "$bin:/usr/bin:/bin"
  [[ $open_status == 0 && -z $open_err ]] || fail "--open: status $open_status, $open_err"
  test -s "$web_file" || fail "the started varko-web wrote no address file"
  local web
  web=$(jq .pid "$web_file")
  pids+=("$web")
  kill -0 "$web" || fail "the started varko-web is not running"
  wait_until 10 "xdg-open was not run" opened
  [[ $(opened_address) == "$(web_address)" ]] || fail "the browser was sent to $(opened_address)"
}

# With nothing to be had: one line on stderr, status 1.
case_nothing() {
  run_open "$bin:/nonexistent"
  [[ $open_status == 1 ]] || fail "--open ended with $open_status"
  [[ $(wc -l <"$VT_WORK/open.err.log") == 1 && $open_err == "varko-status: can't open the board: "* ]] ||
    fail "--open said: $open_err"
  ! opened || fail "a browser was opened"
}

declare -F "case_$case_name" >/dev/null || { echo "unknown case $case_name" >&2; exit 2; }
"case_$case_name"
note "passed"
