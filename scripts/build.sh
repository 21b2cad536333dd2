#!/bin/sh
# Builds the given targets (all when none) of a configured build directory,
# quietly: the build's progress lines ("[ 42%] Building CXX object ...",
# "Built target ...", make's directory lines, CMake's "-- " notes when it
# configures again) stay on one line that is rewritten when standard output
# is a terminal, and are left out otherwise; compiler messages and errors are
# printed as they come.  The status is the build's.
#
#   scripts/build.sh BUILD_DIR JOBS [TARGET...]
set -eu
build=$1
jobs=$2
shift 2
[ $# -gt 0 ] && set -- --target "$@"

tty=0
cols=80
if [ -t 1 ]; then
  tty=1
  cols=$(stty size 2>/dev/null </dev/tty | cut -d' ' -f2) || cols=80
  [ -n "$cols" ] && [ "$cols" -gt 10 ] 2>/dev/null || cols=80
fi

# make under make prints its directory on every step unless told not to.
MAKEFLAGS="--no-print-directory"
export MAKEFLAGS

status_file=$(mktemp)
trap 'rm -f "$status_file"' EXIT
{
  cmake --build "$build" -j "$jobs" "$@" 2>&1 || echo $? >"$status_file"
} | {
  # Read line by line as the build writes (awk may read its input in blocks).
  shown=0
  while IFS= read -r line; do
    case "$line" in
      "["*"%] "* | "Scanning dependencies of target "* | "Consolidate compiler generated dependencies"* | \
      "Built target "* | "-- "* | make*": Entering directory"* | make*": Leaving directory"* | \
      gmake*": Entering directory"* | gmake*": Leaving directory"* | make*": Nothing to be done"*)
        case "$line" in
          "["*"%] "*)
            if [ "$tty" = 1 ]; then
              printf '\r\033[K%s' "$(printf '%s' "$line" | cut -c "1-$((cols - 1))")"
              shown=1
            fi
            ;;
        esac
        ;;
      *)
        [ "$shown" = 1 ] && printf '\r\033[K'
        shown=0
        printf '%s\n' "$line"
        ;;
    esac
  done
  [ "$shown" = 1 ] && printf '\r\033[K'
  true
}
status=$(cat "$status_file")
exit "${status:-0}"
