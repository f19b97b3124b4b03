#!/usr/bin/env bash
# The header-only cpp-httplib for the Windows build of the vorlix host, from Debian's own source
# package (the release of the Linux libcpp-httplib-dev, which Debian ships split into a shared
# library). Without TLS, compression or brotli: the console serves plain HTTP on loopback.
#
# Usage: scripts/build-httplib-mingw.sh [CACHE_DIR]
#   CACHE_DIR defaults to build/_deps/httplib-mingw under the repository (the default
#   VORLIX_HTTPLIB_ROOT of the Windows build is its install folder).
# Prints the install folder on its last line. Does nothing but print it when already there.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec bash "$here/build-mingw-from-source.sh" cpp-httplib 'cpp-httplib-0*' include/httplib.h \
  "${1:-$here/../build/_deps/httplib-mingw}" \
  -DHTTPLIB_COMPILE=OFF -DHTTPLIB_REQUIRE_OPENSSL=OFF -DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF \
  -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF
