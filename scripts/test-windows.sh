#!/usr/bin/env bash
# test-windows.sh [linux-build-dir]: the Windows program under Wine.
#
# Cross-builds vup.exe and the platform-free tests with mingw-w64 into
# build-windows/, runs those tests under Wine, then flashes the simulated
# modem (the Linux vup-modem-sim) with vup.exe through COM ports that Wine
# maps to the simulator's pseudo-terminals: a whole download verbose and one
# quiet, each with the flash checked exactly, one under flow control, a cut
# line, a silent modem that must give 15, the messages for a port that
# cannot be had, and the console in a terminal pane; then the ends of the
# streams: a stray 14h near the end of each stream on a plain line and
# through an adapter with a 16 ms latency, flow control at 4,000 bytes/s
# through that adapter, the program stopped at the end of a stream, and in
# every run the rate of each byte the modem heard. Skips itself, saying so,
# where Wine or mingw-w64 is missing.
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
# The Linux tools it needs, up to date.
if [ -f "$host/build.ninja" ]; then
  cmake --build "$host" --target vup-image-convert vup-modem-sim
else
  "$top/scripts/build.sh" "$host"
fi
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUP_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DVUP_HOST_BUILD_DIR="$host" >/dev/null
cmake --build "$dir"

# shellcheck source=scripts/wine-env.sh
. "$top/scripts/wine-env.sh" "$dir"
wine_prefix_make
# A server of our own for the whole run: one left by a hand run of ctest
# could end part way through, and programs starting side by side on a new
# one can hang.
wine_server_stop
wineserver -w || true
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

# One run: a name, the COM port, whether vel.cfg is there ("script" or
# "no-script"), the simulator's options, then vup's.
# The simulator points the port's link at its pseudo-terminal and starts
# vup.exe; its exit status is vup's, except that a vup that says 0 without
# a whole good download (or with a flash that differs) gives 1.
run_case() {
  local name=$1 port=$2 script=$3 sim_options=$4
  shift 4
  local link
  link=$(wine_port_link "$port")
  local case_dir=$work/$name
  mkdir -p "$case_dir"
  # After the download vup plays vel.cfg to the modem; the new code names its version.
  if [ "$script" = script ]; then printf 'ATI\r\n' >"$case_dir/vel.cfg"; fi
  local command="ln -sfn {} $(printf '%q' "$link") && cd $(printf '%q' "$case_dir") && wine $(printf '%q' "$dir/src/vup.exe")"
  for argument in "$@"; do command+=" $(printf '%q' "$argument")"; done
  command+=" </dev/null >$(printf '%q' "$case_dir/output.txt") 2>&1"
  local status attempt
  # Now and then (about one start in a hundred side by side on two cores)
  # Wine ends a program it has not started, with 1 and not a word: vup.exe
  # always says something first. Such a run shows nothing and goes again, once.
  for attempt in 1 2; do
    status=0
    # shellcheck disable=SC2086
    "$sim" $sim_options --trace "$case_dir/trace.txt" --flash-out "$case_dir/flash.hex" \
      --time-limit 300 --run "$command" >"$case_dir/simulator.txt" 2>&1 || status=$?
    if [ "$status" = 0 ] || [ -s "$case_dir/output.txt" ] || grep -q ' pc>modem ' "$case_dir/trace.txt"; then break; fi
    echo "test-windows: $name: vup.exe did not start (status $status, no output); once more"
  done
  echo "$status" >"$case_dir/status"
}

