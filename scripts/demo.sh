#!/usr/bin/env bash
# Builds the library, starts the simulated module on a pseudo-terminal and runs the demo host on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/linux -j "$(nproc)" --target vorlix-sim link_check -- --no-print-directory >/dev/null
out=$(mktemp)
build/linux/sim/vorlix-sim >"$out" </dev/null &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 50); do [[ -s $out ]] && break; sleep 0.1; done
port=$(head -n 1 "$out")
echo "simulated module on $port"
build/linux/examples/link_check "$port"
