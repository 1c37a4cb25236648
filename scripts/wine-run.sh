#!/usr/bin/env bash
# wine-run.sh BUILD_DIR PROGRAM.exe [ARGUMENTS]: runs a Windows program of
# the cross build under Wine, in the build tree's own prefix (made on first
# use). CMake gives it as the emulator of the Windows build, so ctest runs
# the Windows tests through it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/wine-env.sh
. "$top/scripts/wine-env.sh" "$1"
shift
wine_prefix_make
wine_server_start 10
exec wine "$@"
