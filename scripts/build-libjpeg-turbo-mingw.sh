#!/usr/bin/env bash
# Cross-builds the static TurboJPEG library for the x64 Windows build of the simulator (its face
# module encodes JPEG pictures) from Debian's own source package, the release of the Linux
# libturbojpeg0-dev.
#
# Usage: scripts/build-libjpeg-turbo-mingw.sh [CACHE_DIR]
#   CACHE_DIR defaults to build/_deps/libjpeg-turbo-mingw under the repository (the default
#   VORLIX_TURBOJPEG_ROOT of the Windows build is its install folder).
# Prints the install folder on its last line. Does nothing but print it when already built.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# No SIMD: the assembler it needs is not worth a dependency for a simulator's test pictures.
exec bash "$here/build-mingw-from-source.sh" libjpeg-turbo 'libjpeg-turbo-[0-9]*' lib/libturbojpeg.a \
  "${1:-$here/../build/_deps/libjpeg-turbo-mingw}" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF
