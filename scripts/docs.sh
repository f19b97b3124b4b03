#!/usr/bin/env bash
# Builds the HTML API reference of the public headers with Doxygen (Debian doxygen) into
# build/docs/html (or <folder>/html), every Doxygen warning an error, then checks that every
# export of src/vorlix.def is documented.
# Usage: scripts/docs.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/docs}")
command -v doxygen >/dev/null || { echo "docs: doxygen is missing (scripts/deps.sh installs it)" >&2; exit 1; }
version=$(sed -nE 's/^project\(Vorlix VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
rm -rf "$out"
mkdir -p "$out"
if ! VORLIX_ROOT=$root VORLIX_DOCS_OUT=$out VORLIX_VERSION=$version doxygen "$root/docs/Doxyfile" >/dev/null ||
  [[ -s $out/warnings.log ]]; then
  echo "docs: Doxygen reported problems:" >&2
  cat "$out/warnings.log" >&2
  exit 1
fi
/usr/bin/python3 "$root/scripts/check_api_docs.py" "$root/src/vorlix.def" "$out/xml"
echo "reference: $out/html/index.html"
