#!/usr/bin/env bash
# build.sh [dir] [sanitizer]: configures and builds one build tree.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
sanitize=${2:-}
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUP_SANITIZE="$sanitize" -DVUP_WERROR=ON >/dev/null
cmake --build "$dir"
