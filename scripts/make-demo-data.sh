#!/bin/sh
# Builds the data directory of the demo installation from demo/demo.jsonl:
# dvdata init (all 24 record files, their index files and CONTROL record 1 of
# the data set DEMO), then dvdata load.
#
#   scripts/make-demo-data.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR (default build) holds bin/dvdata and its catalogue; OUT_DIR
# (default BUILD_DIR/demo/data) receives the data files.  The directory is
# built beside OUT_DIR and then put in its place, so that a failed run
# leaves an existing OUT_DIR as it was.  An OUT_DIR that holds other files
# than a data directory's is refused.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
out=${2:-$build/demo/data}
dvdata="$build/bin/dvdata"
if [ ! -x "$dvdata" ]; then
  echo "make-demo-data: $dvdata is missing (build first)" >&2
  exit 1
fi
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/control.dat" ]; then
  echo "make-demo-data: $out is not empty and holds no data directory; not replaced" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
work="$out.new.$$"
trap 'rm -rf "$work"' EXIT
"$dvdata" init "$work" --dataset DEMO
"$dvdata" load "$work" "$root/demo/demo.jsonl" 2>"$work.log" || {
  cat "$work.log" >&2
  rm -f "$work.log"
  exit 1
}
rm -f "$work.log"
"$dvdata" check "$work" >/dev/null
rm -rf "$out"
mv "$work" "$out"
trap - EXIT
