#!/usr/bin/env bash
# Usage: check_exports.sh so|dll DEF_FILE BINARY
# Passes when BINARY exports exactly the names listed in DEF_FILE.
set -euo pipefail
kind=$1 def=$2 binary=$3
expected=$(sed -n '/^EXPORTS/,$p' "$def" | sed -e 's/;.*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' \
  | grep -v -e '^EXPORTS$' -e '^$' | sort)
case $kind in
  so)  actual=$(nm -D --defined-only "$binary" | awk '{print $3}' | grep -v '^$' | sort) ;;
  dll) actual=$(x86_64-w64-mingw32-objdump -p "$binary" \
          | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
          | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort) ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
if [ "$expected" != "$actual" ]; then
  echo "export list of $binary differs from $def:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(echo "$expected" | wc -l) exports match $def"
