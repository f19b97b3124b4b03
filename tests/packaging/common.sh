# Sourced by the packaging tests: named checks counted in $failures, the README's C example, and
# a host program run against a vorlix-sim on a pseudo-terminal.
failures=0
check() {  # description command...: prints ok or FAILED for the description
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failures=$((failures + 1)); fi
}

readme_c_example() {  # README: the C block of the section "Using the library", on standard output
  awk '/^## Using the library/{s=1} s&&/^```c$/{b=1;next} b&&/^```$/{exit} b' "${1:?README}"
}

# Usage: run_against_sim SIM PROGRAM [ARGS...]  (the port is put after PROGRAM's own name)
# Prints the program's output; fails unless it ends 0 and says the module is ready.
run_against_sim() {
  local sim=$1 program=$2
  shift 2
  local log port sim_pid output rc
  log=$(mktemp)
  "$sim" >"$log" 2>&1 </dev/null &
  sim_pid=$!
  for _ in $(seq 50); do
    port=$(grep -oE '/dev/pts/[0-9]+' "$log" | head -1)
    [[ -n $port ]] && break
    sleep 0.1
  done
  if [[ -z $port ]]; then
    echo "vorlix-sim printed no port:" >&2
    cat "$log" >&2
    kill "$sim_pid" 2>/dev/null
    rm -f "$log"
    return 1
  fi
  output=$("$program" "$port" "$@" 2>&1)
  rc=$?
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  rm -f "$log"
  echo "$output" | sed 's/^/    /'
  ((rc == 0)) && grep -q "module ready" <<<"$output"
}
