#!/usr/bin/env bash
# Builds the Debian package as a packager would (a Release build, here with
# warnings as errors), unpacks it, and tries what it holds: its metadata and
# files, lintian's verdict (no error, no hardening tag), the unpacked
# vup --version, the manual pages through groff with every warning on, and
# a whole download by the unpacked vup against the unpacked simulated modem.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
for tool in cmake cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags groff lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-package: skipped: $tool is not installed (scripts/setup.sh installs it)"
    exit 0
  fi
done
version=$(sed -n 's/^project(vup VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
deb=$(VUP_WERROR=ON "$top/scripts/package.sh")
echo "test-package: $deb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}

field() { dpkg-deb -f "$deb" "$1"; }
metadata_is_complete() {
  [ "$(field Package)" = vup ] && [ "$(field Version)" = "$version" ] && [ "$(field Section)" = comm ] &&
    field Depends | grep -q 'libc6 (>=' && field Depends | grep -q 'libstdc++6' &&
    [ -n "$(field Maintainer)" ] && [ "$(field Description | wc -l)" -gt 2 ]
}
holds_its_files() {
  local file
  for file in usr/bin/vup usr/bin/vup-batch usr/bin/vup-modem-sim usr/share/man/man1/vup.1.gz \
    usr/share/man/man1/vup-batch.1.gz usr/share/man/man1/vup-modem-sim.1.gz \
    usr/share/doc/vup/guide.md usr/share/doc/vup/copyright usr/share/doc/vup/changelog.gz \
    usr/share/doc/vup/vup-report.schema.json; do
    [ -f "$root/$file" ] || { echo "missing: $file"; return 1; }
  done
}
changelog_names_the_version() { zcat "$root/usr/share/doc/vup/changelog.gz" | head -n 1 | grep -q "^vup ($version) "; }
# Every tag is shown, the informational ones too (where the hardening tags
# are); an error or a hardening tag fails.
lintian_passes() {
  local report status=0
  report=$(lintian --display-info --tag-display-limit 0 --fail-on none "$deb" 2>&1) || status=$?
  report=$(grep -v '^running with root privileges' <<<"$report" || true)
  [ -z "$report" ] || echo "$report"
  [ $status -eq 0 ] && ! grep -Eq '^E: |^[A-Z]: [^ ]+: hardening-' <<<"$report"
}
version_answers() {
  [ "$("$root/usr/bin/vup" --version)" = "vup $version" ] && [ "$("$root/usr/bin/vup-batch" --version)" = "vup-batch $version" ]
}
man_pages_render_cleanly() {
  local page warnings
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || { echo "$page: $warnings"; return 1; }
  done
}
whole_download_succeeds() {
  mkdir -p "$work/run"
  local status=0
  (cd "$work/run" && "$root/usr/bin/vup-modem-sim" --command-rate 115200 --time-limit 300 \
    --expect-flash "$top/images/modem_code.hex" \
    --run "$(printf '%q' "$root/usr/bin/vup") /D={} /Q /B=115200") >"$work/download.log" 2>&1 || status=$?
  if [ $status -ne 0 ] || ! grep -qx '  Modem reports successful download!' "$work/download.log"; then
    echo "exit status $status:"
    cat "$work/download.log"
    return 1
  fi
}

# vup-batch runs the vup installed beside it: against a modem of another
# country (quick), its table must show vup's own code 18, and its status one failure.
batch_runs_the_vup_beside_it() {
  mkdir -p "$work/batch"
  local status=0
  (cd "$work/batch" && "$root/usr/bin/vup-modem-sim" --command-rate 115200 --time-limit 120 --ident E3,0C,00,01 \
    --run "$(printf '%q' "$root/usr/bin/vup-batch") --log-dir logs /B=115200 {}") >"$work/batch.log" 2>&1 || status=$?
  if [ $status -ne 1 ] || ! grep -q ' 18  .*ERROR(18) Modem target country not compatible with VUP$' "$work/batch.log"; then
    echo "exit status $status:"
    cat "$work/batch.log"
    return 1
  fi
}

check "metadata: name, version $version, section, computed depends, description" metadata_is_complete
check "files: the three programs, their manual pages, the user's guide, licence, changelog and the report schema" holds_its_files
check "changelog: its newest entry is $version" changelog_names_the_version
check "lintian: no error, no hardening tag" lintian_passes
check "unpacked vup --version and vup-batch --version" version_answers
check "manual pages render without a warning" man_pages_render_cleanly
check "whole download by the unpacked vup against the unpacked simulated modem" whole_download_succeeds
check "the unpacked vup-batch runs the unpacked vup beside it" batch_runs_the_vup_beside_it
echo "package: $passed passed, $failed failed"
[ $failed -eq 0 ]
