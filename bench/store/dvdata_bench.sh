#!/bin/sh
# dvdata load and dump beside the sqlite3 shell on the same 34 columns (the
# fields of WORKSTATION, each filled), in interleaved rounds: the time of each
# command as a whole process, the median of each, and the ratio per round
# (its median).  Then the peak memory (maximum RSS) of every dvdata command
# on the largest directory.
#
#   bench/store/dvdata_bench.sh BUILD [RECORDS...]   (default 100000 1000000)
#   ROUNDS=N (default 3)
#   BEFORE=BUILD_DIR  also runs that build's load and dump in each round (into a
#                     directory of its own) and gives after / before per round
#                     (min / median / max)
#
# The peer: a table of the same 34 columns, the first its primary key (as
# key 1 of WORKSTATION), loaded by `.import --csv` of the same values into a
# new database and written by `sqlite3 -json` of the 34 columns.
set -eu
build=$1
shift
[ $# -gt 0 ] || set -- 100000 1000000
rounds=${ROUNDS:-3}
bin=$build/bin
command -v sqlite3 >/dev/null || { echo "dvdata_bench: sqlite3 is needed (scripts/deps.sh bench)" >&2; exit 1; }
work=$(mktemp -d /tmp/dvdata_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }

columns=""
for f in $(seq 128 161); do columns="$columns${columns:+,}c$f"; done
schema="CREATE TABLE ws(c128 TEXT PRIMARY KEY"
for f in $(seq 129 161); do
  case $f in 141 | 143) schema="$schema, c$f TEXT" ;; *) schema="$schema, c$f INTEGER" ;; esac
done
schema="$schema);"

# The records: the same values as JSON lines and as CSV rows.
generate() {
  awk -v n="$1" -v json="$work/data.jsonl" -v csv="$work/data.csv" 'BEGIN {
    for (i = 0; i < n; i++) {
      id = sprintf("W%07d", (i * 7919) % n)
      pd = "C:\\DMS\\PROG" (i % 10) "\\"
      wd = "C:\\DMS\\WORK" (i % 100) "\\"
      pdj = "C:\\\\DMS\\\\PROG" (i % 10) "\\\\"
      wdj = "C:\\\\DMS\\\\WORK" (i % 100) "\\\\"
      j = "{\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"" id "\""
      c = id
      for (f = 129; f <= 161; f++) {
        if (f == 141) { j = j ",\"141\":\"" pdj "\""; c = c "," pd; continue }
        if (f == 143) { j = j ",\"143\":\"" wdj "\""; c = c "," wd; continue }
        v = (f == 161) ? (i + f) % 256 : (f == 142 ? i % 65536 : (i * f) % 100000 - 50000)
        j = j ",\"" f "\":" v
        c = c "," v
      }
      print j "}}" >json
      print c >csv
    }
  }'
}

# Seconds of one command (a shell line), its output thrown away.
seconds() {
  t0=$(now)
  sh -c "$1" >/dev/null 2>"$work/cmd.err" || { tail -3 "$work/cmd.err" >&2; exit 1; }
  t1=$(now)
  awk -v t="$((t1 - t0))" 'BEGIN { printf "%.3f", t / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for n in "$@"; do
  generate "$n"
  : >"$work/times"
  r=1
  while [ "$r" -le "$rounds" ]; do
    rm -rf "$work/d" "$work/db"
    "$bin/dvdata" init "$work/d" --dataset BENCH >/dev/null
    sqlite3 "$work/db" "$schema"
    bl=0 bd=0
    if [ -n "${BEFORE:-}" ]; then
      rm -rf "$work/b"
      "$BEFORE/bin/dvdata" init "$work/b" --dataset BENCH >/dev/null
      bl=$(seconds "'$BEFORE/bin/dvdata' load '$work/b' '$work/data.jsonl'")
    fi
    ld=$(seconds "'$bin/dvdata' load '$work/d' '$work/data.jsonl'")
    li=$(seconds "sqlite3 '$work/db' '.import --csv $work/data.csv ws'")
    [ -z "${BEFORE:-}" ] || bd=$(seconds "'$BEFORE/bin/dvdata' dump '$work/b' WORKSTATION")
    dd=$(seconds "'$bin/dvdata' dump '$work/d' WORKSTATION")
    dj=$(seconds "sqlite3 -json '$work/db' 'SELECT $columns FROM ws'")
    echo "$ld $li $dd $dj $bl $bd" >>"$work/times"
    r=$((r + 1))
  done
  col() { awk -v c="$1" '{ print $c }' "$work/times" | median; }
  ratio() { awk -v a="$1" -v b="$2" '{ print $a / $b }' "$work/times" | median; }
  spread() {
    awk -v a="$1" -v b="$2" '{ print $a / $b }' "$work/times" | sort -g |
      awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'
  }
  echo "$n records, $rounds interleaved rounds (medians; ratios per round, their median):"
  echo "  dvdata load $(col 1) s, sqlite3 .import $(col 2) s: load takes $(ratio 1 2) x its time (goal <= 1); min / median / max $(spread 1 2)"
  echo "  dvdata dump $(col 3) s, sqlite3 -json $(col 4) s: dump runs at $(ratio 4 3) x its speed (goal >= 1.5); min / median / max $(spread 4 3)"
  if [ -n "${BEFORE:-}" ]; then
    echo "  before: load $(col 5) s (takes $(spread 5 2) x .import's time), dump $(col 6) s (runs at $(spread 4 6) x -json's speed)"
    echo "  after / before: load $(spread 1 5), dump $(spread 3 6) (min / median / max)"
  fi
done

# The peak memory of every command on the directory of the last size.
echo '{"file":"WORKSTATION","fields":{"128":"ONEMORE"}}' >"$work/one.jsonl"
echo "peak memory (maximum RSS) of each dvdata command on $n records (goal < 16 MB):"
for what in "init $work/new --dataset NEW" "load $work/d $work/one.jsonl" \
  "load $work/d $work/one.jsonl --replace" "dump $work/d WORKSTATION" \
  "dump $work/d WORKSTATION --key=1" "dump $work/d" "delete $work/d WORKSTATION --key=1 ONEMORE" \
  "check $work/d WORKSTATION" "check $work/d" "rebuild $work/d WORKSTATION" \
  "fields WORKSTATION"; do
  # shellcheck disable=SC2086
  status=0
  /usr/bin/time -f '%e %M' -o "$work/cmd.rss" "$bin/dvdata" $what >/dev/null 2>"$work/cmd.err" ||
    status=$?
  set -- $(tail -1 "$work/cmd.rss")
  echo "  dvdata $what" | sed "s|$work/||g" | tr '\n' ' '
  awk -v s="$1" -v k="$2" -v st="$status" 'BEGIN { printf ": %.1f MB, %s s, status %d\n", k / 1024, s, st }'
done
