#!/usr/bin/env bash
# Builds the program and runs every test: a plain build, then the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then the fuzzers, the package, the fleet and the Windows
# program. A part that fails does not stop the others: every part runs,
# and the run ends with the list of those that failed (status 1), so one
# failure cannot hide whether the rest pass.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" || exit 1
jobs=$(nproc)
# Line tables are all a failing test needs, and they build faster.
export VUP_DEBUG_INFO=${VUP_DEBUG_INFO:-1}
failed=()

# part NAME COMMAND...: runs one part, notes it when it fails, and gives its status.
part() {
  local name=$1
  shift
  echo "== $name"
  "$@"
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "== $name FAILED (status $status)"
    failed+=("$name")
  fi
  return "$status"
}

for variant in plain address thread; do
  case $variant in
    plain) dir=$top/build; sanitize=""; share=3 ;;
    address) dir=$top/build-$variant; sanitize=$variant; share=2 ;;
    *) dir=$top/build-$variant; sanitize=$variant; share=1 ;;
  esac
  # Tests of a build that failed would run stale programs, or none.
  if ! part "$variant build" "$top/scripts/build.sh" "$dir" "$sanitize"; then
    failed+=("$variant tests (not run)")
    continue
  fi
  # The real-time cases mostly wait on the line, so they share a core
  # where the build is light; under ThreadSanitizer the program itself
  # needs the core to keep up with the line, so there one runs per core.
  part "$variant tests" bash -c 'cd "$1" || exit 1
    ctest --output-on-failure -j "$2" -LE realtime; others=$?
    ctest --output-on-failure -j "$3" -L realtime; realtime=$?
    [ "$others" -eq 0 ] && [ "$realtime" -eq 0 ]' _ "$dir" "$jobs" "$((jobs * share))"
done
part "fuzzers" timeout 900 "$top/scripts/test-fuzz.sh"  # libFuzzer targets, 20 s each; skips itself without clang
part "Debian package" timeout 900 "$top/scripts/test-package.sh"
part "fleet" timeout 900 "$top/scripts/fleet-demo.sh"  # the Ansible role on four simulated modems; skips itself without Ansible
# The Windows program under Wine (skips itself where Wine or mingw-w64 is missing).
part "Windows" timeout 900 "$top/scripts/test-windows.sh" "$top/build"
# Linux's own serial drivers: Debian's kernel in a QEMU guest (skips itself where QEMU cannot run).
part "Linux drivers" timeout 900 "$top/scripts/test-kernel.sh" "$top/build"

if [ ${#failed[@]} -ne 0 ]; then
  echo "== FAILED: ${#failed[@]} part(s):"
  printf '   %s\n' "${failed[@]}"
  exit 1
fi
echo "== all parts passed"
