#!/usr/bin/env bash
# The desktop program's figures, each against its target, measured in one run beside a
# WebKitGTK hello-world on the same machine:
#
#   - launch to window shown (median of B_RUNS, default 5, after a warm-up): varko <= 1.2 x
#     hello-world;
#   - summed PSS of the process and its WebKit processes after B_IDLE_SECONDS (default
#     120) idle with the window hidden and the board unchanged: varko <= 0.45 x hello-world
#     (varko's page rests after VARKO_REST_SECONDS, default 60, inside that window);
#   - CPU time of that process tree over that time: <= 0.1 % of one core and <= 0.5 x
#     hello-world's;
#   - wake-ups of the tree over that time (voluntary + involuntary context switches of
#     every thread, from /proc): <= 60 per minute, printed per thread;
#   - showing the window after the board changed while it rested: the latest board drawn
#     within the hello-world's launch to window, from the click (the page notes the time on
#     its console);
#   - showing the window after the board changed while hidden for less than the rest
#     delay: the latest board is on screen in the first frame (the page notes the frame);
#   - the same after a rest when the item's menu was open a second before "Open board"
#     (the page starts as the menu opens);
#   - a second launch handing over to the running one: <= 1 s.
#
#   bench/desktop/run.sh [BUILD_DIR]       (default: build; needs varko, varko-devservice,
#                                           bench-webkit-hello, bench-launch-timer, varko-xclose)
#
# B_LAUNCH_NAMES / B_IDLE_NAMES pick the programs of each part (default: hello
# hello-no-gpu varko); B_SKIP_SECOND=1 leaves out the second launch; B_TOP_MAPPINGS=N
# lists each process's N mappings holding the most PSS; B_AT_BRIDGE=1 runs the programs
# with GTK's accessibility bridge on (an accessibility bus is started), as a desktop with
# assistive technology would; it is off by default, as in the tests.
#
# Runs on a private X display and session bus with dunst and a status-bar host, against
# varko-devservice holding a small, fixed board. Stop everything else first: the figures
# are only as quiet as the machine. Not part of CI.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/tests/shell/desktop_session.sh"
source "$root/tests/support/devservice.sh"
export VT_APP_ID=dev.varko.Varko

