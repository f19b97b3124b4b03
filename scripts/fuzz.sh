#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build/fuzz and runs each for
# SECONDS (default 60), starting from its seed corpus in fuzz/corpus/<target>/. Prints the
# executions each target reached; fails when a target finds a fault (its input is kept in
# build/fuzz/findings/<target>/).
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
dir=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_FUZZ=ON \
  -DVORLIX_TESTS=OFF -DVORLIX_BENCH=OFF >/dev/null || { echo "fuzz configure failed"; exit 1; }
targets=("$@")
((${#targets[@]})) || mapfile -t targets < "$dir/fuzz/targets.txt"
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/%/_fuzz}" -- --no-print-directory 2>&1 |
  grep -E 'error|warning:' ; ((PIPESTATUS[0] == 0)) || { echo "fuzz build failed"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1
run_target() {  # target: runs it, then writes its report line to $dir/logs/<target>.result
  local t=$1 work=$dir/work/$1 findings=$dir/findings/$1 log=$dir/logs/$1.log
  mkdir -p "$work" "$findings" "$dir/logs"
  # Each run grows a scratch corpus from the seeds; the checked-in seeds stay as they are.
  "$dir/fuzz/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 \
    -artifact_prefix="$findings/" "$work" "fuzz/corpus/$t" >"$log" 2>&1
  local rc=$? execs
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  if ((rc == 0)); then
    printf '  %-16s %12s executions in %ss, no findings\n' "$t" "${execs:-?}" "$seconds"
  else
    printf '  %-16s FAILED after %s executions; see %s and %s\n' "$t" "${execs:-?}" "$log" "$findings"
    grep -E 'ERROR|invariant broken|SUMMARY' "$log" | head -5 | sed 's/^/    /'
  fi >"$dir/logs/$t.result"
  return $rc
}

# Targets run side by side (each on one core), at most VORLIX_FUZZ_JOBS at a time.
max_jobs=${VORLIX_FUZZ_JOBS:-$(($(nproc) / 2 > 0 ? $(nproc) / 2 : 1))}
failed=0
running=0
for t in "${targets[@]}"; do
  if ((running >= max_jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
for t in "${targets[@]}"; do cat "$dir/logs/$t.result"; done
exit $failed
