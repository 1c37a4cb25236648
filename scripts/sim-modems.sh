# shellcheck shell=bash
# Sourced: . scripts/sim-modems.sh SIMULATOR DEMO-NAME
# Simulated modems for the demos, each a vup-modem-sim in the background
# behind a link to its pseudo-terminal, as a device link would be on a
# bench. The caller defines modem_options NAME DIR, which leaves the
# simulator's options for NAME in the array modem_args; it may read
# sim_status after stop_modems, and should run kill_modems at its exit.
sim_modems_program=$1
sim_modems_demo=$2
declare -A sim_pid sim_status

# start_modems DIR LINKS NAME...: one simulator per NAME, its output and
# errors in DIR/NAME.sim-out and .sim-err, behind the link LINKS/NAME.
start_modems() {
  local dir=$1 links=$2 name tries
  shift 2
  mkdir -p "$dir" "$links"
  for name in "$@"; do
    modem_args=()
    modem_options "$name" "$dir"
    "$sim_modems_program" "${modem_args[@]}" >"$dir/$name.sim-out" 2>"$dir/$name.sim-err" &
    sim_pid[$name]=$!
  done
  for name in "$@"; do
    tries=0
    until [ -s "$dir/$name.sim-out" ]; do
      tries=$((tries + 1))
      if [ $tries -gt 200 ]; then
        echo "$sim_modems_demo: the simulated modem $name gave no pseudo-terminal" >&2
        cat "$dir/$name.sim-err" >&2
        exit 1
      fi
      sleep 0.05
    done
    ln -sfn "$(head -n 1 "$dir/$name.sim-out")" "$links/$name"
  done
}

# kill_modems: asks every simulator still running to end.
kill_modems() {
  local pid
  for pid in "${sim_pid[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
}

# stop_modems: ends every simulator and leaves its exit status in sim_status.
stop_modems() {
  local name status
  kill_modems
  for name in "${!sim_pid[@]}"; do
    status=0
    wait "${sim_pid[$name]}" || status=$?
    # shellcheck disable=SC2034 # read by the caller
    sim_status[$name]=$status
    unset "sim_pid[$name]"
  done
}
