# Shell functions the distributed test scripts share (sourced, not run):
# their arguments, whether this machine can run them, the packages, a
# glusterd of their own, volumes on the loopback network, mounts, test
# programs run under a time limit, system calls counted, and the clean-up
# that ends all of it by process id on every exit path.
#
# A script sets ROOT and USAGE (its options past BUILD_DIR), reads its
# arguments with dist_args, calls gluster_traps once, then
# gluster_require_machine, gluster_install, gluster_build TARGET..., and
# gluster_start_daemon; each volume it makes it names in VOLUMES and each
# mount in MOUNTS, so that the clean-up undoes them.  A script may set
# EXTRA_CLEANUP to the name of a function the clean-up calls first (to end
# the test group, resume frozen processes, remove firewall rules) and
# EXTRA_LOGS to more log files for the diagnostics.  Test programs run
# through run_watched, so that one that waits for good on a mount fails the
# run in bounded time; the clean-up never waits on a mount either.

export PATH="$PATH:/usr/sbin:/sbin"

NAME=${NAME:-distributed}
WORK=""
GLUSTERD_PID=""
VOLUMES=()
MOUNTS=()
BRICK_LOGS=()
EXTRA_CLEANUP=""
EXTRA_LOGS=()

say() { echo "$NAME: $*"; }
skip() {
  echo "SKIP: $NAME tests: $*"
  exit 0
}

diagnostics() {
  [ -n "$WORK" ] || return
  local log
  for log in "$WORK"/glusterd.log "$WORK"/glusterd.out "$WORK"/mount-*.log "${EXTRA_LOGS[@]}"; do
    [ -f "$log" ] || continue
    echo "---- last lines of $log" >&2
    tail -n 25 "$log" >&2
  done
  for log in "${BRICK_LOGS[@]}"; do
    [ -f "/var/log/glusterfs/bricks/$log" ] || continue
    echo "---- last lines of /var/log/glusterfs/bricks/$log" >&2
    tail -n 15 "/var/log/glusterfs/bricks/$log" >&2
  done
}

fail() {
  echo "FAIL: $NAME tests: $*" >&2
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
  kill -CONT "$pid" 2>/dev/null
  kill "$pid" 2>/dev/null
  local i
  for ((i = 0; i < 20; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.25
  done
  kill -9 "$pid" 2>/dev/null
}

# fuse_abort DIR: aborts the FUSE connection of the mount on DIR, without
# a call on its file system: every program waiting on that file system gets
# an error at once (the way out of a server that does not answer; a
# program in such a wait cannot be killed).
FUSECTL_MOUNTED=0
fuse_abort() {
  local dev controls=/sys/fs/fuse/connections
  dev=$(awk -v m="$1" '$5 == m { d = $3 } END { print d }' /proc/self/mountinfo)
  [ -n "$dev" ] || return 0
  if [ ! -e "$controls/${dev#*:}/abort" ] && [ "$FUSECTL_MOUNTED" = 0 ]; then
    mount -t fusectl fusectl "$controls" 2>/dev/null && FUSECTL_MOUNTED=1
  fi
  echo 1 2>/dev/null >"$controls/${dev#*:}/abort" &&
    echo "$NAME: the mount on $1 did not answer: its connection aborted" >&2
}

# mount_release DIR: unmounts without waiting on the file system (no path
# resolved through it): a mount still busy after 10 s has programs waiting
# on a server that does not answer; its connection is aborted, and it is
# detached.
mount_release() {
  local i
  for ((i = 0; i < 10; i++)); do
    umount -c "$1" 2>/dev/null && return 0
    grep -q " $1 " /proc/self/mountinfo || return 0
    sleep 1
  done
  fuse_abort "$1"
  umount -c -l "$1" 2>/dev/null
}

gluster_cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e
  [ -n "$EXTRA_CLEANUP" ] && "$EXTRA_CLEANUP"
  local m pid volume out
  for m in "${MOUNTS[@]}"; do
    mount_release "$m"
    for pid in $(pids_naming "$m"); do end_pid "$pid"; done
  done
  [ "$FUSECTL_MOUNTED" = 1 ] && umount /sys/fs/fuse/connections
  for volume in "${VOLUMES[@]}"; do
    out=$(timeout 60 gluster --mode=script volume stop "$volume" force 2>&1) ||
      echo "$NAME: volume stop $volume: $out" >&2
    out=$(timeout 60 gluster --mode=script volume delete "$volume" 2>&1) ||
      echo "$NAME: volume delete $volume: $out" >&2
  done
  if [ -n "$WORK" ]; then
    for pid in $(pids_naming "$WORK/brick"); do end_pid "$pid"; done
  fi
  if [ -n "$GLUSTERD_PID" ]; then
    end_pid "$GLUSTERD_PID"
    wait "$GLUSTERD_PID" 2>/dev/null
  fi
  if [ -n "$WORK" ]; then
    if [ -z "${TRAVKIT_DIST_KEEP:-}" ]; then
      rm -rf "$WORK"
      for log in "${BRICK_LOGS[@]}"; do rm -f "/var/log/glusterfs/bricks/$log"; done
    else
      echo "$NAME: kept $WORK" >&2
    fi
  fi
  exit "$status"
}

gluster_traps() {
  trap gluster_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# dist_args "$@": BUILD_DIR, --bench and --rounds=LIST into BUILD (an
# absolute path), BENCH and ROUNDS.  USAGE is the usage line's options.
BUILD=build
BENCH=0
ROUNDS=""
dist_args() {
  local arg
  for arg in "$@"; do
    case "$arg" in
      --bench) BENCH=1 ;;
      --rounds=*) [[ "$USAGE" == *--rounds* ]] || dist_usage; ROUNDS=${arg#--rounds=} ;;
      -*) dist_usage ;;
      *) BUILD=$arg ;;
    esac
  done
  case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
}
dist_usage() {
  echo "usage: $0 [BUILD_DIR] $USAGE" >&2
  exit 64
}

