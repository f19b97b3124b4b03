#!/usr/bin/env bash
# vorlix.exe under wine runs the demo against a Linux vorlix-sim serving over TCP: the address is
# in VORLIX_SIM_SOCKET (set by scripts/sim-pool.sh), its control line on COM33.
# Usage: demo_over_socket.sh VORLIX_EXE OUT_DIR
set -uo pipefail
if [[ -z ${VORLIX_SIM_SOCKET:-} ]]; then
  echo "no VORLIX_SIM_SOCKET: the simulator pool is not running"
  [[ ${VORLIX_REQUIRE_SIM:-} == 1 ]] && exit 1
  exit 77
fi
exec bash "$(dirname "$0")/../../scripts/wine-run.sh" "$1" --port "$VORLIX_SIM_SOCKET" \
  --baud 115200 --sim-control 33 demo --out "$2"
