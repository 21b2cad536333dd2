#!/bin/bash
# Starts the daemons of the one-node CephFS cluster of tests/distributed/cephfs.sh,
# injects one fault into them or takes it back (called by that script and by
# the fault rounds of its test program, which set the environment):
#
#   ceph_fault.sh launch D     start daemon D (mon, mgr, osd, mds) in the background
#   ceph_fault.sh kill D...    SIGKILL the daemons D
#   ceph_fault.sh start        start the daemons that are down
#   ceph_fault.sh stop D...    SIGSTOP them (a hung server)
#   ceph_fault.sh cont         SIGCONT every daemon this run stopped
#   ceph_fault.sh cut D...     drop every packet to and from the daemons' ports
#   ceph_fault.sh uncut        remove the rules again
#   ceph_fault.sh heal [SECS]  wait until the cluster is whole again: every
#                              daemon up, the OSD in, the file system's rank
#                              active, every placement group active and readable
#   ceph_fault.sh status       the daemons: name, pid, ports
#
# TRAVKIT_FAULT_WORK names the run's directory (the configuration is
# WORK/ceph.conf, each daemon's pid WORK/pid/D); TRAVKIT_FAULT_TABLE the
# nftables table of the run.  The processes stopped are listed in
# WORK/stopped, so that the run's clean-up continues them whatever happens.
set -u
WORK=${TRAVKIT_FAULT_WORK:?}
TABLE=${TRAVKIT_FAULT_TABLE:?}
. "$(dirname "$0")/fault_lib.sh"
CONF="$WORK/ceph.conf"
DAEMONS="mon mgr osd mds"

# The id each daemon has in the cluster.
id_of() {
  case "$1" in
    mon) echo a ;;
    mgr) echo x ;;
    osd) echo 0 ;;
    mds) echo a ;;
    *) return 1 ;;
  esac
}

pid_of() {
  local pid
  pid=$(cat "$WORK/pid/$1" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

# The TCP ports a daemon listens on (its messenger addresses).
ports_of() {
  local pid
  pid=$(pid_of "$1") || return 1
  ss -Hltnp 2>/dev/null | awk -v p="pid=$pid," 'index($0, p) { n = split($4, a, ":"); print a[n] }' | sort -u
}

ceph_cmd() { timeout 30 ceph -c "$CONF" --connect-timeout=20 "$@"; }

launch() {
  local d=$1 id
  id=$(id_of "$d") || { say "no daemon $d"; return 1; }
  mkdir -p "$WORK/pid" "$WORK/log"
  # A session of its own, so that a signal to the script's process group
  # leaves the daemon to the clean-up.
  setsid "ceph-$d" -f -c "$CONF" -i "$id" >>"$WORK/log/$d.out" 2>&1 </dev/null &
  echo $! >"$WORK/pid/$d"
  say "$d started, pid $!"
}

healthy() {
  local d
  for d in $DAEMONS; do pid_of "$d" >/dev/null || return 1; done
  local status
  status=$(ceph_cmd status --format=json 2>/dev/null) || return 1
  grep -q '"num_up_osds":1' <<<"$status" && grep -q '"num_in_osds":1' <<<"$status" || return 1
  ceph_cmd mds stat 2>/dev/null | grep -q 'up:active' || return 1
  # Every placement group active and clean, and readable (not laggy or
  # waiting out an old read lease: its operations would wait).
  local pgs
  pgs=$(ceph_cmd pg stat 2>/dev/null) || return 1
  ! grep -qE 'peering|down|stale|inactive|unknown|activating|laggy|wait' <<<"$pgs"
}

action=${1:-}
[ $# -gt 0 ] && shift
case "$action" in
  launch)
    launch "$1"
    ;;
  kill)
    for d in "$@"; do
      pid=$(pid_of "$d") || { say "$d has no process"; exit 1; }
      kill -KILL "$pid"
      say "$d (pid $pid) killed"
    done
    ;;
  start)
    for d in $DAEMONS; do
      pid_of "$d" >/dev/null && continue
      # The killed process may still be going away.
      pid=$(cat "$WORK/pid/$d" 2>/dev/null)
      [ -n "$pid" ] && for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      launch "$d" || exit 1
    done
    ;;
  stop)
    for d in "$@"; do
      pid=$(pid_of "$d") || { say "$d has no process"; exit 1; }
      fault_stop "$pid" "$d"
    done
    ;;
  cont)
    fault_cont
    ;;
  cut)
    for d in "$@"; do
      ports=$(ports_of "$d")
      [ -n "$ports" ] || { say "$d has no ports"; exit 1; }
      # shellcheck disable=SC2086
      fault_cut "$d" $ports || exit 1
    done
    ;;
  uncut)
    fault_uncut || exit 1
    ;;
  heal)
    limit=${1:-180}
    start=$(date +%s)
    while ! healthy; do
      if (($(date +%s) - start >= limit)); then
        say "the cluster is not whole again after $limit s"
        ceph_cmd status >&2
        exit 1
      fi
      sleep 1
    done
    say "whole again after $(($(date +%s) - start)) s"
    ;;
  status)
    for d in $DAEMONS; do
      echo "$d $(pid_of "$d" || echo -) $(ports_of "$d" | tr '\n' ' ')"
    done
    ;;
  *)
    echo "usage: $0 launch|kill|start|stop|cont|cut|uncut|heal|status [DAEMON...]" >&2
    exit 64
    ;;
esac
