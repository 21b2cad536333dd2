#!/bin/bash
# Runs the store over a replicated GlusterFS volume while its servers fail.
#
#   tests/distributed/replicated.sh [BUILD_DIR] [--bench] [--rounds=LIST]
#
# As root, on a machine with FUSE, this installs glusterfs-server,
# glusterfs-client and nftables when they are missing, starts a glusterd of
# its own, makes a volume of three replicas on the loopback network (three
# bricks, each its own brick process, in a temporary directory) with the
# settings a shared data directory needs, mounts it twice (each mount stands
# for one workstation) and runs tests/distributed/replicated_test.cc: rounds
# of workers on both mounts while a brick is killed and restarted, frozen
# and continued, cut off by the firewall and let back, and two bricks at
# once, each round followed by the heal and the checks of what the workers
# were told.  --rounds=LIST picks rounds by name (kill1, stop1, cut1, kill2,
# stop2, cut2; none runs no round).  With --bench it also makes a one-brick
# volume and runs bench/distributed_bench on the local disk, the one-brick
# mount and the replicated mount, then counts the calls per operation
# (TRAVKIT_DIST_BENCH_CALLS=0: only the times).  Whatever happens, it
# continues the processes it froze, removes its firewall table, unmounts,
# stops and deletes the volumes and ends the processes it
# started, each by its process id.
#
# Without root or FUSE, or where nftables cannot be installed or the kernel
# has no nf_tables, it prints SKIP and exits 0.  Otherwise a failure to set
# up fails (exit 1) with the tail of the GlusterFS logs.
#
# The volume settings, and why:
# - the client-side caches off and the mounts without the kernel's caches,
#   as for any volume shared through byte-range locks (run.sh);
# - cluster.quorum-type auto: a client writes only while it reaches a
#   majority of the replicas (2 of 3); with fewer, writes fail with EROFS
#   instead of landing on one replica that the others then contradict;
# - cluster.server-quorum-type server: a server that loses the majority of
#   its pool stops its bricks (no effect in a one-server pool like this one);
# - cluster.favorite-child-policy none: a file whose replicas disagree is
#   not healed by picking one of them; reads of it fail (EIO) until an
#   administrator resolves it;
# - client.strict-locks on: after a brick reconnects, a file on which the
#   client holds byte-range locks is not reopened there, so that the brick,
#   which has lost the locks, cannot grant them to another client;
# - network.ping-timeout 10: a brick that does not answer is given up
#   after 10 s instead of 42 s (each workstation waits that long).
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
NAME=replicated
. "$ROOT/tests/distributed/gluster_lib.sh"

USAGE="[--bench] [--rounds=LIST]"
dist_args "$@"

gluster_require_machine
gluster_traps
gluster_install "glusterd mount.glusterfs" glusterfs-server glusterfs-client
gluster_install nft nftables

# The firewall must work here: a table made and removed.
TABLE="travkit$$"
if ! { nft add table inet "$TABLE" && nft delete table inet "$TABLE"; } 2>"/tmp/travkit-nft.$$"; then
  reason=$(head -n 1 "/tmp/travkit-nft.$$")
  rm -f "/tmp/travkit-nft.$$"
  skip "nftables does not work on this kernel: $reason"
fi
rm -f "/tmp/travkit-nft.$$"

# The test program and its workers run in a process group of their own
# (run_watched), ended first when the run is interrupted.
remove_faults() {
  end_test_group
  [ -n "$WORK" ] || return 0
  "$ROOT/tests/distributed/fault.sh" cont
  nft delete table inet "$TABLE" 2>/dev/null
  return 0
}
EXTRA_CLEANUP=remove_faults

targets=(distributed_replicated_test catalogues dvdata)
[ "$BENCH" = 1 ] && targets+=(distributed_bench)
gluster_build "${targets[@]}"
gluster_start_daemon

# ---- The replicated volume ----
# The command line refuses 127.0.0.1 and localhost for a brick; any other
# address of the loopback network serves.
HOST=127.0.0.2
VOLUME="travkit$$r"
export TRAVKIT_FAULT_VOLUME="$VOLUME" TRAVKIT_FAULT_HOST="$HOST" TRAVKIT_FAULT_WORK="$WORK" \
  TRAVKIT_FAULT_TABLE="$TABLE"
bricks=()
for n in 1 2 3; do
  mkdir -p "$WORK/brick$n"
  gluster_note_brick "$WORK/brick$n"
  bricks+=("$HOST:$WORK/brick$n")
