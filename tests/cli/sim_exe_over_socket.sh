#!/usr/bin/env bash
# vorlix-sim.exe under wine serves on a free loopback port; vorlix.exe checks the link and
# uploads a fingerprint image there.
# Usage: sim_exe_over_socket.sh VORLIX_SIM_EXE VORLIX_EXE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
address_file=$(mktemp)
image=$(mktemp -u).bmp
wine "$1" --listen 127.0.0.1:0 --once "finger place 3" </dev/null >"$address_file" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -f "$address_file" "$image"' EXIT
for _ in $(seq 100); do grep -q ':[0-9]' "$address_file" && break; sleep 0.1; done
address=$(head -n 1 "$address_file" | tr -d '\r')
[[ $address =~ ^127\.0\.0\.1:[0-9]+$ ]] || { echo "vorlix-sim.exe printed no address: $address"; exit 1; }
port=socket://$address
bash "$here/../../scripts/wine-run.sh" "$2" --port "$port" --baud 115200 info || exit 1
bash "$here/../../scripts/wine-run.sh" "$2" --port "$port" --baud 115200 capture --bmp "$image" ||
  exit 1
[[ $(stat -c %s "$image") -gt 70000 ]] || { echo "no 256 x 288 image written"; exit 1; }
