#!/bin/sh
# The include and namespace check of the layers (a test of `make test`):
#
#   scripts/check_layers.sh SOURCE_DIR LAYER=ALLOWED,... ... [--namespaces-allowed DIR:NAME,...]
#
# Each LAYER=ALLOWED names a folder and the folders whose headers its files
# may include: its own and those below it (CMake passes them from the layer
# list).  For every .cc and .h of the folder (and its subfolders):
#   - an #include "FOLDER/..." names one of the allowed folders; tests and
#     test fixtures (*_test.cc, *_fixture.h, test_*.h) may also include
#     tests/support/;
#   - a namespace opened outside any other is the folder's: NAME or
#     NAME::INNER (an anonymous one is free), unless DIR:NAME is allowed.
# Each file and line that breaks a rule is one line on standard error; the
# status is 1 when there is any.
set -u
[ $# -ge 1 ] || { echo "usage: check_layers.sh SOURCE_DIR LAYER=ALLOWED,... ..." >&2; exit 64; }
src=$1
shift
ns_allowed=""
rules=""
while [ $# -gt 0 ]; do
  case "$1" in
    --namespaces-allowed) ns_allowed=$2; shift 2 ;;
    *=*) rules="$rules $1"; shift ;;
    *) echo "check_layers.sh: not LAYER=ALLOWED: $1" >&2; exit 64 ;;
  esac
done
cd "$src" || exit 1

status=0
for rule in $rules; do
  layer=${rule%%=*}
  allowed=${rule#*=}
  [ -d "$layer" ] || { echo "check_layers.sh: no folder $layer" >&2; status=1; continue; }
  files=$(find "$layer" -type f \( -name '*.cc' -o -name '*.h' \) | LC_ALL=C sort)
  [ -n "$files" ] || continue
  # shellcheck disable=SC2086
  awk -v layer="$layer" -v allowed="$allowed" -v ns_allowed="$ns_allowed" '
    BEGIN {
      n = split(allowed, a, ",")
      for (i = 1; i <= n; i++) ok[a[i]] = 1
      n = split(ns_allowed, b, ",")
      for (i = 1; i <= n; i++) ns_ok[b[i]] = 1
      bad = 0
    }
    FNR == 1 {
      depth = 0
      base = FILENAME
      sub(/.*\//, "", base)
      test_file = base ~ /_test\.cc$/ || base ~ /_fixture\.h$/ || base ~ /^test_.*\.h$/
    }
    /^[ \t]*#[ \t]*include[ \t]*"[^"\/]+\/[^"]*"/ {
      path = $0
      sub(/^[^"]*"/, "", path)
      sub(/".*$/, "", path)
      top = path
      sub(/\/.*$/, "", top)
      if (!(top in ok) && !(test_file && path ~ /^tests\/support\//)) {
        printf "%s:%d: includes \"%s\": %s/ is not %s/ or a layer below it\n", FILENAME, FNR, path, top, layer
        bad = 1
      }
    }
    /^[ \t]*namespace[ \t]*\{/ { depth++; next }
    /^[ \t]*(inline[ \t]+)?namespace[ \t]+[A-Za-z_][A-Za-z_0-9:]*[ \t]*\{/ {
      name = $0
      sub(/^[ \t]*(inline[ \t]+)?namespace[ \t]+/, "", name)
      sub(/[ \t]*\{.*$/, "", name)
      outer = name
      sub(/::.*$/, "", outer)
      if (depth == 0 && outer != layer && !((layer ":" outer) in ns_ok)) {
        printf "%s:%d: opens namespace %s in %s/: a namespace of %s/ is %s\n", FILENAME, FNR, name, layer, layer, layer
        bad = 1
      }
      depth++
      next
    }
    /^[ \t]*\}[ \t]*\/\/[ \t]*namespace/ { if (depth > 0) depth-- }
    END { exit bad }
  ' $files >&2 || status=1
done
[ $status -eq 0 ] || echo "check_layers.sh: a layer includes a header above it or opens another folder's namespace (ARCHITECTURE.md)" >&2
exit $status
