#!/usr/bin/env bash
# Cross-builds a library for the x64 Windows build from Debian's own source package, once.
#
# Usage: scripts/build-mingw-from-source.sh PACKAGE DIR_GLOB MARKER CACHE_DIR [CMAKE_ARG...]
#   PACKAGE    the Debian source package (apt-get source PACKAGE)
#   DIR_GLOB   the folder it unpacks to, as a glob (mbedtls-2.28*)
#   MARKER     a file under the install folder that shows the build is done (lib/libfoo.a)
#   CACHE_DIR  where the source, the build and the install folder live
# Prints the install folder on its last line. Does nothing but print it when MARKER exists.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
package=$1 dir_glob=$2 marker=$3 cache=$4
shift 4
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
prefix=$cache/install

if [[ -f $prefix/$marker ]]; then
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

find_source() { find "$cache" -maxdepth 1 -type d -name "$dir_glob" | head -n 1; }
src_dir=$(find_source)
if [[ -z $src_dir ]]; then
  # apt-get verifies the package against the archive's signed index before unpacking it. The
  # newest version listed may not have reached the mirror yet: try them newest first.
  mapfile -t versions < <(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -Vr -u)
  for version in "${versions[@]}"; do
    if (cd "$cache" && apt-get source -qq "${sandbox[@]}" "$package=$version" >/dev/null 2>&1); then
      break
    fi
  done
  src_dir=$(find_source)
fi
if [[ -z $src_dir ]]; then
  echo "build-mingw-from-source: no $package source ($dir_glob) in $cache" >&2
  exit 1
fi

cmake -S "$src_dir" -B "$cache/build" \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
cmake --build "$cache/build" -j "$(nproc)" >/dev/null
cmake --install "$cache/build" >/dev/null
echo "$prefix"
