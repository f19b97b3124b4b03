# Sourced: starts one simulated module per COM port of the test pool, each with a control line on
# port + 20, inside the wine prefix's dosdevices. Call sim_pool_stop to end them.
# Usage: sim_pool_start SIM_BINARY
SIM_POOL_PIDS=()
sim_pool_start() {
  local sim=$1 n
  mkdir -p "$WINEPREFIX/dosdevices"
  for n in 5 6 7 12; do
    "$sim" --link "$WINEPREFIX/dosdevices/com$n" --control "$WINEPREFIX/dosdevices/com$((n + 20))" \
      </dev/null >/dev/null 2>&1 &
    SIM_POOL_PIDS+=($!)
  done
  for n in 5 6 7 12; do
    for _ in $(seq 50); do [[ -e $WINEPREFIX/dosdevices/com$((n + 20)) ]] && break; sleep 0.1; done
  done
}
sim_pool_stop() {
  local pid
  for pid in "${SIM_POOL_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${SIM_POOL_PIDS[@]}" 2>/dev/null || true
  SIM_POOL_PIDS=()
}
