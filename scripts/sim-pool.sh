# Sourced: starts one simulated module per COM port of the test pool, each with a control line on
# port + 20, inside the wine prefix's dosdevices, and one more that serves over TCP on a free
# loopback port (exported as VORLIX_SIM_SOCKET, socket://127.0.0.1:PORT) with its control line on
# COM33. Call sim_pool_stop to end them.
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
  local address_file=$WINEPREFIX/sim-socket-address
  rm -f "$address_file"
  "$sim" --listen 127.0.0.1:0 --control "$WINEPREFIX/dosdevices/com33" \
    </dev/null >"$address_file" 2>/dev/null &
  SIM_POOL_PIDS+=($!)
  for n in 5 6 7 12 13; do
    for _ in $(seq 50); do [[ -e $WINEPREFIX/dosdevices/com$((n + 20)) ]] && break; sleep 0.1; done
  done
  for _ in $(seq 50); do [[ -s $address_file ]] && break; sleep 0.1; done
  if [[ -s $address_file ]]; then
    export VORLIX_SIM_SOCKET="socket://$(head -n 1 "$address_file")"
  fi
}
sim_pool_stop() {
  local pid
  for pid in "${SIM_POOL_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${SIM_POOL_PIDS[@]}" 2>/dev/null || true
  SIM_POOL_PIDS=()
  unset VORLIX_SIM_SOCKET
}
