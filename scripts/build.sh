#!/usr/bin/env bash
# build.sh [dir] [sanitizer] [target...]: configures one build tree and
# builds the targets named, or everything.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
sanitize=${2:-}
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUP_SANITIZE="$sanitize" -DVUP_WERROR=ON >/dev/null
if [ $# -gt 2 ]; then
  cmake --build "$dir" --target "${@:3}"
else
  cmake --build "$dir"
fi
