#!/bin/sh
# Builds the demo installation under BUILD/demo and runs the set-up utility
# on it: in the terminal when there is one that can show the dialogs,
# otherwise in batch mode from the same presets; then lists what was written.
#
#   scripts/demo.sh [BUILD_DIR [CLIENT_DIR]]
#
# The demo drive D: is BUILD/demo:
#   D:\PROG\      program directory, made by scripts/make-program-dir.sh: the
#                 catalogues, the client files and, in VIEWER\, the viewer
#                 libraries (stand-ins, or copied from CLIENT_DIR, a client
#                 installation)
#   D:\DATA\      data directory of the data set DEMO, made by dvdata from
#                 demo/demo.jsonl
#   D:\WINDOWS\   Windows directory, with the viewer's SCC.INI
#   D:\PORT\      the suggested target directory (removed before each run)
# The utility's own C: drive lives in BUILD/demo/home, so nothing outside
# the build directory is touched.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
build=$(cd "$build" && pwd)
client=${2:-}
demo="$build/demo"
bin="$build/bin"

"$root/scripts/make-demo-data.sh" "$build" "$demo/data" >/dev/null

# The word lists of the data directory.
printf 'ae\r\noe\r\nue\r\n' >"$demo/data/ichar.lst"
printf 'a\r\nan\r\nthe\r\nof\r\n' >"$demo/data/stop.lst"

# The program directory: the catalogues and the client's files (stand-ins,
# or those of a client installation named by CLIENT_DIR).
"$root/scripts/make-program-dir.sh" "$bin" "$demo/prog" ${client:+"$client"}
mkdir -p "$demo/windows" "$demo/home"
printf '[SCCVIEWER59]\r\nuserdir=C:\\OLDVIEW\r\n' >"$demo/windows/scc.ini"
rm -rf "$demo/port"

set -- "$bin/travkit" "--drive=D:$demo" "--program-dir=D:\\PROG" "--windir=D:\\WINDOWS" \
  "/data=D:\\DATA\\:DEMO" "/dir=D:\\PORT"
status=0
# The terminal interface where the terminal can show it (travkit itself
# refuses one that cannot place the cursor: TERM=dumb, unset or unknown);
# batch mode otherwise.  Both start from the same presets.
if [ -t 0 ] && [ -t 1 ] && tput cup 0 0 >/dev/null 2>&1; then
  TRAVKIT_HOME="$demo/home" "$@" || status=$?
else
  if [ -t 0 ] && [ -t 1 ]; then
    echo "The terminal (TERM=${TERM:-unset}) cannot show the dialogs: running in batch mode (--ui=batch)."
  else
    echo "No terminal: running in batch mode (--ui=batch)."
  fi
  echo "Each dialog is answered with its preset, the default button pressed. Transcript:"
  TRAVKIT_HOME="$demo/home" "$@" --ui=batch || status=$?
fi
echo
echo "travkit ended with status $status."
if [ -d "$demo/port" ]; then
  echo "Written to D:\\PORT ($demo/port):"
  (cd "$demo/port" && ls -lR)
  echo
  echo "D:\\WINDOWS\\SCC.INI now reads:"
  tr -d '\r' <"$demo/windows/scc.ini"
else
  echo "Nothing was written to D:\\PORT."
fi
exit "$status"
