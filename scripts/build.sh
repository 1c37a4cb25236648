#!/usr/bin/env bash
# build.sh [dir] [sanitizer] [target...]: configures one build tree and
# builds the targets named, or everything.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
sanitize=${2:-}
# VUP_DEBUG_INFO=1: line tables only, enough for a sanitizer's report and a
# quarter faster to build (the test script's choice); the default keeps all.
debug_info=${VUP_DEBUG_INFO:-}
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUP_SANITIZE="$sanitize" -DVUP_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g${debug_info} -DNDEBUG" >/dev/null
if [ $# -gt 2 ]; then
  cmake --build "$dir" --target "${@:3}"
else
  cmake --build "$dir"
fi
