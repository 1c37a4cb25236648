#!/usr/bin/env bash
# test-kernel.sh [build-dir]: vup through Linux's own serial drivers.
#
# Boots Debian's kernel (the package linux-image-amd64 depends on, fetched
# with apt-get download and unpacked into .cache/kernel/, nothing installed)
# under QEMU with a busybox initramfs that holds vup, the simulated modem and
# the modules, and runs vup in the guest over three real drivers:
#   ttyS1    QEMU's isa-serial, a 16550A (8250), the modem on the host
#   ttyUSB0  QEMU's usb-serial on qemu-xhci, an FT232B (ftdi_sio), the modem on the host
#   ttyACM0  the guest's own USB gadget (dummy_hcd, g_serial): cdc_acm, the modem in the guest on ttyGS0
# Each scenario prints one line: the device and its verdict (pass, FAIL, or
# inconclusive when the simulator fell behind the line or vup was held up
# in each of its tries). When one fails, the guest's console, each run's
# trace, report and output are kept, and the folder is printed. Skips
# itself, saying why, where QEMU or busybox is missing or cannot boot.
#
# VUP_KERNEL_ACCEL=tcg|kvm picks the accelerator (default: KVM when a probe
# boot on it works, else TCG).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$build/kernel-test
cache=$top/.cache/kernel
hex=$top/images/modem_code.hex
tries=3  # a run that was inconclusive is tried this often in all
started=$SECONDS

say() { echo "test-kernel: $*"; }
skip() {
  say "skipped: $*"
  exit 0
}

for tool in qemu-system-x86_64 busybox apt-get dpkg-deb xz python3; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup.sh installs it)"
done
busybox_binary=$(command -v busybox)
file -L "$busybox_binary" 2>/dev/null | grep -q "statically linked" ||
  skip "$busybox_binary is not the static busybox (busybox-static)"
for program in src/vup tools/modem/vup-modem-sim tests/vup-serial-flags; do
  [ -x "$build/$program" ] || {
    say "$build/$program is missing: build with scripts/build.sh first"
    exit 1
  }
done

