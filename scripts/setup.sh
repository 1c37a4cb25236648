#!/usr/bin/env bash
# setup.sh [--demo]: installs what is missing (Debian 12), through apt-get;
# as root, or through sudo otherwise. --demo: only what scripts/demo.sh
# needs (a compiler, CMake, Ninja and two libraries, about 250 MB); without
# it, everything the build and the tests need too (about 2 GB: Wine,
# mingw-w64, clang, Ansible, lintian).
set -euo pipefail
# The demo: vup, vup-batch and the simulated modem, built without the tests.
packages=(g++ cmake ninja-build)
packages+=(libsystemd-dev pkgconf)  # holding ModemManager off the device (sd-bus)
packages+=(nlohmann-json3-dev)  # vup-batch reads the runs' events as JSON
if [ "${1:-}" != --demo ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev tmux)
  packages+=(clang libclang-rt-14-dev)  # fuzzing (libFuzzer)
  packages+=(strace)  # benchmarks: system calls per KiB sent
  packages+=(groff-base man-db dpkg-dev file lintian)  # manual page check, Debian package and its check
  packages+=(ansible-core)  # fleet role and its demo
  packages+=(python3-dbusmock dbus-daemon)  # ModemManager's tests: a stand-in on a private bus
  packages+=(python3 python3-jsonschema)  # the run report checked against its schema
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest)  # Windows cross-build, tests under Wine
  packages+=(qemu-system-x86 busybox-static xz-utils)  # Linux's own serial drivers in a guest (test-kernel.sh)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