done
out=$(gluster --mode=script volume create "$VOLUME" replica 3 "${bricks[@]}" force 2>&1) ||
  fail "volume create: $out"
VOLUMES+=("$VOLUME")
for option in $GLUSTER_CACHES; do gluster_volume_set "$VOLUME" "$option" off; done
gluster_volume_set "$VOLUME" cluster.quorum-type auto cluster.server-quorum-type server \
  cluster.favorite-child-policy none client.strict-locks on network.ping-timeout 10 \
  cluster.eager-lock off cluster.post-op-delay-secs 0
# TRAVKIT_DIST_VOLUME_SET="OPTION VALUE ..." sets more (or other) options, to
# see what a setting does under the faults.
# shellcheck disable=SC2086
[ -n "${TRAVKIT_DIST_VOLUME_SET:-}" ] && gluster_volume_set "$VOLUME" ${TRAVKIT_DIST_VOLUME_SET}
out=$(gluster --mode=script volume start "$VOLUME" 2>&1) || fail "volume start: $out"
wait_for 60 gluster_bricks_online "$VOLUME" 3 || fail "the bricks of $VOLUME do not come online"
say "volume $VOLUME started: replica 3, bricks $WORK/brick1..3"
"$ROOT/tests/distributed/fault.sh" status | while read -r n port pid online; do
  say "brick $n: port $port, pid $pid, online $online"
done

gluster_mount "$HOST:/$VOLUME" "$WORK/a" a
gluster_mount "$HOST:/$VOLUME" "$WORK/b" b
gluster_probe_mounts "$WORK/a" "$WORK/b"
say "mounted twice: $WORK/a and $WORK/b"

# ---- The fault rounds ----
if [ "$ROUNDS" != none ]; then
  export TRAVKIT_DIST_MOUNTS="$WORK/a:$WORK/b"
  export TRAVKIT_DIST_FAULT="$ROOT/tests/distributed/fault.sh"
  export TRAVKIT_DIST_ROUNDS="$ROUNDS"
  export TRAVKIT_DIST_JOURNALS="${TRAVKIT_DIST_JOURNALS:-$WORK/journals}"
  mkdir -p "$TRAVKIT_DIST_JOURNALS"
  start=$(date +%s)
  run_watched 1500 "the fault rounds" "$WORK/tests.out" "$BUILD/tests/distributed_replicated_test"
  status=$?
  say "fault rounds took $(($(date +%s) - start)) s"
  [ "$status" = 0 ] || fail "the fault rounds failed (journals in $WORK/journals)"
  if grep -q '^\[  SKIPPED \]' "$WORK/tests.out"; then
    fail "tests were skipped although the mounts are there"
  fi
  grep -q '^\[  PASSED  \]' "$WORK/tests.out" || fail "the fault rounds did not run"
fi

# ---- The cost of replication ----
if [ "$BENCH" = 1 ]; then
  SINGLE="travkit$$s"
  mkdir -p "$WORK/brick-single"
  gluster_note_brick "$WORK/brick-single"
  out=$(gluster --mode=script volume create "$SINGLE" "$HOST:$WORK/brick-single" force 2>&1) ||
    fail "volume create: $out"
  VOLUMES+=("$SINGLE")
  for option in $GLUSTER_CACHES; do gluster_volume_set "$SINGLE" "$option" off; done
  out=$(gluster --mode=script volume start "$SINGLE" 2>&1) || fail "volume start: $out"
  wait_for 60 gluster_bricks_online "$SINGLE" 1 || fail "the brick of $SINGLE does not come online"
  gluster_mount "$HOST:/$SINGLE" "$WORK/s" s
  mkdir -p "$WORK/local"
  BENCH_BIN="$BUILD/bench/distributed_bench"
  "$BENCH_BIN" --benchmark_min_time=0.5 local="$WORK/local" one-brick="$WORK/s" \
    replica-3="$WORK/a" || fail "the benchmark failed"
  if [ "${TRAVKIT_DIST_BENCH_CALLS:-1}" = 1 ] && command -v strace >/dev/null; then
    echo
    echo "system calls per operation (local, one-brick, replica-3)"
    for op in find read_by_number step_next add rewrite guarded_update delete use_counter_pair; do
      line="$op"
      for where in local s a; do line+=" $(count_calls "$BENCH_BIN" "$op" "$WORK/$where")"; done
      echo "$line"
    done
  fi
fi
say "all passed"