expect_status() {
  local name=$1 expected=$2 status
  status=$(cat "$work/$name/status")
  if [ "$status" != "$expected" ]; then
    echo "test-windows: $name: exit status $status, expected $expected"
    sed 's/^/  vup: /' "$work/$name/output.txt"
    sed 's/^/  simulator: /' "$work/$name/simulator.txt"
    # What the modem objected to, with its time: the place to start reading the trace.
    if [ -f "$work/$name/trace.txt" ]; then
      grep -m3 -- "event \(record error\|lost byte\|byte ignored\|gap time-out\|status fault\)" \
        "$work/$name/trace.txt" | sed 's/^/  trace: /' || true
    fi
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

# A run with no modem at all: vup.exe alone on a port, output kept.
run_alone() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  local status attempt
  for attempt in 1 2; do
    status=0
    (cd "$work/$name" && timeout 60 wine "$dir/src/vup.exe" "$@" </dev/null >output.txt 2>&1) || status=$?
    # Not started (see run_case): once more.
    if [ "$status" != 1 ] || [ -s "$work/$name/output.txt" ]; then break; fi
  done
  echo "$status" >"$work/$name/status"
}

expect_trace() {
  local name=$1 what=$2 at_least=$3 count
  count=$(grep -c -- "$what" "$work/$name/trace.txt" || true)
  if [ "$count" -lt "$at_least" ]; then
    echo "test-windows: $name: the trace has $count \"$what\", expected at least $at_least"
    return 1
  fi
}

expect_no_trace() {
  local name=$1 what=$2
  if grep -q -- "$what" "$work/$name/trace.txt"; then
    echo "test-windows: $name: the trace has \"$what\":"; grep -m5 -- "$what" "$work/$name/trace.txt"
    return 1
  fi
}

# Every byte the modem heard came at a rate the program meant: the run's
# rate, or the handshake's probe at 19,200. A byte that left after the
# port's own settings came back would show the restored rate.
expect_meant_rates() {
  local name=$1 rate=$2 others
  others=$(grep -F ' pc>modem ' "$work/$name/trace.txt" | awk -v meant="@$rate" '$4 != meant && $4 != "@19200" {print}' | head -3)
  [ -z "$others" ] && return 0
  echo "test-windows: $name: the modem heard bytes at a rate the program did not mean:"
  echo "$others" | sed 's/^/  trace: /'
  return 1
}

flash_confirmed() {
  grep -q "the flash holds exactly the data" "$work/$1/simulator.txt" && return 0
  echo "test-windows: $1: the simulator did not confirm the flash:"; sed 's/^/  simulator: /' "$work/$1/simulator.txt"
  return 1
}

# The console in a terminal, as a person uses it: the prompt answered with
# a key, then Ctrl-C and keys typed while the download runs (against a
# silent modem), which must neither stop the run nor show up afterwards.
# The waits poll the screen, each with a bound.
console_case() {
  local case_dir=$work/console
  mkdir -p "$case_dir"
  if ! command -v tmux >/dev/null 2>&1; then
    echo skipped >"$case_dir/status"
    return
  fi
  {
    echo "set -m"
    echo "export WINEPREFIX=$(printf '%q' "$WINEPREFIX") WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='"
    echo "cd $(printf '%q' "$case_dir")"
    echo "$(printf '%q' "$sim") --silent --time-limit 60 >simulator.txt 2>&1 &"
    echo 'for _ in $(seq 200); do [ -s simulator.txt ] && break; sleep 0.05; done'
    echo "ln -sfn \"\$(head -1 simulator.txt)\" $(printf '%q' "$(wine_port_link 8)")"
    echo "wine $(printf '%q' "$dir/src/vup.exe") /D=COM8"
    echo 'echo $? >status.new && mv status.new status'
    echo 'kill %1 2>/dev/null'
    echo 'sleep 30'
  } >"$case_dir/run.sh"
  local socket=$dir/tmux-console.socket
  local terminal=(tmux -S "$socket")
  "${terminal[@]}" new-session -d -s console -x 100 -y 30 "bash $(printf '%q' "$case_dir/run.sh")"
  screen_shows() {
    local text=$1 tries=$2
    for _ in $(seq "$tries"); do
      "${terminal[@]}" capture-pane -t console -p >"$case_dir/screen.txt" 2>/dev/null || true
      grep -qF -- "$text" "$case_dir/screen.txt" && return 0
      sleep 0.1
    done
    return 1
  }
  if screen_shows "(Y/N)" 600; then
    "${terminal[@]}" send-keys -t console y
    if screen_shows "Looking for modem" 200; then
      "${terminal[@]}" send-keys -t console C-c
      "${terminal[@]}" send-keys -t console a b c
      "${terminal[@]}" send-keys -t console C-c
    fi
  fi
  for _ in $(seq 600); do [ -f "$case_dir/status" ] && break; sleep 0.1; done
  "${terminal[@]}" capture-pane -t console -p >"$case_dir/screen.txt" 2>/dev/null || true
  [ -f "$case_dir/status" ] || echo "none (vup hung, or died with the terminal)" >"$case_dir/status"
  "${terminal[@]}" kill-server 2>/dev/null || true
  rm -f "$socket"
}

