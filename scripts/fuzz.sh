#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build/fuzz and runs each for
# SECONDS (default 60), starting from its seed corpus in fuzz/corpus/<target>/ with its
# dictionary from fuzz/dict/. Prints the executions, coverage and time of each target; fails when
# a target finds a fault (its input is kept in build/fuzz/findings/<target>/).
#   scripts/fuzz.sh [--runs N] [--merge] [SECONDS] [TARGET...]
#   --runs N  stop a target after N executions (SECONDS stays the bound on its time)
#   --merge   afterwards, merge the inputs that add coverage into the checked-in seeds
# At most VORLIX_FUZZ_JOBS targets run at a time (default: half the cores, no more than 4: the
# machine is shared). VORLIX_FUZZ_TIMEOUT: seconds one input may take (default 25; a loaded
# machine that swaps may need more).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=0
merge=0
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    *) break ;;
  esac
done
seconds=${1:-60}
shift || true
dir=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_FUZZ=ON \
  -DVORLIX_TESTS=OFF -DVORLIX_BENCH=OFF >/dev/null || { echo "fuzz configure failed"; exit 1; }
targets=("$@")
((${#targets[@]})) || mapfile -t targets < "$dir/fuzz/targets.txt"
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/%/_fuzz}" -- --no-print-directory 2>&1 |
  grep -E 'error|warning:' ; ((PIPESTATUS[0] == 0)) || { echo "fuzz build failed"; exit 1; }

dictionary_of() {  # target: its dictionary file, or nothing
  case $1 in
    bmp_file) echo fuzz/dict/bmp.dict ;;
    frame_check | serial_read | exchange_reply | command_reply | flex_bulk) echo fuzz/dict/frame.dict ;;
  esac
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1
run_target() {  # target: runs it, then writes its report line to $dir/logs/<target>.result
  local t=$1 work=$dir/work/$1 findings=$dir/findings/$1 log=$dir/logs/$1.log dict
  mkdir -p "$work" "$findings" "$dir/logs"
  local options=(-max_total_time="$seconds" -print_final_stats=1 -timeout="${VORLIX_FUZZ_TIMEOUT:-25}"
    -artifact_prefix="$findings/")
  ((runs > 0)) && options+=(-runs="$runs")
  dict=$(dictionary_of "$t")
  [[ -n $dict ]] && options+=(-dict="$dict")
  # Each run grows a scratch corpus from the seeds; the checked-in seeds change only on --merge.
  local start=$SECONDS
  "$dir/fuzz/${t}_fuzz" "${options[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1
  local rc=$? took=$((SECONDS - start)) execs coverage
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  if ((rc == 0)); then
    printf '  %-16s %12s executions in %5ss, %-22s no findings\n' "$t" "${execs:-?}" "$took" \
      "${coverage:-cov: ?},"
  else
    printf '  %-16s FAILED after %s executions; see %s and %s\n' "$t" "${execs:-?}" "$log" "$findings"
    grep -E 'ERROR|invariant broken|SUMMARY' "$log" | head -5 | sed 's/^/    /'
  fi >"$dir/logs/$t.result"
  if ((rc == 0 && merge)); then
    local before after
    before=$(ls "fuzz/corpus/$t" | wc -l)
    "$dir/fuzz/${t}_fuzz" -merge=1 "fuzz/corpus/$t" "$work" >"$dir/logs/$t.merge.log" 2>&1 ||
      { echo "  $t: merge failed, see $dir/logs/$t.merge.log" >>"$dir/logs/$t.result"; return 1; }
    after=$(ls "fuzz/corpus/$t" | wc -l)
    echo "  $t: $((after - before)) inputs merged into fuzz/corpus/$t" >>"$dir/logs/$t.result"
  fi
  return $rc
}

cores=$(nproc)
default_jobs=$((cores / 2 > 0 ? cores / 2 : 1))
((default_jobs > 4)) && default_jobs=4
max_jobs=${VORLIX_FUZZ_JOBS:-$default_jobs}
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
