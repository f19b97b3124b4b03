# Sourced: a private, warmed-up wine prefix that never waits for a display.
# Usage: source scripts/wine-env.sh PREFIX_DIR
export WINEPREFIX=${1:?wine prefix folder}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
# Detached warm-up: without it the first wine process's server holds captured stderr open.
wine wineboot -i </dev/null >/dev/null 2>&1 || true
