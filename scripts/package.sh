#!/usr/bin/env bash
# Makes the SDK's deliverables in build/packages/ (or the folder given as the first argument):
#   - the HTML API reference (scripts/docs.sh) as vorlix-<version>-html/, also inside the -dev
#     package and the archive,
#   - the Debian packages libvorlix1, libvorlix-dev, vorlix-tools and python3-vorlix (CPack, from
#     the Linux build tree build/linux, which it configures for /usr and builds when needed),
#   - the Windows SDK archive vorlix-<version>-win64.zip (a Release build of Vorlix.dll,
#     vorlix.exe and, where it builds, vorlix-sim.exe in build/win-release, stripped),
#   - the .NET package Vorlix.Net.<version>.nupkg (bindings/dotnet; the archive's DLL and the
#     Linux library as its native assets).
# The version is the CMake project's; nothing here names it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$(realpath -m "${1:-build/packages}")
jobs=$(nproc)
bash scripts/deps.sh >/dev/null
mkdir -p "$out"
rm -rf "$out"/*.deb "$out"/vorlix-*-win64.zip "$out"/vorlix-*-html "$out/cpack"

quiet() {  # runs a command, showing its output only when it fails
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

echo "== API reference"
docs=$root/build/docs
bash scripts/docs.sh "$docs"

echo "== Debian packages"
linux=build/linux
# Debian places: each package's documents in its own /usr/share/doc folder.
quiet cmake -S . -B "$linux" -DCMAKE_INSTALL_PREFIX=/usr -DVORLIX_DOCS_HTML="$docs/html" \
  -DCMAKE_INSTALL_DOCDIR=share/doc/vorlix-tools -DVORLIX_HTML_DESTINATION=share/doc/libvorlix-dev/html
quiet cmake --build "$linux" -j "$jobs" --target vorlix vorlix_cli vorlix-sim
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
# Only the four packages' components are built into packages; the rest of the tree is not.
quiet cpack --config "$linux/CPackConfig.cmake" -B "$out/cpack"
mv "$out"/cpack/*.deb "$out"/
rm -rf "$out/cpack"
ls "$out"/*.deb | sed 's|.*/|  |'
cp -r "$docs/html" "$out/vorlix-$version-html"
echo "  vorlix-$version-html/index.html"

echo "== Windows SDK archive"
win=build/win-release
quiet cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF -DVORLIX_BENCH=OFF -DVORLIX_DOCS_HTML="$docs/html"
# Without tests and benchmarks the default targets are what the archive ships.
quiet cmake --build "$win" -j "$jobs"
name=vorlix-$version-win64
stage=$(mktemp -d)
quiet cmake --install "$win" --strip --prefix "$stage/$name"
(cd "$stage" && quiet zip -qr -X "$out/$name.zip" "$name")
echo "  $name.zip"

echo "== .NET package"
# The assembly for .NET Standard 2.0 with the stripped DLL of the archive and the Linux library.
dotnet=$root/build/dotnet-package
quiet bash bindings/dotnet/build.sh "$linux" "$dotnet" --no-tests
rm -f "$out"/Vorlix.Net.*.nupkg
python3 bindings/dotnet/pack.py --version "$version" --assembly-dir "$dotnet" \
  --linux "$(realpath "$linux/src/libvorlix.so")" --windows "$stage/$name/bin/Vorlix.dll" --out "$out" |
  sed 's|.*/|  |'
rm -rf "$stage"

echo "packages in $out"