# run_watched LIMIT WHAT LOG COMMAND...: runs a test program in a process
# group of its own (TEST_GROUP, which the clean-up ends), its output into
# LOG and shown as it comes (unless WATCH_SHOW=0); answers its exit status.  When it has not ended
# after LIMIT seconds the run fails, listing the processes of the group with
# what they wait in, and the clean-up aborts the connection of a mount that
# does not answer.
TEST_GROUP=""
run_watched() {
  local limit=$1 what=$2 log=$3 start shown status
  shift 3
  start=$(date +%s)
  : >"$log"
  set -m
  "$@" >"$log" 2>&1 </dev/null &
  TEST_GROUP=$!
  set +m
  if [ "${WATCH_SHOW:-1}" = 1 ]; then
    tail -n +1 -f --pid="$TEST_GROUP" "$log" &
    shown=$!
  else
    shown=""
  fi
  while kill -0 "$TEST_GROUP" 2>/dev/null; do
    if (($(date +%s) - start >= limit)); then
      sleep 1
      [ -n "$shown" ] && kill "$shown" 2>/dev/null
      ps -o pid=,stat=,wchan:32=,args= -g "$TEST_GROUP" >&2
      fail "$what did not end within $limit s (its processes above: one waiting in request_wait_answer waits on a file system that does not answer)"
    fi
    sleep 1
  done
  wait "$TEST_GROUP"
  status=$?
  [ -n "$shown" ] && wait "$shown"
  # Workers a failed test left behind.
  kill -KILL -- "-$TEST_GROUP" 2>/dev/null
  TEST_GROUP=""
  return "$status"
}

# Ends the test group (the clean-up's first step).
end_test_group() {
  [ -n "$TEST_GROUP" ] || return 0
  kill -TERM -- "-$TEST_GROUP" 2>/dev/null
  sleep 1
  kill -KILL -- "-$TEST_GROUP" 2>/dev/null
}

# count_calls BENCH_BIN OP DIR: the system calls the bench's count mode makes
# for one operation OP in DIR, from 200 operations less none.
count_calls() {
  local t0 t1 n
  for n in 0 200; do
    strace -f -qq -o "$WORK/trace" "$1" --count="$2:$n" --records=300 dir="$3" >/dev/null 2>&1 ||
      fail "the count run $2:$n in $3 failed"
    t1=$(wc -l <"$WORK/trace")
    [ "$n" = 0 ] && t0=$t1
  done
  awk -v d=$((t1 - t0)) 'BEGIN { printf "%.1f", d / 200 }'
}

