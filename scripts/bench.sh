#!/bin/sh
# Builds the benchmarks in Release and prints the table of the store beside
# SQLite (with the ratios, the host calls against their floor and the
# contention figures), the goals, and the set-up run beside cp -p.
#
#   scripts/bench.sh                    everything (the 1,000,000-record files take a while)
#   FILTER='/1000/' scripts/bench.sh    only the benchmarks whose names match
#   SETUP=0 scripts/bench.sh            without the set-up run
#   CHECK=all scripts/bench.sh          the descent check pass over every size (default:
#                                       1,000 and 100,000 records; CHECK=0: none)
#   LOAD_RECORDS=N scripts/bench.sh     the dvdata load of the memory goal with N
#                                       records (default 1,000,000; 0 skips it)
#   DVDATA=0 scripts/bench.sh           without dvdata load and dump beside the sqlite3
#                                       shell and the peak memory of each dvdata command
#   DVDATA_RECORDS="N..."               their sizes (default 100000 1000000)
#
# BUILD (default build-perf) is the build directory; MIN_TIME (default 0.3)
# the seconds each benchmark runs at least.  The raw results are kept in
# BUILD/bench/results/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD:-build-perf}
# -O3 makes g++ 12 warn falsely about some of the tests' string handling;
# these benchmarks' build does not stop for that.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRAVKIT_BENCH=ON \
  -DCMAKE_CXX_FLAGS="-Wno-error=restrict -Wno-error=stringop-overflow -Wno-error=array-bounds" \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target store_bench travkit dvdata catalogues >/dev/null
out="$build/bench/results"
mkdir -p "$out"
set -- --benchmark_min_time="${MIN_TIME:-0.3}" --benchmark_out="$out/store.json" \
  --benchmark_out_format=json
if [ -n "${FILTER:-}" ]; then set -- "$@" --benchmark_filter="$FILTER"; fi
# The check pass: the store's benchmarks with every descent to a key value
# compared with the old walk back (CHECK=all: every size, CHECK=0: none).
check_filter='^store/.*/(1000|100000)/'
[ "${CHECK:-1}" = all ] && check_filter='^store/'
if [ "${CHECK:-1}" != 0 ]; then
  TRAVKIT_CHECK_DESCENT=1 "$build/bench/store_bench" --benchmark_min_time=0.01 \
    --benchmark_filter="$check_filter" >"$out/check.txt" 2>&1 || {
    tail -3 "$out/check.txt" >&2
    exit 1
  }
fi
"$build/bench/store_bench" "$@" >"$out/store.txt"
: >"$out/setup.txt"
: >"$out/setup.env"
if [ "${SETUP:-1}" != 0 ]; then
  FIGURES="$out/setup.env" bench/store/setup_bench.sh "$build" >"$out/setup.txt"
fi
python3 bench/store/table.py "$out/store.json" "$out/setup.txt" "$out/setup.env"
if [ "${DVDATA:-1}" != 0 ]; then
  echo
  # shellcheck disable=SC2086
  bench/store/dvdata_bench.sh "$build" ${DVDATA_RECORDS:-100000 1000000} | tee "$out/dvdata.txt"
fi
if [ "${CHECK:-1}" != 0 ]; then
  echo
  echo "Check pass ($check_filter): $(grep '^descent check' "$out/check.txt")."
fi
