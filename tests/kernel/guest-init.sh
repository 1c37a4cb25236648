#!/bin/busybox sh
# The init of the kernel tests' guest (scripts/test-kernel.sh builds it in):
# loads the serial drivers, brings up the USB gadget, runs the scenarios
# named on the kernel's command line (vup.run=a,b,...) side by side, writes
# what they left in /out to the raw disk /dev/vda as a tar archive and
# powers off. Lines beginning with @@ on the console are for the host: an
# unplug it is to make, and the end.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /out /dev/pts
export PATH=/bin HOME=/tmp

# Dependencies first (the host wrote the order from each module's own list).
while read -r module; do
  insmod "/modules/$module.ko" 2>/dev/null || echo "@@note insmod $module failed"
done </modules/order
# Two gadget ports, so that two cdc_acm runs can go side by side.
insmod /modules/g_serial.ko n_ports=2 || echo "@@note insmod g_serial failed"

# The steps of a run, also sourced by vup-modem-sim's --run command (below).
# Waits up to $2 tenths of a second for the path $1.
await() {
  tries=0
  while [ ! -e "$1" ] && [ "$tries" -lt "$2" ]; do usleep 100000; tries=$((tries + 1)); done
  [ -e "$1" ]
}
uptime_now() { cut -d' ' -f1 /proc/uptime; }

# A --check of each device: it opens none of them.
run_check() {
  dir=/out/$1
  mkdir -p "$dir"
  vup --check "/D=$2" /B=115200 >"$dir/output.txt" 2>&1
  echo $? >"$dir/status"
}

# The serial flags and, where the driver has one, the latency timer, into $2.
flags_into() {
  vup-serial-flags "$1" >"$2" 2>&1
  timer=/sys/class/tty/${1#/dev/}/device/latency_timer
  [ -r "$timer" ] && echo "latency_timer=$(cat "$timer")" >>"$2"
}

# Counts the events vup has written so far that hold $2.
progress_count() { cat "$1" 2>/dev/null | grep -c "$2"; }

# One vup run: name, device, rate, then NAME=VALUE settings for its
# environment. Its trace, report, events, output and exit status stay in
# /out/NAME; the serial flags before, during (at 20 progress events) and
# after the run too.
run_vup() {
  name=$1 device=$2 rate=$3
  shift 3
  dir=/out/$name
  mkdir -p "$dir"
  flags_into "$device" "$dir/flags-before"
  (
    while [ "$(progress_count "$dir/events.jsonl" '"progress"')" -lt 20 ] && [ ! -e "$dir/status" ]; do usleep 100000; done
    [ -e "$dir/status" ] || flags_into "$device" "$dir/flags-during"
  ) &
  uptime_now >"$dir/start"
  (cd "$dir" && env "$@" VUP_TRACE="$dir/trace.txt" VUP_REPORT="$dir/report.jsonl" VUP_EVENTS=3 \
    vup "/D=$device" "/B=$rate" /Q </dev/null >"$dir/output.txt" 2>"$dir/stderr.txt" 3>"$dir/events.jsonl")
  echo $? >"$dir/status"
  uptime_now >"$dir/end"
  echo "@@note $name: vup ended with $(cat "$dir/status") at $(cat "$dir/end") s"
  wait
  flags_into "$device" "$dir/flags-after"
}

# A run over the gadget: the simulated modem on ttyGSn, vup on ttyACMn.
# $1 name, $2 n, $3 the simulator's options, then vup's environment.
run_gadget() {
  name=$1 port=$2 sim_options=$3
  shift 3
  mkdir -p "/out/$name"
  settings=""
  for setting in "$@"; do settings="$settings $setting"; done
  # shellcheck disable=SC2086
  vup-modem-sim --tty "/dev/ttyGS$port" --line-rate 115200 --command-rate 115200 --late-limit 20 \
    --time-limit 160 $sim_options --trace "/out/$name/simulator-trace.txt" \
    --run "run_vup_script $name /dev/ttyACM$port 115200$settings" >"/out/$name/simulator.txt" 2>&1
  echo $? >"/out/$name/simulator-status"
  echo "@@note $name: the simulator ended with $(cat "/out/$name/simulator-status")"
}

# The unplug: once the modem code is well under way, the host is asked to
# take the adapter away; the time it went and the time vup ended are kept.
run_unplug() {
  name=$1
  dir=/out/$name
  mkdir -p "$dir"
  (
    while [ "$(progress_count "$dir/events.jsonl" '"modem_code"')" -lt 30 ] && [ ! -e "$dir/status" ]; do
      usleep 50000
    done
    [ -e "$dir/status" ] && exit 0
    echo "@@unplug ftdi"
    while [ -e /sys/class/tty/ttyUSB0 ]; do usleep 10000; done
    uptime_now >"$dir/gone"
  ) &
  run_vup "$name" /dev/ttyUSB0 115200
  wait
}

# End of the steps.

scenarios=$(sed -n 's/.*vup\.run=\([^ ]*\).*/\1/p' /proc/cmdline | tr ',' ' ')
# The devices the scenarios use, once their drivers have bound (up to 10 s each).
needed=/dev/vda
case $scenarios in *USB0* | *usb-*) needed="$needed /dev/ttyUSB0" ;; esac
case $scenarios in *ACM0* | *acm-*) needed="$needed /dev/ttyGS0 /dev/ttyGS1 /dev/ttyACM0 /dev/ttyACM1" ;; esac
for device in $needed; do
  await "$device" 100 || echo "@@note $device did not appear"
