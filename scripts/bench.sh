#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its figures. Arguments: the
# bit rate of the whole-download benchmark (default 115200; 9600 takes
# about six minutes).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"
echo "== streaming 320 KiB over a pseudo-terminal"
"$top/build/bench/serial_stream_bench"
echo "== a whole download against the simulated modem"
"$top/build/bench/download_bench" "${1:-115200}"
