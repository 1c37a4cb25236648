#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its figures with their
# targets. Argument: the bit rate of the whole-download runs (default
# 115200; at 9600 a good download takes about six minutes (350 s), and
# this script about twenty-five). The runs through each driver's model
# take about a minute and a half more.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rate=${1:-115200}
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"
bench=$top/build/bench
status=0
# The figures are shares of the machine: say how busy it was.
echo "bench: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
run() { "$@" || status=1; }
echo "== the start-up image check"
run "$bench/image_check_bench"
echo "== streaming 320 KiB through the serial backend over a pseudo-terminal at 115,200 bps"
run "$bench/serial_stream_bench"
echo "== vup against the simulated modem"
for mode in download silent xoff parallel syscalls; do
  run "$bench/download_bench" "$rate" "$mode"
done
echo "== vup through each simulated driver, flow-controlled, at 115,200 bps"
run "$bench/adapter_bench" 115200
[ "$status" -eq 0 ] && echo "bench: every figure met its target" || echo "bench: some figure missed its target (see NOT MET above)"
exit "$status"