# The kernel and the modules the guest loads, once.
modules_wanted=(virtio_pci virtio_blk xhci_pci usbserial ftdi_sio cdc_acm dummy_hcd libcomposite u_serial usb_f_acm)
prepare_kernel() {
  local package
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -1)
  [ -n "$package" ] || return 1
  if [ -f "$cache/version" ] && [ "$(cat "$cache/version")" = "$package" ] && [ -f "$cache/vmlinux" ]; then
    return 0
  fi
  rm -rf "$cache"
  mkdir -p "$cache/unpacked"
  (cd "$cache" && apt-get download -qq "$package" 2>/dev/null) || return 1
  dpkg-deb -x "$cache"/"$package"_*.deb "$cache/unpacked" || return 1
  # The uncompressed kernel, as the kernel's own scripts/extract-vmlinux
  # finds it: the xz stream inside the bzImage. Its PVH entry boots at once.
  local vmlinuz offset
  vmlinuz=$(ls "$cache"/unpacked/boot/vmlinuz-*)
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -1 | cut -d: -f1)
  [ -n "$offset" ] || return 1
  tail -c +$((offset + 1)) "$vmlinuz" | xz -dc >"$cache/vmlinux" 2>/dev/null
  [ -s "$cache/vmlinux" ] || return 1
  # The modules, each after those its .modinfo names (the package has no modules.dep).
  local tree
  tree=$(ls -d "$cache"/unpacked/lib/modules/*)
  mkdir -p "$cache/modules"
  declare -A path_of=()
  local file name
  while IFS= read -r file; do
    name=$(basename "$file" .ko)
    path_of[${name//-/_}]=$file
  done < <(find "$tree" -name '*.ko')
  declare -A placed=()
  : >"$cache/modules/order"
  place() {
    local module=${1//-/_} dependency
    [ -n "${placed[$module]:-}" ] && return 0
    [ -n "${path_of[$module]:-}" ] || {
      say "module $module not in $package"
      return 1
    }
    placed[$module]=1
    for dependency in $(tr '\0' '\n' <"${path_of[$module]}" | sed -n 's/^depends=//p' | tr ',' ' '); do
      place "$dependency" || return 1
    done
    cp "${path_of[$module]}" "$cache/modules/$module.ko"
    echo "$module" >>"$cache/modules/order"
  }
  for name in "${modules_wanted[@]}" g_serial; do place "$name" || return 1; done
  # g_serial is loaded last, with its own parameters.
  sed -i '/^g_serial$/d' "$cache/modules/order"
  rm -rf "$cache/unpacked" "$cache"/*.deb
  echo "$package" >"$cache/version"
}
prepare_kernel || skip "the kernel package (linux-image-amd64's) cannot be fetched or unpacked"

# The initramfs: busybox, the programs with the libraries they need, the modules, the init.
rm -rf "$work"
mkdir -p "$work/root"/{bin,modules,proc,sys,dev}
root=$work/root
cp "$busybox_binary" "$root/bin/busybox"
for program in src/vup tools/modem/vup-modem-sim tests/vup-serial-flags; do
  cp "$build/$program" "$root/bin/"
  for library in $(ldd "$build/$program" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
done
cp "$cache"/modules/* "$root/modules/"
cp "$hex" "$root/modem_code.hex"
cp "$top/tests/kernel/guest-init.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | "$busybox_binary" cpio -o -H newc 2>/dev/null | gzip -1 >"$work/initramfs.gz")

# One guest: boots with the scenarios $1 (comma-separated) on its command
# line, its console in $2/console.txt, the simulators of the host's lines
# already behind $pty_s1 and $pty_usb (empty: no such device), and answers
# its unplug requests on QEMU's monitor. Extracts what it wrote into $2.
boot_guest() {
  local scenarios=$1 dir=$2 accel=$3 limit=${4:-300}
  mkdir -p "$dir"
  local disk=$dir/disk.img monitor=$dir/monitor.sock console=$dir/console.txt
  truncate -s 512M "$disk"
  local devices=()
  # A line with no simulator behind it is there all the same, for --check.
  local line1=null line2=null
  [ -n "${pty_s1:-}" ] && line1="serial,path=$pty_s1"
  [ -n "${pty_usb:-}" ] && line2="serial,path=$pty_usb"
  devices+=(-chardev "$line1,id=line1" -device isa-serial,chardev=line1,index=1)
  devices+=(-device qemu-xhci,id=xhci -chardev "$line2,id=line2" -device usb-serial,id=ftdi,bus=xhci.0,chardev=line2)
  local cpu=()
  [ "$accel" = kvm ] && cpu=(-cpu host)
  timeout "$limit" qemu-system-x86_64 -M pc -accel "$accel" "${cpu[@]}" -smp 2 -m 1024 -display none -no-reboot \
    -net none -kernel "$cache/vmlinux" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1 vup.run=$scenarios vup.limit=$((limit > 60 ? limit - 40 : limit))" \
    -serial "file:$console" -monitor "unix:$monitor,server,nowait" \
    -drive "file=$disk,format=raw,if=virtio" "${devices[@]}" >"$dir/qemu.txt" 2>&1 &
  local qemu=$! unplugged=0
  while kill -0 "$qemu" 2>/dev/null; do
    if [ "$unplugged" -eq 0 ] && grep -q '^@@unplug ftdi' "$console" 2>/dev/null; then
      python3 - "$monitor" <<'EOF' >>"$dir/monitor.txt" 2>&1
import socket, sys, time
monitor = socket.socket(socket.AF_UNIX)
monitor.connect(sys.argv[1])
monitor.sendall(b"device_del ftdi\n")
time.sleep(0.3)
print(monitor.recv(65536).decode(errors="replace"))
EOF
      unplugged=1
    fi
    sleep 0.05
  done
  wait "$qemu"
  echo $? >"$dir/qemu-status"
  mkdir -p "$dir/out"
  tar -x -f "$disk" -C "$dir/out" 2>/dev/null
  rm -f "$disk"
}

# The accelerator: KVM where a probe boot on it reaches the init (this
# kernel may hang on a host's nested KVM), else TCG.
probe() {
  local accel=$1 limit=$2 dir=$work/probe-$1
  pty_s1="" pty_usb="" boot_guest "" "$dir" "$accel" "$limit"
  grep -q '^@@done' "$dir/console.txt" 2>/dev/null
}
accel=${VUP_KERNEL_ACCEL:-}
if [ -z "$accel" ]; then
  accel=tcg
  if [ -r /dev/kvm ] && [ -w /dev/kvm ] && probe kvm 10; then accel=kvm; fi
fi
probe_start=$SECONDS
if ! probe "$accel" 60; then
  sed 's/^/  console: /' "$work/probe-$accel/console.txt" 2>/dev/null | tail -5
  skip "QEMU cannot boot the guest here ($accel)"
fi
say "guest: $(cat "$cache/version") under QEMU ($accel), booted and off again in $((SECONDS - probe_start)) s"

# The host's simulated modems: one per host line and attempt.
sim=$build/tools/modem/vup-modem-sim
# Starts one in $1 with the options that follow; its slave's path is then in $1/simulator-path.txt.
start_sim() {
  local dir=$1
  shift
  mkdir -p "$dir"
  "$sim" --command-rate 115200 --late-limit 20 --time-limit 300 --trace "$dir/simulator-trace.txt" "$@" \
    >"$dir/simulator-path.txt" 2>"$dir/simulator.txt" &
  echo $! >"$dir/simulator-pid"
  local _
  for _ in $(seq 100); do [ -s "$dir/simulator-path.txt" ] && break; sleep 0.05; done
}
stop_sim() {
  local dir=$1 pid status=0
  pid=$(cat "$dir/simulator-pid")
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" || status=$?
  echo "$status" >"$dir/simulator-status"
}

# What each scenario needs from the host's side.
host_line() {
  case $1 in
    s1-*) echo s1 ;;
    usb-*) echo usb ;;
    *) echo none ;;
  esac
}
sim_options() {
  case $1 in
    s1-download | usb-download) echo "--expect-flash $hex" ;;
    s1-flow) echo "--expect-flash $hex --programming-rate 8000" ;;
    usb-unplug) echo "" ;;
  esac
}

# One boot: the scenarios given, in attempt $1. Leaves each in $work/$1/NAME.
run_boot() {
  local attempt=$1
  shift
  local dir=$work/$attempt scenario
  mkdir -p "$dir"
  pty_s1="" pty_usb=""
  local line
  for scenario in "$@"; do
    line=$(host_line "$scenario")
    [ "$line" = none ] && continue
    # shellcheck disable=SC2046
    start_sim "$dir/host-$scenario" $(sim_options "$scenario")
    [ "$line" = s1 ] && pty_s1=$(head -1 "$dir/host-$scenario/simulator-path.txt")
    [ "$line" = usb ] && pty_usb=$(head -1 "$dir/host-$scenario/simulator-path.txt")
  done
  # QEMU's usb-serial is plugged in only once its chardev has opened: a
  # modem of its own for a --check of ttyUSB0 alone.
  if [ -z "$pty_usb" ]; then
    start_sim "$dir/host-idle"
    pty_usb=$(head -1 "$dir/host-idle/simulator-path.txt")
  fi
  local list
  list=$(
    IFS=,
    echo "$*"
  )
  boot_guest "$list" "$dir" "$accel"
  [ -d "$dir/host-idle" ] && stop_sim "$dir/host-idle"
  for scenario in "$@"; do
    [ "$(host_line "$scenario")" = none ] || stop_sim "$dir/host-$scenario"
    mkdir -p "$dir/out/$scenario"
    [ -d "$dir/host-$scenario" ] && cp "$dir/host-$scenario"/* "$dir/out/$scenario/" 2>/dev/null
  done
  return 0
}

# How far the run came: the last progress event's image and bytes, and when.
sent() {
  local last
  last=$(grep '"progress"' "$1/events.jsonl" 2>/dev/null | tail -1)
  [ -n "$last" ] || {
    echo "no image begun"
    return
  }
  echo "$(sed 's/.*"image":"\([a-z_]*\)".*"sent":\([0-9]*\),"total":\([0-9]*\).*/\1 \2 of \3 bytes sent/' <<<"$last")$(
    awk -v s="$(field "$1/start")" -v e="$(field "$1/end")" 'BEGIN { if (e != "?" && s != "?") printf " in %.0f s", e - s }')"
}

