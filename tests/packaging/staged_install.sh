#!/usr/bin/env bash
# Installs a Linux build tree into a staging prefix and builds examples/ against the installed
# files only, once through find_package(Vorlix) and once through pkg-config, then runs both
# against the installed vorlix-sim. Also: the SONAME, the package versions, and that the README's
# C example is examples/link_check.c.
# Usage: staged_install.sh BUILD_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:?build tree}")
source "$root/tests/packaging/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/prefix

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}
cmake --install "$build" --prefix "$stage" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
pc=$(find "$stage" -name vorlix.pc)
libdir=$(dirname "$(dirname "$pc")")

soname() { readelf -d "$libdir/libvorlix.so.$version" | grep -q "SONAME.*\[libvorlix.so.$major\]"; }
check "libvorlix.so.$version carries the SONAME libvorlix.so.$major" soname
links() { [[ $(readlink "$libdir/libvorlix.so") == "libvorlix.so.$major" &&
  $(readlink "$libdir/libvorlix.so.$major") == "libvorlix.so.$version" ]]; }
check "libvorlix.so -> libvorlix.so.$major -> libvorlix.so.$version" links
modversion() { [[ $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --modversion vorlix) == "$version" ]]; }
check "pkg-config --modversion vorlix is $version" modversion
header_version() { grep -q "#define VORLIX_VERSION_STRING \"$version\"" "$stage/include/vorlix/version.h"; }
check "vorlix/version.h says $version" header_version

readme_example() {  # the C block of the README's "Using the library" is the example file
  readme_c_example "$root/README.md" | diff -u "$root/examples/link_check.c" - >&2
}
check "the README's C example is examples/link_check.c" readme_example

# Through find_package: the examples' own CMake project, the staging prefix the only hint.
by_cmake() {
  cmake -S "$root/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    >"$work/cmake.log" 2>&1 && cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log" >&2; return 1; }
  ! grep -rq -- "$root/include" "$work/cmake/CMakeFiles" || { echo "the build tree's headers were used" >&2; return 1; }
  LD_LIBRARY_PATH=$libdir run_against_sim "$stage/bin/vorlix-sim" "$work/cmake/link_check"
}
check "find_package(Vorlix 1.0): link_check built and run against the installed vorlix-sim" by_cmake
too_new() {  # a request for the next major version must not be met by this one
  mkdir -p "$work/next"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(n C)\nfind_package(Vorlix %s REQUIRED)\n' \
    "$((major + 1)).0" >"$work/next/CMakeLists.txt"
  ! cmake -S "$work/next" -B "$work/next/build" -DCMAKE_PREFIX_PATH="$stage" >/dev/null 2>&1
}
check "find_package(Vorlix $((major + 1)).0) is not met by $version" too_new

by_pkg_config() {
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror -o "$work/link_check_pc" "$root/examples/link_check.c" \
    $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs vorlix) &&
    LD_LIBRARY_PATH=$libdir run_against_sim "$stage/bin/vorlix-sim" "$work/link_check_pc"
}
check "pkg-config vorlix: link_check built and run against the installed vorlix-sim" by_pkg_config

((failures == 0))
