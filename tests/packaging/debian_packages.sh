#!/usr/bin/env bash
# The Debian packages: each package's file list, lintian without errors, then installed on this
# machine (their dependencies from the archive through apt), used from the installed files only
# (vorlix --sim demo, the README's C example built with pkg-config and run against vorlix-sim,
# the Python package), and purged again, leaving none of their files.
# Usage: debian_packages.sh PACKAGES_DIR VERSION
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(realpath "${1:?folder of the .deb files}")
version=${2:?version}
source "$root/tests/packaging/common.sh"
packages=(libvorlix1 libvorlix-dev vorlix-tools python3-vorlix)
work=$(mktemp -d)
debs=()
for p in "${packages[@]}"; do
  deb=$(ls "$dir/${p}_${version}_"*.deb 2>/dev/null)
  [[ -f $deb ]] || { echo "  FAILED: no package $p $version in $dir"; exit 1; }
  debs+=("$deb")
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# Every file of a package must match one of its patterns, and every pattern must match a file.
declare -A allowed=(
  [libvorlix1]="usr/lib/$multiarch/libvorlix.so.1 usr/lib/$multiarch/libvorlix.so.$version"
  [libvorlix-dev]="usr/include/vorlix/*.h usr/lib/$multiarch/libvorlix.so usr/lib/$multiarch/pkgconfig/vorlix.pc
    usr/lib/$multiarch/cmake/Vorlix/*.cmake usr/share/doc/libvorlix-dev/html/*"
  [vorlix-tools]="usr/bin/vorlix usr/bin/vorlix-sim usr/lib/udev/rules.d/60-vorlix-usb-disk.rules
    usr/share/doc/vorlix-tools/*.md"
  [python3-vorlix]="usr/lib/python3/dist-packages/vorlix/*.py usr/lib/python3/dist-packages/vorlix/py.typed
    usr/lib/python3/dist-packages/vorlix-$version.egg-info/*"
)
file_list() {  # package deb
  local package=$1 deb=$2 file pattern matched bad=0
  local -a patterns
  read -ra patterns < <(tr '\n' ' ' <<<"${allowed[$package]} usr/share/doc/$package/copyright usr/share/doc/$package/changelog.gz")
  local -A used=()
  while read -r file; do
    matched=0
    for pattern in "${patterns[@]}"; do
      # shellcheck disable=SC2053
      if [[ $file == $pattern ]]; then matched=1; used[$pattern]=1; fi
    done
    ((matched)) || { echo "    $package: unexpected $file" >&2; bad=1; }
  done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||')
  for pattern in "${patterns[@]}"; do
    [[ -n ${used[$pattern]:-} ]] || { echo "    $package: nothing matches $pattern" >&2; bad=1; }
  done
  ((bad == 0))
}
for i in "${!packages[@]}"; do
  check "${packages[i]}: file list" file_list "${packages[i]}" "${debs[i]}"
done
lintian_clean() {
  lintian --no-tag-display-limit "${debs[@]}" >"$work/lintian.log" 2>&1
  grep -E '^(W|I):' "$work/lintian.log" | sed 's/^/    lintian: /'
  ! grep -E '^E:' "$work/lintian.log" >&2
}
check "lintian reports no errors" lintian_clean

# One installation at a time on this machine (another checkout may run the same test).
exec 9>/tmp/vorlix-debian-packages-test.lock
flock 9
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
purge() {
  "${sudo_cmd[@]}" dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1
}
trap 'purge; rm -rf "$work"' EXIT

install_all() {
  local deps missing=() d
  # The dependencies that are not among these packages, from the archive.
  deps=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends; echo; done | tr ',' '\n' |
    sed -E 's/\(.*\)//; s/\|.*//; s/ //g' | grep -v -x -F -f <(printf '%s\n' "${packages[@]}") | sort -u)
  for d in $deps; do
    [[ $(dpkg-query -W -f='${Status}' "$d" 2>/dev/null) == "install ok installed" ]] || missing+=("$d")
  done
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
      --no-install-recommends "${missing[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; return 1; }
  fi
  "${sudo_cmd[@]}" dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; return 1; }
}
check "dpkg -i of the four packages" install_all

clean_env=(env -u LD_LIBRARY_PATH -u PYTHONPATH -u VORLIX_LIBRARY -u VORLIX_SIM PATH=/usr/bin:/bin)
demo() { (cd "$work" && "${clean_env[@]}" /usr/bin/vorlix --sim demo --out "$work/demo" >"$work/demo.log" 2>&1) ||
  { cat "$work/demo.log" >&2; return 1; }; }
check "vorlix --sim demo from /usr/bin" demo
host_version() { "${clean_env[@]}" /usr/bin/vorlix --version | grep -q "^vorlix $version\b"; }
check "vorlix --version says $version" host_version
readme_example() {
  readme_c_example "$root/README.md" >"$work/example.c"
  # shellcheck disable=SC2046
  "${clean_env[@]}" cc -std=c11 -Wall -Wextra -Werror -o "$work/example" "$work/example.c" \
    $("${clean_env[@]}" pkg-config --cflags --libs vorlix) || return 1
  ldd "$work/example" | grep -qE "libvorlix.so.1 => (/usr)?/lib/$multiarch/libvorlix.so.1 " || return 1
  (unset LD_LIBRARY_PATH && run_against_sim /usr/bin/vorlix-sim "$work/example")
}
check "the README's C example, built with pkg-config, against /usr/bin/vorlix-sim" readme_example
python_package() {
  (cd "$work" && "${clean_env[@]}" /usr/bin/python3 -c "
import vorlix
assert vorlix.__version__ == '$version', vorlix.__version__
assert vorlix.__file__.startswith('/usr/lib/python3/dist-packages/'), vorlix.__file__
library = vorlix.load_library()
assert vorlix.lib.GetCRC16((vorlix._lib.ctypes.c_uint8 * 9).from_buffer_copy(b'123456789'), 9) == 0x31C3
print('    python3-vorlix', vorlix.__version__, 'loaded', library.path)
")
}
check "python3-vorlix imports and reaches the installed library" python_package
group() { getent group vorlix >/dev/null; }
check "vorlix-tools made the group vorlix" group

purged() {
  purge || { cat "$work/purge.log" >&2; return 1; }
  local left=0 deb file
  for deb in "${debs[@]}"; do
    while read -r file; do
      [[ -e /$file || -L /$file ]] && { echo "    left behind: /$file" >&2; left=1; }
    done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||')
  done
  ((left == 0)) && ! dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -q "install ok"
}
check "dpkg --purge removes every file of the four packages" purged

((failures == 0))