# The verdict of one run: "pass", "inconclusive: why" or "FAIL: why".
field() { cat "$1" 2>/dev/null || echo "?"; }
flag() { sed -n "s/^$2=//p" "$1" 2>/dev/null; }
judge() {
  local name=$1 run=$2
  local status simulator boot
  status=$(field "$run/status")
  simulator=$(field "$run/simulator-status")
  boot=$(dirname "$(dirname "$run")")
  if ! grep -q '^@@done' "$boot/console.txt" 2>/dev/null; then
    echo "FAIL: the guest did not finish (QEMU's status $(field "$boot/qemu-status")): see its console"
    return
  fi
  if grep -q "the program was held up for" "$run/stderr.txt" 2>/dev/null; then
    echo "inconclusive: vup was held up ($(grep -o 'held up for [0-9]* ms' "$run/stderr.txt" | head -1))"
    return
  fi
  if [ "$simulator" = 125 ]; then
    echo "inconclusive: the simulated modem fell behind the line"
    return
  fi
  case $name in
    check-*)
      # The driver, and who stops at the XOFF as the drivers are (README's table).
      local device=${name#check-} wanted actor
      case $device in
        ttyS1) wanted="driver serial" actor="the kernel" ;;
        ttyUSB0) wanted="ftdi_sio" actor="the adapter's chip" ;;
        ttyACM0) wanted="cdc_acm" actor="vup itself" ;;
      esac
      if [ "$status" != 0 ]; then
        echo "FAIL: --check ended with $status"
      elif ! grep -q "$wanted" "$run/output.txt"; then
        echo "FAIL: --check does not name the driver ($wanted)"
      elif [ "$device" = ttyUSB0 ] && ! grep -q "0403" "$run/output.txt"; then
        echo "FAIL: --check does not name the adapter's identity"
      elif [ "$device" = ttyUSB0 ] && ! grep -qi "latency" "$run/output.txt"; then
        echo "FAIL: --check does not give the latency timer"
      elif ! grep -q "XON/XOFF" "$run/output.txt"; then
        echo "FAIL: --check does not say who acts on XOFF"
      elif ! grep "XON/XOFF" "$run/output.txt" | grep -qF "$actor"; then
        echo "FAIL: --check does not name $actor: $(grep "XON/XOFF" "$run/output.txt" | head -1 | sed 's/^ *//')"
      else
        echo "pass: $(grep "XON/XOFF" "$run/output.txt" | head -1 | sed 's/^ *//')"
      fi
      ;;
    *-download | *-download-57600 | s1-flow | acm-flow)
      if [ "$status" = 0 ] && [ "$simulator" = 0 ] && grep -q "the flash holds exactly" "$run/simulator.txt"; then
        echo "pass: exact flash, vup took $(awk -v s="$(field "$run/start")" -v e="$(field "$run/end")" 'BEGIN { printf "%.0f", e - s }') s"
      else
        echo "FAIL: vup ended with $status ($(tail -1 "$run/output.txt" 2>/dev/null | sed 's/^ *//')), simulator $simulator; $(sent "$run")"
      fi
      ;;
    acm-flow-driver)
      if grep -q "event lost byte" "$run/simulator-trace.txt" 2>/dev/null && [ "$status" != 0 ]; then
        echo "pass: the modem's buffer overflowed, vup ended with $status"
      else
        echo "FAIL: no overflow: vup ended with $status, the modem lost no byte"
      fi
      ;;
    usb-unplug)
      local gone end
      gone=$(field "$run/gone")
      end=$(field "$run/end")
      if [ "$gone" = "?" ]; then
        echo "FAIL: vup ended with $status before the modem code was under way ($(tail -1 "$run/output.txt" 2>/dev/null))"
      elif [ "$status" != 15 ] || ! grep -q "the line is lost" "$run/stderr.txt"; then
        echo "FAIL: vup ended with $status, without the lost-line words"
      elif ! awk -v g="$gone" -v e="$end" 'BEGIN { exit !(e - g <= 1.0) }'; then
        echo "FAIL: vup ended $(awk -v g="$gone" -v e="$end" 'BEGIN { printf "%.2f", e - g }') s after the unplug"
      else
        echo "pass: ended $(awk -v g="$gone" -v e="$end" 'BEGIN { printf "%.2f", e - g }') s after the unplug with 15: $(grep -o 'the line is lost ([^)]*)' "$run/stderr.txt" | head -1)"
      fi
      ;;
  esac
}

