#!/usr/bin/env bash
# The main job: builds everything and flashes the simulated modem with vup
# over a pseudo-terminal.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"
exec "$top/build/tools/modem/vup-modem-sim" --run "$top/build/src/vup /D={} $*"