if [[ ${1:-} != --inside ]]; then
  build=${1:-$root/build}
  [[ $build == /* ]] || build=$PWD/$build
  export B_VARKO=$build/src/app/varko B_SERVICE=$build/devservice/varko-devservice
  export B_HELLO=$build/bench/desktop/bench-webkit-hello B_TIMER=$build/bench/desktop/bench-launch-timer
  export B_XCLOSE=$build/tests/shell/varko-xclose
  for f in "$B_VARKO" "$B_SERVICE" "$B_HELLO" "$B_TIMER" "$B_XCLOSE"; do
    [[ -x $f ]] || { echo "missing $f: build it first" >&2; exit 2; }
  done
  B_WORK=$(mktemp -d /tmp/varko-bench-desktop.XXXXXX)
  export B_WORK
  trap 'rm -rf "$B_WORK"' EXIT
  # A display number of its own, so runs beside other Xvfb users do not race for :99.
  in_private_session "$B_WORK" $((100 + RANDOM % 800)) bus bash "$0" --inside
  exit $?
fi

# ---- inside the private session ---------------------------------------------------------
case_name=bench VT_WORK=$B_WORK
helpers=()
running=()
cleanup() {
  local p
  for p in "${running[@]}" "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.5
}
trap cleanup EXIT

if [[ -n ${B_AT_BRIDGE:-} ]]; then
  unset NO_AT_BRIDGE
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  helpers+=("$!")
  sleep 1
fi
start_dunst
start_watcher
start_devservice "$B_SERVICE" "$B_WORK/service.log" --port 0 --key k-bench || fail "the dev service did not start"
helpers+=("$devservice_pid")
hb=$(date -u +%Y-%m-%dT%H:%M:%SZ)
curl -sf -X PUT "$service/_dev/claims" --data-binary '[
  {"resource":"agents/cart-fix","reason":"waiting for you · shop — Approve: go test ./...","session_id":"cart-fix","heartbeat_at":"'"$hb"'","created_at":"'"$hb"'"},
  {"resource":"agents/docs","reason":"working · handbook — rewrite the intro","session_id":"docs","heartbeat_at":"'"$hb"'","created_at":"'"$hb"'"},
  {"resource":"shop/cart.go","reason":"editing [~/src/shop@laptop]","session_id":"cart-fix","heartbeat_at":"'"$hb"'","created_at":"'"$hb"'"}]' >/dev/null
export VARKO_API_KEY=k-bench VARKO_API_URL=$service
sleep 1

# The process and every process below it.
tree() {
  local p=$1 c
  echo "$p"
  for c in $(pgrep -P "$p" || true); do tree "$c"; done
}

gone() {
  local i
  for ((i = 0; i < 150; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}

# stop NAME PID: ends a measured program the way a user would.
stop() {
  if [[ $1 == varko ]]; then
    gapplication action dev.varko.Varko quit 2>/dev/null || kill "$2"
  else
    kill "$2"
  fi
  gone "$2"
  running=()
}

# launch NAME -> "PID MS"
launch() {
  local line
  case $1 in
    varko) line=$("$B_TIMER" Varko "$B_VARKO" 2>>"$B_WORK/varko.err") ;;
    hello) line=$("$B_TIMER" Varko "$B_HELLO" 2>>"$B_WORK/hello.err") ;;
    hello-no-gpu) line=$("$B_TIMER" Varko "$B_HELLO" --no-gpu 2>>"$B_WORK/hello.err") ;;
  esac
  running=("${line%% *}")
  echo "$line"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

declare -A start_ms pss_kb cpu_pct
runs=${B_RUNS:-5}
for name in ${B_LAUNCH_NAMES-hello hello-no-gpu varko}; do
  times=()
  for ((r = 0; r <= runs; r++)); do
    read -r pid ms <<<"$(launch "$name")"
    # Let the page finish loading before ending it, so every run starts alike.
    sleep 2
    stop "$name" "$pid"
    ((r == 0)) || times+=("$ms")
  done
  start_ms[$name]=$(printf '%s\n' "${times[@]}" | median)
  echo "launch to window shown, $name: ${times[*]} ms -> median ${start_ms[$name]} ms"
done

second=
if [[ -z ${B_SKIP_SECOND-} ]]; then
  second_ms=()
  read -r pid _ <<<"$(launch varko)"
  sleep 2
  for ((r = 0; r < runs; r++)); do
    t0=$(date +%s%N)
    "$B_VARKO" >/dev/null 2>>"$B_WORK/second.err"
    t1=$(date +%s%N)
    second_ms+=("$(((t1 - t0) / 1000000))")
  done
  stop varko "$pid"
  second=$(printf '%s\n' "${second_ms[@]}" | median)
  echo "second launch: ${second_ms[*]} ms -> median $second ms"
fi

tck=$(getconf CLK_TCK)
idle_s=${B_IDLE_SECONDS:-120}
# cpu_ticks PID...: their user and system time; for the first, the tree's root, also that
# of its children that ended and were waited for (a page that rests), so that they stay in
# the figure.
cpu_ticks() {
  local p total=0 f first=1
  for p in "$@"; do
    f=$(cut -d' ' -f14-17 <"/proc/$p/stat" 2>/dev/null) || continue
    read -ra f <<<"$f"
    total=$((total + f[0] + f[1]))
    ((first)) && total=$((total + f[2] + f[3]))
    first=0
  done
  echo "$total"
}
pss() {
  local p total=0 kb
  for p in "$@"; do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
# pss_split PID: its PSS as anonymous memory (heaps, stacks, JIT), mapped files (mostly
# libraries shared with other processes) and shared memory.
pss_split() {
  awk '/^Pss_Anon:/ {a = $2} /^Pss_File:/ {f = $2} /^Pss_Shmem:/ {s = $2}
       END {printf "anon %d, file %d, shmem %d", a, f, s}' "/proc/$1/smaps_rollup" 2>/dev/null
}
# top_mappings PID N: the N mappings (a file, or [heap], [stack], anonymous) holding the
# most PSS, summed over their pieces.
top_mappings() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / {name = (NF >= 6) ? $6 : "[anon]"} /^Pss:/ {pss[name] += $2}
       END {for (n in pss) if (pss[n] > 0) printf "%8d kB  %s\n", pss[n], n}' "/proc/$1/smaps" 2>/dev/null |
    sort -rn | awk -v n="$2" 'NR <= n {print "        " $0}'
}
# threads PID...: one line per thread, "PID TID TICKS SWITCHES COMM", SWITCHES being its
# voluntary and involuntary context switches: each one a wake-up.
threads() {
  local p t stat sw f
  for p in "$@"; do
    for t in /proc/"$p"/task/*; do
      stat=$(cat "$t/stat" 2>/dev/null) || continue
      sw=$(awk '/^(non)?voluntary_ctxt_switches:/ {s += $2} END {print s + 0}' "$t/status" 2>/dev/null) || continue
      # The name sits in brackets and may hold blanks; utime and stime are the 12th and
      # 13th fields after it.
      read -ra f <<<"${stat##*) }"
      echo "$p ${t##*/} $((f[11] + f[12])) $sw $(tr ' ' '_' <"$t/comm" 2>/dev/null)"
    done
  done
}
# per_thread BEFORE AFTER SECONDS: the threads' CPU and wake-ups between two `threads`
# listings, busiest first, and the totals on a last line "total MS WAKEUPS".
per_thread() {
  awk -v tck="$tck" -v secs="$3" '
    FNR == NR { t0[$1 " " $2] = $3; s0[$1 " " $2] = $4; next }
    { k = $1 " " $2; ms = ($3 - t0[k]) * 1000 / tck; w = $4 - s0[k]
      line[k] = sprintf("%-7s %-16s %7.0f ms %6d wake-ups (%.1f/min)", $1, $5, ms, w, w * 60 / secs)
      wk[k] = w; tms += ms; tw += w }
    END { n = 0; quiet = 0
          for (k in wk) if (wk[k] > 0) keys[++n] = k; else quiet++
          for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (wk[keys[j]] > wk[keys[i]]) { x = keys[i]; keys[i] = keys[j]; keys[j] = x }
          for (i = 1; i <= n; i++) print "    " line[keys[i]]
          if (quiet) printf "    (%d more threads did not wake)\n", quiet
          printf "total %.0f %d\n", tms, tw }' "$1" "$2"
}

