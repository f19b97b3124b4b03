#!/usr/bin/env bash
# Builds the library and the vorlix host, then runs `vorlix demo` on the built-in simulated module.
# Files go to ./vorlix-demo (or the folder given as the first argument).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-vorlix-demo}")
cd "$root"
bash scripts/deps.sh
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/linux -j "$(nproc)" --target vorlix_cli -- --no-print-directory >/dev/null
build/linux/tools/vorlix/vorlix demo --out "$out"