done


# vup-modem-sim's --run command is a shell of its own: the run's steps as a script.
cat >/bin/run_vup_script <<'EOF'
#!/bin/sh
. /scenarios.sh
run_vup "$@"
status=$(cat "/out/$1/status")
exit "$status"
EOF
chmod +x /bin/run_vup_script
sed -n '/^# The steps of a run/,/^# End of the steps/p' /init >/scenarios.sh

# VUP_XOFF=chip hands XON/XOFF to the device's
# driver, whatever the driver does with it.
xoff_to_driver="VUP_XOFF=chip"

for scenario in $scenarios; do
  case $scenario in
    check-ttyS1) run_check "$scenario" /dev/ttyS1 ;;
    check-ttyUSB0) run_check "$scenario" /dev/ttyUSB0 ;;
    check-ttyACM0) run_check "$scenario" /dev/ttyACM0 ;;
  esac
  case $scenario in check-*) echo "@@note $scenario: ended with $(cat "/out/$scenario/status")" ;; esac
done
# Every run ends by vup.limit seconds (the host's bound less the time to
# hand over what they left): then whatever still runs is killed.
limit=$(sed -n 's/.*vup\.limit=\([0-9]*\).*/\1/p' /proc/cmdline)
(
  sleep "${limit:-300}"
  echo "@@note the guest's time limit (${limit:-300} s) has come: every run still going is killed"
  kill -KILL -1
) &
watchdog=$!
runs=""
for scenario in $scenarios; do
  case $scenario in
    check-*) continue ;;
    s1-download | s1-flow) run_vup "$scenario" /dev/ttyS1 115200 & ;;
    s1-download-57600) run_vup "$scenario" /dev/ttyS1 57600 & ;;
    usb-download) run_vup "$scenario" /dev/ttyUSB0 115200 & ;;
    usb-unplug) run_unplug "$scenario" & ;;
    acm-download) run_gadget "$scenario" 0 "--expect-flash /modem_code.hex" & ;;
    acm-flow) run_gadget "$scenario" 0 "--expect-flash /modem_code.hex --programming-rate 8000" & ;;
    acm-flow-driver) run_gadget "$scenario" 1 "--programming-rate 8000" "$xoff_to_driver" & ;;
    *) echo "@@note unknown scenario $scenario" ;;
  esac
  runs="$runs $!"
done
for run in $runs; do wait "$run"; done
kill "$watchdog" 2>/dev/null
dmesg >/out/dmesg.txt
tar -c -f /dev/vda -C /out .
sync
echo "@@done"
poweroff -f
