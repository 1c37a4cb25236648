#!/usr/bin/env bash
# Builds the program and runs every test: a plain build, then the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)
for variant in plain address thread; do
  case $variant in
    plain) dir=$top/build; sanitize="" ;;
    *) dir=$top/build-$variant; sanitize=$variant ;;
  esac
  echo "== $variant build"
  "$top/scripts/build.sh" "$dir" "$sanitize"
  echo "== $variant tests"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done
timeout 900 "$top/scripts/test-fuzz.sh"  # libFuzzer targets, 20 s each; skips itself without clang
echo "== Debian package"; timeout 900 "$top/scripts/test-package.sh"
timeout 900 "$top/scripts/fleet-demo.sh"  # the Ansible role on four simulated modems; skips itself without Ansible
# The Windows program under Wine (skips itself where Wine or mingw-w64 is missing).
timeout 900 "$top/scripts/test-windows.sh" "$top/build"
