#!/usr/bin/env bash
# The project's test command: installs what it needs, builds Linux (plain and ASan+UBSan) and
# Windows (mingw-w64), runs every test, the Windows ones under wine against simulated modules.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh || exit 1
jobs=$(nproc)
results=()
failed_any=0

run_ctest() {  # name build_dir ctest-args...
  local name=$1 dir=$2
  shift 2
  local log
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$log" | grep -v -E '^\s+Start|Test +#[0-9]+: .*Passed' || true
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [[ -z $summary ]]; then
    results+=("$name: no result")
    failed_any=1
  else
    local total failed
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
    failed=$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$summary")
    results+=("$name: $((total - failed)) passed, $failed failed")
    ((failed == 0)) || failed_any=1
  fi
  rm -f "$log"
}

build() {  # dir cmake-args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_TESTS=ON "$@" >/dev/null &&
    cmake --build "$dir" -j "$jobs" -- --no-print-directory 2>&1 | grep -E 'error|warning:|Error' ; return "${PIPESTATUS[0]}"
}

echo "== Linux build"
build build/linux || { echo "Linux build failed"; exit 1; }
echo "== Linux tests"
VORLIX_REQUIRE_SIM=1 run_ctest linux build/linux -j "$jobs"

echo "== Linux build with AddressSanitizer and UndefinedBehaviorSanitizer"
build build/asan -DVORLIX_SANITIZE=ON -DVORLIX_BENCH=OFF || { echo "sanitizer build failed"; exit 1; }
echo "== Linux tests, sanitized"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest linux-sanitized build/asan -j "$jobs"

echo "== Windows build (mingw-w64)"
build build/win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" || { echo "Windows build failed"; exit 1; }
echo "== Windows tests under wine"
source scripts/wine-env.sh "$root/build/wine-prefix"
source scripts/sim-pool.sh
trap 'sim_pool_stop; wineserver -k 2>/dev/null || true' EXIT
sim_pool_start "$root/build/linux/sim/vorlix-sim"
VORLIX_REQUIRE_SIM=1 run_ctest windows build/win
sim_pool_stop

echo "== Benchmarks, smoke run (checks that they execute; no timing is judged)"
if bench/run --quick >build/bench-smoke.log 2>&1; then
  results+=("benchmarks smoke run: 1 passed, 0 failed")
else
  results+=("benchmarks smoke run: 0 passed, 1 failed (see build/bench-smoke.log)")
  failed_any=1
fi

echo
echo "== Summary"
passed=0 failed=0
for r in "${results[@]}"; do
  echo "  $r"
  if [[ $r =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
  fi
done
echo "$passed passed, $failed failed"
exit $failed_any
