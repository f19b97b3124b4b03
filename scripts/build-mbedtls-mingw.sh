#!/usr/bin/env bash
# Cross-builds the static Mbed TLS libraries for the x64 Windows build from Debian's own source
# package (the same 2.28 release as the Linux libmbedtls-dev).
#
# Usage: scripts/build-mbedtls-mingw.sh [CACHE_DIR]
#   CACHE_DIR defaults to build/_deps/mbedtls-mingw under the repository.
# Prints the install folder on its last line; pass it to CMake as -DVORLIX_MBEDTLS_ROOT=<folder>.
# Does nothing but print that folder when the libraries are already built.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${1:-$repo/build/_deps/mbedtls-mingw}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
prefix=$cache/install

if [[ -f $prefix/lib/libmbedcrypto.a && -f $prefix/include/mbedtls/aes.h ]]; then
  echo "$prefix"
  exit 0
fi

sudo_cmd=()
sandbox=()
# As root, apt's download user cannot write into the cache folder: fetch as root, quietly.
if [[ $(id -u) -eq 0 ]]; then sandbox=(-o APT::Sandbox::User=root); else sudo_cmd=(sudo); fi

# Source packages come from the same Debian archive as the binary ones: derive the deb-src entry
# from the existing entry instead of naming a host.
src_list=/etc/apt/sources.list.d/debian-src.sources
if [[ ! -f $src_list ]]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
fi
# apt-get source needs dpkg-source to unpack.
if ! command -v dpkg-source >/dev/null; then
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
fi

src_dir=$(find "$cache" -maxdepth 1 -type d -name 'mbedtls-2.28*' | head -n 1)
if [[ -z $src_dir ]]; then
  # apt-get verifies the package against the archive's signed index before unpacking it.
  (cd "$cache" && apt-get source -qq "${sandbox[@]}" mbedtls >/dev/null)
  src_dir=$(find "$cache" -maxdepth 1 -type d -name 'mbedtls-2.28*' | head -n 1)
fi
if [[ -z $src_dir ]]; then
  echo "build-mbedtls-mingw: no mbedtls 2.28 source in $cache" >&2
  exit 1
fi

cmake -S "$src_dir" -B "$cache/build" \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF \
  -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF >/dev/null
cmake --build "$cache/build" -j "$(nproc)" >/dev/null
cmake --install "$cache/build" >/dev/null
echo "$prefix"