failed=0
# The runs go side by side, each on a port of its own, in two rounds (eight
# ports are mapped); the longest run goes on from the first round into the
# second. /C=3 and /D= with and without the \\.\ prefix all name a COM port.
round_one=()
# Flow control at 4,000 bytes/s through an adapter with a 16 ms latency:
# its XOFF reaches the program 16 ms late, more than the modem's 64 bytes
# of slack allow at 115,200, so the stop must be the adapter's own (about
# 90 s, the longest run).
adapter="--adapter ftdi --latency 16"
run_case flow-adapter 7 no-script "--command-rate 115200 $adapter --programming-rate 4000 --expect-flash $hex" \
  /D=COM7 /B=115200 /Q &
run_case verbose 5 script "--command-rate 115200 --expect-flash $hex" /D=COM5 /B=115200 /P &
round_one+=($!)
run_case quiet 6 no-script "--command-rate 115200 --expect-flash $hex" '/D=\\.\COM6' /B=115200 /Q &
round_one+=($!)
# A slow flash makes the modem hold the line with XOFF again and again: a
# byte lost there means the program ran more than the modem's slack ahead.
run_case flow 2 no-script "--command-rate 115200 --programming-rate 8000 --expect-flash $hex" /D=COM2 /B=115200 /Q &
round_one+=($!)
run_case silent 3 no-script "--silent" /C=3 /P &
round_one+=($!)
# The line cut part way through the modem code: a failure, never a hang.
run_case cut 4 no-script "--command-rate 115200 --fault-stream modem --cut-after 100000" /D=COM4 /B=115200 /Q &
round_one+=($!)
ln -sfn /dev/null "$(wine_port_link 9)"
run_alone not-serial /D=COM9 /Q &
round_one+=($!)
run_alone no-such-port /D=COM20 /Q &
round_one+=($!)
console_case &
round_one+=($!)
wait "${round_one[@]}"

# The ends of the streams (the loader is 6,187 bytes, the modem code
# 319,914). A 14h the modem sends 16 bytes before the end, having given the
# stream up, reaches the program before the line has drained; through the
# adapter a latency frame ends the moment the modem has heard that byte,
# so the 14h waits a whole 16 ms frame. It is never the verdict (31). The
# loader's cases cost a few seconds each; the modem code's a whole stream
# (about 60 s at 57,600, 30 s at 115,200).
run_case loader-stray 2 no-script "--command-rate 57600 --fault-stream loader --status-after 6171:14" \
  /D=COM2 /B=57600 /Q &
run_case loader-stray-adapter 3 no-script \
  "--command-rate 115200 $adapter --frame-end loader:6171 --fault-stream loader --status-after 6171:14" \
  /D=COM3 /B=115200 /Q &
run_case code-stray 4 no-script "--command-rate 57600 --fault-stream modem --status-after 319898:14" \
  /D=COM4 /B=57600 /Q &
run_case code-stray-adapter 5 no-script \
  "--command-rate 115200 $adapter --frame-end modem:319898 --fault-stream modem --status-after 319898:14" \
  /D=COM5 /B=115200 /Q &
