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
# that byte-range locks and data pass between the two mounts, and runs the
# test program tests/distributed/mounts_test.cc with TRAVKIT_DIST_MOUNTS
# naming the mounts.  With --bench it then runs bench/distributed_bench on
# the local disk and on the mounts and prints the figures.  Whatever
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
export PATH="$PATH:/usr/sbin:/sbin"

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=build
BENCH=0
for arg in "$@"; do
  case "$arg" in
    --bench) BENCH=1 ;;
    -*) echo "usage: $0 [BUILD_DIR] [--bench]" >&2; exit 64 ;;
    *) BUILD=$arg ;;
  esac
done
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

say() { echo "distributed: $*"; }
skip() {
  echo "SKIP: distributed tests: $*"
  exit 0
}

# ---- Can this machine run the tests at all? ----
[ "$(id -u)" = 0 ] || skip "not running as root (GlusterFS needs root to mount)"
if [ ! -c /dev/fuse ]; then
  modprobe fuse 2>/dev/null
  [ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
fi
if ! (exec 3<>/dev/fuse) 2>/dev/null; then
  skip "/dev/fuse cannot be opened here"
fi

# From here on a failure fails the run.
WORK=""
BRICK_LOG=""
GLUSTERD_PID=""
VOLUME=""
VOLUME_CREATED=0
MOUNTS=()
FAILED_SETUP=0

diagnostics() {
  [ -n "$WORK" ] || return
  for log in "$WORK"/glusterd.log "$WORK"/glusterd.out "$WORK"/mount-*.log /var/log/glusterfs/bricks/"$BRICK_LOG"; do
    [ -f "$log" ] || continue
    echo "---- last lines of $log" >&2
    tail -n 25 "$log" >&2
  done
}

fail() {
  echo "FAIL: distributed tests: $*" >&2
  FAILED_SETUP=1
  diagnostics
  exit 1
}

# Waits for a condition, polling once a second, at most $1 seconds.
wait_for() {
  local limit=$1
  shift
  local i
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 1
  done
  return 1
}

# The process ids whose command line names the given path (the brick and
# client processes of this run; every path is under this run's own
# directory).
pids_naming() {
  ps -eo pid=,args= | awk -v p="$1" 'index($0, p) && !/awk/ { print $1 }'
}

end_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null
  local i
  for ((i = 0; i < 20; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.25
  done
  kill -9 "$pid" 2>/dev/null
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e
  local m
  for m in "${MOUNTS[@]}"; do
    wait_for 10 umount "$m" || umount -l "$m"
    for pid in $(pids_naming "$m"); do end_pid "$pid"; done
  done
  if [ "$VOLUME_CREATED" = 1 ]; then
    local out
    out=$(timeout 60 gluster --mode=script volume stop "$VOLUME" force 2>&1) ||
      echo "distributed: volume stop $VOLUME: $out" >&2
    out=$(timeout 60 gluster --mode=script volume delete "$VOLUME" 2>&1) ||
      echo "distributed: volume delete $VOLUME: $out" >&2
  fi
  if [ -n "$WORK" ]; then
    for pid in $(pids_naming "$WORK/brick"); do end_pid "$pid"; done
  fi
  if [ -n "$GLUSTERD_PID" ]; then
    end_pid "$GLUSTERD_PID"
    wait "$GLUSTERD_PID" 2>/dev/null
  fi
  if [ -n "$WORK" ]; then
    if [ "$status" = 0 ] || [ -z "${TRAVKIT_DIST_KEEP:-}" ]; then
      rm -rf "$WORK"
      [ -n "$BRICK_LOG" ] && rm -f /var/log/glusterfs/bricks/"$BRICK_LOG"
    fi
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# ---- Packages ----
if ! command -v glusterd >/dev/null || ! command -v mount.glusterfs >/dev/null; then
  say "installing glusterfs-server and glusterfs-client"
  export DEBIAN_FRONTEND=noninteractive
  installed=0
  for attempt in 1 2 3; do
    if apt-get install -y -q glusterfs-server glusterfs-client >/tmp/travkit-dist-apt.log 2>&1; then
      installed=1
      break
    fi
    apt-get update -q >>/tmp/travkit-dist-apt.log 2>&1
    sleep "$attempt"
  done
  if [ "$installed" != 1 ]; then
    tail -n 20 /tmp/travkit-dist-apt.log >&2
    fail "could not install glusterfs-server and glusterfs-client"
  fi
fi

# ---- The test program ----
TEST_BIN="$BUILD/tests/distributed_mounts_test"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" >/dev/null || fail "cannot configure $BUILD"
fi
# The test program, the catalogues, and the tools it runs where they exist.
known=$(cmake --build "$BUILD" --target help 2>/dev/null)
targets=()
for target in distributed_mounts_test catalogues dvdata travkit; do
  grep -q "^\.\.\. $target\$" <<<"$known" && targets+=(--target "$target")
done
[ "$BENCH" = 1 ] && targets+=(--target distributed_bench)
cmake --build "$BUILD" -j "$(nproc)" "${targets[@]}" >/dev/null ||
  fail "cannot build the test program in $BUILD"

# ---- The daemon ----
WORK=$(mktemp -d /tmp/travkit-dist.XXXXXX) || fail "no temporary directory"
VOLUME="travkit$$"
BRICK="$WORK/brick"
BRICK_LOG="$(echo "${BRICK#/}" | tr / -).log"
mkdir -p "$BRICK" "$WORK/a" "$WORK/b" "$WORK/local"
if gluster --mode=script pool list >/dev/null 2>&1; then
  say "using the glusterd that is already running"
else
  # Volumes left behind by an earlier run that was killed: their bricks are
  # gone with its temporary directory.
  for stale in /var/lib/glusterd/vols/travkit[0-9]*; do
    [ -d "$stale" ] || continue
    grep -qs "^path=/tmp/travkit-dist\." "$stale"/bricks/* &&
      ! grep -hs "^path=" "$stale"/bricks/* | cut -d= -f2 | xargs -r ls -d >/dev/null 2>&1 &&
      rm -rf "$stale"
  done
  # A session of its own, so that a signal to this script's process group
  # leaves the daemon to the clean-up below.
  setsid glusterd -N --log-file="$WORK/glusterd.log" >>"$WORK/glusterd.out" 2>&1 &
  GLUSTERD_PID=$!
  wait_for 30 gluster --mode=script pool list || fail "glusterd (pid $GLUSTERD_PID) does not answer"
  say "glusterd started, pid $GLUSTERD_PID"
fi

# ---- The volume ----
# The command line refuses 127.0.0.1 and localhost for a brick; any other
# address of the loopback network serves.
HOST=127.0.0.2
out=$(gluster --mode=script volume create "$VOLUME" "$HOST:$BRICK" force 2>&1) ||
  fail "volume create: $out"
VOLUME_CREATED=1
# TRAVKIT_DIST_CACHED=1 keeps GlusterFS's defaults, to show what they break.
CACHED=${TRAVKIT_DIST_CACHED:-0}
MOUNT_OPTIONS="direct-io-mode=enable,attribute-timeout=0,entry-timeout=0,"
[ "$CACHED" = 1 ] && MOUNT_OPTIONS=""
[ "$CACHED" = 1 ] || for option in performance.write-behind performance.read-ahead performance.io-cache \
  performance.quick-read performance.open-behind performance.stat-prefetch \
  performance.readdir-ahead; do
  out=$(gluster --mode=script volume set "$VOLUME" "$option" off 2>&1) ||
    fail "volume set $option off: $out"
done
out=$(gluster --mode=script volume start "$VOLUME" 2>&1) || fail "volume start: $out"
brick_online() {
  gluster --mode=script volume status "$VOLUME" "$HOST:$BRICK" detail 2>/dev/null |
    grep -q '^Online *: *Y'
}
wait_for 60 brick_online || fail "the brick of $VOLUME does not come online"
say "volume $VOLUME started, brick $BRICK"

# ---- The two mounts ----
for side in a b; do
  mounted=0
  for attempt in 1 2 3 4 5; do
    if mount -t glusterfs \
      -o "${MOUNT_OPTIONS}log-file=$WORK/mount-$side.log" \
      "$HOST:/$VOLUME" "$WORK/$side" >>"$WORK/mount-$side.out" 2>&1 &&
      wait_for 10 mountpoint -q "$WORK/$side"; then
      mounted=1
      break
    fi
    sleep "$attempt"
  done
  [ "$mounted" = 1 ] || fail "cannot mount $HOST:/$VOLUME on $WORK/$side"
  MOUNTS+=("$WORK/$side")
done
echo probe >"$WORK/a/.probe" || fail "cannot write through $WORK/a"
wait_for 10 test -s "$WORK/b/.probe" || fail "a file written through $WORK/a is not seen through $WORK/b"
rm -f "$WORK/a/.probe"
say "mounted twice: $WORK/a and $WORK/b"

export TRAVKIT_DIST_MOUNTS="$WORK/a:$WORK/b"

# ---- Locks between the mounts, then the tests ----
if ! timeout -k 10 120 "$TEST_BIN" --gtest_filter='*MountsPassLocksAndData*' >"$WORK/probe.out" 2>&1; then
  cat "$WORK/probe.out"
  [ "$CACHED" = 1 ] ||
    fail "the file system does not pass open-file-description byte-range locks (F_OFD_SETLK) or data between the two mounts"
fi
[ "$CACHED" = 1 ] || grep -q '^\[  PASSED  \] 1 test' "$WORK/probe.out" ||
  { cat "$WORK/probe.out"; fail "the lock probe between the mounts did not run"; }
say "byte-range locks pass between the mounts"

start=$(date +%s)
timeout -k 10 1200 "$TEST_BIN" --gtest_filter="${TRAVKIT_DIST_FILTER:-*}" 2>&1 |
  tee "$WORK/tests.out"
status=${PIPESTATUS[0]}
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