# The low-latency flag of a download: set while it ran, put back after.
judge_flags() {
  local run=$1 before during after
  before=$(flag "$run/flags-before" low_latency)
  during=$(flag "$run/flags-during" low_latency)
  after=$(flag "$run/flags-after" low_latency)
  if [ -z "$before" ] || [ -z "$after" ]; then
    echo "FAIL: TIOCGSERIAL gave nothing ($(head -1 "$run/flags-after" 2>/dev/null))"
  elif [ "$during" != 1 ]; then
    echo "FAIL: not set during the run (before $before, during ${during:-not read})"
  elif [ "$after" != "$before" ]; then
    echo "FAIL: left at $after after the run (before $before)"
  else
    local timer
    timer=$(flag "$run/flags-during" latency_timer)
    echo "pass: $before before, 1 during${timer:+ (latency_timer $timer ms)}, $after after"
  fi
}

describe() {
  case $1 in
    check-ttyS1) echo "ttyS1 (8250) vup --check" ;;
    check-ttyUSB0) echo "ttyUSB0 (ftdi_sio) vup --check" ;;
    check-ttyACM0) echo "ttyACM0 (cdc_acm) vup --check" ;;
    s1-download) echo "ttyS1 (8250) download at 115,200" ;;
    usb-download) echo "ttyUSB0 (ftdi_sio) download at 115,200" ;;
    acm-download) echo "ttyACM0 (cdc_acm) download at 115,200" ;;
    s1-flow) echo "ttyS1 (8250) flow control, modem programming at 8,000 B/s" ;;
    acm-flow) echo "ttyACM0 (cdc_acm) flow control kept by vup, modem at 8,000 B/s" ;;
    acm-flow-driver) echo "ttyACM1 (cdc_acm) flow control handed to the driver: overflow shown" ;;
    usb-unplug) echo "ttyUSB0 (ftdi_sio) unplug in the modem code" ;;
  esac
}

