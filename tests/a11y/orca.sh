#!/usr/bin/env bash
# Orca itself, reading the board: a short key script, and what Orca speaks read back from
# its debug log (Orca 43 writes "SPEECH OUTPUT: '...'" for every utterance). Speech goes to
# speech-dispatcher's dummy module on ALSA's null device, so nothing is heard and no sound
# server is needed.
#
# Run by run.sh inside its session (case "orca"), with varko showing the seeded board and
# holding the keyboard; VT_SERVICE, VT_KEY, VT_WINDOW and VT_WORK come from there. The
# spoken lines land in $VT_WORK/spoken.txt. It checks that they include the newly waiting
# agent, the view switch, a file row's contents and the pause's outcome.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log=$VT_WORK/orca-debug.log
spoken=$VT_WORK/spoken.txt

say_fail() {
  echo "FAIL [orca]: $*" >&2
  [[ -f $spoken ]] && { echo "--- spoken" >&2; cat "$spoken" >&2; }
  exit 1
}

# speech-dispatcher with the dummy output module only.
sd=$VT_WORK/speechd
mkdir -p "$sd"
cat >"$sd/speechd.conf" <<EOF
LogLevel 3
LogDir "$VT_WORK/speechd"
AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
AudioOutputMethod "alsa"
AudioALSADevice "null"
EOF
speech-dispatcher -C "$sd" -s -t 0 >"$VT_WORK/speechd.out" 2>&1 &
speechd=$!
# Orca ends on SIGINT, writing the rest of its log; one that does not within 5 s is killed.
stop_orca() {
  [[ -n ${orca:-} ]] || return 0
  kill -INT "$orca" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$orca" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$orca" 2>/dev/null || true
  wait "$orca" 2>/dev/null || true
  orca=
}
stop_all() {
  stop_orca
  kill "$speechd" 2>/dev/null || true
  wait "$speechd" 2>/dev/null || true
}
trap stop_all EXIT

orca --replace --debug-file="$log" >"$VT_WORK/orca.out" 2>&1 &
orca=$!

# Orca is ready once it is on the accessibility bus; the key script runs from there.
keys_status=0
/usr/bin/python3 "$here/orca_keys.py" || keys_status=$?
stop_orca
sed -n "s/^[0-9:.]* - SPEECH OUTPUT: '\(.*\)' *{.*$/\1/p; s/^[0-9:.]* - SPEECH OUTPUT: '\(.*\)'$/\1/p" "$log" >"$spoken"
grep -q . "$spoken" || say_fail "Orca said nothing"
((keys_status == 0)) || say_fail "the key script failed"

expect() {
  grep -qiE "$1" "$spoken" || say_fail "Orca never said $2"
}
expect 'quiet-heron is waiting for you' "the newly waiting agent"
expect 'Files.*page tab|page tab.*Files' "the view switch to Files"
expect 'cart\.go.*cart-fix' "a file row's contents"
expect 'Notifications paused until' "the pause's outcome"
echo "[orca] spoken lines: $(wc -l <"$spoken")"
