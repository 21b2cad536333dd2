#!/bin/sh
# Makes a program directory for the set-up utility: the directory that
# --program-dir names (default: the directory of the travkit executable).
# The utility reads its two catalogues there and copies the client's files
# from it into every portable environment it writes:
#
#   dorvane.ctx, travkit.ctx   the catalogues (system texts, the utility's texts)
#   dvview.ctx, dvbc.exe       the client files every environment gets
#   voduvado.exe, dvvieww.exe, dorvwin.exe, dorvwin.txt, voduvado.reg
#                              the client's Windows programs
#   viewer/                    the viewer libraries: every de*.dll and sc*.dll
#                              (the two patterns may match nothing), vs59ami.dll,
#                              vs59asc.dll, vs59kr5.dll, vs59kr6.dll,
#                              vs59wk3.dll, vs59xl5.dll, vs59krg.dll,
#                              vs59krg2.dll, vs59zhx2.dll, vs59pdx.dll
#
#   scripts/make-program-dir.sh CATALOGUE_DIR OUT_DIR [CLIENT_DIR]
#
# CATALOGUE_DIR holds dorvane.ctx and travkit.ctx (build/bin, or
# /usr/lib/travkit when the package is installed).  CLIENT_DIR is an
# installation of the client (its program directory, with the viewer
# libraries in its viewer subdirectory; names are matched without regard to
# case); every file above is copied from it, and a missing one is an error
# naming all that are missing.  Without CLIENT_DIR, small stand-in files are
# written in their place (what the demo uses).  Files already in OUT_DIR are
# replaced.
set -eu
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: scripts/make-program-dir.sh CATALOGUE_DIR OUT_DIR [CLIENT_DIR]" >&2
  exit 64
fi
catalogues=$1
out=$2
client=${3:-}

client_files="dvview.ctx dvbc.exe voduvado.exe dvvieww.exe dorvwin.exe dorvwin.txt voduvado.reg"
viewer_files="vs59ami.dll vs59asc.dll vs59kr5.dll vs59kr6.dll vs59wk3.dll vs59xl5.dll vs59krg.dll
  vs59krg2.dll vs59zhx2.dll vs59pdx.dll"
# Stand-ins for what de*.dll and sc*.dll match in a real installation.
viewer_standins="debmp.dll degif.dll sccdu.dll sccvw.dll"

for ctx in dorvane.ctx travkit.ctx; do
  if [ ! -f "$catalogues/$ctx" ]; then
    echo "make-program-dir: no $ctx in $catalogues" >&2
    exit 1
  fi
done

# The entry of DIR whose name is NAME without regard to case, or nothing.
find_entry() {
  find "$1" -maxdepth 1 -type f -iname "$2" 2>/dev/null | sort | head -n 1
}

if [ -n "$client" ]; then
  if [ ! -d "$client" ]; then
    echo "make-program-dir: $client is not a directory" >&2
    exit 1
  fi
  client_viewer=$(find "$client" -maxdepth 1 -type d -iname viewer | head -n 1)
  missing=""
  for name in $client_files; do
    [ -n "$(find_entry "$client" "$name")" ] || missing="$missing $name"
  done
  for name in $viewer_files; do
    [ -n "$client_viewer" ] && [ -n "$(find_entry "$client_viewer" "$name")" ] ||
      missing="$missing viewer/$name"
  done
  if [ -n "$missing" ]; then
    echo "make-program-dir: $client lacks:$missing" >&2
    exit 1
  fi
fi

mkdir -p "$out/viewer"
cp "$catalogues/dorvane.ctx" "$catalogues/travkit.ctx" "$out/"
if [ -n "$client" ]; then
  for name in $client_files; do
    cp -p "$(find_entry "$client" "$name")" "$out/$name"
  done
  for name in $viewer_files; do
    cp -p "$(find_entry "$client_viewer" "$name")" "$out/viewer/$name"
  done
  find "$client_viewer" -maxdepth 1 -type f \( -iname 'de*.dll' -o -iname 'sc*.dll' \) |
    while read -r lib; do
      cp -p "$lib" "$out/viewer/$(basename "$lib" | tr 'A-Z' 'a-z')"
    done
else
  for name in $client_files; do
    printf 'Stand-in for the client file %s\r\n' "$name" >"$out/$name"
  done
  for name in $viewer_standins $viewer_files; do
    printf 'Stand-in for the viewer library %s\r\n' "$name" >"$out/viewer/$name"
  done
fi
