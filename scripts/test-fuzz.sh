#!/usr/bin/env bash
# test-fuzz.sh [seconds] [target...]: builds the libFuzzer targets with
# clang in build-fuzz/ (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each for a bounded time, 20 s by default, starting from its
# committed corpus in tests/fuzz/corpus/. Targets: options records script
# conversation trace (default: all). An input that breaks a rule goes to
# build-fuzz/findings/ and fails the run. A run of more than 60 s per
# target keeps its new inputs in build-fuzz/corpus/ and starts from them
# the next time; a shorter one starts from the committed corpus alone, so
# that its time stays bounded (the fuzzer first replays every input it is
# given). Skips itself, with a message, where clang or libFuzzer is absent.
#
# A longer run, for example an hour per target on 4 workers each:
#   FUZZ_JOBS=4 scripts/test-fuzz.sh 3600
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(options records script conversation trace)
jobs=${FUZZ_JOBS:-1}
# Several processes per target: libFuzzer's fork mode, which stops at the
# first input that breaks a rule, as a single process does.
parallel=()
[ "$jobs" -le 1 ] || parallel=(-fork="$jobs")

if ! command -v clang++ >/dev/null 2>&1; then
  echo "test-fuzz: skipped: clang++ is not installed (scripts/setup.sh installs it)"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  echo "test-fuzz: skipped: clang++ cannot link libFuzzer (libclang-rt-dev missing)"
  exit 0
fi

dir=$top/build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" -DVUP_FUZZ=ON -DVUP_WERROR=ON >/dev/null
build_targets=()
for target in "${targets[@]}"; do build_targets+=("fuzz-$target"); done
cmake --build "$dir" --target "${build_targets[@]}"

# The targets' private working directories: in the build tree, where the
# ones a killed fuzzer process leaves behind are swept at the next run.
scratch=$dir/scratch
rm -rf "$scratch"
mkdir -p "$scratch"

status=0
for target in "${targets[@]}"; do
  if [ "$seconds" -gt 60 ]; then
    corpus=$dir/corpus/$target
  else
    corpus=$dir/corpus-short/$target
    rm -rf "$corpus"
  fi
  findings=$dir/findings/$target
  mkdir -p "$corpus" "$findings"
  echo "== fuzzing $target for $seconds s"
  # A whole download takes a while; the other targets are quick.
  case $target in
    conversation) limits=(-timeout=60 -max_len=400 -len_control=0 -rss_limit_mb=4096) ;;
    *) limits=(-timeout=10 -max_len=4096) ;;
  esac
  log=$dir/fuzz-$target.log
  if (cd "$dir" && TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$dir/tests/fuzz/fuzz-$target" "$corpus" "$top/tests/fuzz/corpus/$target" \
      -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
      "${parallel[@]}" "${limits[@]}" >"$log" 2>&1); then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -n 2 || true
  else
    status=1
    tail -n 40 "$log"
    echo "test-fuzz: $target broke a rule; the input is in $findings/ (replay: $dir/tests/fuzz/fuzz-$target FILE)"
  fi
done
exit $status
