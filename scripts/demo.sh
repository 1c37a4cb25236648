#!/usr/bin/env bash
# The main job: builds vup and the simulated modem (nothing else) and
# flashes the modem with vup over a pseudo-terminal, then checks that the
# modem's flash holds exactly the modem code. Extra arguments go to vup (for
# example /B=115200 or /Q); the modem's command-mode rate follows a /B=
# among them.
#
# The exit status is vup's, except that 1 is given when vup reports success
# but the modem did not receive a whole good download with that flash.
# The byte trace and the flash content are left in build-demo/demo/.
#
# It installs only what the demo needs (scripts/setup.sh --demo) and builds
# in build-demo/, without the tests: the tests' build/ is left alone, so
# running one never rebuilds the other.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-demo
"$top/scripts/setup.sh" --demo
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target vup vup-modem-sim

rate=57600
for argument in "$@"; do
  case ${argument^^} in
    /B=96*) rate=9600 ;;
    /B=19*) rate=19200 ;;
    /B=38*) rate=38400 ;;
    /B=57*) rate=57600 ;;
    /B=11*) rate=115200 ;;
  esac
done

demo=$build/demo
mkdir -p "$demo"
# After the download vup plays vel.cfg from its working directory to the
# modem; the new code names its version.
printf 'ATI\r\n' >"$demo/vel.cfg"
# {} is where the simulator puts the slave's path, quoted.
vup_command="$(printf '%q' "$build/src/vup") /D={} /P"
for argument in "$@"; do vup_command+=" $(printf '%q' "$argument")"; done
cd "$demo"
echo "demo: flashing the simulated modem at $rate bps (trace: $demo/trace.txt)"
exec "$build/tools/modem/vup-modem-sim" \
  --command-rate "$rate" \
  --announce "demo: the simulated modem is on {}" \
  --trace "$demo/trace.txt" \
  --flash-out "$demo/flash.hex" \
  --expect-flash "$top/images/modem_code.hex" \
  --time-limit 900 \
  --run "$vup_command"
