#!/bin/bash
# Runs the distributed tests over CephFS: the store's byte-range-lock
# protocol between two workstations that share one CephFS file system, then
# the fault rounds while its daemons fail.
#
#   tests/distributed/cephfs.sh [BUILD_DIR] [--bench] [--rounds=LIST]
#
# As root, on a machine with FUSE, this installs ceph-mon, ceph-mgr,
# ceph-osd, ceph-mds, ceph-fuse, ceph-common and nftables when they are
# missing, starts a one-node cluster of its own on the loopback network in a
# temporary directory (a monitor on ports of its own, a manager, one OSD on
# a 4 GiB file-backed store, a metadata server), mounts the file system
# twice through ceph-fuse with the settings a shared data directory needs
# (each mount stands for one workstation), and then:
# - dvdata probe on the two mounts must pass, and on two mounts with the
#   client's default caching must fail, as must the lock-and-data gate of
#   the test program;
# - tests/distributed/mounts_test.cc on the two mounts;
# - the fault rounds of tests/distributed/replicated_test.cc: the OSD, the
#   metadata server and the monitor each killed and restarted, frozen and
#   continued, cut off by the firewall and let back, and two of them at
#   once; --rounds=LIST picks rounds by name (none runs no round).
# With --bench it then runs bench/distributed_bench on the local disk and the
# mounts, and counts the calls per operation.  Whatever happens, it
# continues the processes it froze, removes its firewall table, unmounts, and
# ends every process it started, each by its process id.
#
# Without root or FUSE it prints SKIP and exits 0.  Otherwise a failure to
# install, set up or start fails (exit 1) with the tail of the logs.
#
# The settings, and why:
# - fuse disable pagecache = true ([client]): without it ceph-fuse serves
#   reads from the kernel's page cache after another client wrote the bytes
#   under a lock, and updates are lost between workstations;
# - an admin socket per process id: the two mounts use one client name;
# - osd pool default size = 1 and min size = 1, mon allow pool size one: one
#   OSD holds every object (the fault rounds check that nothing
#   acknowledged is lost while it is down, not that a replica takes over);
# - bluestore block create with a 4 GiB file: no disk of its own is needed;
# - auth allow insecure global id reclaim = false: the cluster is healthy;
# - osd heartbeat grace = 60 (of 20): with one OSD it sets only the
#   placement groups' read lease (0.8 of it, renewed every half lease).  A
#   placement group whose lease runs out while its OSD is frozen turns
#   laggy, and one with no second OSD to acknowledge a new lease stays
#   laggy after the OSD is continued: its reads and writes wait for good
#   (ceph 16.2; a workstation hung in a read until its mount was aborted).
#   With 48 s a lease outlasts the frozen-OSD round's 15 s, as it would
#   with a replica on another OSD; the heal counts a laggy group as broken.
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
NAME=cephfs
. "$ROOT/tests/distributed/gluster_lib.sh"

USAGE="[--bench] [--rounds=LIST]"
dist_args "$@"

gluster_require_machine
gluster_traps
gluster_install "ceph-mon ceph-mgr ceph-osd ceph-mds ceph-fuse ceph ceph-authtool monmaptool" \
  --no-install-recommends ceph-mon ceph-mgr ceph-osd ceph-mds ceph-fuse ceph-common
gluster_install nft nftables
gluster_install "uuidgen" uuid-runtime

TABLE="travkit$$c"
if ! { nft add table inet "$TABLE" && nft delete table inet "$TABLE"; } 2>"/tmp/travkit-nft.$$"; then
  reason=$(head -n 1 "/tmp/travkit-nft.$$")
  rm -f "/tmp/travkit-nft.$$"
  fail "nftables does not work on this kernel: $reason"
fi
rm -f "/tmp/travkit-nft.$$"

if [ "$BENCH" = 1 ]; then
  # The benchmark compares with a one-brick GlusterFS volume in the same run
  # (set up as run.sh sets it up); its daemon makes the run's directory.
  gluster_install "glusterd mount.glusterfs" glusterfs-server glusterfs-client
  gluster_start_daemon
else
  WORK=$(mktemp -d /tmp/travkit-ceph.XXXXXX) || fail "no temporary directory"
fi
FAULT="$ROOT/tests/distributed/ceph_fault.sh"
export TRAVKIT_FAULT_WORK="$WORK" TRAVKIT_FAULT_TABLE="$TABLE"
CONF="$WORK/ceph.conf"
EXTRA_LOGS=("$WORK"/log/mon.out "$WORK"/log/osd.out "$WORK"/log/mds.out)

