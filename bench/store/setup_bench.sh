#!/bin/sh
# The set-up run in batch mode beside cp -p of the same files.
#
#   bench/store/setup_bench.sh [BUILD_DIR]
#
# Builds an installation in a temporary directory: a data directory (dvdata
# init and load) with the demo's screens and workstations and 10,000
# APPLICAT records, a program directory with about 50 MB of client program
# files and viewer libraries (random bytes), and a Windows directory with the
# viewer's SCC.INI.  Then RUNS rounds (default 15), each of them in turn:
#   - travkit --ui=batch --yes with the presets dir=, wid=, sid=, under
#     /usr/bin/time for the peak memory (maximum RSS), the elapsed time taken
#     around it in nanoseconds;
#   - with BEFORE=BUILD_DIR, the travkit of that build the same way (a second
#     build measured in the same rounds, for a before and after);
#   - cp -p of the files the run copies (program files, viewer libraries and
#     word lists) into an empty directory;
#   - dd with 2048-byte blocks over the same files, less the cost of starting
#     dd once a file: the floor that the copy procedure's block size sets (one
#     read and one write per 2048 bytes).
# The ratio to cp -p is taken within each round; the table gives the
# minimum, median and maximum over the rounds.
# Then a dvdata load of LOAD_RECORDS (default 1,000,000; 0 skips it)
# WORKSTATION records into a fresh data directory, for its peak memory.
# Prints a Markdown table.  The page cache is warm for all of them.  With
# FIGURES=FILE the figures also go to FILE as KEY=VALUE lines (run_ms, cp_ms,
# dd_ms, rss_mb, load_records, load_s, load_rss_mb; medians) for the goals of
# table.py.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
runs=${RUNS:-15}
before=""
if [ -n "${BEFORE:-}" ]; then
  before=$(cd "$BEFORE" && pwd)/bin/travkit
  [ -x "$before" ] || { echo "setup_bench: $before is missing" >&2; exit 1; }
fi
for tool in travkit dvdata; do
  if [ ! -x "$bin/$tool" ]; then
    echo "setup_bench: $bin/$tool is missing (build first)" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/var/tmp}/setup_bench.XXXXXX")
[ -n "${KEEP:-}" ] && echo "setup_bench: keeping $work" >&2 || trap 'rm -rf "$work"' EXIT

# The data directory: the demo's records but its applications, and 10,000
# applications of our own.
grep -v '"file":"APPLICAT"' "$root/demo/demo.jsonl" >"$work/data.jsonl"
awk 'BEGIN {
  for (i = 0; i < 10000; i++)
    printf "{\"file\":\"APPLICAT\",\"fields\":{\"87\":\"APP%05d\",\"88\":\"Application %d\",\"89\":\"C:\\\\APPS\\\\A%05d\\\\RUN.EXE\",\"90\":\"Y\",\"91\":\"E%02d\",\"92\":\"Y\",\"93\":\"[Open(\\\"%%s\\\")]\",\"94\":\"C:\\\\APPS\\\\A%05d\\\\\",\"95\":\"R\",\"96\":\"%%s\",\"97\":\"N\"}}\n", i, i, i, i % 100, i
}' >>"$work/data.jsonl"
"$bin/dvdata" init "$work/inst/data" --dataset DEMO >/dev/null
if ! "$bin/dvdata" load "$work/inst/data" "$work/data.jsonl" >"$work/load.log" 2>&1; then
  tail -3 "$work/load.log" >&2
  exit 1
fi
printf 'ae\r\noe\r\nue\r\n' >"$work/inst/data/ichar.lst"
printf 'a\r\nan\r\nthe\r\nof\r\n' >"$work/inst/data/stop.lst"

# About 50 MB of program files and viewer libraries.
mkdir -p "$work/inst/prog/viewer" "$work/inst/windows" "$work/home"
cp "$bin/dorvane.ctx" "$bin/travkit.ctx" "$work/inst/prog/"
make_file() { head -c "$2" /dev/urandom >"$1"; }
make_file "$work/inst/prog/dvview.ctx" 1048576
make_file "$work/inst/prog/dvbc.exe" 4194304
make_file "$work/inst/prog/voduvado.exe" 8388608
make_file "$work/inst/prog/dvvieww.exe" 6291456
make_file "$work/inst/prog/dorvwin.exe" 6291456
make_file "$work/inst/prog/dorvwin.txt" 65536
make_file "$work/inst/prog/voduvado.reg" 4096
for name in debmp.dll degif.dll sccdu.dll sccvw.dll vs59ami.dll vs59asc.dll vs59kr5.dll \
  vs59kr6.dll vs59wk3.dll vs59xl5.dll vs59krg.dll vs59krg2.dll vs59zhx2.dll vs59pdx.dll; do
  make_file "$work/inst/prog/viewer/$name" 1835008
