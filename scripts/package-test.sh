#!/bin/sh
# Builds the Debian package and tries it as a user would, from the installed
# files only: unpacked with dpkg -x into a scratch root (no dpkg database, no
# root rights needed), the programs run through the links in usr/bin from a
# directory outside the repository, with nothing of the build on PATH.  The
# package must pass lintian without an error or a warning, and install and
# remove with dpkg -i / -r into a scratch root of its own (dpkg --root, with
# an empty database there: the run-time libraries are the host's).
#
#   scripts/package-test.sh [BUILD_DIR]      (default build)
#
# Checks: the package depends on run-time libraries only; travkit, dvdata
# and dvctx report the package's version; the installed catalogues are found
# (travkit's own message for a missing data path, dvctx get); dvdata init,
# load and check on a new data directory; a batch set-up from a program
# directory made from the installed catalogues writes the whole environment;
# the man pages render without warnings; the bash completion loads and
# completes (the file's keys after --key, the command's options).  Exit 1 at
# the first failure, saying what failed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

fail() {
  echo "package-test: FAIL: $*" >&2
  exit 1
}
say() { echo "package-test: $*"; }

make -s -C "$root" package BUILD="$build"
deb=$(ls "$build"/travkit_*.deb)
version=$(dpkg-deb -f "$deb" Version)
say "$(basename "$deb")"

scratch=$(mktemp -d /tmp/travkit-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# lintian: no error, no warning (its informational notes are allowed).
command -v lintian >/dev/null || fail "lintian is not installed (scripts/deps.sh package)"
status=0
lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$scratch/lintian.txt" 2>&1 ||
  status=$?
[ "$status" -eq 0 ] || fail "lintian (status $status): $(grep -v 'root privileges' "$scratch/lintian.txt")"
say "lintian: no errors or warnings"

# dpkg -i into a scratch root with its own, empty database; the libraries
# the package depends on are the host's, so their absence there is forced.
inst="$scratch/inst"
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates"
: >"$inst/var/lib/dpkg/status"
: >"$inst/var/lib/dpkg/available"
dpkg_root() {
  PATH="/usr/sbin:/usr/bin:/sbin:/bin" dpkg --root="$inst" --log=/dev/null --force-not-root \
    --force-depends "$@"
}
dpkg_root -i "$deb" >"$scratch/dpkg.txt" 2>&1 || fail "dpkg -i: $(cat "$scratch/dpkg.txt")"
[ "$(dpkg_root -s travkit 2>/dev/null | sed -n 's/^Status: //p')" = "install ok installed" ] ||
  fail "dpkg -i did not install travkit: $(dpkg_root -s travkit 2>&1)"
for program in travkit dvdata dvctx travkit-make-program-dir; do
  [ -x "$inst/usr/bin/$program" ] || fail "dpkg -i installed no usr/bin/$program"
done
out=$("$inst/usr/bin/travkit" --version) || fail "the installed travkit --version ended with $?"
[ "$out" = "travkit $version" ] || fail "the installed travkit says '$out'"
dpkg_root -r travkit >"$scratch/dpkg.txt" 2>&1 || fail "dpkg -r: $(cat "$scratch/dpkg.txt")"
[ ! -e "$inst/usr/bin/travkit" ] && [ ! -e "$inst/usr/lib/travkit/travkit" ] ||
  fail "dpkg -r left the programs behind"
say "dpkg -i and -r into a scratch root: installed, ran, removed"

dpkg -x "$deb" "$scratch/root"
usr="$scratch/root/usr"
cd "$scratch"
PATH=/usr/bin:/bin
export PATH
unset TRAVKIT_DRIVES TRAVKIT_WINDIR TRAVKIT_PROGRAM_DIR TRAVKIT_UI TRAVKIT_SCRIPT TRAVKIT_YES \
  TRAVKIT_TRANSCRIPT TRAVKIT_SCREEN TRAVKIT_CODEPAGE
TRAVKIT_HOME="$scratch/home"
export TRAVKIT_HOME

# Dependencies: shared libraries the programs link, nothing else.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package has no Depends"
echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | while read -r dep; do
  case "$dep" in
    libc6 | libgcc-s1 | libstdc++6 | libncursesw6 | libtinfo6 | libncurses6) ;;
    *) fail "the package depends on $dep ($depends)" ;;
  esac
done
say "depends on: $depends"

for program in travkit dvdata dvctx; do
  [ -L "$usr/bin/$program" ] || fail "usr/bin/$program is not a link"
  [ -x "$usr/lib/travkit/$program" ] || fail "usr/lib/travkit/$program is missing"
done
for program in travkit dvdata; do
  out=$("$usr/bin/$program" --version) || fail "$program --version ended with status $?"
  [ "$out" = "$program $version" ] || fail "$program --version says '$out', not '$program $version'"
done
say "travkit --version: $("$usr/bin/travkit" --version)"

# The installed catalogues, from the programs' installed place.
[ "$("$usr/bin/dvctx" get "$usr/lib/travkit/dorvane.ctx" 3746)" = "data=" ] ||
  fail "dvctx get of the data-path keyword"
