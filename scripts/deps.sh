#!/bin/sh
# Installs the Debian packages one command needs, only those that are not
# installed yet, and says which before it calls apt-get (through sudo when not
# root).
#
#   scripts/deps.sh [run|test|fuzz|bench|package|all]...   (default: all)
#
#   run      cmake, g++, make, ncurses, nlohmann-json: the three programs and
#            the catalogues (make run)
#   test     run's, GoogleTest, Google Benchmark, SQLite, tmux (make test,
#            make asan-test: the tests and the benchmarks they build)
#   fuzz     run's, clang and its fuzzer runtime (scripts/fuzz.sh)
#   bench    run's, Google Benchmark, SQLite and its shell sqlite3, python3 (scripts/bench.sh)
#   package  run's, dpkg-dev and file for the .deb's library dependencies,
#            lintian for its check (make package, scripts/package-test.sh)
set -e
base="cmake g++ make libncurses-dev nlohmann-json3-dev"
[ $# -eq 0 ] && set -- all
wanted=""
for what in "$@"; do
  case "$what" in
    run) wanted="$wanted $base" ;;
    test) wanted="$wanted $base libgtest-dev libbenchmark-dev libsqlite3-dev tmux" ;;
    fuzz) wanted="$wanted $base clang libclang-rt-14-dev" ;;
    bench) wanted="$wanted $base libbenchmark-dev libsqlite3-dev sqlite3 python3" ;;
    package) wanted="$wanted $base dpkg-dev file lintian" ;;
    all) wanted="$wanted $base libgtest-dev libbenchmark-dev libsqlite3-dev tmux python3 clang"
         wanted="$wanted libclang-rt-14-dev dpkg-dev file lintian" ;;
    *) echo "usage: scripts/deps.sh [run|test|fuzz|bench|package|all]..." >&2; exit 64 ;;
  esac
done

need=""
for pkg in $wanted; do
  case " $need " in *" $pkg "*) continue ;; esac
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || need="$need $pkg"
done
[ -z "$need" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "scripts/deps.sh ($*): installing the missing Debian packages:$need"
echo "  with: ${SUDO:+sudo }apt-get update && ${SUDO:+sudo }apt-get install$need"
export DEBIAN_FRONTEND=noninteractive
if [ -n "$SUDO" ]; then
  if ! command -v sudo >/dev/null; then
    echo "scripts/deps.sh: no sudo here: run 'scripts/deps.sh $*' as root" >&2
    exit 1
  fi
  sudo true  # asks for the password here, if sudo needs one
fi
# apt-get's and dpkg's own lines go to a log, shown when something fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq $need; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "scripts/deps.sh: installing$need failed" >&2
  exit 1
fi
echo "scripts/deps.sh: installed$need"