declare -A wake_min show_frame rest_show_ms menu_frame
for name in ${B_IDLE_NAMES-hello hello-no-gpu varko}; do
  [[ $name == varko ]] && export VARKO_SHELL_CONSOLE=1
  read -r pid _ <<<"$(launch "$name")"
  unset VARKO_SHELL_CONSOLE
  sleep 3
  window=$(xdotool search --onlyvisible --name '^Varko$' | sed -n 1p)
  "$B_XCLOSE" "$window"
  sleep 2
  [[ -z $(xdotool search --onlyvisible --name '^Varko$' 2>/dev/null || true) ]] || echo "warning: $name did not hide"
  mapfile -t procs < <(tree "$pid")
  before=$(cpu_ticks "${procs[@]}")
  declare -A before_of=()
  for p in "${procs[@]}"; do before_of[$p]=$(cpu_ticks "$p"); done
  threads "${procs[@]}" >"$B_WORK/threads.before"
  sleep "$idle_s"
  mapfile -t procs < <(tree "$pid")
  threads "${procs[@]}" >"$B_WORK/threads.after"
  after=$(cpu_ticks "${procs[@]}")
  pss_kb[$name]=$(pss "${procs[@]}")
  cpu_pct[$name]=$(awk -v d=$((after - before)) -v t="$tck" -v s="$idle_s" 'BEGIN {printf "%.3f", d / t / s * 100}')
  echo "idle ${idle_s} s hidden, $name: ${#procs[@]} processes, PSS ${pss_kb[$name]} kB, CPU ${cpu_pct[$name]} % of a core"
  for p in "${procs[@]}"; do
    echo "    $(cat "/proc/$p/comm" 2>/dev/null) ($p): PSS $(pss "$p") kB ($(pss_split "$p")), CPU $((($(cpu_ticks "$p") - ${before_of[$p]:-0}) * 1000 / tck)) ms"
    [[ -z ${B_TOP_MAPPINGS:-} ]] || top_mappings "$p" "$B_TOP_MAPPINGS"
  done
  breakdown=$(per_thread "$B_WORK/threads.before" "$B_WORK/threads.after" "$idle_s")
  read -r _ threads_ms threads_wake <<<"$(tail -n 1 <<<"$breakdown")"
  wake_min[$name]=$(awk -v w="$threads_wake" -v s="$idle_s" 'BEGIN {printf "%.1f", w * 60 / s}')
  echo "  per thread (wake-ups = voluntary + involuntary context switches):"
  sed '$d' <<<"$breakdown"
  # Threads that ended inside the window leave their CPU time in the process's figure
  # but take their switches with them.
  echo "  threads that ended inside the window: $(((after - before) * 1000 / tck - threads_ms)) ms of CPU (switches not counted)"
  echo "  wake-ups of the tree: ${wake_min[$name]} per minute"

  if [[ $name == varko ]]; then
    echo "  page processes left while hidden: $((${#procs[@]} - 1))"
    # change_board SESSION SECONDS: a new waiting agent, which the next show must draw,
    # and time for it to reach the program.
    change_board() {
      hb=$(date -u +%Y-%m-%dT%H:%M:%SZ)
      curl -sf -X PUT "$service/_dev/claims" --data-binary '[
        {"resource":"agents/'"$1"'","reason":"waiting for you · shop — Approve: make '"$1"'","session_id":"'"$1"'","heartbeat_at":"'"$hb"'","created_at":"'"$hb"'"}]' >/dev/null
      sleep "$2"
    }
    # page_line PATTERN: waits for a new line of the page's console matching PATTERN
    # (after the lines counted in $seen_lines) and prints it.
    page_line() {
      local i line
      for ((i = 0; i < 100; i++)); do
        line=$(tail -n +"$((seen_lines + 1))" "$B_WORK/varko.err" | grep -o "$1" | tail -n 1)
        [[ -n $line ]] && { echo "$line"; return 0; }
        sleep 0.1
      done
    }
    # After the window has been hidden longer than the rest delay: the page comes back.
    change_board release 3
    seen_lines=$(wc -l <"$B_WORK/varko.err")
    click_ms=$(date +%s%3N)
    gapplication action dev.varko.Varko open-board 2>/dev/null || true
    line=$(page_line 'varko: started; latest board drawn at [0-9]*')
    if [[ -n $line ]]; then
      rest_show_ms[varko]=$((${line##* } - click_ms))
    fi
    echo "  shown after resting, latest board drawn: ${rest_show_ms[varko]:-never} ms from the click"
    # Within the rest delay: the page is still there and draws the latest board at once.
    sleep 2
    "$B_XCLOSE" "$(xdotool search --onlyvisible --name '^Varko$' | sed -n 1p)"
    sleep 1
    change_board hotfix 1
    seen_lines=$(wc -l <"$B_WORK/varko.err")
    gapplication action dev.varko.Varko open-board 2>/dev/null || true
    line=$(page_line 'varko: shown; latest board \(drawn in frame [0-9]*\|not drawn\)')
    show_frame[varko]=${line#varko: shown; latest board }
    echo "  shown again within the rest delay after a change: ${show_frame[varko]:-no note from the page}"
    # After a rest again, as a user goes: the item's menu opens (its host asks first), a
    # second on the menu, then "Open board". The page started while the menu showed.
    sleep 1
    "$B_XCLOSE" "$(xdotool search --onlyvisible --name '^Varko$' | sed -n 1p)"
    sleep "$((${VARKO_REST_SECONDS:-60} + 3))"
    change_board menu 1
    item_address
    menu_opening
    sleep 1
    seen_lines=$(wc -l <"$B_WORK/varko.err")
    gapplication action dev.varko.Varko open-board 2>/dev/null || true
    line=$(page_line 'varko: shown; latest board \(drawn in frame [0-9]*\|not drawn\)')
    menu_frame[varko]=${line#varko: shown; latest board }
    echo "  shown after resting, the menu open a second first: ${menu_frame[varko]:-no note from the page}"
  fi
  stop "$name" "$pid"
done

verdict() { awk -v v="$1" -v t="$2" 'BEGIN {print (v <= t) ? "ok" : "MISSED"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

have() { local n; for n in "$@"; do [[ -n $n ]] || return 1; done; }
echo
echo "== figures (reference: the WebKitGTK hello-world; its hardware acceleration off in brackets)"
if have "${start_ms[varko]-}" "${start_ms[hello]-}" "${start_ms[hello-no-gpu]-}"; then
  r=$(ratio "${start_ms[varko]}" "${start_ms[hello]}")
  printf '%-30s varko %7.1f ms   hello %7.1f ms [%7.1f]   ratio %s   target <= 1.2   %s\n' \
    "launch to window shown" "${start_ms[varko]}" "${start_ms[hello]}" "${start_ms[hello-no-gpu]}" "$r" \
    "$(verdict "$r" 1.2)"
fi
if have "${pss_kb[varko]-}" "${pss_kb[hello]-}"; then
  [[ -n ${pss_kb[hello-no-gpu]-} ]] || { pss_kb[hello-no-gpu]=0; cpu_pct[hello-no-gpu]=-; wake_min[hello-no-gpu]=-; }
  r=$(ratio "${pss_kb[varko]}" "${pss_kb[hello]}")
  printf '%-30s varko %7.1f MB   hello %7.1f MB [%7.1f]   ratio %s   target <= 0.45  %s\n' \
    "PSS after ${idle_s} s hidden" "$(ratio "${pss_kb[varko]}" 1024)" "$(ratio "${pss_kb[hello]}" 1024)" \
    "$(ratio "${pss_kb[hello-no-gpu]}" 1024)" "$r" "$(verdict "$r" 0.45)"
  r=$(ratio "${cpu_pct[varko]}" "${cpu_pct[hello]}")
  printf '%-30s varko %7s %%    hello %7s %%  [%7s]   target <= 0.1 %% of one core   %s\n' \
    "idle CPU of the tree" "${cpu_pct[varko]}" "${cpu_pct[hello]}" "${cpu_pct[hello-no-gpu]}" \
    "$(verdict "${cpu_pct[varko]}" 0.1)"
  printf '%-30s varko / hello %s   target <= 0.5   %s\n' "idle CPU against hello" "$r" "$(verdict "$r" 0.5)"
  printf '%-30s varko %7s /min hello %7s /min [%7s]   target <= 60 per minute   %s\n' \
    "idle wake-ups of the tree" "${wake_min[varko]}" "${wake_min[hello]}" "${wake_min[hello-no-gpu]}" \
    "$(verdict "${wake_min[varko]}" 60)"
fi
if have "${rest_show_ms[varko]-}" "${start_ms[hello]-}"; then
  printf '%-30s varko %7s ms   hello launch %7.1f ms   target <= hello   %s\n' "shown after resting: drawn" \
    "${rest_show_ms[varko]}" "${start_ms[hello]}" "$(verdict "${rest_show_ms[varko]}" "${start_ms[hello]}")"
fi
if have "${show_frame[varko]-}"; then
  frame=${show_frame[varko]##* }
  [[ $frame =~ ^[0-9]+$ ]] || frame=999
  printf '%-30s varko %s   target: frame 1   %s\n' "shown within the rest delay" "${show_frame[varko]}" \
    "$(verdict "$frame" 1)"
fi
if have "${menu_frame[varko]-}"; then
  frame=${menu_frame[varko]##* }
  [[ $frame =~ ^[0-9]+$ ]] || frame=999
  printf '%-30s varko %s   target: frame 1   %s\n' "shown after resting via menu" "${menu_frame[varko]}" \
    "$(verdict "$frame" 1)"
fi
if have "$second"; then
  printf '%-30s varko %7s ms   target <= 1000 ms   %s\n' "second launch hands over" "$second" \
    "$(verdict "$second" 1000)"
fi
