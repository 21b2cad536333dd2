#!/bin/bash
# Injects one fault into the bricks of a replicated GlusterFS volume, or
# takes it back (called by the fault rounds of tests/distributed/replicated.sh
# and its test program, which set the environment):
#
#   fault.sh kill N...    SIGKILL the brick processes of bricks N (1, 2, 3)
#   fault.sh start        start the bricks that are down (volume start force)
#   fault.sh stop N...    SIGSTOP the brick processes (a hung server)
#   fault.sh cont         SIGCONT every brick process this run stopped
#   fault.sh cut N...     drop every packet to and from the bricks' ports
#   fault.sh uncut        remove the rules again
#   fault.sh heal [SECS]  start a heal and wait until nothing is pending
#   fault.sh status       the bricks: number, port, pid, online
#
# TRAVKIT_FAULT_VOLUME, TRAVKIT_FAULT_HOST and TRAVKIT_FAULT_WORK name the
# volume, the bricks' host address and the run's directory (the bricks are
# WORK/brick1..3); TRAVKIT_FAULT_TABLE names the nftables table of the run.
# The processes stopped are listed in WORK/stopped, so that the run's
# clean-up continues them whatever happens.
set -u
VOLUME=${TRAVKIT_FAULT_VOLUME:?}
HOST=${TRAVKIT_FAULT_HOST:?}
WORK=${TRAVKIT_FAULT_WORK:?}
TABLE=${TRAVKIT_FAULT_TABLE:?}
. "$(dirname "$0")/fault_lib.sh"

# "N PORT PID ONLINE" for every brick, from the volume's status.
bricks() {
  timeout 30 gluster --mode=script volume status "$VOLUME" detail 2>/dev/null |
    awk -v w="$WORK/brick" '
      /^Brick *:/ { n = $0; sub(/.*\/brick/, "", n); if (index($0, w) == 0) n = "" }
      /^TCP Port *:/ { port = $NF }
      /^Online *:/ { online = $NF }
      /^Pid *:/ { if (n != "") print n, port, $NF, online; n = "" }'
}

field_of() {  # field_of N COLUMN
  bricks | awk -v n="$1" -v c="$2" '$1 == n { print $c }'
}

# The pid of brick N's process, from its pid file (the status may not
# answer while a brick is frozen).
brick_pid() {
  local file
  for file in /var/run/gluster/vols/"$VOLUME"/*.pid /run/gluster/vols/"$VOLUME"/*.pid; do
    [ -f "$file" ] || continue
    case "$file" in *"-brick$1.pid") cat "$file"; return ;; esac
  done
  field_of "$1" 3
}

# Brick N's port, remembered from before the fault.
brick_port() {
  local port
  port=$(field_of "$1" 2)
  case "$port" in '' | N/A | 0) return 1 ;; esac
  echo "$port"
}

action=${1:-}
shift
case "$action" in
  kill)
    for n in "$@"; do
      pid=$(brick_pid "$n")
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || { say "brick $n has no process"; exit 1; }
      kill -KILL "$pid"
      say "brick $n (pid $pid) killed"
    done
    ;;
  start)
    # glusterd may not have noticed a brick's end yet and take it for
    # running: the start is repeated until every brick is online.
    for ((i = 0; i < 60; i++)); do
      if ((i % 10 == 0)); then
        out=$(timeout 60 gluster --mode=script volume start "$VOLUME" force 2>&1) ||
          say "volume start force: $out"
      fi
      sleep 1
      [ "$(bricks | awk '$4 == "Y"' | wc -l)" = 3 ] && { say "all bricks online"; exit 0; }
    done
    say "the bricks do not come back online"; bricks >&2; exit 1
    ;;
  stop)
    for n in "$@"; do
      pid=$(brick_pid "$n")
      [ -n "$pid" ] || { say "brick $n has no process"; exit 1; }
      fault_stop "$pid" "brick $n"
    done
    ;;
  cont)
    fault_cont
    ;;
  cut)
    for n in "$@"; do
      port=$(brick_port "$n") || { say "brick $n has no port"; exit 1; }
      fault_cut "brick $n" "$port" || exit 1
    done
    ;;
  uncut)
    fault_uncut || exit 1
    ;;
  heal)
    limit=${1:-180}
    start=$(date +%s)
    timeout 60 gluster --mode=script volume heal "$VOLUME" >/dev/null 2>&1
    while :; do
      info=$(timeout 60 gluster --mode=script volume heal "$VOLUME" info 2>&1)
      pending=$(awk '/^Number of entries:/ { n += $NF } END { print n + 0 }' <<<"$info")
      connected=$(grep -c '^Status: Connected' <<<"$info")
      if [ "$connected" = 3 ] && [ "$pending" = 0 ]; then
        say "healed after $(($(date +%s) - start)) s"
        exit 0
      fi
      if (($(date +%s) - start >= limit)); then
        say "still $pending entries to heal after $limit s"
        echo "$info" >&2
        exit 1
      fi
      sleep 1
    done
    ;;
  status)
    bricks
    ;;
  *)
    echo "usage: $0 kill|start|stop|cont|cut|uncut|heal|status [BRICK...]" >&2
    exit 64
    ;;
esac