# The scenarios, in boots of runs that do not disturb one another
# (VUP_KERNEL_SCENARIOS="a b ...": those alone, in one boot).
boots=(
  "check-ttyS1 check-ttyUSB0 check-ttyACM0 s1-download usb-download acm-download"
  "s1-flow acm-flow acm-flow-driver usb-unplug"
)
[ -n "${VUP_KERNEL_SCENARIOS:-}" ] && boots=("$VUP_KERNEL_SCENARIOS")
# Faults of vup that these scenarios show, until they are mended: each is
# still run and said as it is, a failure, but does not fail the part; one
# that passes does, so that it comes off this list. (The cdc_acm runs were
# here until vup stopped waiting out TIOCOUTQ's over-count on cdc_acm.)
known_faults=()
known_fault() {
  local scenario
  for scenario in "${known_faults[@]}"; do [ "$scenario" = "$1" ] && return 0; done
  return 1
}
failed=0
inconclusive=0
known=0
declare -A verdict=() where=()
boot_number=0
for boot in "${boots[@]}"; do
  boot_number=$((boot_number + 1))
  # shellcheck disable=SC2206
  pending=($boot)
  for attempt in $(seq "$tries"); do
    [ ${#pending[@]} -eq 0 ] && break
    run_boot "boot$boot_number-try$attempt" "${pending[@]}"
    again=()
    for scenario in "${pending[@]}"; do
      run=$work/boot$boot_number-try$attempt/out/$scenario
      verdict[$scenario]=$(judge "$scenario" "$run")
      where[$scenario]=$run
      # Only the runs on the host's own lines are tried again: the checks take no line time.
      # A known fault is not tried again: it fails either way.
      case ${verdict[$scenario]} in inconclusive*) known_fault "$scenario" || again+=("$scenario") ;; esac
    done
    pending=("${again[@]}")
  done
done

report() {
  local label=$1 result=$2 scenario=${3:-}
  if [ -n "$scenario" ] && known_fault "$scenario"; then
    case $result in
      pass*)
        say "$label: $result; it was a known fault: take $scenario off known_faults"
        failed=$((failed + 1))
        ;;
      *)
        say "$label: $result (a known fault, see known_faults)"
        known=$((known + 1))
        ;;
    esac
    return
  fi
  say "$label: $result"
  case $result in
    FAIL*) failed=$((failed + 1)) ;;
    inconclusive*) inconclusive=$((inconclusive + 1)) ;;
  esac
}
for boot in "${boots[@]}"; do
  for scenario in $boot; do
    result=${verdict[$scenario]}
    case $result in
      inconclusive*) known_fault "$scenario" && result="$result; no outcome is claimed" ||
        result="$result, in each of $tries tries; no outcome is claimed" ;;
    esac
    report "$(describe "$scenario")" "$result" "$scenario"
    case $scenario in
      s1-download) report "ttyS1 (8250) low-latency flag put back" "$(judge_flags "${where[$scenario]}")" ;;
      usb-download) report "ttyUSB0 (ftdi_sio) low-latency flag put back" "$(judge_flags "${where[$scenario]}")" ;;
    esac
  done
