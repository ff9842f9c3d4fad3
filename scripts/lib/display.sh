# A virtual X display and a D-Bus session bus for machines without a desktop: used by
# ./scripts/run on a headless machine and by the test sandbox. Sourced, not run.

# Waits (at most 5 s) for a daemon to write its address to FILE; on failure shows its LOG.
await_address() {
  local file=$1 name=$2 log=$3
  for _ in $(seq 100); do [[ -s $file ]] && return 0; sleep 0.05; done
  echo "$name did not start:" >&2
  cat "$log" >&2
  return 1
}

# Starts Xvfb with one screen of SIZE (e.g. 1280x820x24), keeping its files in STATE_DIR, and
# exports DISPLAY. Its PID is in XVFB_PID. -noreset: by default the server resets when its last
# client leaves, and a client connecting meanwhile is refused ("Failed to open the display").
start_virtual_display() {
  local state=$1 size=$2
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset \
    3>"$state/display" 2>"$state/xvfb.log" &
  XVFB_PID=$!
  await_address "$state/display" Xvfb "$state/xvfb.log" || return 1
  export DISPLAY=":$(cat "$state/display")"
}

# Starts a private session bus, keeping its files in STATE_DIR, and exports
# DBUS_SESSION_BUS_ADDRESS. Its PID is in BUS_PID. With CONFIG, that configuration file instead of
# the standard session one.
start_session_bus() {
  local state=$1 config=${2:-}
  local kind=(--session)
  [[ -n $config ]] && kind=(--config-file="$config")
  dbus-daemon "${kind[@]}" --nofork --print-address=3 3>"$state/bus" 2>"$state/dbus.log" &
  BUS_PID=$!
  await_address "$state/bus" dbus-daemon "$state/dbus.log" || return 1
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$state/bus")
  export DBUS_SESSION_BUS_ADDRESS
}
