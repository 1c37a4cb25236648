#!/usr/bin/env bash
# vup-batch on a bench of eight simulated modems at 115,200 bps: six good,
# one for another country (18) and one that reports a bad CRC in the modem
# code (25). First one download alone, for its time; then the batch on a
# terminal (a tmux pane, whose screen is kept as it ends); then the batch
# again with its output to a file.
#
# Exit status 0 when both batches end with status 2 (two failed), the six
# good modems hold exactly the modem code each time, the faulty two are
# reported with their own codes, and the file form names them. It prints
# how much longer the batch took than one download alone. Everything is
# left in build/batch-demo/ (terminal.txt, batch.txt, logs/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build" "" vup vup-batch vup-modem-sim

sim=$top/build/tools/modem/vup-modem-sim
vup=$top/build/src/vup
batch=$top/build/tools/batch/vup-batch
demo=$top/build/batch-demo
rm -rf "$demo"
mkdir -p "$demo"
failures=0
fail() { echo "batch-demo: FAIL: $*" >&2; failures=$((failures + 1)); }

names=(modem-1 modem-2 country modem-3 modem-4 bad-crc modem-5 modem-6)
# shellcheck source=scripts/sim-modems.sh
. "$top/scripts/sim-modems.sh" "$sim" batch-demo
modem_options() {
  modem_args=(--command-rate 115200 --time-limit 300 --trace "$2/$1.modem-trace")
  case $1 in
    country) modem_args+=(--ident "E3,0C,00,01") ;;
    bad-crc) modem_args+=(--fault-stream modem --status-after 20000:19) ;;
    *) modem_args+=(--expect-flash "$top/images/modem_code.hex") ;;
  esac
}
trap 'kill_modems; [ -z "${tmux_socket:-}" ] || tmux -L "$tmux_socket" kill-server 2>/dev/null || true' EXIT

check_modems() {
  local what=$1 name want
  for name in "${names[@]}"; do
    want=0
    case $name in country | bad-crc) want=1 ;; esac
    [ "${sim_status[$name]}" -eq $want ] || fail "$what: the simulated modem $name ended with ${sim_status[$name]}, expected $want"
  done
}
devices() { local name; for name in "${names[@]}"; do printf '%s\n' "$1/$name"; done; }
now() { date +%s.%N; }
since() { awk -v begin="$1" -v end="$(now)" 'BEGIN { printf "%.3f", end - begin }'; }

echo "batch-demo: one download alone at 115200 bps, for its time"
start_modems "$demo/alone" "$demo/alone" alone
begin=$(now)
status=0
"$vup" /D="$demo/alone/alone" /B=115200 /Q >"$demo/alone.txt" 2>&1 || status=$?
alone=$(since "$begin")
stop_modems
[ $status -eq 0 ] || fail "the download alone ended with $status ($demo/alone.txt)"

mapfile -t bench < <(devices "$demo/terminal")
if command -v tmux >/dev/null; then
  echo "batch-demo: eight modems at once on a terminal (tmux, 132 x 30)"
  start_modems "$demo/terminal" "$demo/terminal" "${names[@]}"
  tmux_socket=vup-batch-demo-$$
  command=$(printf '%q ' "$batch" --vup "$vup" --log-dir "$demo/logs-terminal" /B=115200 "${bench[@]}")
  begin=$(now)
  tmux -L "$tmux_socket" -f /dev/null new-session -d -x 132 -y 30 -s demo \
    "$command; echo \$? > $(printf '%q' "$demo/terminal.status"); sleep 600"
  tries=0
  until [ -s "$demo/terminal.status" ]; do
    tries=$((tries + 1))
    [ $tries -le 3000 ] || { fail "the batch on the terminal did not end"; break; }
    # The screen half way, for the README.
    [ $tries -ne 250 ] || tmux -L "$tmux_socket" capture-pane -p -t demo >"$demo/terminal-half-way.txt"
    sleep 0.1
  done
  together=$(since "$begin")
  tmux -L "$tmux_socket" capture-pane -p -t demo >"$demo/terminal.txt"
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  tmux_socket=
  stop_modems
  check_modems "terminal"
  [ "$(cat "$demo/terminal.status" 2>/dev/null)" = 2 ] || fail "the batch on the terminal ended with $(cat "$demo/terminal.status" 2>/dev/null)"
  sed -e '/^$/N;/^\n$/D' "$demo/terminal.txt"
else
  echo "batch-demo: tmux is not installed: no terminal batch (scripts/setup.sh installs it)"
  together=
fi

echo "batch-demo: eight modems at once, to a file"
start_modems "$demo/file" "$demo/file" "${names[@]}"
mapfile -t bench < <(devices "$demo/file")
begin=$(now)
status=0
"$batch" --vup "$vup" --log-dir "$demo/logs" --report "$demo/runs.jsonl" /B=115200 "${bench[@]}" >"$demo/batch.txt" 2>&1 ||
  status=$?
[ -n "$together" ] || together=$(since "$begin")
stop_modems
check_modems "file"
[ $status -eq 2 ] || fail "the batch to a file ended with $status, expected 2 ($demo/batch.txt)"
for name in "${names[@]}"; do
  case $name in
    country) line="country: failed: 18 ERROR(18) Modem target country not compatible with VUP" ;;
    bad-crc) line="bad-crc: failed: 25 ERROR(25) Modem reports bad CRC" ;;
    *) line="$name: done: 0 Modem reports successful download!" ;;
  esac
  grep -qxF "$line" "$demo/batch.txt" || fail "batch.txt lacks \"$line\""
done
[ "$(wc -l <"$demo/runs.jsonl")" -eq 8 ] || fail "$(wc -l <"$demo/runs.jsonl") run reports, 8 expected"
sed -n '/^Summary:/,$p' "$demo/batch.txt"

awk -v alone="$alone" -v together="$together" 'BEGIN {
  printf "batch-demo: one download alone took %.1f s; eight at once %.1f s (%+.1f %%)\n", alone, together,
    (together - alone) * 100 / alone }'
if [ $failures -gt 0 ]; then
  echo "batch-demo: $failures check(s) failed; everything is in $demo" >&2
  exit 1
fi
echo "batch-demo: passed: six modems flashed exactly, the two faulty ones reported with 18 and 25, exit status 2"