done
# Downloads side by side in one guest: two or more that overlapped, each exact.
together=0 downloads=0
for scenario in s1-download usb-download acm-download; do
  [ -n "${verdict[$scenario]:-}" ] && downloads=$((downloads + 1))
  case ${verdict[$scenario]:-} in pass*) together=$((together + 1)) ;; esac
done
if [ "$downloads" -ge 2 ]; then
  if [ "$together" -ge 2 ]; then
    report "two downloads at once (of ttyS1, ttyUSB0, ttyACM0 side by side)" "pass: $together of $downloads exact"
  else
    report "two downloads at once (of ttyS1, ttyUSB0, ttyACM0 side by side)" "FAIL: $together of $downloads exact"
  fi
fi

say "$((SECONDS - started)) s in all; $failed failed, $inconclusive inconclusive, $known known faults"
if [ "$failed" -ne 0 ]; then
  kept=$build/kernel-failed/$(date +%Y%m%d-%H%M%S)
  mkdir -p "$kept"
  cp -a "$work"/boot* "$kept/"
  say "the guest's consoles, each run's trace, report and output are kept in $kept"
  # The last three are kept.
  ls -1d "$build"/kernel-failed/* | head -n -3 | xargs -r rm -rf
  exit 1
fi
rm -rf "$work"/boot*
exit 0
