#!/usr/bin/env bash
# package.sh [dir]: builds vup the way a packager does (Release, installed
# under /usr) and makes its Debian package with cpack. Prints the package's
# path, dir/vup_VERSION_ARCH.deb (dir defaults to build-package/), as the
# only line on standard output; the build's own output goes to standard
# error. VUP_WERROR=ON makes warnings errors, as the project's tests do; a
# packager's build leaves it off.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-package}
"$top/scripts/setup.sh" >&2
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVUP_SANITIZE= -DVUP_WERROR="${VUP_WERROR:-OFF}" >&2
cmake --build "$dir" >&2
rm -f "$dir"/vup_*.deb
(cd "$dir" && cpack -G DEB >&2)
packages=("$dir"/vup_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || { echo "package: cpack made no single vup_*.deb in $dir" >&2; exit 1; }
echo "${packages[0]}"