done
printf '[SCCVIEWER59]\r\nuserdir=C:\\OLDVIEW\r\n' >"$work/inst/windows/scc.ini"

# The files the run copies, for cp -p and dd.
files="$work/inst/prog/dorvane.ctx $work/inst/prog/dvview.ctx $work/inst/prog/dvbc.exe
  $work/inst/prog/voduvado.exe $work/inst/prog/dvvieww.exe $work/inst/prog/dorvwin.exe
  $work/inst/prog/dorvwin.txt $work/inst/prog/voduvado.reg $work/inst/data/ichar.lst
  $work/inst/data/stop.lst"
viewer=$(ls "$work/inst/prog/viewer"/*.dll)
bytes=$(cat $files $viewer | wc -c)

now() { date +%s%N; }
# min, median and max of a column of numbers.
spread() { sort -n | awk '{ v[NR] = $1 } END { printf "%s %s %s\n", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

# One set-up run of the travkit $1 into an empty target; its elapsed
# microseconds go to file $2, its peak memory to $work/rss.
setup_run() {
  rm -rf "$work/inst/port"
  status=0
  t0=$(now)
  TRAVKIT_HOME="$work/home" /usr/bin/time -f '%M' -o "$work/time.out" \
    "$1" "--drive=D:$work/inst" "--program-dir=D:\\PROG" "--windir=D:\\WINDOWS" \
    --ui=batch --yes "--transcript=$work/transcript" \
    "/data=D:\\DATA\\:DEMO" "/dir=D:\\PORT" /wid=NOTEBK01 /sid=STANDARD >/dev/null 2>&1 ||
    status=$?
  t1=$(now)
  if [ "$status" -ne 0 ]; then
    echo "setup_bench: $1 ended with status $status" >&2
    tail -5 "$work/transcript" >&2 || true
    exit 1
  fi
  echo $(((t1 - t0) / 1000)) >>"$2"
  tail -1 "$work/time.out" >>"$work/rss"
}

: >"$work/run.times"
: >"$work/before.times"
: >"$work/cp.times"
: >"$work/dd.times"
: >"$work/rss"
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  setup_run "$bin/travkit" "$work/run.times"
  copied=$(cat "$work/inst/port"/*.* "$work/inst/port/viewer"/* 2>/dev/null | wc -c)
  [ -n "$before" ] && setup_run "$before" "$work/before.times"

  rm -rf "$work/cp" && mkdir -p "$work/cp/viewer"
  t0=$(now)
  cp -p $files "$work/cp/"
  cp -p $viewer "$work/cp/viewer/"
  t1=$(now)
  echo $(((t1 - t0) / 1000)) >>"$work/cp.times"

  rm -rf "$work/dd" && mkdir -p "$work/dd"
  t0=$(now)
  for f in $files $viewer; do
    dd if="$f" of="$work/dd/$(basename "$f")" bs=2048 status=none
  done
  t1=$(now)
  # Less what starting one dd a file costs.
  t2=$(now)
  for f in $files $viewer; do
    dd if=/dev/null of=/dev/null bs=2048 status=none
  done
  t3=$(now)
  echo $(((t1 - t0 - (t3 - t2)) / 1000)) >>"$work/dd.times"
done
# Ratios to cp -p within each round.
ratios() { paste "$1" "$work/cp.times" | awk '{ printf "%.3f\n", $1 / $2 }' | spread; }
set -- $(spread <"$work/run.times"); run_min=$1 run_us=$2 run_max=$3
set -- $(spread <"$work/cp.times"); cp_min=$1 cp_us=$2 cp_max=$3
set -- $(spread <"$work/dd.times"); dd_us=$2
set -- $(ratios "$work/run.times"); run_r="$1 / $2 / $3"
set -- $(ratios "$work/dd.times"); dd_r="$1 / $2 / $3"
rss=$(sort -n "$work/rss" | tail -1)
echo
echo "Set-up run: $runs interleaved rounds, min / median / max; $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MB of program and viewer files, 10,000 APPLICAT records; the run wrote $(awk -v b="$copied" 'BEGIN { printf "%.1f", b / 1048576 }') MB into the target."
echo
echo "| what | ms (median) | ms (min / max) | ratio to cp -p in its round (min / median / max) |"
echo "|---|---:|---:|---:|"
awk -v r="$run_us" -v a="$run_min" -v b="$run_max" -v q="$run_r" 'BEGIN {
  printf "| travkit batch set-up run | %.1f | %.1f / %.1f | %s |\n", r / 1000, a / 1000, b / 1000, q }'
if [ -n "$before" ]; then
  set -- $(spread <"$work/before.times")
  awk -v r="$2" -v a="$1" -v b="$3" -v q="$(ratios "$work/before.times" | awk '{ print $1 " / " $2 " / " $3 }')" 'BEGIN {
    printf "| the same, travkit of BEFORE | %.1f | %.1f / %.1f | %s |\n", r / 1000, a / 1000, b / 1000, q }'
fi
awk -v c="$cp_us" -v a="$cp_min" -v b="$cp_max" 'BEGIN {
  printf "| cp -p of the same files | %.1f | %.1f / %.1f | 1.00 |\n", c / 1000, a / 1000, b / 1000 }'
awk -v d="$dd_us" -v q="$dd_r" 'BEGIN {
  printf "| dd bs=2048 of the same files, less starting dd (the block-size floor) | %.1f | | %s |\n", d / 1000, q }'
echo
echo "Peak memory of the set-up run (maximum RSS): $(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') MB."

load_records=${LOAD_RECORDS:-1000000}
if [ "$load_records" -gt 0 ]; then
  awk -v n="$load_records" 'BEGIN {
    for (i = 0; i < n; i++)
      printf "{\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"W%07d\",\"129\":1,\"130\":25,\"131\":80,\"141\":\"C:\\\\DMS\\\\\",\"142\":%d,\"143\":\"C:\\\\DMS\\\\WORK%d\\\\\"}}\n", (i * 7919) % n, i % 2, i % 10
  }' >"$work/load.jsonl"
  "$bin/dvdata" init "$work/load" --dataset LOAD >/dev/null
  t0=$(now)
  /usr/bin/time -f '%M' -o "$work/load.rss" "$bin/dvdata" load "$work/load" "$work/load.jsonl" \
    >"$work/load.log" 2>&1 || { tail -3 "$work/load.log" >&2; exit 1; }
  t1=$(now)
  load_rss=$(tail -1 "$work/load.rss")
  load_s=$(awk -v t="$((t1 - t0))" 'BEGIN { printf "%.1f", t / 1e9 }')
  echo
  echo "dvdata load of $load_records WORKSTATION records: $load_s s, peak memory (maximum RSS) $(awk -v k="$load_rss" 'BEGIN { printf "%.1f", k / 1024 }') MB."
  # Then what a command on the full directory costs: one more record, and a
  # dump of the file (the look before each is at what it touches).
  echo '{"file":"WORKSTATION","fields":{"128":"ONE MORE"}}' >"$work/one.jsonl"
  for what in "load $work/load $work/one.jsonl" "dump $work/load WORKSTATION"; do
    # shellcheck disable=SC2086
    /usr/bin/time -f '%e %M' -o "$work/cmd.rss" "$bin/dvdata" $what >/dev/null 2>"$work/cmd.log" ||
      { tail -3 "$work/cmd.log" >&2; exit 1; }
    set -- $(tail -1 "$work/cmd.rss")
    echo "dvdata ${what%% *} (${what##*/}) on it: $1 s, peak memory (maximum RSS) $(awk -v k="$2" 'BEGIN { printf "%.1f", k / 1024 }') MB."
  done
fi

if [ -n "${FIGURES:-}" ]; then
  {
    awk -v r="$run_us" -v c="$cp_us" -v d="$dd_us" -v k="$rss" 'BEGIN {
      printf "run_ms=%.1f\ncp_ms=%.2f\ndd_ms=%.2f\nrss_mb=%.2f\n", r / 1000, c / 1000, d / 1000, k / 1024
    }'
    echo "run_ratio=$(echo "$run_r" | awk '{ print $3 }')"
    if [ "$load_records" -gt 0 ]; then
      echo "load_records=$load_records"
      echo "load_s=$load_s"
      awk -v k="$load_rss" 'BEGIN { printf "load_rss_mb=%.2f\n", k / 1024 }'
    fi
  } >"$FIGURES"
fi
