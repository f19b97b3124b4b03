#!/usr/bin/env bash
# The Windows SDK archive: its file list; a DLL and host without debug information; the mingw
# import library linking examples/link_check.c, run under wine against a vorlix-sim behind a COM
# port; Vorlix.lib naming exactly the exports of Vorlix.def and accepted by lld-link (Microsoft's
# linker conventions, no C runtime) for a program that runs under wine.
# Usage: windows_sdk.sh ARCHIVE.zip VORLIX_SIM   (wine prefix: $WINEPREFIX, else build/wine-prefix)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
archive=$(realpath "${1:?archive}")
sim=$(realpath "${2:?vorlix-sim}")
source "$root/tests/packaging/common.sh"
if [[ -z ${WINEPREFIX:-} ]]; then
  source "$root/scripts/wine-env.sh" "$root/build/wine-prefix"
fi
work=$(mktemp -d)
sim_pid=
trap '[[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
name=$(basename "$archive" .zip)
unzip -q "$archive" -d "$work" || { echo "  FAILED: unzip $archive"; exit 1; }
sdk=$work/$name
[[ -d $sdk ]] || { echo "  FAILED: the archive has no top folder $name"; exit 1; }

file_list() {
  local expected actual
  expected=$(printf '%s\n' README.md bin/Vorlix.dll bin/vorlix.exe lib/libVorlix.dll.a lib/Vorlix.lib \
    lib/Vorlix.def examples/CMakeLists.txt examples/link_check.c docs/cli.md \
    $(cd "$root/include" && ls vorlix/*.h | sed 's|^|include/|') include/vorlix/version.h | sort -u)
  # The CMake package, the HTML reference and (where the build has it) vorlix-sim.exe come
  # along; everything else is listed above.
  actual=$(cd "$sdk" && find . -type f | sed 's|^\./||' |
    grep -v -E '^(lib/cmake/Vorlix/[^/]+\.cmake|docs/html/.*|bin/vorlix-sim\.exe)$' | sort)
  diff <(echo "$expected") <(echo "$actual") >&2 && [[ -f $sdk/docs/html/index.html ]] &&
    ls "$sdk"/lib/cmake/Vorlix/VorlixConfig.cmake >/dev/null
}
check "file list" file_list
stripped() {
  local f
  for f in "$sdk"/bin/*.dll "$sdk"/bin/*.exe; do
    if x86_64-w64-mingw32-objdump -h "$f" | grep -q '\.debug_'; then
      echo "    $f carries debug sections" >&2
      return 1
    fi
  done
  echo "    Vorlix.dll $(stat -c %s "$sdk/bin/Vorlix.dll") bytes, vorlix.exe $(stat -c %s "$sdk/bin/vorlix.exe") bytes"
}
check "the DLL and the programs carry no debug information" stripped

def_names() { sed -n '/^EXPORTS/,$p' "$sdk/lib/Vorlix.def" | sed 's/;.*//' | grep -oE '^[[:space:]]+[A-Za-z_][A-Za-z0-9_]*' | tr -d ' \t' | sort; }
msvc_members() {
  # Each export is an import member with its call name and its __imp_ pointer, nothing more.
  local symbols
  symbols=$(llvm-nm-14 "$sdk/lib/Vorlix.lib" 2>/dev/null | awk '$2 == "T" {print $3}')
  diff <(def_names) <(grep -v '^__imp_' <<<"$symbols" | sort) >&2 &&
    diff <(def_names | sed 's/^/__imp_/') <(grep '^__imp_' <<<"$symbols" | sort) >&2
}
check "Vorlix.lib holds exactly the exports of Vorlix.def" msvc_members

# A simulated module behind COM40 of the wine prefix.
mkdir -p "$WINEPREFIX/dosdevices"
rm -f "$WINEPREFIX/dosdevices/com40"
"$sim" --link "$WINEPREFIX/dosdevices/com40" </dev/null >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [[ -e $WINEPREFIX/dosdevices/com40 ]] && break; sleep 0.1; done

mingw_example() {
  mkdir -p "$work/mingw"
  x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Werror -I "$sdk/include" \
    -o "$work/mingw/link_check.exe" "$sdk/examples/link_check.c" -L "$sdk/lib" -lVorlix || return 1
  cp "$sdk/bin/Vorlix.dll" "$work/mingw/"
  local output
  output=$(bash "$root/scripts/wine-run.sh" "$work/mingw/link_check.exe" COM40 115200 2>&1)
  echo "$output" | tr -d '\r' | sed 's/^/    /'
  grep -q "module ready" <<<"$output"
}
check "link_check.c linked with mingw against lib/, run under wine on COM40" mingw_example
host() {
  local output
  output=$(cd "$sdk/bin" && bash "$root/scripts/wine-run.sh" ./vorlix.exe --port COM40 --baud 115200 info 2>&1)
  local rc=$?
  echo "$output" | tr -d '\r' | sed 's/^/    /'
  ((rc == 0))
}
check "the archive's vorlix.exe runs 'info' under wine on COM40" host
msvc_link() {
  mkdir -p "$work/msvc"
  cd "$work/msvc" || return 1
  printf 'LIBRARY kernel32\nEXPORTS\n    GetStdHandle\n    WriteFile\n    ExitProcess\n' >kernel32.def
  llvm-dlltool-14 -m i386:x86-64 -d kernel32.def -l kernel32.lib &&
    clang-14 --target=x86_64-pc-windows-msvc -ffreestanding -fno-builtin -O1 -Wall -Wextra -Werror \
      -I "$sdk/include" -c "$root/tests/packaging/msvc_import_check.c" -o check.obj &&
    lld-link-14 /nologo /nodefaultlib /entry:start /subsystem:console /out:check.exe check.obj \
      "$sdk/lib/Vorlix.lib" kernel32.lib || return 1
  cp "$sdk/bin/Vorlix.dll" .
  local output
  output=$(bash "$root/scripts/wine-run.sh" ./check.exe 2>&1)
  local rc=$?
  echo "$output" | tr -d '\r' | sed 's/^/    /'
  ((rc == 0))
}
check "lld-link links a program against Vorlix.lib alone; it runs under wine" msvc_link

((failures == 0))
