# Shell functions the fault commands of the distributed tests share
# (tests/distributed/fault.sh for GlusterFS bricks, ceph_fault.sh for the
# CephFS daemons; sourced, not run): freezing and continuing processes, and
# cutting ports off with nftables and letting them back.  The caller sets
# WORK (the run's directory; the frozen processes are listed in
# WORK/stopped, so that the run's clean-up continues them whatever happens)
# and TABLE (the run's nftables table).
export PATH="$PATH:/usr/sbin:/sbin"

say() { echo "fault: $*" >&2; }

# fault_stop PID WHAT: SIGSTOP (a hung server).
fault_stop() {
  echo "$1" >>"$WORK/stopped"
  kill -STOP "$1"
  say "$2 (pid $1) stopped"
}

# Continues every process this run stopped.
fault_cont() {
  [ -f "$WORK/stopped" ] || return 0
  local pid
  while read -r pid; do kill -CONT "$pid" 2>/dev/null && say "pid $pid continued"; done <"$WORK/stopped"
  rm -f "$WORK/stopped"
}

# fault_cut WHAT PORT...: drops every packet to and from the ports.
fault_cut() {
  local what=$1 port chain
  shift
  if ! nft list table inet "$TABLE" >/dev/null 2>&1; then
    nft add table inet "$TABLE" &&
      nft add chain inet "$TABLE" input '{ type filter hook input priority -10; policy accept; }' &&
      nft add chain inet "$TABLE" output '{ type filter hook output priority -10; policy accept; }' ||
      { say "cannot make the nftables table $TABLE"; return 1; }
  fi
  for port in "$@"; do
    for chain in input output; do
      nft add rule inet "$TABLE" "$chain" tcp dport "$port" drop &&
        nft add rule inet "$TABLE" "$chain" tcp sport "$port" drop ||
        { say "cannot add the rules for port $port"; return 1; }
    done
  done
  say "$what (ports $*) cut off"
}

# Lets the traffic back.
fault_uncut() {
  nft list table inet "$TABLE" >/dev/null 2>&1 || return 0
  nft delete table inet "$TABLE" || { say "cannot delete the table $TABLE"; return 1; }
  say "traffic restored"
}
