#!/bin/bash
# Runs the distributed tests: the store's byte-range-lock protocol between two
# workstations that share one GlusterFS volume.
#
#   tests/distributed/run.sh [BUILD_DIR] [--bench]
#
# As root, on a machine with FUSE, this installs glusterfs-server and
# glusterfs-client when they are missing, starts a glusterd of its own, makes
# a one-brick volume on the loopback network (brick in a temporary
# directory), mounts it twice (each mount stands for one workstation), checks
# that byte-range locks and data pass between the two mounts (the test
# program's gate and dvdata probe), and runs the test program
# tests/distributed/mounts_test.cc with TRAVKIT_DIST_MOUNTS naming the mounts.
# With --bench it then runs bench/distributed_bench on the local disk and on
# the mounts and prints the figures.  Whatever
# happens, it unmounts, stops and deletes the volume and ends the processes
# it started, each by its process id.
#
# Without root or FUSE it prints SKIP and exits 0.  With both, any failure to
# set up fails (exit 1) with the tail of the GlusterFS logs.
#
# The volume is made for programs that rely on byte-range locks: the client
# side caches (write-behind, read-ahead, io-cache, quick-read, open-behind,
# stat-prefetch, readdir-ahead) are off and both mounts bypass the kernel's
# page cache (direct-io-mode=enable, no attribute or entry caching).  With
# GlusterFS's defaults a write made under a lock through one mount can be
# missed by a reader that takes the lock next through the other
# (TRAVKIT_DIST_CACHED=1 runs the tests so).
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
NAME=distributed
. "$ROOT/tests/distributed/gluster_lib.sh"

USAGE="[--bench]"
dist_args "$@"

# ---- Can this machine run the tests at all? ----
gluster_require_machine
# From here on a failure fails the run.
gluster_traps
gluster_install "glusterd mount.glusterfs" glusterfs-server glusterfs-client

# ---- The test program, the catalogues, and the tools it runs where they exist ----
TEST_BIN="$BUILD/tests/distributed_mounts_test"
targets=(distributed_mounts_test catalogues dvdata travkit)
[ "$BENCH" = 1 ] && targets+=(distributed_bench)
gluster_build "${targets[@]}"

# ---- The daemon ----
gluster_start_daemon
VOLUME="travkit$$"
BRICK="$WORK/brick"
gluster_note_brick "$BRICK"
mkdir -p "$BRICK" "$WORK/a" "$WORK/b" "$WORK/local"

# ---- The volume ----
# The command line refuses 127.0.0.1 and localhost for a brick; any other
# address of the loopback network serves.
HOST=127.0.0.2
out=$(gluster --mode=script volume create "$VOLUME" "$HOST:$BRICK" force 2>&1) ||
  fail "volume create: $out"
VOLUMES+=("$VOLUME")
# TRAVKIT_DIST_CACHED=1 keeps GlusterFS's defaults, to show what they break.
CACHED=${TRAVKIT_DIST_CACHED:-0}
MOUNT_OPTIONS=$GLUSTER_MOUNT_OPTIONS
[ "$CACHED" = 1 ] && MOUNT_OPTIONS=""
[ "$CACHED" = 1 ] || for option in $GLUSTER_CACHES; do gluster_volume_set "$VOLUME" "$option" off; done
out=$(gluster --mode=script volume start "$VOLUME" 2>&1) || fail "volume start: $out"
wait_for 60 gluster_bricks_online "$VOLUME" 1 || fail "the brick of $VOLUME does not come online"
say "volume $VOLUME started, brick $BRICK"

# ---- The two mounts ----
gluster_mount "$HOST:/$VOLUME" "$WORK/a" a
gluster_mount "$HOST:/$VOLUME" "$WORK/b" b
gluster_probe_mounts "$WORK/a" "$WORK/b"
say "mounted twice: $WORK/a and $WORK/b"

export TRAVKIT_DIST_MOUNTS="$WORK/a:$WORK/b"

# ---- Locks between the mounts, then the tests ----
if ! WATCH_SHOW=0 run_watched 120 "the gate" "$WORK/probe.out" "$TEST_BIN" --gtest_filter='*MountsPassLocksAndData*'; then
  cat "$WORK/probe.out"
  [ "$CACHED" = 1 ] ||
    fail "the file system does not pass open-file-description byte-range locks (F_OFD_SETLK) or data between the two mounts"
fi
[ "$CACHED" = 1 ] || grep -q '^\[  PASSED  \] 1 test' "$WORK/probe.out" ||
  { cat "$WORK/probe.out"; fail "the lock probe between the mounts did not run"; }
say "byte-range locks pass between the mounts"

# ---- What an administrator would run before the share goes live ----
mkdir -p "$WORK/a/probe"
"$BUILD/bin/dvdata" probe "$WORK/a/probe" "$WORK/b/probe" >"$WORK/probe.out" 2>&1
status=$?
cat "$WORK/probe.out"
rm -rf "$WORK/a/probe"
# (With TRAVKIT_DIST_CACHED=1 its verdict is shown and the run goes on.)
[ "$CACHED" = 1 ] || [ "$status" = 0 ] || fail "dvdata probe fails on the mounts (status $status)"

start=$(date +%s)
run_watched 1200 "the distributed tests" "$WORK/tests.out" "$TEST_BIN" --gtest_filter="${TRAVKIT_DIST_FILTER:-*}"
status=$?
say "tests took $(($(date +%s) - start)) s"
[ "$status" = 0 ] || fail "the distributed tests failed"
if grep -q '^\[  SKIPPED \]' "$WORK/tests.out"; then
  fail "tests were skipped although the mounts are there"
fi

# ---- Figures: time per operation, then system calls per operation ----
if [ "$BENCH" = 1 ]; then
  BENCH_BIN="$BUILD/bench/distributed_bench"
  "$BENCH_BIN" --benchmark_min_time=0.5 local="$WORK/local" gluster-a="$WORK/a" \
    gluster-b="$WORK/b" || fail "the benchmark failed"
  if command -v strace >/dev/null; then
    # Calls of one run of the bench's count mode, by kind.
    calls() {
      strace -f -qq -o "$WORK/trace" "$BENCH_BIN" --count="$1" --records=300 dir="$2" >/dev/null 2>&1 ||
        fail "the count run $1 in $2 failed"
      awk '{ sub(/^[0-9]+ +/, ""); n = $0; sub(/\(.*/, "", n); c[n]++ }
           END { printf "%d %d %d %d %d\n", c["read"] + c["pread64"], c["write"] + c["pwrite64"],
                        c["lseek"], c["fcntl"], NR }' "$WORK/trace"
    }
    echo
    echo "system calls per operation (read, write, lseek, fcntl, all)"
    for op in find read_by_number step_next add rewrite guarded_update delete use_counter_pair; do
      for where in local a; do
        read -r r0 w0 s0 f0 t0 <<<"$(calls "$op:0" "$WORK/$where")"
        read -r r1 w1 s1 f1 t1 <<<"$(calls "$op:200" "$WORK/$where")"
        awk -v op="$op" -v where="$where" -v r=$((r1 - r0)) -v w=$((w1 - w0)) -v s=$((s1 - s0)) \
          -v f=$((f1 - f0)) -v t=$((t1 - t0)) \
          'BEGIN { printf "%-18s %-6s %6.1f %6.1f %6.1f %6.1f %6.1f\n", op, where, r/200, w/200, s/200, f/200, t/200 }'
      done
    done
  fi
fi
say "all passed"