# Root and a usable /dev/fuse, or SKIP.
gluster_require_machine() {
  [ "$(id -u)" = 0 ] || skip "not running as root (GlusterFS needs root to mount)"
  if [ ! -c /dev/fuse ]; then
    modprobe fuse 2>/dev/null
    [ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
  fi
  if ! (exec 3<>/dev/fuse) 2>/dev/null; then
    skip "/dev/fuse cannot be opened here"
  fi
}

# Installs the Debian packages given when the commands given are missing:
# gluster_install "glusterd mount.glusterfs" glusterfs-server glusterfs-client
gluster_install() {
  local commands=$1
  shift
  local c missing=0
  for c in $commands; do command -v "$c" >/dev/null || missing=1; done
  [ "$missing" = 0 ] && return 0
  say "installing $*"
  export DEBIAN_FRONTEND=noninteractive
  local attempt
  for attempt in 1 2 3; do
    apt-get install -y -q "$@" >/tmp/travkit-dist-apt.log 2>&1 && return 0
    apt-get update -q >>/tmp/travkit-dist-apt.log 2>&1
    sleep "$attempt"
  done
  tail -n 20 /tmp/travkit-dist-apt.log >&2
  fail "could not install $*"
}

# Builds the targets given that the build knows (configuring BUILD first
# when needed).
gluster_build() {
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" >/dev/null || fail "cannot configure $BUILD"
  fi
  local known target targets=()
  known=$(cmake --build "$BUILD" --target help 2>/dev/null)
  for target in "$@"; do
    grep -q "^\.\.\. $target\$" <<<"$known" && targets+=(--target "$target")
  done
  cmake --build "$BUILD" -j "$(nproc)" "${targets[@]}" >/dev/null ||
    fail "cannot build ${targets[*]} in $BUILD"
}

# Makes WORK and starts a glusterd of this run's own unless one answers.
gluster_start_daemon() {
  WORK=$(mktemp -d /tmp/travkit-dist.XXXXXX) || fail "no temporary directory"
  if gluster --mode=script pool list >/dev/null 2>&1; then
    say "using the glusterd that is already running"
    return
  fi
  # Volumes left behind by an earlier run that was killed: their bricks are
  # gone with its temporary directory.
  local stale
  for stale in /var/lib/glusterd/vols/travkit[0-9]*; do
    [ -d "$stale" ] || continue
    grep -qs "^path=/tmp/travkit-dist\." "$stale"/bricks/* &&
      ! grep -hs "^path=" "$stale"/bricks/* | cut -d= -f2 | xargs -r ls -d >/dev/null 2>&1 &&
      rm -rf "$stale"
  done
  # A session of its own, so that a signal to this script's process group
  # leaves the daemon to the clean-up.
  setsid glusterd -N --log-file="$WORK/glusterd.log" >>"$WORK/glusterd.out" 2>&1 &
  GLUSTERD_PID=$!
  wait_for 30 gluster --mode=script pool list || fail "glusterd (pid $GLUSTERD_PID) does not answer"
  say "glusterd started, pid $GLUSTERD_PID"
}

# The client-side caches a volume shared through byte-range locks must not
# have, and the mount options that bypass the kernel's caches.
GLUSTER_CACHES="performance.write-behind performance.read-ahead performance.io-cache
  performance.quick-read performance.open-behind performance.stat-prefetch
  performance.readdir-ahead"
GLUSTER_MOUNT_OPTIONS="direct-io-mode=enable,attribute-timeout=0,entry-timeout=0,"

# gluster_volume_set VOLUME OPTION VALUE...
gluster_volume_set() {
  local volume=$1 out
  shift
  while [ $# -ge 2 ]; do
    out=$(gluster --mode=script volume set "$volume" "$1" "$2" 2>&1) ||
      fail "volume set $volume $1 $2: $out"
    shift 2
  done
}

# Registers the log of a brick directory for the diagnostics and clean-up.
gluster_note_brick() {
  BRICK_LOGS+=("$(echo "${1#/}" | tr / -).log")
}

# Whether every brick of VOLUME is online.
gluster_bricks_online() {
  local volume=$1 want=$2
  [ "$(gluster --mode=script volume status "$volume" detail 2>/dev/null |
    grep -c '^Online *: *Y')" = "$want" ]
}

# gluster_mount HOST:/VOLUME DIR LOGNAME: mounts, retrying a few times.
gluster_mount() {
  local source=$1 dir=$2 log=$3 attempt
  mkdir -p "$dir"
  for attempt in 1 2 3 4 5; do
    if mount -t glusterfs -o "${MOUNT_OPTIONS-$GLUSTER_MOUNT_OPTIONS}log-file=$WORK/mount-$log.log" \
      "$source" "$dir" >>"$WORK/mount-$log.out" 2>&1 &&
      wait_for 10 mounted "$dir"; then
      MOUNTS+=("$dir")
      return 0
    fi
    sleep "$attempt"
  done
  fail "cannot mount $source on $dir"
}

# Whether DIR is a mount point, from the mount table (a stat would wait on
# a file system that does not answer).
mounted() { grep -q " $1 " /proc/self/mountinfo; }

# Data written through the first mount is seen through the second.
gluster_probe_mounts() {
  echo probe >"$1/.probe" || fail "cannot write through $1"
  wait_for 10 test -s "$2/.probe" || fail "a file written through $1 is not seen through $2"
  rm -f "$1/.probe"
}
