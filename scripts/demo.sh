#!/bin/sh
# Builds the demo installation under BUILD/demo and runs the set-up utility
# on it: in the terminal when there is one, otherwise in batch mode with
# presets; then lists what was written.
#
#   scripts/demo.sh [BUILD_DIR]
#
# The demo drive D: is BUILD/demo:
#   D:\PROG\      program directory: the catalogues, stand-in client program
#                 files and, in VIEWER\, stand-in viewer libraries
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
demo="$build/demo"
bin="$build/bin"

"$root/scripts/make-demo-data.sh" "$build" "$demo/data" >/dev/null

# The word lists of the data directory.
printf 'ae\r\noe\r\nue\r\n' >"$demo/data/ichar.lst"
printf 'a\r\nan\r\nthe\r\nof\r\n' >"$demo/data/stop.lst"

mkdir -p "$demo/prog/viewer" "$demo/windows" "$demo/home"
cp "$bin/dorvane.ctx" "$bin/travkit.ctx" "$demo/prog/"
for name in dvview.ctx dvbc.exe voduvado.exe dvvieww.exe dorvwin.exe dorvwin.txt voduvado.reg; do
  [ -f "$demo/prog/$name" ] || printf 'Stand-in for the client file %s\r\n' "$name" >"$demo/prog/$name"
done
for name in debmp.dll degif.dll sccdu.dll sccvw.dll vs59ami.dll vs59asc.dll vs59kr5.dll \
  vs59kr6.dll vs59wk3.dll vs59xl5.dll vs59krg.dll vs59krg2.dll vs59zhx2.dll vs59pdx.dll; do
  [ -f "$demo/prog/viewer/$name" ] ||
    printf 'Stand-in for the viewer library %s\r\n' "$name" >"$demo/prog/viewer/$name"
done
printf '[SCCVIEWER59]\r\nuserdir=C:\\OLDVIEW\r\n' >"$demo/windows/scc.ini"
rm -rf "$demo/port"

set -- "$bin/travkit" "--drive=D:$demo" "--program-dir=D:\\PROG" "--windir=D:\\WINDOWS" \
  "/data=D:\\DATA\\:DEMO" "/dir=D:\\PORT"
status=0
if [ -t 0 ] && [ -t 1 ]; then
  TRAVKIT_HOME="$demo/home" "$@" || status=$?  # the terminal front end, or batch on a dumb terminal
else
  echo "No terminal: running in batch mode with the presets /dir=D:\\PORT /wid=NOTEBK01 /sid=STANDARD."
  echo "Transcript:"
  TRAVKIT_HOME="$demo/home" "$@" --ui=batch /wid=NOTEBK01 /sid=STANDARD || status=$?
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