# The test program and its workers run in a process group of their own
# (run_watched), ended first when the run is interrupted; then the faults,
# the mounts (a mount that does not answer has its connection aborted) and
# the daemons, each by its pid.
ceph_cleanup() {
  end_test_group
  [ -n "$WORK" ] || return 0
  "$FAULT" cont
  nft delete table inet "$TABLE" 2>/dev/null
  local m pid
  for m in "${MOUNTS[@]}"; do
    mount_release "$m"
    pid=$(cat "$WORK/pid/mount-$(basename "$m")" 2>/dev/null) || pid=$(pids_naming "$m")
    for p in $pid; do end_pid "$p"; done
  done
  MOUNTS=()
  end_test_group
  for d in mds osd mgr mon; do
    pid=$(cat "$WORK/pid/$d" 2>/dev/null)
    [ -n "$pid" ] && end_pid "$pid"
  done
  return 0
}
EXTRA_CLEANUP=ceph_cleanup

targets=(distributed_mounts_test distributed_replicated_test catalogues dvdata travkit)
[ "$BENCH" = 1 ] && targets+=(distributed_bench)
gluster_build "${targets[@]}"

# ---- The cluster ----
# Ports of its own: a free pair for the monitor, and a range for the other
# daemons' messengers.
# Below the ephemeral range (from 32768), where no connection of another
# program takes them meanwhile; none of them in use at all.
ports_free() { ! ss -Hatn "( sport >= :$1 and sport <= :$2 )" 2>/dev/null | grep -q .; }
for attempt in $(seq 1 50); do
  BASE=$((20000 + (RANDOM % 120) * 100))
  ports_free "$BASE" $((BASE + 99)) && break
done
FSID=$(uuidgen)
mkdir -p "$WORK"/{mon,osd,mds,mgr,run,log,pid}
cat >"$CONF" <<EOF
[global]
fsid = $FSID
mon host = [v2:127.0.0.1:$BASE,v1:127.0.0.1:$((BASE + 1))]
mon initial members = a
public addr = 127.0.0.1
ms bind ipv6 = false
ms bind port min = $((BASE + 10))
ms bind port max = $((BASE + 99))
auth cluster required = cephx
auth service required = cephx
auth client required = cephx
auth allow insecure global id reclaim = false
keyring = $WORK/admin.keyring
run dir = $WORK/run
admin socket = $WORK/run/\$cluster-\$name.\$pid.asok
log file = $WORK/log/\$name.\$pid.log
osd pool default size = 1
osd pool default min size = 1
osd pool default pg autoscale mode = off
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
mon data avail warn = 1
mon data avail crit = 0
osd crush chooseleaf type = 0
osd heartbeat grace = 60
[mon]
mon data = $WORK/mon/\$cluster-\$id
[mgr]
mgr data = $WORK/mgr/\$cluster-\$id
keyring = $WORK/mgr/\$cluster-\$id/keyring
[osd]
osd data = $WORK/osd/\$cluster-\$id
keyring = $WORK/osd/\$cluster-\$id/keyring
osd objectstore = bluestore
bluestore block create = true
bluestore block size = 4294967296
osd memory target = 939524096
[mds]
mds data = $WORK/mds/\$cluster-\$id
keyring = $WORK/mds/\$cluster-\$id/keyring
[client]
fuse disable pagecache = true
EOF

ceph_cmd() { timeout 60 ceph -c "$CONF" --connect-timeout=20 "$@"; }
# Waits until the monitor answers, failing at once when a daemon has ended.
mon_answers() { timeout 15 ceph -c "$CONF" --connect-timeout=10 mon stat; }
daemon_alive() {
  local pid
  pid=$(cat "$WORK/pid/$1" 2>/dev/null) && kill -0 "$pid" 2>/dev/null ||
    fail "the $1 ended at start (its log: $WORK/log/$1.out)"
}
step() {  # step WHAT COMMAND...: runs it, fails the run with its output when it fails
  local what=$1 out
  shift
  out=$("$@" 2>&1) || fail "$what: $out"
}
started=$(date +%s.%N)
step "mon keyring" ceph-authtool --create-keyring "$WORK/mon.keyring" --gen-key -n mon. --cap mon 'allow *'
step "admin keyring" ceph-authtool --create-keyring "$WORK/admin.keyring" --gen-key -n client.admin \
  --cap mon 'allow *' --cap osd 'allow *' --cap mds 'allow *' --cap mgr 'allow *'
step "keyring import" ceph-authtool "$WORK/mon.keyring" --import-keyring "$WORK/admin.keyring"
step "monmap" monmaptool --create --addv a "[v2:127.0.0.1:$BASE,v1:127.0.0.1:$((BASE + 1))]" \
  --fsid "$FSID" "$WORK/monmap"
