#!/usr/bin/env bash
# test-windows.sh [linux-build-dir]: the Windows program under Wine.
#
# Cross-builds vup.exe and the platform-free tests with mingw-w64 into
# build-windows/, runs those tests under Wine, then flashes the simulated
# modem (the Linux vup-modem-sim) with vup.exe through a COM port that Wine
# maps to the simulator's pseudo-terminal: a whole download verbose and one
# quiet, each with the flash checked exactly, and a silent modem that must
# give 15. Skips itself, saying so, where Wine or mingw-w64 is missing.
#
# The Linux build tree (default build/) must hold the image tools and the
# simulator; scripts/build.sh makes it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
host=${1:-$top/build}
dir=$top/build-windows

for tool in wine wineboot wineserver x86_64-w64-mingw32-g++-posix; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test-windows: skipped: $tool is not installed (scripts/setup.sh installs it)"
    exit 0
  fi
done

echo "== windows build"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DVUP_HOST_BUILD_DIR="$host" >/dev/null
cmake --build "$dir"

# shellcheck source=scripts/wine-env.sh
. "$top/scripts/wine-env.sh" "$dir"
wine_prefix_make
wine_server_start
trap wine_server_stop EXIT

echo "== windows tests under Wine"
(cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 120)

echo "== vup.exe against the simulated modem"
sim=$host/tools/modem/vup-modem-sim
hex=$top/images/modem_code.hex
work=$dir/downloads
rm -rf "$work"
mkdir -p "$work"

# One run: a name, the COM port, the simulator's options, then vup's.
# The simulator points the port's link at its pseudo-terminal and starts
# vup.exe; its exit status is vup's, except that a vup that says 0 without
# a whole good download (or with a flash that differs) gives 1.
run_case() {
  local name=$1 port=$2 sim_options=$3
  shift 3
  local link
  link=$(wine_port_link "$port")
  local case_dir=$work/$name
  mkdir -p "$case_dir"
  printf 'ATI\r\n' >"$case_dir/vel.cfg"
  local command="ln -sfn {} $(printf '%q' "$link") && cd $(printf '%q' "$case_dir") && wine $(printf '%q' "$dir/src/vup.exe")"
  for argument in "$@"; do command+=" $(printf '%q' "$argument")"; done
  command+=" </dev/null >$(printf '%q' "$case_dir/output.txt") 2>&1"
  local status=0
  # shellcheck disable=SC2086
  "$sim" $sim_options --trace "$case_dir/trace.txt" --flash-out "$case_dir/flash.hex" \
    --time-limit 300 --run "$command" >"$case_dir/simulator.txt" 2>&1 || status=$?
  echo "$status" >"$case_dir/status"
}

expect_status() {
  local name=$1 expected=$2 status
  status=$(cat "$work/$name/status")
  if [ "$status" != "$expected" ]; then
    echo "test-windows: $name: exit status $status, expected $expected"
    sed 's/^/  vup: /' "$work/$name/output.txt"
    sed 's/^/  simulator: /' "$work/$name/simulator.txt"
    return 1
  fi
  echo "test-windows: $name: exit status $status as expected"
}

expect_text() {
  local name=$1 text=$2
  if ! grep -qF -- "$text" "$work/$name/output.txt"; then
    echo "test-windows: $name: the output lacks \"$text\""
    sed 's/^/  vup: /' "$work/$name/output.txt"
    return 1
  fi
}

failed=0
# The three runs go side by side, each on a port of its own.
run_case verbose 5 "--command-rate 115200 --expect-flash $hex" /D=COM5 /B=115200 /P &
run_case quiet 6 "--command-rate 115200 --expect-flash $hex" /D=\\\\.\\COM6 /B=115200 /Q &
run_case silent 7 "--silent" /D=COM7 /P &
wait

expect_status verbose 0 || failed=1
expect_text verbose "MODEM CODE 2.00" || failed=1
grep -q "the flash holds exactly the data" "$work/verbose/simulator.txt" || { echo "test-windows: verbose: flash not confirmed"; failed=1; }
expect_status quiet 0 || failed=1
grep -q "the flash holds exactly the data" "$work/quiet/simulator.txt" || { echo "test-windows: quiet: flash not confirmed"; failed=1; }
expected_quiet=$'  Looking for modem...\n  Waiting for modem to reset...\n  Looking for modem...\n  Modem reports successful download!'
if [ "$(cat "$work/quiet/output.txt")" != "$expected_quiet" ]; then
  echo "test-windows: quiet: the output is not the quiet run's four lines:"; sed 's/^/  vup: /' "$work/quiet/output.txt"; failed=1
fi
expect_status silent 15 || failed=1
expect_text silent "ERROR(15)" || failed=1

if [ "$failed" -ne 0 ]; then
  echo "test-windows: FAILED (runs kept in $work)"
  exit 1
fi
echo "test-windows: all Windows checks passed"
