# shellcheck shell=bash
# Sourced by the scripts that run varko-devservice: the tests, the demo and the benchmarks.

# start_devservice BINARY LOG [ARGUMENTS...]: starts the dev service in the background with
# its output in LOG, sets devservice_pid, and sets service to its address once it has
# printed it. Returns 1, with the service stopped, when it ends first or has not printed
# it within 10 s; so a caller records devservice_pid for its clean-up only on success.
start_devservice() {
  local bin=$1 log=$2 i
  shift 2
  # The log exists before the service starts, so a first look cannot fail on a missing
  # file, nor read an earlier run's address.
  : >"$log"
  "$bin" "$@" >"$log" 2>&1 &
  devservice_pid=$!
  service=
  for ((i = 0; i < 100; i++)); do
    service=$(sed -n 's/^varko-devservice: \(http:[^ ]*\)$/\1/p' "$log")
    [[ -n $service ]] && return 0
    kill -0 "$devservice_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$devservice_pid" 2>/dev/null || true
  wait "$devservice_pid" 2>/dev/null || true
  return 1
}