step "mon mkfs" ceph-mon -c "$CONF" --mkfs -i a --monmap "$WORK/monmap" --keyring "$WORK/mon.keyring"
"$FAULT" launch mon || fail "cannot start the monitor"
for ((i = 0; i < 60; i++)); do
  daemon_alive mon
  mon_answers >/dev/null 2>&1 && break
  sleep 1
done
mon_answers >/dev/null 2>&1 || fail "the monitor does not answer"

mkdir -p "$WORK/mgr/ceph-x" "$WORK/osd/ceph-0" "$WORK/mds/ceph-a"
step "mgr key" ceph_cmd auth get-or-create mgr.x mon 'allow profile mgr' osd 'allow *' mds 'allow *' \
  -o "$WORK/mgr/ceph-x/keyring"
"$FAULT" launch mgr || fail "cannot start the manager"

OSD_UUID=$(uuidgen)
osd_id=$(ceph_cmd osd new "$OSD_UUID" 2>&1) || fail "osd new: $osd_id"
[ "$osd_id" = 0 ] || fail "the OSD was given id $osd_id, not 0"
step "osd key" ceph_cmd auth get-or-create osd.0 mon 'allow profile osd' mgr 'allow profile osd' \
  osd 'allow *' -o "$WORK/osd/ceph-0/keyring"
step "osd mkfs" ceph-osd -c "$CONF" -i 0 --mkfs --osd-uuid "$OSD_UUID"
"$FAULT" launch osd || fail "cannot start the OSD"

step "mds key" ceph_cmd auth get-or-create mds.a mon 'allow profile mds' osd 'allow rwx' mds 'allow *' \
  mgr 'allow profile mds' -o "$WORK/mds/ceph-a/keyring"
"$FAULT" launch mds || fail "cannot start the metadata server"

step "data pool" ceph_cmd osd pool create travkit_data 16
step "metadata pool" ceph_cmd osd pool create travkit_metadata 16
step "fs new" ceph_cmd fs new travkit travkit_metadata travkit_data
for d in mgr osd mds; do daemon_alive "$d"; done
"$FAULT" heal 120 || fail "the cluster does not become healthy"
say "cluster started in $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s: $("$FAULT" status | tr '\n' ';')"

# ---- The mounts ----
# ceph_mount DIR NAME [OPTION...]: mounts in the foreground process of its
# own (its pid kept), retrying a few times.
ceph_mount() {
  local dir=$1 name=$2 attempt pid
  shift 2
  mkdir -p "$dir"
  for attempt in 1 2 3 4 5; do
    setsid ceph-fuse -f -c "$CONF" --id admin "$@" "$dir" >>"$WORK/log/mount-$name.out" 2>&1 </dev/null &
    pid=$!
    if wait_for 20 mounted "$dir"; then
      echo "$pid" >"$WORK/pid/mount-$(basename "$dir")"
      MOUNTS+=("$dir")
      return 0
    fi
    end_pid "$pid"
    sleep "$attempt"
  done
  tail -n 20 "$WORK/log/mount-$name.out" >&2
  fail "cannot mount the file system on $dir"
}
started=$(date +%s.%N)
ceph_mount "$WORK/a" a
ceph_mount "$WORK/b" b
gluster_probe_mounts "$WORK/a" "$WORK/b"
say "mounted twice in $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s: $WORK/a and $WORK/b"

DVDATA="$BUILD/bin/dvdata"
TEST_BIN="$BUILD/tests/distributed_mounts_test"

# ---- The probe and the gate: pass with the setting, fail without it ----
mkdir -p "$WORK/a/probe"
run_watched 300 "dvdata probe" "$WORK/probe.out" "$DVDATA" probe "$WORK/a/probe" "$WORK/b/probe"
status=$?
[ "$status" = 0 ] || fail "dvdata probe fails on the mounts with the setting (status $status)"

ceph_mount "$WORK/ca" ca --fuse-disable-pagecache=false
ceph_mount "$WORK/cb" cb --fuse-disable-pagecache=false
run_watched 300 "dvdata probe" "$WORK/probe-cached.out" "$DVDATA" probe "$WORK/ca/probe" "$WORK/cb/probe"
status=$?
[ "$status" = 2 ] || fail "dvdata probe does not fail on the mounts with the client's page cache (status $status)"
grep -q 'FAILED  a locked 2048-byte write' "$WORK/probe-cached.out" ||
  fail "dvdata probe does not name the stale reads on the mounts with the client's page cache"
