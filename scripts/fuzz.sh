#!/bin/sh
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each one for
# a fixed time over its committed seed corpus; a crash, a sanitizer report or
# a hang fails the script and leaves the input in build-fuzz/fuzz-out/.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 25; FUZZ_BUILD=DIR for another build directory)
set -e
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-25}
BUILD=${FUZZ_BUILD:-build-fuzz}

./scripts/deps.sh fuzz

CC=clang CXX=clang++ cmake -S . -B $BUILD -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRAVKIT_FUZZ=ON -DTRAVKIT_BENCH=OFF >/dev/null
cmake --build $BUILD -j "$(nproc)" --target fuzz_targets >/dev/null

# Blocks alive when a fatal exit unwinds are not leaks: the exit ends the
# process.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
top=$(pwd)
bin=$(cd "$BUILD/fuzz" && pwd)
status=0
passed=0
failed=0
for fuzzer in $BUILD/fuzz/*_fuzz; do
  name=$(basename "$fuzzer" _fuzz)
  work=$BUILD/fuzz-out/$name
  rm -rf "$work"
  mkdir -p "$work/corpus"
  if (cd "$work" && "$bin/${name}_fuzz" -max_total_time="$SECONDS_EACH" -max_len=20000 -timeout=10 \
        -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
        corpus "$top/fuzz/corpus/$name" >log 2>&1); then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    echo "fuzz $name: ${runs:-?} executions, no crash"
    passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED (input and log in $work)"
    grep -E 'ERROR|SUMMARY' "$work/log" | head -5
    failed=$((failed + 1))
    status=1
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit $status
