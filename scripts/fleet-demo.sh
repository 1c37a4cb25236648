#!/usr/bin/env bash
# Flashes four simulated modems at once through the Ansible role, against
# localhost, at 115,200 bps. Three are good; the fourth reports a wrong
# country, which vup must report with code 18.
#
# First, with other simulated modems, check mode: every device ready, then
# one locked by another program and one missing; no byte may reach a modem.
# Then the real run. Exit status 0 only when the three good modems hold
# exactly the modem code, the fault is reported with its code, the four
# downloads overlapped in time, and Ansible gave no deprecation warning.
# Everything is left in build/fleet-demo/ (results/summary.txt first).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
if ! command -v ansible-playbook >/dev/null; then
  echo "fleet-demo: skipped: ansible-playbook is not installed (scripts/setup.sh installs ansible-core)"
  exit 0
fi
"$top/scripts/build.sh" "$top/build"

sim=$top/build/tools/modem/vup-modem-sim
vup=$top/build/src/vup
playbook=$top/deploy/ansible/flash.yml
demo=$top/build/fleet-demo
rm -rf "$demo"
mkdir -p "$demo"
# Ansible reads the ansible.cfg of the current directory, not the playbook's; this runs from anywhere.
export ANSIBLE_CONFIG=$top/deploy/ansible/ansible.cfg
failures=0
fail() { echo "fleet-demo: FAIL: $*" >&2; failures=$((failures + 1)); }

declare -A device
names=(modem-1 modem-2 modem-3 wrong-country)

# shellcheck source=scripts/sim-modems.sh
. "$top/scripts/sim-modems.sh" "$sim" fleet-demo
modem_options() {
  modem_args=(--command-rate 115200 --trace "$2/$1.modem-trace" --flash-out "$2/$1.flash.hex" --time-limit 600)
  if [ "$1" = wrong-country ]; then
    modem_args+=(--ident "E3,0C,00,01")
  else
    modem_args+=(--expect-flash "$top/images/modem_code.hex")
  fi
}

# start_bench DIR: one simulator per name, each behind a stable name in
# DIR/by-id as a by-id link would be on a bench.
start_bench() {
  local name
  start_modems "$1" "$1/by-id" "${names[@]}"
  for name in "${names[@]}"; do device[$name]=$1/by-id/$name; done
}
trap kill_modems EXIT

# write_inventory FILE DEVICE...: localhost with these devices; DEVICE is
# PATH or PATH:trace. The hosts come last, so that a caller may add one.
write_inventory() {
  local file=$1
  shift
  {
    echo "all:"
    echo "  vars:"
    echo "    ansible_connection: local"
    echo "    ansible_python_interpreter: \"{{ ansible_playbook_python }}\""
    echo "    vup_binary: \"$vup\""
    echo "    vup_batch_binary: \"$top/build/tools/batch/vup-batch\""
    echo "    vup_rate: 115200"
    echo "    vup_work_dir: \"$demo/work\""
    echo "    vup_results_dir: \"$demo/results\""
    echo "    vup_config_script: \"$demo/vel.cfg\""
    echo "    vup_timeout: 300"
    echo "    vup_poll_interval: 1"
    echo "  hosts:"
    echo "    localhost:"
    echo "      vup_devices:"
    local entry
    for entry in "$@"; do
      echo "        - path: \"${entry%:trace}\""
      [ "$entry" = "${entry%:trace}" ] || echo "          trace: true"
    done
  } >"$file"
}

# run_playbook LOG [ARGS...]: the play's exit status, its output in LOG.
run_playbook() {
  local log=$1 status=0
  shift
  ansible-playbook "$@" "$playbook" >"$log" 2>&1 || status=$?
  if grep -q "DEPRECATION WARNING" "$log"; then fail "Ansible warned of deprecations ($log)"; fi
  return $status
}