TRAVKIT_DIST_MOUNTS="$WORK/ca:$WORK/cb" WATCH_SHOW=0 run_watched 300 "the gate" "$WORK/gate-cached.out" \
  "$TEST_BIN" --gtest_filter='*MountsPassLocksAndData*' &&
  { cat "$WORK/gate-cached.out"; fail "the lock-and-data gate passes on mounts with the client's page cache"; }
grep -q '^\[  FAILED  \] 1 test' "$WORK/gate-cached.out" ||
  { cat "$WORK/gate-cached.out"; fail "the lock-and-data gate did not run on the cached mounts"; }
say "with the client's page cache: dvdata probe and the gate fail, as they must"
for m in "$WORK/ca" "$WORK/cb"; do
  mount_release "$m"
  end_pid "$(cat "$WORK/pid/mount-$(basename "$m")")"
done
MOUNTS=("$WORK/a" "$WORK/b")
rm -rf "$WORK/a/probe"

# ---- The mounts tests ----
export TRAVKIT_DIST_MOUNTS="$WORK/a:$WORK/b"
if ! WATCH_SHOW=0 run_watched 300 "the gate" "$WORK/gate.out" "$TEST_BIN" --gtest_filter='*MountsPassLocksAndData*' ||
  ! grep -q '^\[  PASSED  \] 1 test' "$WORK/gate.out"; then
  cat "$WORK/gate.out"
  fail "locks or data do not pass between the two mounts"
fi
start=$(date +%s)
run_watched 1200 "the mounts tests" "$WORK/tests.out" "$TEST_BIN"
status=$?
say "mounts tests took $(($(date +%s) - start)) s"
[ "$status" = 0 ] || fail "the distributed tests failed"
grep -q '^\[  SKIPPED \]' "$WORK/tests.out" && fail "tests were skipped although the mounts are there"

# ---- The fault rounds ----
if [ "$ROUNDS" != none ]; then
  export TRAVKIT_DIST_FAULT="$FAULT" TRAVKIT_DIST_FAULT_KIND=cephfs TRAVKIT_DIST_ROUNDS="$ROUNDS"
  export TRAVKIT_DIST_JOURNALS="${TRAVKIT_DIST_JOURNALS:-$WORK/journals}"
  mkdir -p "$TRAVKIT_DIST_JOURNALS"
  start=$(date +%s)
  run_watched 900 "the fault rounds" "$WORK/rounds.out" "$BUILD/tests/distributed_replicated_test"
  status=$?
  say "fault rounds took $(($(date +%s) - start)) s"
  [ "$status" = 0 ] || fail "the fault rounds failed (journals in $TRAVKIT_DIST_JOURNALS)"
  grep -q '^\[  SKIPPED \]' "$WORK/rounds.out" && fail "the fault rounds were skipped"
  grep -q '^\[  PASSED  \]' "$WORK/rounds.out" || fail "the fault rounds did not run"
fi

# ---- Figures ----
if [ "$BENCH" = 1 ]; then
  VOLUME="travkit$$"
  GLUSTER_HOST=127.0.0.2
  # (No mount path that is the start of another path of the run: the
  # clean-up ends the processes whose command line names a mount's path.)
  mkdir -p "$WORK/brick" "$WORK/gv" "$WORK/local"
  gluster_note_brick "$WORK/brick"
  out=$(gluster --mode=script volume create "$VOLUME" "$GLUSTER_HOST:$WORK/brick" force 2>&1) ||
    fail "volume create: $out"
  VOLUMES+=("$VOLUME")
  for option in $GLUSTER_CACHES; do gluster_volume_set "$VOLUME" "$option" off; done
  out=$(gluster --mode=script volume start "$VOLUME" 2>&1) || fail "volume start: $out"
  wait_for 60 gluster_bricks_online "$VOLUME" 1 || fail "the brick of $VOLUME does not come online"
  gluster_mount "$GLUSTER_HOST:/$VOLUME" "$WORK/gv" gv
  BENCH_BIN="$BUILD/bench/distributed_bench"
  "$BENCH_BIN" --benchmark_min_time=0.5 local="$WORK/local" gluster="$WORK/gv" \
    cephfs-a="$WORK/a" cephfs-b="$WORK/b" || fail "the benchmark failed"
  if command -v strace >/dev/null; then
    echo
    echo "system calls per operation (local, gluster, cephfs)"
    for op in find read_by_number step_next add rewrite guarded_update delete use_counter_pair; do
      line="$op"
      for where in local gv a; do line+=" $(count_calls "$BENCH_BIN" "$op" "$WORK/$where")"; done
      echo "$line"
    done
  fi
fi
say "all passed"
