#!/bin/sh
# Runs the set-up utility on the demo installation; until the utility exists,
# lists what the build produced.
set -e
BUILD=${1:-build}
if [ -x "$BUILD/bin/travkit" ] && [ -x scripts/demo.sh ]; then
  exec scripts/demo.sh "$BUILD"
fi
echo "Built programs and catalogues in $BUILD/bin:"
ls -l "$BUILD/bin"
