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
    local total failed skipped disabled
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
    failed=$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$summary")
    # ctest counts a skipped test among the passed ones (a disabled one in neither); it lists both
    # under "did not run".
    skipped=$(grep -cE '^\s*[0-9]+ - .* \(Skipped\)\s*$' "$log")
    disabled=$(grep -cE '^\s*[0-9]+ - .* \(Disabled\)\s*$' "$log")
    results+=("$name: $((total - failed - skipped)) passed, $failed failed, $((skipped + disabled)) skipped")
    ((failed == 0)) || failed_any=1
  fi
  rm -f "$log"
}

run_pytest() {  # build_dir: installs python/ into a scratch folder and runs its tests there
  local dir=$root/$1 target log
  target=$(mktemp -d)
  log=$(mktemp)
  if ! /usr/bin/python3 -m pip install -q --no-build-isolation --no-deps --no-index \
      --target "$target" ./python >"$log" 2>&1; then
    cat "$log"
    results+=("python: install failed")
    failed_any=1
  else
    rm -rf python/build python/*.egg-info
    PYTHONPATH=$target VORLIX_LIBRARY=$dir/src/libvorlix.so VORLIX_SIM=$dir/sim/vorlix-sim \
      /usr/bin/python3 -m pytest -p no:cacheprovider -q python/tests 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]} summary passed failed skipped
    # pytest's last line: "3 passed in 1.2s", "1 failed, 2 passed, 1 error in ...", "no tests ran".
    summary=$(tail -1 "$log")
    passed=$(grep -oE '[0-9]+ passed' <<<"$summary" | awk '{s += $1} END {print s + 0}')
    failed=$(grep -oE '[0-9]+ (failed|errors?)' <<<"$summary" | awk '{s += $1} END {print s + 0}')
    skipped=$(grep -oE '[0-9]+ skipped' <<<"$summary" | awk '{s += $1} END {print s + 0}')
    if ((rc == 5)); then
      results+=("python: no tests ran")
      failed_any=1
    elif ((rc != 0)); then
      ((failed > 0)) || failed=1
      results+=("python: $passed passed, $failed failed, $skipped skipped")
      failed_any=1
    else
      results+=("python: $passed passed, 0 failed, $skipped skipped")
    fi
  fi
  rm -rf "$target" "$log"
}

run_dotnet() {  # build_dir: the .NET binding built with Mono and its NUnit tests against that tree
  local log
  log=$(mktemp)
  bash bindings/dotnet/build.sh "$root/$1" "$root/$1/dotnet" >"$log" 2>&1
  local rc=$? summary run errors failures skipped
  summary=$(grep -E '^Tests run: [0-9]+' "$log" | tail -1)
  if [[ -z $summary ]]; then
    cat "$log"
    results+=("dotnet: no result")
    failed_any=1
  else
    grep -E '^\*\*\*\*\*|Tests run|Not run|^[0-9]+\) ' "$log" | grep -v '^\*\*\*\*\*' || true
    run=$(sed -E 's/^Tests run: ([0-9]+).*/\1/' <<<"$summary")
    errors=$(sed -E 's/.*Errors: ([0-9]+).*/\1/' <<<"$summary")
    failures=$(sed -E 's/.*Failures: ([0-9]+).*/\1/' <<<"$summary")
    skipped=$(grep -E '^ *Not run:' "$log" | sed -E 's/.*Ignored: ([0-9]+), Skipped: ([0-9]+).*/\1 \2/' |
      awk '{print $1 + $2}')
    ((rc == 0)) || ((errors + failures > 0)) || failures=1
    results+=("dotnet: $((run - errors - failures)) passed, $((errors + failures)) failed, ${skipped:-0} skipped")
    ((rc == 0 && errors + failures == 0)) || { sed -n '/^Errors and Failures/,$p' "$log"; failed_any=1; }
  fi
  rm -f "$log"
}

build() {  # dir cmake-args... (builds everything, or only the targets in $targets when set)
  local dir=$1
  shift
  local only=()
  [[ -n ${targets:-} ]] && read -ra only <<<"--target $targets"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_TESTS=ON "$@" >/dev/null &&
    cmake --build "$dir" -j "$jobs" "${only[@]}" -- --no-print-directory 2>&1 | grep -E 'error|warning:|Error' ; return "${PIPESTATUS[0]}"
}

echo "== Linux build"
build build/linux || { echo "Linux build failed"; exit 1; }
echo "== Linux tests"
VORLIX_REQUIRE_SIM=1 run_ctest linux build/linux -j "$jobs"

echo "== Python package: install without an index, then its tests against the simulator"
run_pytest build/linux

echo "== .NET binding: built with Mono, its tests against the simulator"
run_dotnet build/linux

