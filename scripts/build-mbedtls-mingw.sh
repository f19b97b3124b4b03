#!/usr/bin/env bash
# Cross-builds the static Mbed TLS libraries for the x64 Windows build from Debian's own source
# package (the same 2.28 release as the Linux libmbedtls-dev).
#
# Usage: scripts/build-mbedtls-mingw.sh [CACHE_DIR]
#   CACHE_DIR defaults to build/_deps/mbedtls-mingw under the repository.
# Prints the install folder on its last line; pass it to CMake as -DVORLIX_MBEDTLS_ROOT=<folder>.
# Does nothing but print that folder when the libraries are already built.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec bash "$here/build-mingw-from-source.sh" mbedtls 'mbedtls-2.28*' lib/libmbedcrypto.a \
  "${1:-$here/../build/_deps/mbedtls-mingw}" \
  -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF \
  -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF
