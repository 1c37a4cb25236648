#!/usr/bin/env bash
# package.sh [dir]: builds vup the way a packager does (Release, installed
# under /usr) and makes its Debian package with cpack. Prints the package's
# path, dir/vup_VERSION_ARCH.deb (dir defaults to build-package/), as the
# only line on standard output; the build's own output goes to standard
# error. VUP_WERROR=ON makes warnings errors, as the project's tests do; a
# packager's build leaves it off. Only what the package holds is built (no
# tests, no benchmarks), with Debian's hardening flags from dpkg-buildflags
# (all of them unless DEB_BUILD_MAINT_OPTIONS says otherwise).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-package}
"$top/scripts/setup.sh" >&2
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
# From the source tree, so that its path is the one mapped away in the debug information.
flag() { (cd "$top" && dpkg-buildflags --get "$1"); }
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="$(flag CPPFLAGS) $(flag CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" \
  -DVUP_SANITIZE= -DVUP_WERROR="${VUP_WERROR:-OFF}" >&2
cmake --build "$dir" >&2
rm -f "$dir"/vup_*.deb
(cd "$dir" && cpack -G DEB >&2)
packages=("$dir"/vup_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || { echo "package: cpack made no single vup_*.deb in $dir" >&2; exit 1; }
echo "${packages[0]}"