echo "== Linux build with AddressSanitizer and UndefinedBehaviorSanitizer"
build build/asan -DVORLIX_SANITIZE=ON -DVORLIX_BENCH=OFF || { echo "sanitizer build failed"; exit 1; }
echo "== Linux tests, sanitized"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest linux-sanitized build/asan -j "$jobs"

echo "== Threaded tests under ThreadSanitizer (only the targets they need)"
targets="thread_safety_test flexcom_sim_test" build build/tsan -DVORLIX_TSAN=ON -DVORLIX_BENCH=OFF ||
  { echo "ThreadSanitizer build failed"; exit 1; }
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 VORLIX_REQUIRE_SIM=1 \
  run_ctest linux-tsan build/tsan -j "$jobs" -R '^(Serialised|FlexComSim)\.'

run_step() {  # name command...: one result line for a step that passes or fails as a whole
  local name=$1
  shift
  if "$@"; then
    results+=("$name: 1 passed, 0 failed")
  else
    results+=("$name: 0 passed, 1 failed")
    failed_any=1
  fi
}

valgrind_fault_suite() {
  local log=build/linux/valgrind-fault-suite.log
  valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --log-file="$log" build/linux/tests/fault_injection_test --gtest_brief=1 ||
    { grep -v -E 'unhandled ioctl|spurious value|README_MISSING' "$log"; return 1; }
}

echo "== Fault-injection suite under valgrind"
run_step valgrind-fault-suite valgrind_fault_suite

fuzz_seconds=${VORLIX_FUZZ_SECONDS:-20}
echo "== Fuzz smoke run (${fuzz_seconds} s per target)"
run_step fuzz-smoke bash scripts/fuzz.sh "$fuzz_seconds"

echo "== Windows build (mingw-w64)"
build build/win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" || { echo "Windows build failed"; exit 1; }
echo "== Windows tests under wine"
source scripts/wine-env.sh "$root/build/wine-prefix"
source scripts/sim-pool.sh
trap 'sim_pool_stop; wineserver -k 2>/dev/null || true' EXIT
sim_pool_start "$root/build/linux/sim/vorlix-sim"
restart_log=$root/build/win/wine-restarts.log
rm -f "$restart_log"
VORLIX_WINE_RESTART_LOG=$restart_log VORLIX_REQUIRE_SIM=1 run_ctest windows build/win
if [[ -s $restart_log ]]; then
  echo "Programs that wine failed to start and that were started again:"
  sed 's/^/  /' "$restart_log"
fi
sim_pool_stop

packaging_suite() {  # scripts/package.sh, then the install tests of tests/packaging/ on its output
  local out=$root/build/packages version name
  if ! bash scripts/package.sh "$out" >build/package.log 2>&1; then
    cat build/package.log
    results+=("packaging: 0 passed, 1 failed (see build/package.log)")
    failed_any=1
    return
  fi
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
  for name in staged_install debian_packages windows_sdk; do
    local log passed failed rc
    log=$(mktemp)
    case $name in
      staged_install) bash tests/packaging/staged_install.sh build/linux ;;
      debian_packages) bash tests/packaging/debian_packages.sh "$out" "$version" ;;
      windows_sdk) bash tests/packaging/windows_sdk.sh "$out/vorlix-$version-win64.zip" build/linux/sim/vorlix-sim ;;
    esac >"$log" 2>&1
    rc=$?
    cat "$log"
    passed=$(grep -c '^  ok: ' "$log")
    failed=$(grep -c '^  FAILED: ' "$log")
    ((rc == 0 || failed > 0)) || failed=1
    ((failed == 0)) || failed_any=1
    results+=("packaging $name: $passed passed, $failed failed")
    rm -f "$log"
  done
}
echo "== Packages: Debian, the Windows SDK archive, the API reference, and their install tests"
packaging_suite

echo "== Benchmarks, smoke run (checks that they execute; no timing is judged)"
if bench/run --quick >build/bench-smoke.log 2>&1; then
  results+=("benchmarks smoke run: 1 passed, 0 failed")
else
  results+=("benchmarks smoke run: 0 passed, 1 failed (see build/bench-smoke.log)")
  failed_any=1
fi

echo "== Soak with faults, quick run (every result checked against its fault; resources at the end)"
run_step soak-quick bench/soak --quick

echo
echo "== Summary"
passed=0 failed=0 skipped=0
for r in "${results[@]}"; do
  echo "  $r"
  if [[ $r =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
  fi
  if [[ $r =~ ([0-9]+)\ skipped ]]; then skipped=$((skipped + BASH_REMATCH[1])); fi
done
if ((skipped)); then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
exit $failed_any
