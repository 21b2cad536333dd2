#!/bin/sh
# Runs the tests of a build directory with ctest and then names every
# GoogleTest case that was skipped, with the reason it gave.  A test program
# whose cases were all skipped is reported by ctest as skipped (not passed);
# one where some passed and some were skipped passes, and its skipped cases
# are listed here.  A failing test's output is printed in full.  Last comes
# one line with the programs passed, skipped and failed: ctest's own "100%
# tests passed" does not count a skipped program as failed, nor says it
# apart.
#
#   scripts/test.sh BUILD_DIR JOBS [CTEST_ARGS...]
set -u
build=$1
jobs=$2
shift 2
progress=""
[ -t 1 ] && progress="--progress"
status=0
# ctest's output is kept to count what ran: its "100% tests passed" counts a
# skipped program as not failed, so the counts are said apart below.
out="$build/Testing/ctest-output.txt"
mkdir -p "$build/Testing"
{ (cd "$build" && ctest --output-on-failure $progress -j "$jobs" "$@") || echo "$?" >"$out.status"; } |
  tee "$out"
[ -f "$out.status" ] && status=$(cat "$out.status") && rm -f "$out.status"
passed=$(grep -c 'Test *#[0-9]*: .* Passed' "$out" || true)
skipped=$(grep -c 'Test *#[0-9]*: .*\*\*\*Skipped' "$out" || true)
marked=$(grep -c 'Test *#[0-9]*: .*\*\*\*' "$out" || true)  # failed or skipped
failed=$((marked - skipped))
echo
echo "Test programs: $passed passed, $skipped skipped (not run: not counted as passed), $failed failed."

log="$build/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit "$status"
# In the log each test's output follows its "N/M Test: NAME" line.  A
# skipped case is a "[  SKIPPED ] Suite.Case (N ms)" line; GoogleTest prints
# the reason on the line after "FILE:LINE: Skipped" before it.
awk '
  /^[0-9]+\/[0-9]+ Test: / { test = $3; reason = ""; want = 0; next }
  want { reason = $0; want = 0; next }
  /: Skipped$/ { want = 1; next }
  /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ {
    key = test SUBSEP reason
    if (!(key in count)) { order[++n] = key; first[key] = $4 }
    count[key]++
    total++
  }
  END {
    if (total == 0) exit
    printf "\n%d test case%s skipped:\n", total, total == 1 ? "" : "s"
    for (i = 1; i <= n; i++) {
      split(order[i], part, SUBSEP)
      what = count[order[i]] == 1 ? first[order[i]] : count[order[i]] " cases"
      printf "  %s: %s: %s\n", part[1], what, part[2] == "" ? "(no reason given)" : part[2]
    }
  }
' "$log"
exit "$status"