# json_check FILE PYTHON: runs PYTHON with `results` loaded from FILE; it
# prints one line per fault found.
json_check() {
  local problems
  problems=$(python3 -c "import json, sys
results = json.load(open(sys.argv[1]))
$2" "$1") || problems="cannot check $1"
  if [ -n "$problems" ]; then
    while IFS= read -r line; do fail "$line"; done <<<"$problems"
  fi
}

printf 'ATI\r\n' >"$demo/vel.cfg"
ansible-playbook --syntax-check -i localhost, "$playbook" >/dev/null

echo "fleet-demo: check mode, four ready devices"
start_bench "$demo/check"
write_inventory "$demo/check.yml" "${device[@]}"
status=0
run_playbook "$demo/check.log" -i "$demo/check.yml" --check || status=$?
[ $status -eq 0 ] || fail "check mode with four ready devices ended with $status ($demo/check.log)"
json_check "$demo/results/check.json" "
for r in results:
    if not r['ok'] or r['message'] != 'would flash': print('check mode: %(device)s: %(message)s' % r)
if len(results) != 4: print('check mode: %d devices reported, 4 expected' % len(results))"

echo "fleet-demo: check mode, devices not ready: locked by another program, missing, no serial device; a host without vup"
# One process that holds the lock, as vup would, so that it can be ended by its id.
python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.flock(fd, fcntl.LOCK_EX)
time.sleep(600)' "${device[wrong-country]}" &
locker=$!
tries=0
until grep -q "FLOCK.* $locker " /proc/locks; do
  tries=$((tries + 1))
  [ $tries -le 200 ] || { fail "the lock on ${device[wrong-country]} was never taken"; break; }
  sleep 0.05
done
write_inventory "$demo/check-faults.yml" "${device[modem-1]}" "$demo/check/by-id/absent" "${device[wrong-country]}" \
  /dev/null
# A second host whose vup is missing: it drops out, and must still be counted.
cat >>"$demo/check-faults.yml" <<EOF
    bench-without-vup:
      vup_binary: "$demo/absent/vup"
      vup_devices:
        - path: "${device[modem-2]}"
EOF
status=0
run_playbook "$demo/check-faults.log" -i "$demo/check-faults.yml" --check || status=$?
kill -TERM $locker 2>/dev/null || true
wait $locker 2>/dev/null || true
[ $status -ne 0 ] || fail "check mode with devices not ready succeeded ($demo/check-faults.log)"
json_check "$demo/results/check.json" "
expected = [('localhost', True, 'would flash'), ('localhost', False, 'not present'),
            ('localhost', False, 'in use by pid $locker'), ('localhost', False, 'not a serial device'),
            ('bench-without-vup', False, 'the host failed before')]
if len(results) != len(expected): print('check mode: %d rows reported, %d expected' % (len(results), len(expected)))
for r, (host, ok, start) in zip(results, expected):
    if r['host'] != host or r['ok'] != ok or not r['message'].startswith(start):
        print('check mode: %s %s: \"%s\", expected \"%s...\"' % (r['host'], r['device'], r['message'], start))"
stop_modems
for name in "${names[@]}"; do
  if grep -Eq "^ *[0-9.]+ pc>modem" "$demo/check/$name.modem-trace"; then fail "check mode sent bytes to $name"; fi
done

echo "fleet-demo: flashing four modems at once at 115200 bps (about a minute)"
start_bench "$demo/flash"
write_inventory "$demo/flash.yml" "${device[modem-1]}:trace" "${device[modem-2]}" "${device[modem-3]}" \
  "${device[wrong-country]}:trace"
status=0
run_playbook "$demo/flash.log" -i "$demo/flash.yml" || status=$?
stop_modems
[ $status -ne 0 ] || fail "the play succeeded although one modem failed ($demo/flash.log)"
json_check "$demo/results/summary.json" "
from datetime import datetime
import hashlib
flashed = hashlib.sha256(open('$top/build/images/modem_code.bin', 'rb').read()).hexdigest()
expected = {'modem-1': 0, 'modem-2': 0, 'modem-3': 0, 'wrong-country': 18}
seen = {}
for r in results:
    name = r['device'].rsplit('/', 1)[-1]
    seen[name] = r
    want = expected.get(name)
    if r['code'] != want:
        print('%s: code %s (%s), expected %s' % (name, r['code'], r['message'], want))
    elif want == 18 and 'ERROR(18)' not in r['message']:
        print('%s: message \"%s\" does not name code 18' % (name, r['message']))
    elif want == 0 and r['message'] != 'Modem reports successful download!':
        print('%s: message \"%s\"' % (name, r['message']))
    elif want == 0 and (r['report'] or {}).get('images', [{}, {}])[1].get('sha256') != flashed:
        print('%s: the report does not name the modem code flashed' % name)
if sorted(seen) != sorted(expected): print('devices reported: %s' % sorted(seen))
when = lambda text: datetime.strptime(text, '%Y-%m-%dT%H:%M:%S.%fZ')
try:
    starts = [when(r['start']) for r in results]
    ends = [when(r['end']) for r in results]
    if max(starts) >= min(ends):
        print('the downloads did not all run at once: last start %s, first end %s' % (max(starts), min(ends)))
except (KeyError, ValueError) as error:
    print('no time stamps in the summary: %s' % error)"
for name in "${names[@]}"; do
  want=0
  [ "$name" != wrong-country ] || want=1
  if [ "${sim_status[$name]}" -ne $want ]; then
    fail "the simulated modem $name ended with ${sim_status[$name]}, expected $want: $(tail -n 3 "$demo/flash/$name.sim-err" | tr '\n' ' ')"
  fi
done

cat "$demo/results/summary.txt"
# Two traces were asked for; a vup built without VUP_TRACE writes none.
traces=$(find "$demo/results" -name '*.trace' -size +0 | wc -l)
if grep -rqs VUP_TRACE "$top/src"; then
  [ "$traces" -eq 2 ] || fail "$traces conversation traces fetched, 2 asked for"
else
  echo "fleet-demo: this vup writes no conversation traces (no VUP_TRACE); $traces fetched"
fi
if [ $failures -gt 0 ]; then
  echo "fleet-demo: $failures check(s) failed; logs in $demo" >&2
  exit 1
fi
echo "fleet-demo: passed: three modems flashed exactly, the wrong country reported with code 18, all four at once"