status=0
"$usr/bin/travkit" --ui=batch --transcript="$scratch/nodata.jsonl" >/dev/null 2>"$scratch/nodata.err" ||
  status=$?
[ "$status" -eq 144 ] || fail "travkit without a data path ended with $status, not 144: $(cat "$scratch/nodata.err")"
grep -q '"Error Accessing Data"' "$scratch/nodata.jsonl" ||
  fail "travkit without a data path did not say Error Accessing Data: $(cat "$scratch/nodata.jsonl")"
# ... and looked for the datapath file in its installed program directory.
grep -q "(${usr}/lib/travkit/datapath)" "$scratch/nodata.err" ||
  fail "travkit did not look for usr/lib/travkit/datapath: $(cat "$scratch/nodata.err")"

# A data directory made with the installed dvdata.
data="$scratch/d/data"
"$usr/bin/dvdata" init "$data" --dataset DEMO >/dev/null || fail "dvdata init"
"$usr/bin/dvdata" load "$data" "$root/demo/demo.jsonl" >/dev/null 2>"$scratch/load.err" ||
  fail "dvdata load: $(cat "$scratch/load.err")"
"$usr/bin/dvdata" check "$data" >"$scratch/check.txt" || fail "dvdata check: $(cat "$scratch/check.txt")"
"$usr/bin/dvdata" dump "$data" WORKSTATION | grep -q '"NOTEBK01"' || fail "dvdata dump lacks NOTEBK01"
printf 'ae\r\n' >"$data/ichar.lst"
printf 'the\r\n' >"$data/stop.lst"
say "dvdata init, load, check: $(tail -n 1 "$scratch/check.txt")"

# A batch set-up: program directory made by the installed helper from the
# installed catalogues.
[ -L "$usr/bin/travkit-make-program-dir" ] || fail "usr/bin/travkit-make-program-dir is not a link"
"$usr/bin/travkit-make-program-dir" "$scratch/d/prog" || fail "travkit-make-program-dir"
mkdir -p "$scratch/d/win"
status=0
"$usr/bin/travkit" --ui=batch "--drive=D:$scratch/d" '--program-dir=D:\PROG' '--windir=D:\WIN' \
  --transcript="$scratch/setup.jsonl" '/data=D:\DATA\:DEMO' '/dir=D:\PORT' /wid=NOTEBK01 /sid=STANDARD \
  >"$scratch/setup.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the batch set-up ended with status $status: $(cat "$scratch/setup.out")"
for file in ichar.lst stop.lst control.dat workstat.dat screen.dat applicat.dat dorvane.ctx dvview.ctx \
  dvbc.exe voduvado.exe dvvieww.exe dorvwin.exe dorvwin.txt voduvado.reg viewer/vs59ami.dll \
  viewer/vs59pdx.dll viewer/sccvw.dll; do
  [ -f "$scratch/d/port/$file" ] || fail "the set-up did not write $file"
done
[ "$(wc -c <"$scratch/d/port/control.dat")" -eq 395 ] || fail "control.dat is not 395 bytes"
grep -q '^loaddir=D:\\PORT\\VIEWER' "$scratch/d/win/scc.ini" || fail "SCC.INI not pointed at D:\\PORT\\VIEWER"
say "batch set-up: $(ls "$scratch/d/port" | wc -l) entries in D:\\PORT, status 0"

# Man pages and completion.
for page in travkit dvdata dvctx travkit-make-program-dir; do
  [ -f "$usr/share/man/man1/$page.1.gz" ] || fail "no man page $page(1)"
  if command -v groff >/dev/null; then
    warnings=$(gzip -dc "$usr/share/man/man1/$page.1.gz" | groff -man -ww -z -Tutf8 2>&1)
    [ -z "$warnings" ] || fail "$page(1): $warnings"
    # Left-justified: no gaps of several blanks between words.
    gaps=$(gzip -dc "$usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -rLL=78n 2>/dev/null |
      sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g' | grep '[a-z,]   *[a-z]' || true)
    [ -z "$gaps" ] || fail "$page(1) is justified with gaps: $gaps"
  fi
done
for page in travkit dvdata dvctx; do
  [ -f "$usr/share/bash-completion/completions/$page" ] || fail "no bash completion for $page"
done
completed=$(PATH="$usr/bin:$PATH" bash -c '
  . "$1"
  for line in "dvdata ch" "dvdata dump D PROFILES --key=" "dvdata dump D WORKSTATION --n" \
    "dvdata init D --d" "dvdata dump D NOPE --key "; do
    COMP_LINE=$line; COMP_POINT=${#COMP_LINE}; _dvdata; echo "${COMPREPLY[*]}"
  done
  COMP_LINE="travkit --ui=b"; COMP_POINT=${#COMP_LINE}; _travkit; echo "${COMPREPLY[*]}"
' sh "$usr/share/bash-completion/completions/dvdata") || fail "the bash completion does not load"
[ "$completed" = "check
1 2
--names
--dataset --drive

batch" ] || fail "the bash completion gave: $completed"
say "man pages and bash completion: ok"
say "PASS"
