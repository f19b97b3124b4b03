#!/usr/bin/env bash
# Cross-builds the static libpng for the x64 Windows build of the vorlix host from Debian's own
# source package (the release of the Linux libpng-dev), against the mingw zlib
# (libz-mingw-w64-dev).
#
# Usage: scripts/build-libpng-mingw.sh [CACHE_DIR]
#   CACHE_DIR defaults to build/_deps/libpng-mingw under the repository (the default
#   VORLIX_LIBPNG_ROOT of the Windows build is its install folder).
# Prints the install folder on its last line. Does nothing but print it when already built.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mingw=/usr/x86_64-w64-mingw32
exec bash "$here/build-mingw-from-source.sh" libpng1.6 'libpng1.6-1.6*' lib/libpng16.a \
  "${1:-$here/../build/_deps/libpng-mingw}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY="$mingw/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw/include"
