#!/usr/bin/env bash
# Builds the library and the vorlix host, then runs `vorlix demo` on the built-in simulated module.
# Files go to ./vorlix-demo (or the folder given as the first argument).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-vorlix-demo}")
cd "$root"
bash scripts/deps.sh demo
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_TESTS=OFF -DVORLIX_BENCH=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target vorlix_cli -- --no-print-directory >/dev/null
build/demo/tools/vorlix/vorlix demo --out "$out"
