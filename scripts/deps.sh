#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the Windows cross-build need.
# Installs only what is missing; safe to run again.
#   deps.sh        everything the test command needs
#   deps.sh demo   only what the Linux library, the host and the simulator need to build
set -euo pipefail

# The Linux build of the library, vorlix and vorlix-sim (scripts/demo.sh).
demo_packages=(
  cmake make g++ pkg-config
  libmbedtls-dev zlib1g-dev libcli11-dev libpng-dev libturbojpeg0-dev
)

packages=(
  "${demo_packages[@]}"
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev
  binutils-mingw-w64-x86-64
  python3 python3-pil python3-pytest python3-setuptools python3-pip
  libcli11-dev libpng-dev
  clang libclang-rt-14-dev valgrind
  libturbojpeg0-dev python3-pil
  python3-matplotlib
  doxygen lintian dpkg-dev zip unzip llvm-14 lld-14
  mono-devel mono-utils libnunit-cil-dev nunit-console
  tshark
  ser2net
  libcpp-httplib-dev chromium chromium-driver python3-selenium
)
[[ ${1:-} == demo ]] && packages=("${demo_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run (a second checkout's test command) may hold the lock: wait for it.
  apt_opts=(-o DPkg::Lock::Timeout=900)
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update -qq
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[[ ${1:-} == demo ]] && exit 0

# Mbed TLS for the Windows cross-build: Debian ships no mingw build, so its source package is
# cross-built once into build/_deps/mbedtls-mingw (the default VORLIX_MBEDTLS_ROOT).
bash "$(dirname "${BASH_SOURCE[0]}")/build-mbedtls-mingw.sh" >/dev/null
# libpng for the Windows host's PNG files, the same way (into build/_deps/libpng-mingw). Without
# it the Windows host writes BMP files only, so a failure here warns and goes on.
bash "$(dirname "${BASH_SOURCE[0]}")/build-libpng-mingw.sh" >/dev/null ||
  echo "deps: the mingw libpng could not be built; the Windows host will write no PNG files" >&2
# TurboJPEG for the Windows simulator's face module (vorlix-sim.exe, vorlix.exe --sim), the same
# way (into build/_deps/libjpeg-turbo-mingw). Without it neither is built for Windows.
bash "$(dirname "${BASH_SOURCE[0]}")/build-libjpeg-turbo-mingw.sh" >/dev/null ||
  echo "deps: the mingw TurboJPEG could not be built; no Windows simulator" >&2
# cpp-httplib as one header for the Windows host's console, the same way (build/_deps/httplib-mingw).
bash "$(dirname "${BASH_SOURCE[0]}")/build-httplib-mingw.sh" >/dev/null
