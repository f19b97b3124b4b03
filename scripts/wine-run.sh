#!/usr/bin/env bash
# Runs one Windows program under wine for ctest (the toolchain's emulator).
# Every program we run under it writes to standard output, so a run that ends non-zero with no
# output at all never reached the program: wine itself failed to start it, which happens now and
# then on a loaded machine. That start is tried again (up to three times in all) and noted in
# $VORLIX_WINE_RESTART_LOG when set; a program that ran keeps its own result and output.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  wine "$@" | tee "$out"
  rc=${PIPESTATUS[0]}
  if ((rc == 0)) || [[ -s $out ]]; then break; fi
  if [[ -n ${VORLIX_WINE_RESTART_LOG:-} ]]; then
    echo "$(date -u +%FT%TZ) start $attempt of $* ended $rc with no output" >>"$VORLIX_WINE_RESTART_LOG"
  fi
done
exit "$rc"