# The program stopped for 300 ms as the loader's last bytes go and its
# verdict comes: the verdict is taken, the modem code starts, and the
# modem's bad-CRC answer early in it ends the run (a few seconds).
run_case stall-end 6 no-script "--command-rate 115200 --stall 300@loader:6183 --fault-stream modem --status-after 100:19" \
  /D=COM6 /B=115200 /Q &
wait

expect_status verbose 0 || failed=1
expect_text verbose "MODEM CODE 2.00" || failed=1
flash_confirmed verbose || failed=1
expect_status quiet 0 || failed=1
flash_confirmed quiet || failed=1
expected_quiet=$'  Looking for modem...\n  Waiting for modem to reset...\n  Looking for modem...\n  Modem reports successful download!'
if [ "$(cat "$work/quiet/output.txt")" != "$expected_quiet" ]; then
  echo "test-windows: quiet: the output is not the quiet run's four lines:"; sed 's/^/  vup: /' "$work/quiet/output.txt"; failed=1
fi
expect_status flow 0 || failed=1
flash_confirmed flow || failed=1
expect_trace flow "event XOFF" 50 || failed=1
expect_no_trace flow "event lost byte" || failed=1
expect_no_trace flow "event record error" || failed=1
expect_status silent 15 || failed=1
expect_text silent "ERROR(15) Handshake failed" || failed=1
# A line that goes away is a lost device (15), said with the system's cause.
expect_status cut 15 || failed=1
expect_text cut "the line is lost" || failed=1
expect_text cut "ERROR(15)" || failed=1
expect_status not-serial 15 || failed=1
expect_text not-serial 'vup: cannot use \\.\COM9: not a serial port' || failed=1
expect_status no-such-port 15 || failed=1
expect_text no-such-port 'vup: cannot use \\.\COM20: no such port' || failed=1
expect_text no-such-port 'COM ports here: ' || failed=1
for name in loader-stray loader-stray-adapter code-stray code-stray-adapter; do
  expect_status "$name" 31 || failed=1
done
expect_status flow-adapter 0 || failed=1
flash_confirmed flow-adapter || failed=1
expect_trace flow-adapter "event XOFF" 50 || failed=1
expect_no_trace flow-adapter "event lost byte" || failed=1
expect_no_trace flow-adapter "event record error" || failed=1
expect_status stall-end 25 || failed=1
expect_trace stall-end "event loader installed" 1 || failed=1
for name in verbose quiet flow cut loader-stray-adapter code-stray-adapter flow-adapter stall-end; do
  expect_meant_rates "$name" 115200 || failed=1
done
for name in loader-stray code-stray; do expect_meant_rates "$name" 57600 || failed=1; done
console_status=$(cat "$work/console/status")
if [ "$console_status" = skipped ]; then
  echo "test-windows: console: skipped: tmux is not installed"
elif [ "$console_status" != 15 ]; then
  echo "test-windows: console: exit status $console_status, expected 15; the screen:"
  sed 's/^/  screen: /' "$work/console/screen.txt"
  failed=1
elif ! grep -qF "ERROR(15) Handshake failed" "$work/console/screen.txt" || grep -q 'abc\|\^C' "$work/console/screen.txt"; then
  echo "test-windows: console: the screen should end with the failure and show no key typed during the run:"
  sed 's/^/  screen: /' "$work/console/screen.txt"
  failed=1
else
  echo "test-windows: console: exit status 15 as expected, Ctrl-C and keys under the lock had no effect"
fi

if [ "$failed" -ne 0 ]; then
  # The next run clears downloads/: a failure that comes once in a while
  # keeps its evidence in a folder of its own (the last three kept).
  kept=$dir/failed-runs/$(date +%Y%m%d-%H%M%S)
  mkdir -p "$kept"
  cp -r "$work/." "$kept/"
  find "$dir/failed-runs" -mindepth 1 -maxdepth 1 -type d | sort | head -n -3 | xargs -r rm -rf
  echo "test-windows: FAILED (runs kept in $work and in $kept)"
  exit 1
fi
echo "test-windows: all Windows checks passed"
