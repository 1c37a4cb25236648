#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing (Debian 12).
set -euo pipefail
packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev tmux)
packages+=(clang libclang-rt-14-dev)  # fuzzing (libFuzzer)
packages+=(strace)  # benchmarks: system calls per KiB sent
packages+=(groff-base man-db dpkg-dev file lintian)  # manual page check, Debian package and its check
packages+=(ansible-core)  # fleet role and its demo
packages+=(libsystemd-dev pkgconf)  # holding ModemManager off the device (sd-bus)
packages+=(python3-dbusmock dbus-daemon)  # its tests: a stand-in on a private bus
packages+=(python3 python3-jsonschema)  # the run report checked against its schema
packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest)  # Windows cross-build, tests under Wine
packages+=(qemu-system-x86 busybox-static xz-utils)  # Linux's own serial drivers in a guest (test-kernel.sh)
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
